#!/usr/bin/env python3
"""Records a screen that shows the steady clock (tests/e2e/clock_client.py) while two busy loops
run, N times, each time with FFmpeg's x11grab recording the same screen at the same moment, and
prints per run:

- lag: how far, in frames, the clock a new picture shows is behind its own time in the video
  (worst over the run; negative: ahead), for Vornel;
- held: the longest run of frames showing one picture, Vornel and x11grab;
- the manifest's counts (encoded, dropped, repeated) and what the frames show (frames, repeats);
- pip: a sound pip and a flash on the screen at the same instants (every second on the steady
  clock) → how far, in frames, the pip lands from the flash in the recording (mean and worst);
  each pip is written for the instant the server says it will be heard;
- press: a press by XTEST at a known steady-clock time → its time in cursor.json minus that time
  (ms; the press's time is known within its XTEST call, printed as ±).

    python3 bench/load_bench.py [--runs 10] [--seconds 6] [--no-load]

It runs build/bin/vornel (or $VORNEL_BINARY)."""

import argparse
import ctypes
import json
import math
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, PulseServer, VORNEL, busy_loops, wait_until_recording  # noqa: E402
from screen_clock import held_pictures, ms_between, shown_clock  # noqa: E402
from test_recording_load import FPS, clock_on_screen, picture_lags  # noqa: E402

RATE = 48000
PIP_EVERY = 1.0
PIP_SECS = 0.05


class _SampleLayout(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class _BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


def play_pips(pulse, stop):
    """A 1 kHz pip for 50 ms from each whole second of the steady clock, silence between. Each
    5 ms block is made for the instant the server says it will be heard (now plus the playback
    latency), so that no buffer on the way (a pipe into pacat held 0.6 s) moves the pips."""
    simple = ctypes.CDLL("libpulse-simple.so.0")
    simple.pa_simple_new.restype = ctypes.c_void_p
    simple.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                     ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    simple.pa_simple_get_latency.restype = ctypes.c_uint64
    simple.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    simple.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p]
    simple.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    simple.pa_simple_free.argtypes = [ctypes.c_void_p]
    layout = _SampleLayout(3, RATE, 1)  # 16-bit little-endian, mono
    none = 0xFFFFFFFF
    attr = _BufferAttr(none, RATE * 2 * 20 // 1000, none, none, none)  # 20 ms of playback buffer
    error = ctypes.c_int(0)
    player = simple.pa_simple_new(pulse.server.encode(), b"pips", 1, b"rec_sink", b"pips", ctypes.byref(layout), None,
                                  ctypes.byref(attr), ctypes.byref(error))
    if not player:
        raise SystemExit(f"pa_simple_new failed: {error.value}")
    block = RATE // 200
    try:
        while not stop.is_set():
            heard_at = time.monotonic() + simple.pa_simple_get_latency(player, ctypes.byref(error)) / 1e6
            samples = []
            for j in range(block):
                t = heard_at + j / RATE
                on = t % PIP_EVERY < PIP_SECS
                samples.append(int(12000 * math.sin(2 * math.pi * 1000 * t)) if on else 0)
            data = struct.pack(f"<{block}h", *samples)
            # Blocks while the 20 ms buffer is full: that is the pace.
            simple.pa_simple_write(player, data, len(data), ctypes.byref(error))
    finally:
        simple.pa_simple_free(player)


def audio_onsets(video):
    """Seconds into the file where a pip starts (after at least 0.3 s of quiet)."""
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(video), "-map", "0:a:0",
                          "-ac", "1", "-ar", str(RATE), "-f", "s16le", "-"], capture_output=True).stdout
    samples = struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 2 * 2])
    onsets, quiet = [], RATE
    for i, s in enumerate(samples):
        if abs(s) > 2000:
            if quiet >= 0.3 * RATE:
                onsets.append(i / RATE)
            quiet = 0
        else:
            quiet += 1
    return onsets


def pip_offsets(flashes, onsets):
    """Per flash that starts in the video: the nearest pip's time minus the flash frame's, in
    frames. A flash with no pip within half the period (the player not started yet) is left out:
    n says how many were matched."""
    starts = [i / FPS for i, lit in enumerate(flashes) if i > 0 and lit and not flashes[i - 1]]
    offsets = [(min(onsets, key=lambda a: abs(a - v)) - v) * FPS for v in starts] if onsets else []
    return [o for o in offsets if abs(o) < PIP_EVERY * FPS / 2]


class Xtest:
    """Presses through XTEST from this process, so that the press's time is known to the
    microsecond (an xdotool start takes a good part of a second on a busy machine)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XFlush.argtypes = self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise SystemExit(f"cannot open {display}")

    def button(self, down):
        """The steady-clock instants around the press or release reaching the X server."""
        before = time.monotonic()
        self.xtst.XTestFakeButtonEvent(self.display, 1, int(down), 0)
        self.x11.XSync(self.display, 0)
        return before, time.monotonic()

    def close(self):
        self.x11.XCloseDisplay(self.display)


def x11grab(desktop, seconds, out):
    return subprocess.Popen(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                             "-framerate", str(FPS), "-video_size", f"{desktop.width}x{desktop.height}", "-i",
                             desktop.display + ".0", "-t", str(seconds), "-c:v", "libx264", "-preset", "veryfast",
                             "-crf", "20", "-pix_fmt", "yuv420p", str(out)], env=desktop.env)


def one_run(desktop, pulse, source, seconds, run):
    argv = [VORNEL, "record", "--source", source, "--seconds", str(seconds)]
    recorder = subprocess.Popen(argv, env=dict(desktop.env, PULSE_SERVER=pulse.server), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    wait_until_recording(recorder)
    grab = x11grab(desktop, seconds - 0.5, desktop.tmp / f"x11grab-{run}.mp4")
    time.sleep(seconds / 2)
    desktop.xdotool("mousemove", "600", "400")
    xtest = Xtest(desktop.display)
    before, after = xtest.button(True)
    time.sleep(0.1)
    xtest.button(False)
    xtest.close()
    out, err = recorder.communicate(timeout=600)
    grab.wait()
    if recorder.returncode != 0:
        raise SystemExit(f"vornel record failed: {err}")
    folder = Path(out.split()[1])

    shown = shown_clock(folder / "screen.mp4")
    clocks = [ms for ms, _ in shown]
    manifest = json.loads((folder / "project.json").read_text())["capture"]
    lag = max((lag for _, lag in picture_lags(clocks)), key=abs)
    grabbed = [ms for ms, _ in shown_clock(desktop.tmp / f"x11grab-{run}.mp4")]
    offsets = pip_offsets([lit for _, lit in shown], audio_onsets(folder / "screen.mp4"))
    presses = [s["t"] for s in json.loads((folder / "cursor.json").read_text())["samples"] if s["kind"] == "down"]
    # The press's time on the recording's timeline: from the first frame's clock.
    press_at = ms_between(clocks[0], int((before + after) / 2 * 1000) % (1 << 24)) / 1000
    press = f"{(presses[0] - press_at) * 1000:+7.0f}±{(after - before) * 500:.0f}" if presses else "   none"
    pips = f"{sum(offsets) / len(offsets):+5.1f} {max(offsets, key=abs):+5.1f} {len(offsets)}" if offsets else "   none      "
    print(f"{run:>3} {lag:>6.1f} {max(held_pictures(clocks)):>5} {max(held_pictures(grabbed)):>5}  "
          f"{manifest['framesEncoded']:>5} {manifest['framesDropped']:>5} {manifest.get('framesRepeated', '-'):>5}  "
          f"{len(clocks):>5} {len(clocks) - len(held_pictures(clocks)):>5}  {pips}  {press}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=6)
    parser.add_argument("--no-load", action="store_true", help="without the two busy loops")
    args = parser.parse_args()
    desktop = Desktop(1280, 720)
    pulse = PulseServer(desktop.tmp)
    stop = threading.Event()
    pips = threading.Thread(target=play_pips, args=(pulse, stop))
    try:
        source = json.loads(desktop.run([VORNEL, "call", "list_capture_sources"]).stdout)[0]["id"]
        pips.start()
        print(f"{'run':>3} {'lag':>6} {'held':>5} {'x11g':>5}  {'enc':>5} {'drop':>5} {'rep':>5}  "
              f"{'seen':>5} {'rep':>5}  {'pip':>5} {'worst':>5} n  {'press ms':>8}")
        print(f"{'':>3} {'frames':>6} {'vornel/x11grab':>11}  {'manifest':>17}  {'frames':>11}  {'frames':>11}")
        with clock_on_screen(desktop, "--flash-every", str(PIP_EVERY)):
            for run in range(1, args.runs + 1):
                if args.no_load:
                    one_run(desktop, pulse, source, args.seconds, run)
                else:
                    with busy_loops(2):
                        one_run(desktop, pulse, source, args.seconds, run)
    finally:
        stop.set()
        if pips.is_alive():
            pips.join()
        pulse.close()
        desktop.close()


if __name__ == "__main__":
    main()
