"""What the editor benchmarks share: a 1080p recording made with `vornel record` of a moving
picture while XTEST moves and presses the pointer, the program started with that recording open
in its editor, and the figures they print."""

import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, Vornel, VORNEL, wait_for  # noqa: E402

__all__ = ["Vornel", "wait_for", "on_private_desktop", "record_demo", "describe_video", "open_in_editor", "close_editor",
           "summary"]

WIDTH, HEIGHT = 1920, 1080
# Seconds after the recorder starts, where the pointer goes and whether it presses there. The
# presses at 4 and 5.5 s make one suggested zoom, the one at 14 s another.
POINTER_SCRIPT = [(2.0, 600, 400, False), (4.0, 640, 420, True), (5.5, 900, 500, True), (8.0, 1400, 300, False),
                  (11.0, 1500, 800, False), (14.0, 1450, 780, True), (17.0, 700, 600, False)]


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
    viewer = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "quiet", "-an", "-noborder", "-left", "0",
                               "-top", "0", "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate=30"],
                              env=desktop.env)
    try:
        time.sleep(2)
        source = json.loads(desktop.run([VORNEL, "call", "list_capture_sources"]).stdout)[0]["id"]
        recorder = subprocess.Popen([VORNEL, "record", "--source", source, "--seconds", str(seconds),
                                     "--no-system-audio"], env=desktop.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        started = time.monotonic()
        for at, x, y, press in POINTER_SCRIPT:
            if at >= seconds:
                break
            time.sleep(max(0.0, at - (time.monotonic() - started)))
            desktop.xdotool("mousemove", x, y)
            if press:
                desktop.xdotool("mousedown", 1)
                time.sleep(0.1)
                desktop.xdotool("mouseup", 1)
        out, err = recorder.communicate(timeout=seconds + 180)
        if recorder.returncode != 0:
            raise SystemExit(f"vornel record failed: {err}")
    finally:
        viewer.terminate()
        viewer.wait()
    folder = Path(out.split()[1])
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


def open_in_editor(app, project_id):
    """Opens the project from the grid with a real click; returns the window's origin on screen."""
    card = f'article.project-card[data-project-id="{project_id}"] .project-card__thumb'
    wait_for(lambda: app.element_center(card), timeout=20, what=f"the card of {project_id}")
    app.click(card)
    wait_for(lambda: app.eval("const v = document.querySelector('video.stage__video');"
                              "return !!v && v.readyState >= 2"), timeout=60, what="the video's first frame")
    app.settled_origin("library")
    return app.window_origin("library")


def close_editor(app):
    app.click(".editor__header button", text="媒体库")
    wait_for(lambda: app.eval("return !document.querySelector('.editor')"), what="the grid")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(fraction * (len(ordered) - 1)))]


def summary(values, unit="ms"):
    return f"median {statistics.median(values):7.1f} {unit}, 95th percentile {percentile(values, 0.95):7.1f} {unit}"
