#!/usr/bin/env python3
"""Records a small moving picture with Vornel at 30 fps for 1280×720 and 1920×1080, through the
Wayland screen-cast portal (the headless sway desktop of tests/e2e/wayland_desktop.py) and
through X11 (Xvfb with openbox and xcompmgr) on the same machine, and prints the CPU seconds per
recorded second of Vornel with its FFmpeg, of the display side (X11: Xvfb and the compositor;
Wayland: sway, PipeWire, WirePlumber and the portal's two processes), and the dropped frames.

    python3 bench/portal_bench.py [--seconds 20] [--size 1280x720] [--path portal]

It runs build/bin/vornel (or $VORNEL_BINARY) and the screen-copy shim of the test build
(build/tests/libvornel_screencopy_shm_shim.so, or $VORNEL_SCREENCOPY_SHIM): build with
scripts/build.sh, which optimises. The moving picture is a 250×250 square on both: weston's
presentation client on Wayland (it draws at the output's 60 Hz), ffplay's testsrc2 on X11; the
programs drawing it are not counted."""

import argparse
import json
import os
import resource
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, VORNEL, picture_on_screen  # noqa: E402
from wayland_desktop import WaylandDesktop  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_cpu(pids):
    """CPU seconds the running processes `pids` have used so far."""
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / TICKS


def record(env, seconds, display_pids):
    source = json.loads(subprocess.run([VORNEL, "call", "list_capture_sources"], env=env, capture_output=True,
                                       text=True, check=True).stdout)[0]["id"]
    before, display_before = child_cpu(), process_cpu(display_pids)
    result = subprocess.run([VORNEL, "record", "--source", source, "--fps", "30", "--seconds", str(seconds),
                             "--no-system-audio"], env=env, capture_output=True, text=True)
    cpu, display = child_cpu() - before, process_cpu(display_pids) - display_before
    if result.returncode != 0:
        raise SystemExit(result.stderr)
    manifest = json.loads((Path(result.stdout.split()[1]) / "project.json").read_text())
    return cpu, display, manifest["capture"]["framesDropped"], manifest["capture"]["framesEncoded"]


def run_portal(width, height, seconds):
    desktop = WaylandDesktop(width, height)
    try:
        pids = [p.pid for p in desktop.processes if p is not desktop.animation]
        return record(desktop.env, seconds, pids)
    finally:
        desktop.close()


def run_x11(width, height, seconds):
    desktop = Desktop(width, height)
    try:
        pids = [desktop.xvfb.pid] + [p.pid for p in desktop.helpers]
        with picture_on_screen(desktop, "-f", "lavfi", "-i", "testsrc2=size=250x250:rate=60", settle=2):
            return record(desktop.env, seconds, pids)
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--size", action="append", help="WIDTHxHEIGHT (repeatable); both sizes when left out")
    parser.add_argument("--path", action="append", choices=["portal", "x11"], help="repeatable; both when left out")
    args = parser.parse_args()
    sizes = [tuple(int(n) for n in size.split("x")) for size in args.size] if args.size else [(1280, 720), (1920, 1080)]
    runs = {"portal": run_portal, "x11": run_x11}
    print(f"{'size':>10} {'path':>7} {'vornel s/s':>11} {'display s/s':>12} {'dropped':>8} {'frames':>7}")
    for width, height in sizes:
        for path in args.path or ["portal", "x11"]:
            cpu, display, dropped, frames = runs[path](width, height, args.seconds)
            print(f"{width}x{height:<5} {path:>7} {cpu / args.seconds:>11.2f} {display / args.seconds:>12.2f} "
                  f"{dropped:>8} {frames:>7}", flush=True)


if __name__ == "__main__":
    main()
