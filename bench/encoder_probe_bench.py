#!/usr/bin/env python3
"""Times the recorder's encoder probe on this machine: one FFmpeg start per candidate, with the
probe's own arguments (wall time and the child's CPU time), and whether the device check lets it
run here at all. With --start, times instead what the user waits for: from "开始录制" (the
start_recording request) to its answer, which comes once the first frame is captured and the
encoder runs, for the first start after a launch and for a second one, on a private desktop.

    python3 bench/encoder_probe_bench.py [--runs 5] [--ffmpeg ffmpeg]
    python3 bench/encoder_probe_bench.py --start [--runs 5] [--binary build/bin/vornel] [--wait 2]

Besides the candidates the recorder probes (h264_nvenc, h264_vaapi, libx264) it times two it does
not: h264_videotoolbox (Apple's, which Linux builds of FFmpeg never carry) and h264_qsv (left out:
it reaches the same Intel encoder as VA-API through the same render node)."""

import argparse
import glob
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE = ["-f", "lavfi", "-i", "testsrc2=size=256x144:rate=30", "-frames:v", "2"]


def render_node():
    nodes = sorted(glob.glob("/dev/dri/renderD*"))
    return nodes[0] if nodes else None


def nvidia_present():
    return os.path.exists("/dev/nvidiactl") and any(
        name[6:].isdigit() for name in os.listdir("/dev") if name.startswith("nvidia") and len(name) > 6)


def candidates():
    node = render_node()
    vaapi_device = node or "/dev/dri/renderD128"
    # name, device arguments, arguments after the encoder, device present (None: not probed at all)
    return [
        ("h264_videotoolbox", [], ["-realtime", "1", "-allow_sw", "0"], None),
        ("h264_nvenc", [], [], nvidia_present()),
        ("h264_vaapi", ["-vaapi_device", vaapi_device], ["-vf", "format=nv12,hwupload"], node is not None),
        ("h264_qsv", [], [], None),
        ("libx264", [], ["-preset", "veryfast", "-crf", "20"], True),
    ]


def time_probe(ffmpeg, device_args, name, encoder_args, runs):
    argv = [ffmpeg, "-hide_banner", "-loglevel", "error", "-y", *device_args, *SOURCE, "-c:v", name, *encoder_args,
            "-f", "null", "-"]
    times, cpu, code, error = [], [], 0, ""
    for _ in range(runs):
        cpu_before = child_cpu()
        start = time.perf_counter()
        done = subprocess.run(argv, capture_output=True, text=True)
        times.append((time.perf_counter() - start) * 1000)
        cpu.append((child_cpu() - cpu_before) * 1000)
        code, error = done.returncode, (done.stderr.strip().splitlines() or [""])[-1]
    return statistics.median(times), min(times), statistics.median(cpu), code, error


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def start_latencies(binary, runs, wait_secs):
    """(first, second) start times in ms, one pair per launch of the program."""
    os.environ["VORNEL_BINARY"] = str(Path(binary).resolve())
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
    from harness import Desktop, Vornel, wait_for

    pairs = []
    for _ in range(runs):
        desktop = Desktop(1280, 720)
        app = Vornel(desktop)
        try:
            display = app.call("list_capture_sources", window="recorder")["value"][0]["id"]
            # A person takes a moment between the launch and the click.
            time.sleep(wait_secs)
            pair = []
            for _attempt in range(2):
                began = time.perf_counter()
                started = app.call("start_recording", {"sourceId": display, "systemAudio": False}, window="recorder")
                pair.append((time.perf_counter() - began) * 1000)
                if not started["ok"]:
                    raise SystemExit(f"start failed: {started['error']}")
                time.sleep(0.5)
                app.call("stop_recording", window="recorder")
                wait_for(lambda: app.call("recorder_state", window="recorder")["value"]["phase"] == "idle",
                         timeout=60, what="finalisation")
            pairs.append(pair)
        finally:
            app.close()
            desktop.close()
    return pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--start", action="store_true", help="time 开始录制 → first frame instead")
    parser.add_argument("--binary", default=str(Path(__file__).resolve().parents[1] / "build" / "bin" / "vornel"))
    parser.add_argument("--wait", type=float, default=2.0, help="seconds between the launch and the first start")
    args = parser.parse_args()

    if args.start:
        print(f"load average {os.getloadavg()[0]:.1f}, {args.runs} launches of {args.binary}")
        pairs = start_latencies(args.binary, args.runs, args.wait)
        for label, index in (("first start after launch", 0), ("second start", 1)):
            values = [pair[index] for pair in pairs]
            print(f"{label:26} median {statistics.median(values):6.0f} ms  min {min(values):6.0f}  "
                  f"max {max(values):6.0f}")
        return

    print(f"load average {os.getloadavg()[0]:.1f}, {args.runs} runs each")
    print(f"{'encoder':18} {'median ms':>9} {'min ms':>7} {'CPU ms':>7}  {'exit':>4}  here")
    for name, device_args, encoder_args, present in candidates():
        median, fastest, cpu, code, error = time_probe(args.ffmpeg, device_args, name, encoder_args, args.runs)
        if present is None:
            here = "not a candidate"
        elif present:
            here = "device present: probed" if name != "libx264" else "always probed (fallback)"
        else:
            here = "device absent: skipped, no FFmpeg start"
        print(f"{name:18} {median:9.0f} {fastest:7.0f} {cpu:7.0f}  {code:4}  {here}")
        if code != 0:
            print(f"{'':18} {error[:100]}")


if __name__ == "__main__":
    main()
