#!/usr/bin/env python3
"""Plays a 1080p recording with two zoom segments in the editor for 20 s and prints the page's
frame times and the CPU the program and its WebKit processes used meanwhile.

    python3 bench/editor_playback_bench.py [--seconds 20] [--without-zoom]

The recording is made with `vornel record` of a moving full-screen picture while XTEST presses
the pointer, and the zooms are the two that "点击建议" makes of those presses. Frame times are the
gaps between requestAnimationFrame callbacks, collected by a script put into the page; the video's
own count of decoded and dropped frames comes from getVideoPlaybackQuality(). CPU is utime + stime
from /proc/<pid>/stat of vornel and every process under it (the web, network and other WebKit
processes). --without-zoom plays the same recording with no segments, to compare.

It runs build/bin/vornel (or $VORNEL_BINARY) on a private 1920x1080 Xvfb; the machine's other
load shows in the figures, so run it on a quiet machine."""

import argparse
import os
import time
from collections import defaultdict
from pathlib import Path

from editor_recording import Vornel, describe_video, on_private_desktop, record_demo, summary, wait_for

TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")

COLLECT_FRAMES = """
window.__frames = [];
window.__collecting = true;
const tick = (now) => {
  window.__frames.push(now);
  if (window.__collecting) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
"""

PLAYBACK_QUALITY = """
const q = document.querySelector('video.stage__video').getVideoPlaybackQuality?.();
return q ? [q.totalVideoFrames, q.droppedVideoFrames] : null;
"""


def process_tree(root_pid):
    """The pid and every process under it, with their names."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[int(entry.name)] = (int(stat[stat.rindex(")") + 2:].split()[1]), name)
    tree, frontier = {root_pid: parents.get(root_pid, (0, "vornel"))[1]}, [root_pid]
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, name) in parents.items():
            if ppid == parent and pid not in tree:
                tree[pid] = name
                frontier.append(pid)
    return tree


def cpu_seconds(pid):
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND  # utime, stime


def play(options, desktop, programs):
    folder = record_demo(desktop, options.seconds + 10)
    describe_video("recording", folder / "screen.mp4")
    app = Vornel(desktop)
    programs.append(app)
    app.open_in_editor(folder.name, timeout=60)
    if not options.without_zoom:
        app.suggest_zooms(2)
    chips = app.eval("return [...document.querySelectorAll('.timeline__chip')].map((c) => c.getAttribute('aria-label'))")
    print(f"zoom segments: {', '.join(chips) if chips else 'none'}")

    processes = process_tree(app.process.pid)
    before = {pid: cpu_seconds(pid) for pid in processes}
    app.eval(COLLECT_FRAMES)
    started = time.monotonic()
    app.click("button.transport__play")
    wait_for(lambda: app.eval("return !document.querySelector('video.stage__video').paused"), what="playback")
    time.sleep(max(0.0, options.seconds - (time.monotonic() - started)))
    app.eval("window.__collecting = false; return true")
    wall = time.monotonic() - started
    used = {pid: cpu_seconds(pid) - before[pid] for pid in processes}
    played_to = app.eval("return document.querySelector('video.stage__video').currentTime")
    quality = app.eval(PLAYBACK_QUALITY)
    app.click("button.transport__play")

    frames = app.eval("return window.__frames")
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    print(f"played {wall:.1f} s (video at {played_to:.1f} s); {len(frames)} animation frames, "
          f"{len(frames) / wall:.1f} per second")
    print(f"frame time: {summary(gaps)}, longest {max(gaps):.1f} ms, {sum(g > 50 for g in gaps)} over 50 ms")
    if quality:
        print(f"video frames: {quality[0]} decoded, {quality[1]} dropped")
    by_name = defaultdict(float)
    for pid, seconds in used.items():
        by_name[processes[pid]] += seconds
    total = sum(used.values())
    print(f"CPU over {wall:.1f} s: {total:.2f} s ({100 * total / wall:.0f} % of one core)")
    for name, seconds in sorted(by_name.items(), key=lambda item: -item[1]):
        print(f"  {name:16s} {seconds:6.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=20, help="how long to play")
    parser.add_argument("--without-zoom", action="store_true", help="play with no zoom segments")
    options = parser.parse_args()
    on_private_desktop(lambda desktop, programs: play(options, desktop, programs))


if __name__ == "__main__":
    main()
