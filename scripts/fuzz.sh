#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs each for SECONDS (60 by default), one after another, one process.
#   scripts/fuzz.sh [SECONDS] [TARGET…]          targets: the fuzz/*_fuzz.cpp names, all by default
# New inputs are kept outside the tree in $VORNEL_FUZZ_DIR (default /tmp/vornel-fuzz)/corpus/TARGET,
# beside the seeds of fuzz/corpus/TARGET, which are only read; crash inputs go to …/crashes and
# each run's output to …/logs. VORNEL_FUZZ_RUNS caps each target's executions. Exits 1 when a
# target found a crash: add its input to fuzz/corpus/TARGET with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
build_dir=${VORNEL_FUZZ_BUILD_DIR:-build-fuzz}
work=${VORNEL_FUZZ_DIR:-/tmp/vornel-fuzz}

scripts/install-deps.sh --fuzz
# -O1 with assertions kept: the targets lean on the code's own asserts too.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" -DVORNEL_FUZZ=ON -DVORNEL_TESTS=OFF >/dev/null
ninja -C "$build_dir" -j"${VORNEL_FUZZ_JOBS:-2}" "${targets[@]/%/_fuzz}"

mkdir -p "$work/crashes" "$work/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
summary=()
failed=0
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  log="$work/logs/$target.log"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/crashes/$target-")
  [ -n "${VORNEL_FUZZ_RUNS:-}" ] && options+=(-runs="$VORNEL_FUZZ_RUNS")
  case $target in
    base64 | utf8) ;;
    media_request) options+=(-dict=fuzz/dict/media_request.dict) ;;
    door_request) options+=(-dict=fuzz/dict/door_request.dict) ;;
    intake_request) options+=(-dict=fuzz/dict/intake_request.dict) ;;
    *) options+=(-dict=fuzz/dict/json.dict) ;;
  esac
  echo "fuzzing $target for ${seconds}s (log: $log)"
  result=ok
  "$build_dir/fuzz/${target}_fuzz" "${options[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || result=CRASH
  [ $result = ok ] || failed=1
  # The last status line: "#N DONE cov: C ft: F corp: …"; the executions from the final stats.
  status=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$execs" ] || execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$status")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
  inputs=$(find "$corpus" -type f | wc -l)
  summary+=("$(printf '%-14s %12s %7s %8s %10s  %s' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$inputs" "$result")")
done

echo
printf '%-14s %12s %7s %8s %10s  %s\n' target executions cov ft "new inputs" result
printf '%s\n' "${summary[@]}"
echo "corpus: $work/corpus, crashes: $work/crashes, logs: $work/logs"
exit $failed
