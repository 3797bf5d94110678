#!/usr/bin/env python3
"""Times the editor's first 播放: from the press, made as soon as the editor shows, to the video's
time moving, for a recording with sound (made with `vornel record` of a private PulseAudio server)
and a silent one, each in a program started afresh, over N runs.

    python3 bench/first_play_bench.py [--runs 5]

It runs build/bin/vornel (or $VORNEL_BINARY) on a private desktop, as the end-to-end test
tests/e2e/test_playback.py does; the machine's other load shows in the figures."""

import argparse
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, PulseServer, Vornel  # noqa: E402
from test_playback import SCREEN_HEIGHT, SCREEN_WIDTH, first_play, make_silent, record_with_sound  # noqa: E402


def one_run(order):
    """Seconds to the first movement of each recording in `order`, with a program started afresh
    for each."""
    desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
    try:
        pulse = PulseServer(desktop.tmp)
        try:
            ids = {"with sound": record_with_sound(desktop, pulse).name, "silent": make_silent(desktop.projects_root).name}
            figures = {}
            for name in order:
                app = Vornel(desktop, extra_env={"PULSE_SERVER": pulse.server})
                try:
                    figures[name], events = first_play(app, ids[name])
                finally:
                    app.close()
                print(f"  {name}: {figures[name]:.3f} s  {events}", flush=True)
            return figures
        finally:
            pulse.close()
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    results = {"with sound": [], "silent": []}
    for run in range(args.runs):
        print(f"run {run + 1}/{args.runs}", flush=True)
        for name, seconds in one_run(("with sound", "silent")).items():
            results[name].append(seconds)
    for name, values in results.items():
        print(f"first play {name}: median {statistics.median(values):.3f} s, max {max(values):.3f} s "
              f"over {len(values)} runs")


if __name__ == "__main__":
    main()
