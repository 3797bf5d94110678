#!/usr/bin/env python3
"""Times seeking in the editor: from a press on the timeline (a real XTEST click) to the new
frame on screen, for a 1080p recording as the recorder writes it and for the same video encoded
again with a keyframe every second.

    python3 bench/editor_seek_bench.py [--seconds 30] [--presses 20] [--gop 30]

A video element seeks by decoding from the keyframe before the target, so the keyframe interval
(FFmpeg's libx264 default is 250 frames, 8.3 s at 30 fps) bounds how much it decodes. Inside the
page a capture listener notes performance.now() at the timeline's pointerdown; the end is taken
twice: when requestVideoFrameCallback reports the frame presented, and at the first animation
frame after 'seeked'. The presses land at spread-out places in a shuffled order.

It runs build/bin/vornel (or $VORNEL_BINARY) on a private 1920x1080 Xvfb; the machine's other
load shows in the figures, so run it on a quiet machine and compare within one run."""

import argparse
import json
import math
import shutil
import subprocess
import time

from editor_recording import Vornel, describe_video, on_private_desktop, record_demo, summary, wait_for

WATCH_SEEKS = """
const timeline = document.querySelector('.timeline');
if (!timeline.__watched) {
  timeline.__watched = true;
  window.__seeks = [];
  const video = document.querySelector('video.stage__video');
  timeline.addEventListener('pointerdown', () => {
    const seek = { down: performance.now(), presented: null, seekedFrame: null };
    window.__seeks.push(seek);
    video.addEventListener('seeked', () => requestAnimationFrame(() => { seek.seekedFrame = performance.now(); }),
                           { once: true });
    if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(() => { seek.presented = performance.now(); });
  }, true);
}
return true;
"""


def reencoded(source, target, gop):
    """The video encoded again as the recorder encodes (libx264 veryfast, CRF 20, its bitrate for
    1080p at 30 fps), with a keyframe every `gop` frames."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", str(source), "-c:v", "libx264",
                    "-b:v", "10000000", "-preset", "veryfast", "-crf", "20", "-g", str(gop), "-r", "30", "-c:a", "copy",
                    "-movflags", "+faststart", str(target)], check=True)


def copy_project(folder, new_id, video):
    copy = folder.parent / new_id
    shutil.copytree(folder, copy)
    manifest = json.loads((copy / "project.json").read_text())
    manifest["id"] = new_id
    manifest["title"] = new_id
    (copy / "project.json").write_text(json.dumps(manifest, ensure_ascii=False))
    shutil.copyfile(video, copy / "screen.mp4")
    return copy


def press_positions(count):
    """Fractions of the timeline, spread evenly and visited in a scattered order."""
    step = next(s for s in (7, 11, 13, 17) if math.gcd(s, count) == 1)
    return [((i * step) % count + 0.5) / count for i in range(count)]


def time_seeks(app, origin, presses):
    app.eval(WATCH_SEEKS)
    left, top, width, height = app.eval("const r = document.querySelector('.timeline').getBoundingClientRect();"
                                        "return [r.left, r.top, r.width, r.height];")
    presented, seeked_frame, missed = [], [], 0
    for fraction in press_positions(presses):
        before = len(app.eval("return window.__seeks"))
        app.desktop.xdotool("mousemove", int(origin[0] + left + fraction * width), int(origin[1] + top + height / 2))
        app.desktop.xdotool("click", 1)

        def done():
            seeks = app.eval("return window.__seeks")
            return len(seeks) > before and seeks[before]["seekedFrame"] is not None
        try:
            wait_for(done, timeout=20, interval=0.02, what="the seek")
        except AssertionError:
            missed += 1
            continue
        time.sleep(0.4)  # a presented-frame callback may come a little after
        seek = app.eval("return window.__seeks")[before]
        seeked_frame.append(seek["seekedFrame"] - seek["down"])
        if seek["presented"] is not None:
            presented.append(seek["presented"] - seek["down"])
    return presented, seeked_frame, missed


def keyframe_variants(desktop, seconds, gop):
    """A recording of `seconds` as the recorder writes it and a copy with a keyframe every `gop`
    frames, each described: [(name, project folder)]."""
    folder = record_demo(desktop, seconds)
    regrouped = desktop.tmp / "regrouped.mp4"
    reencoded(folder / "screen.mp4", regrouped, gop)
    copy = copy_project(folder, f"{folder.name}-gop{gop}", regrouped)
    variants = [("recorder output", folder), (f"re-encoded, -g {gop}", copy)]
    for name, project in variants:
        describe_video(name, project / "screen.mp4")
    return variants


def compare(options, desktop, programs):
    variants = keyframe_variants(desktop, options.seconds, options.gop)
    app = Vornel(desktop)
    programs.append(app)
    print(f"{options.presses} presses on the timeline each")
    for name, project in variants:
        origin = app.open_in_editor(project.name, timeout=60)
        presented, seeked_frame, missed = time_seeks(app, origin, options.presses)
        print(f"{name}:")
        print(f"  press → frame presented (requestVideoFrameCallback, {len(presented)} reported): "
              f"{summary(presented) if presented else 'none reported'}")
        print(f"  press → first animation frame after 'seeked' ({len(seeked_frame)}): {summary(seeked_frame)}")
        if missed:
            print(f"  {missed} presses got no seek within 20 s")
        app.close_editor()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=30, help="length of the recording")
    parser.add_argument("--presses", type=int, default=20)
    parser.add_argument("--gop", type=int, default=30, help="keyframe interval of the re-encoded copy, frames")
    options = parser.parse_args()
    on_private_desktop(lambda desktop, programs: compare(options, desktop, programs))


if __name__ == "__main__":
    main()
