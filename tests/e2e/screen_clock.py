"""Shows the clock client (clock_client.py) on a desktop, and reads what it showed in each frame
of a video."""

import subprocess
import sys
import time
from contextlib import contextmanager
from pathlib import Path

from clock_client import BITS, BLOCK
from harness import wait_for

CLIENT = Path(__file__).resolve().parent / "clock_client.py"


@contextmanager
def clock_on_screen(desktop, *args):
    client = subprocess.Popen([sys.executable, str(CLIENT), *args], env=desktop.env)
    try:
        wait_for(lambda: "Tk" in desktop.run(["xwininfo", "-root", "-children"], check=False).stdout
                 or client.poll() is not None, what="the clock window")
        time.sleep(0.5)
        yield client
    finally:
        client.terminate()
        client.wait()


def shown_clock(video):
    """Per frame, the steady-clock millisecond (modulo 2**BITS) the clock client showed, and
    whether its flash block was lit; frames decoded one for one (no rate conversion)."""
    width = BLOCK * (BITS + 4)
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(video), "-map", "0:v:0",
                          "-fps_mode", "passthrough", "-vf", f"crop={width}:{BLOCK}:0:0", "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
    frame_bytes = width * BLOCK
    frames = []
    for at in range(0, len(raw) - frame_bytes + 1, frame_bytes):
        row = raw[at + (BLOCK // 2) * width: at + (BLOCK // 2 + 1) * width]
        bit = lambda i: row[i * BLOCK + BLOCK // 2] > 128  # noqa: E731
        ms = 0
        for i in range(BITS):
            ms = ms << 1 | bit(i)
        frames.append((ms, bit(BITS + 2)))
    return frames


def ms_between(earlier, later):
    """Milliseconds from one shown clock to another, across the wrap."""
    return (later - earlier) % (1 << BITS)


def held_pictures(clocks):
    """The lengths, in frames, of the runs of frames that show the same clock."""
    runs, length = [], 1
    for previous, current in zip(clocks, clocks[1:]):
        if current == previous:
            length += 1
        else:
            runs.append(length)
            length = 1
    runs.append(length)
    return runs
