#!/usr/bin/env python3
"""Times the editor's first 播放 as a user sees it: a click on a recording's card, then, a moment
later (--press-after, default 0.4 s), a click where the play button is, both through XTEST; from
each click to the video's time moving. For a recording with sound (made with `vornel record` of a
private PulseAudio server) and a silent one, each in a program started afresh, and for the
recording with sound once more as a new user (no GStreamer registry cache yet), over N runs.

    python3 bench/first_play_bench.py [--runs 5] [--press-after 0.4]

It runs build/bin/vornel (or $VORNEL_BINARY) on a private desktop, as the end-to-end test
tests/e2e/test_playback.py does; the machine's other load shows in the figures. Times are taken
from the page's clock (performance.timeOrigin) against the wall clock, so a page busy when the
press arrives counts against it."""

import argparse
import json
import os
import shutil
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, PulseServer, Vornel, wait_for  # noqa: E402
from test_playback import SCREEN_HEIGHT, SCREEN_WIDTH, WATCH_FIRST_PLAY, make_silent, record_with_sound  # noqa: E402

CASES = ("new user, with sound", "with sound", "silent")


def card(project_id):
    return f'article.project-card[data-project-id="{project_id}"] .project-card__thumb'


def start(desktop, pulse):
    app = Vornel(desktop, extra_env={"PULSE_SERVER": pulse.server})
    wait_for(lambda: app.eval("return !!document.querySelector('.library-main > *')"), timeout=30,
             what="the library's content")
    app.settled_origin("library")
    return app


def play_button_position(desktop, pulse, project_id):
    """Where the editor's play button is on the screen (the same in every program started)."""
    app = start(desktop, pulse)
    try:
        app.click(card(project_id))
        return wait_for(lambda: app.element_center(".transport__play"), what="the play button")
    finally:
        app.close()


def one_play(app, desktop, project_id, play_at, press_after):
    """Seconds from the click on the card to the time moving, from the press (as the page saw it)
    to the time moving, and from the press sent to the page seeing it; and the marks."""
    app.eval(WATCH_FIRST_PLAY)
    at = app.element_center(card(project_id))
    clicked = time.time()
    desktop.xdotool("mousemove", *at, "click", 1, "sleep", press_after, "mousemove", *play_at, "click", 1)
    wait_for(lambda: app.eval("return window.__firstPlay.moved !== null"), timeout=120, what=f"{project_id} to play")
    marks = app.eval("return window.__firstPlay")
    origin = app.eval("return performance.timeOrigin")
    moved, seen = (origin + marks["moved"]) / 1000, (origin + marks["pressed"]) / 1000
    return moved - clicked, moved - seen, seen - clicked - press_after, marks


def one_run(desktop, pulse, ids, play_at, press_after):
    figures = {}
    for name in CASES:
        if name.startswith("new user"):
            shutil.rmtree(desktop.tmp / "cache" / "gstreamer-1.0", ignore_errors=True)
        app = start(desktop, pulse)
        try:
            from_card, from_press, press_late, marks = one_play(app, desktop, ids[name], play_at, press_after)
        finally:
            app.close()
        figures[name] = (from_card, from_press, press_late)
        print(f"  {name}: card → moving {from_card:.3f} s, press → moving {from_press:.3f} s, press reached the "
              f"page {press_late:.3f} s after it was sent (labels {marks['labels']}, readyState at the press "
              f"{marks['readyAtPress']})", flush=True)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--press-after", type=float, default=0.4)
    args = parser.parse_args()
    desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
    try:
        pulse = PulseServer(desktop.tmp)
        try:
            recorded = record_with_sound(desktop, pulse).name
            make_silent(desktop.projects_root)
            ids = {"new user, with sound": recorded, "with sound": recorded, "silent": "silent"}
            play_at = play_button_position(desktop, pulse, "silent")
            results = {name: [] for name in CASES}
            for run in range(args.runs):
                print(f"run {run + 1}/{args.runs} (load {os.getloadavg()[0]:.1f})", flush=True)
                for name, row in one_run(desktop, pulse, ids, play_at, args.press_after).items():
                    results[name].append(row)
        finally:
            pulse.close()
    finally:
        desktop.close()
    for name, rows in results.items():
        card_s, press_s, late_s = ([row[k] for row in rows] for k in range(3))
        print(f"first play {name}: press → moving median {statistics.median(press_s):.3f} s, max {max(press_s):.3f} s; "
              f"press reached the page after median {statistics.median(late_s):.3f} s, max {max(late_s):.3f} s; "
              f"card → moving median {statistics.median(card_s):.3f} s, max {max(card_s):.3f} s over {len(rows)} runs")
    print(json.dumps(results))


if __name__ == "__main__":
    main()
