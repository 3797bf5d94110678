#!/usr/bin/env python3
"""Drives start/pause/resume/stop cycles through `vornel session` on a private Xvfb and PulseAudio,
and prints the session process's threads and file descriptors after the first cycle and after
the last, the cycles that failed, and ThreadSanitizer's reports.

    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNEL_TSAN=ON -DVORNEL_TESTS=OFF
    ninja -C build-tsan vornel
    VORNEL_BINARY=build-tsan/bin/vornel python3 bench/recorder_stress.py [--cycles 300] [--record 0.4]

Without a ThreadSanitizer build it still checks the counts and the phases. tsan.supp holds the
reports from libraries built without ThreadSanitizer."""

import argparse
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, PulseServer, Session  # noqa: E402


class StressSession(Session):
    def counts(self):
        proc = Path(f"/proc/{self.process.pid}")
        return len(list((proc / "task").iterdir())), len(list((proc / "fd").iterdir()))


def wait_idle(session, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        state = session.ask("recorder_state")["value"]
        if state["phase"] in ("idle", "failed"):
            return state
        time.sleep(0.05)
    raise SystemExit("finalisation did not end within a minute")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cycles", type=int, default=300)
    parser.add_argument("--record", type=float, default=0.4, help="seconds recorded on each side of the pause")
    options = parser.parse_args()

    desktop = Desktop(640, 360)
    pulse = PulseServer(desktop.tmp)
    reports = Path(tempfile.mkdtemp(prefix="vornel-tsan-"))
    env = dict(desktop.env, PULSE_SERVER=pulse.server, VORNEL_LOG="warn",
               TSAN_OPTIONS=f"halt_on_error=0 second_deadlock_stack=1 log_path={reports / 'tsan'} "
                            f"suppressions={Path(__file__).with_name('tsan.supp')}")
    session = StressSession(env)
    display = session.ask("list_capture_sources")["value"][0]["id"]
    failures = []
    first = None
    started_at = time.monotonic()
    for cycle in range(options.cycles):
        steps = [("start_recording", {"sourceId": display, "fps": 30}), ("pause_recording", None),
                 ("resume_recording", None), ("stop_recording", None)]
        for i, (cmd, args) in enumerate(steps):
            if i:
                time.sleep(options.record if cmd != "resume_recording" else 0.1)
            answer = session.ask(cmd, args)
            if not answer["ok"]:
                failures.append((cycle, cmd, answer["error"]))
                break
        state = wait_idle(session)
        if state["phase"] == "failed":
            failures.append((cycle, "finalise", state.get("error")))
            session.ask("recorder_state")
        if cycle == 0:
            first = session.counts()
        if (cycle + 1) % 25 == 0:
            print(f"{cycle + 1} cycles, {time.monotonic() - started_at:.0f} s, threads/fds {session.counts()}",
                  flush=True)
    last = session.counts()
    session.close()
    exit_code = session.process.returncode
    pulse.close()
    desktop.close()

    tsan = sorted(reports.glob("tsan*"))
    warnings = sum(path.read_text(errors="replace").count("WARNING: ThreadSanitizer") for path in tsan)
    print(f"cycles: {options.cycles}, failed: {len(failures)}, session exit code: {exit_code}")
    for failure in failures[:10]:
        print("  failure:", failure)
    print(f"threads after the first cycle: {first[0]}, after the last: {last[0]}")
    print(f"file descriptors after the first cycle: {first[1]}, after the last: {last[1]}")
    print(f"ThreadSanitizer reports: {warnings} (logs in {reports})")
    return 0 if not failures and warnings == 0 and first == last and exit_code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
