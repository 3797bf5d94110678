#!/usr/bin/env python3
"""Times the editor's preview playing across cuts: how long the picture stands still where the
playback jumps over a cut, against the ordinary time between two frames.

    python3 bench/editor_cut_bench.py [--seconds 20] [--gop 30]

The project gets four cuts of about a second in its edits.json before it is opened; playback starts
with a real XTEST click on 播放 and runs over them. Inside the page each animation frame notes
the element's time, when it has moved on and is not seeking, with performance.now(); the gap at
a cut is the time from the last frame shown before the cut to the first one after it. As the seek bench does, it
measures the recorder's own output and the same video with a keyframe every `gop` frames, since
a jump decodes from the keyframe before its target.

It runs build/bin/vornel (or $VORNEL_BINARY) on a private 1920x1080 Xvfb; the machine's other
load shows in the figures, so run it on a quiet machine and compare within one run."""

import argparse
import json
import statistics

from editor_recording import Vornel, on_private_desktop, summary, wait_for
from editor_seek_bench import keyframe_variants

# Each cut ends half-way between the recorder's keyframes (one a second), the costly case for a jump.
CUTS = [(3.0, 4.5), (6.2, 7.5), (9.4, 10.5), (12.6, 13.5)]

# requestVideoFrameCallback reports nothing from this webview's player; what each display frame
# shows is read instead: the element's time once it is not seeking, noted when it moves on.
WATCH_FRAMES = """
window.__frames = [];
window.vornelKeptJumps = [];
let last = null;
const note = (now) => {
  // Queried each frame: at a cut the spare element becomes the shown one.
  const video = document.querySelector('video.stage__video');
  if (!video.seeking && video.currentTime !== last) {
    last = video.currentTime;
    window.__frames.push([last, now]);
  }
  requestAnimationFrame(note);
};
requestAnimationFrame(note);
return true;
"""


def gaps_at_cuts(frames):
    """Per cut: ms from the last frame before it to the first after it."""
    gaps = []
    for start, end in CUTS:
        before = [now for media, now in frames if media < start]
        after = [now for media, now in frames if media >= end - 0.001]
        if before and after:
            gaps.append(after[0] - before[-1])
    return gaps


def measure(app, project):
    (project / "edits.json").write_text(json.dumps({"schemaVersion": 1, "cuts": [{"start": s, "end": e} for s, e in CUTS]}))
    app.open_in_editor(project.name, timeout=60)
    wait_for(lambda: app.eval("return document.querySelectorAll('.timeline__cut').length") == len(CUTS),
             what="the cuts on the timeline")
    app.eval("const v = document.querySelector('video.stage__video'); v.currentTime = 1.5; return true;")
    wait_for(lambda: app.eval("return !document.querySelector('video.stage__video').seeking"), what="the seek")
    app.eval(WATCH_FRAMES)
    app.click("button.transport__play")
    wait_for(lambda: app.eval("return document.querySelector('video.stage__video').currentTime") > CUTS[-1][1] + 0.5,
             timeout=60, what="playback past the last cut")
    app.click("button.transport__play")
    frames = app.eval("return window.__frames")
    jumps = app.eval("return window.vornelKeptJumps ?? []")
    app.close_editor()
    steps = [b[1] - a[1] for a, b in zip(frames, frames[1:]) if b[0] > a[0]]
    return gaps_at_cuts(frames), steps, jumps


def compare(options, desktop, programs):
    variants = keyframe_variants(desktop, options.seconds, options.gop)
    app = Vornel(desktop)
    programs.append(app)
    for name, project in variants:
        gaps, steps, jumps = measure(app, project)
        swapped = sum(1 for jump in jumps if jump.get("swapped"))
        print(f"{name}: {len(jumps)} jumps over {len(CUTS)} cuts, {swapped} by the spare element")
        print(f"  picture held at a cut (last frame before → first after): {summary(gaps) if gaps else 'none seen'}")
        print(f"  ordinary frame to frame: median {statistics.median(steps):.1f} ms over {len(steps)} frames")
        frame_ms = 1000 / 30
        print(f"  cuts held longer than one video frame ({frame_ms:.0f} ms) past the ordinary step: "
              f"{sum(1 for gap in gaps if gap > statistics.median(steps) + frame_ms)} of {len(gaps)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=20, help="length of the recording")
    parser.add_argument("--gop", type=int, default=30, help="keyframe interval of the re-encoded copy, frames")
    options = parser.parse_args()
    on_private_desktop(lambda desktop, programs: compare(options, desktop, programs))


if __name__ == "__main__":
    main()
