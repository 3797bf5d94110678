#!/usr/bin/env python3
"""Records 20 s of a moving picture on a private Xvfb with Vornel and with FFmpeg's own x11grab at
the same sizes and rates, and prints CPU seconds per recorded second, dropped and repeated frames.

    python3 bench/record_bench.py [--seconds 20] [--light] [--size 1920x1080] [--fps 30] [--tool vornel]

It runs build/bin/vornel (or $VORNEL_BINARY): build it with scripts/build.sh, which optimises;
a Debug build measures unoptimised pixel conversion.

Repeated frames are counted by decoding the result and dropping exact repeats (mpdecimate with
zero tolerance): the test picture changes on every frame, so each repeat is a frame the pipeline
did not deliver in time. --light uses a small moving window, closer to a desktop's load."""

import argparse
import json
import os
import re
import resource
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, VORNEL, picture_on_screen  # noqa: E402


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def repeated_frames(video):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-i", str(video), "-vf", "mpdecimate=hi=1:lo=1:frac=1:max=0",
                          "-f", "null", "-"], capture_output=True, text=True).stderr
    total = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", str(video)], capture_output=True, text=True)
    kept = re.findall(r"frame=\s*(\d+)", out)
    return int(total.stdout.strip() or 0) - (int(kept[-1]) if kept else 0)


def run_vornel(desktop, seconds, fps):
    before = child_cpu()
    result = subprocess.run([VORNEL, "record", "--source", desktop.display_source, "--fps", str(fps), "--seconds",
                             str(seconds), "--no-system-audio"], env=desktop.env, capture_output=True, text=True)
    cpu = child_cpu() - before
    folder = Path(result.stdout.split()[1])
    manifest = json.loads((folder / "project.json").read_text())
    return cpu, manifest["capture"]["framesDropped"], repeated_frames(folder / "screen.mp4")


def run_x11grab(desktop, seconds, fps, size):
    out = desktop.tmp / f"x11grab-{size}-{fps}.mp4"
    before = child_cpu()
    result = subprocess.run(["ffmpeg", "-hide_banner", "-y", "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(fps),
                             "-video_size", size, "-i", desktop.display + ".0", "-t", str(seconds), "-c:v", "libx264",
                             "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", str(out)],
                            env=desktop.env, capture_output=True, text=True)
    cpu = child_cpu() - before
    stats = re.findall(r"dup=(\d+) drop=(\d+)", result.stderr)
    dup, drop = (int(stats[-1][0]), int(stats[-1][1])) if stats else (0, 0)
    return cpu, drop, repeated_frames(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--light", action="store_true",
                        help="a 320×240 moving window instead of a full-screen one (drawing a full-screen test "
                             "picture takes most of a core on a small machine)")
    parser.add_argument("--size", action="append", help="WIDTHxHEIGHT (repeatable); both sizes when left out")
    parser.add_argument("--fps", action="append", type=int, help="frame rate (repeatable); 30 and 60 when left out")
    parser.add_argument("--tool", action="append", choices=["vornel", "x11grab"], help="repeatable; both when left out")
    args = parser.parse_args()
    sizes = [tuple(int(n) for n in size.split("x")) for size in args.size] if args.size else [(1280, 720), (1920, 1080)]
    rates = args.fps or [30, 60]
    tools = args.tool or ["vornel", "x11grab"]
    print(f"{'size':>10} {'fps':>4} {'tool':>8} {'cpu s/s':>8} {'dropped':>8} {'repeated':>9}")
    for width, height in sizes:
        desktop = Desktop(width, height)
        try:
            sources = json.loads(subprocess.run([VORNEL, "call", "list_capture_sources"], env=desktop.env,
                                                capture_output=True, text=True).stdout)
            desktop.display_source = sources[0]["id"]
            for fps in rates:
                picture = "320x240" if args.light else f"{width}x{height}"
                with picture_on_screen(desktop, "-f", "lavfi", "-i", f"testsrc2=size={picture}:rate={fps}", settle=2):
                    runs = {"vornel": lambda: run_vornel(desktop, args.seconds, fps),
                            "x11grab": lambda: run_x11grab(desktop, args.seconds, fps, f"{width}x{height}")}
                    for tool in tools:
                        run = runs[tool]
                        cpu, dropped, repeated = run()
                        print(f"{width}x{height:<5} {fps:>4} {tool:>8} {cpu / args.seconds:>8.2f} {dropped:>8} {repeated:>9}",
                              flush=True)
        finally:
            desktop.close()


if __name__ == "__main__":
    main()
