"""What the editor benchmarks share: a private 1080p desktop, a recording made on it with
`vornel record` of a moving picture while XTEST moves and presses the pointer, and the figures
they print. Opening the recording in the editor is the end-to-end tests' (tests/e2e/harness.py)."""

import json
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, Vornel, add_camera_clip, picture_on_screen, record_display, wait_for  # noqa: E402

__all__ = ["Vornel", "wait_for", "add_camera_clip", "on_private_desktop", "record_demo", "describe_video", "summary"]

WIDTH, HEIGHT = 1920, 1080
# Seconds after the recorder starts, what the pointer does and where. The presses at 4 and 5.5 s
# make one suggested zoom, the one at 14 s another.
POINTER_SCRIPT = [(2.0, "move", 600, 400), (4.0, "press", 640, 420), (5.5, "press", 900, 500),
                  (8.0, "move", 1400, 300), (11.0, "move", 1500, 800), (14.0, "press", 1450, 780),
                  (17.0, "move", 700, 600)]


def on_private_desktop(body):
    """Runs body(desktop, programs) on a private 1920x1080 desktop; the programs the body puts in
    the list are closed after it, and the desktop too."""
    desktop = Desktop(WIDTH, HEIGHT)
    programs = []
    try:
        body(desktop, programs)
    finally:
        for program in programs:
            program.close()
        desktop.close()


def record_demo(desktop, seconds):
    """Records the whole display for `seconds` while a full-screen test picture moves on it;
    returns the project folder."""
    with picture_on_screen(desktop, "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate=30", settle=2):
        folder = record_display(desktop, seconds, POINTER_SCRIPT, timeout=seconds + 180)
    capture = json.loads((folder / "project.json").read_text())["capture"]
    print(f"recorded {capture['width']}x{capture['height']} {capture['durationSecs']:.1f} s, "
          f"{capture['framesDropped']} of {capture['framesEncoded'] + capture['framesDropped']} frames dropped")
    return folder


def keyframe_times(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
                          "frame=pts_time", "-of", "csv=p=0", str(video)], capture_output=True, text=True,
                         check=True).stdout
    return [float(line.split(",")[0]) for line in out.split() if line.split(",")[0]]


def describe_video(name, video):
    keys = keyframe_times(video)
    gaps = [b - a for a, b in zip(keys, keys[1:])]
    spacing = f", {statistics.median(gaps):.2f} s apart (at most {max(gaps):.2f} s)" if gaps else ""
    print(f"{name}: {video.stat().st_size / 1e6:.2f} MB, {len(keys)} keyframes{spacing}")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(fraction * (len(ordered) - 1)))]


def summary(values, unit="ms"):
    return f"median {statistics.median(values):7.1f} {unit}, 95th percentile {percentile(values, 0.95):7.1f} {unit}"
