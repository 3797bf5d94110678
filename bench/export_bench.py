#!/usr/bin/env python3
"""Times exporting one 1080p recording to MP4 at 720p and 1080p, the ways the editor can:

  decoded   WebCodecs decode in the page, staging canvas, the scene drawn, JPEG from a worker,
            posted to the core's frame intake, FFmpeg (MJPEG in, libx264 out)
  elements  a <video> seek per frame, the scene drawn, PNG in Base64 through write_export_frame
  ffmpeg    the same picture sizes composed by FFmpeg alone (scale + pad + overlay of the camera
            clip, the export's encoder arguments): what this machine can do at best

    python3 bench/export_bench.py [--seconds 60] [--ways decoded,elements,ffmpeg] [--sizes 720,1080]
                                  [--elements-seconds N]

The recording is made with `vornel record` of a moving test picture while XTEST moves and presses
the pointer (so it has a pointer track and clicks), gets a camera clip and the zoom segments that
"点击建议" makes, and is exported through the real editor: its format and size lists, "导出", the
save dialog answered with keys. For each run it prints frames per second, × realtime, CPU seconds
of the page's process, FFmpeg, and the rest, and the page's milliseconds per frame for each stage:
  pictures  waiting for the decoder (or the seek) and drawing new frames into the staging canvas
  compose   drawing the scene
  output    handing the frame over (waiting while the frames in flight are full)
  encode    JPEG/PNG encoding of one frame, with drawing it into the worker's canvas (JPEG: in the
            worker, overlapping the page's work)
  send      from the request to its answer (JPEG: POST to the intake; PNG: write_export_frame)
The seek-per-frame way is slow (a few frames per second); --elements-seconds exports only the
first N seconds' worth of frames for it by cutting a copy of the recording.

It runs build/bin/vornel (or $VORNEL_BINARY) on a private 1920x1080 Xvfb; the machine's other
load shows in the figures, so run it on a quiet machine and compare within one run."""

import argparse
import glob
import json
import os
import shutil
import subprocess
import threading
import time
from pathlib import Path

from editor_recording import Vornel, add_camera_clip, describe_video, on_private_desktop, record_demo, wait_for

FPS = 30
SIZES = {720: (1280, 720), 1080: (1920, 1080)}
CAMERA_SIZE = (640, 480)  # wider than tall: scaled to the bubble's height, it covers the bubble


class CpuMeter:
    """CPU seconds used by every process on the machine while it runs, by process name."""

    def __init__(self):
        self.tick = os.sysconf("SC_CLK_TCK")
        self.seen = {}
        self.first = {}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _sample(self):
        for stat in glob.glob("/proc/[0-9]*/task/[0-9]*/stat"):
            try:
                text = Path(stat).read_text()
            except OSError:
                continue
            fields = text[text.rindex(")") + 2:].split()
            pid = stat.split("/")[2]
            try:
                name = Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            used = (int(fields[11]) + int(fields[12])) / self.tick
            self.first.setdefault(stat, (name, used))
            self.seen[stat] = (name, used)

    def _run(self):
        while not self.stop.is_set():
            self._sample()
            time.sleep(0.2)

    def __enter__(self):
        self._sample()
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()
        self._sample()

    def by_name(self):
        totals = {}
        for stat, (name, used) in self.seen.items():
            totals[name] = totals.get(name, 0.0) + used - self.first[stat][1]
        return totals


def cpu_columns(totals):
    page = totals.get("WebKitWebProces", 0.0)
    ffmpeg = totals.get("ffmpeg", 0.0)
    rest = sum(v for k, v in totals.items() if k not in ("WebKitWebProces", "ffmpeg"))
    return page, ffmpeg, rest


def cut_copy(folder, new_id, seconds):
    """A copy of the project holding only its first `seconds`."""
    copy = folder.parent / new_id
    copy.mkdir()
    for name in ("screen.mp4", "camera.mp4"):
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", str(folder / name), "-t",
                        f"{seconds}", "-c", "copy", "-movflags", "+faststart", str(copy / name)], check=True)
    for name in ("cursor.json", "thumbnail.jpg"):
        if (folder / name).exists():
            shutil.copyfile(folder / name, copy / name)
    manifest = json.loads((folder / "project.json").read_text())
    manifest["id"] = new_id
    manifest["title"] = new_id
    manifest["capture"]["durationSecs"] = seconds
    (copy / "project.json").write_text(json.dumps(manifest, ensure_ascii=False))
    return copy


def choose_option(app, label, value):
    app.eval(f"const s = document.querySelector('select[aria-label=\"{label}\"]'); s.focus(); return true")
    app.eval(f"const s = document.querySelector('select[aria-label=\"{label}\"]'); s.value = {json.dumps(str(value))};"
             "s.dispatchEvent(new Event('change', {bubbles: true})); return true")


def export_once(desktop, app, way, size, target):
    """Exports the open project through the editor; the page's report, the wall seconds and the
    CPU seconds by process name."""
    app.eval(f"window.vornelExportPath = {json.dumps(way)}; window.vornelExportReport = undefined; return true")
    choose_option(app, "导出格式", "mp4")
    choose_option(app, "导出分辨率", size)
    if target.exists():
        target.unlink()
    app.click(".editor__header button", text="导出")
    chooser = wait_for(lambda: desktop.run(["xdotool", "search", "--onlyvisible", "--name", "选择导出文件夹和文件名"],
                                           check=False).stdout.split(), timeout=20, what="the save dialog")
    desktop.xdotool("windowactivate", "--sync", chooser[0])
    desktop.xdotool("key", "ctrl+a")
    desktop.xdotool("type", "--delay", "10", str(target))
    with CpuMeter() as meter:
        desktop.xdotool("key", "Return")
        started = time.monotonic()
        wait_for(lambda: app.eval("return !!window.vornelExportReport || !!document.querySelector("
                                  "'.export-overlay[aria-label=\"导出完成\"]')"),
                 timeout=7200, interval=0.5, what="the export")
        wall = time.monotonic() - started
    report = app.eval("return window.vornelExportReport || null")
    app.click(".export-overlay button", text="关闭")
    return report, wall, meter.by_name()


def ffmpeg_only(folder, size, target, seconds):
    """The scene's picture sizes composed by FFmpeg alone with the export's encoder arguments."""
    width, height = SIZES[size]
    inner_w, inner_h = 2 * round(width * 0.88 / 2), 2 * round(height * 0.88 / 2)
    bubble = 2 * round(height * 0.2 / 2)
    graph = (f"[0:v]scale={inner_w}:{inner_h},pad={width}:{height}:(ow-iw)/2:(oh-ih)/2:color=0x1a1d29[scene];"
             f"[1:v]scale=-2:{bubble},crop={bubble}:{bubble},hflip[cam];"
             f"[scene][cam]overlay=W-w-{width // 20}:H-h-{height // 20}:shortest=1,fps={FPS}")
    bitrate = round(10_000_000 * width * height / (1920 * 1080))
    argv = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-t", f"{seconds}", "-i", str(folder / "screen.mp4"),
            "-t", f"{seconds}", "-i", str(folder / "camera.mp4"), "-filter_complex", graph, "-c:v", "libx264", "-b:v",
            str(bitrate), "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-an", str(target)]
    with CpuMeter() as meter:
        started = time.monotonic()
        subprocess.run(argv, check=True)
        wall = time.monotonic() - started
    return wall, meter.by_name()


def frame_count(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", str(video)], capture_output=True, text=True,
                         check=True).stdout
    return int(out.strip() or 0)


def print_row(name, size, frames, duration, wall, totals, report):
    page, ffmpeg, rest = cpu_columns(totals)
    fps = frames / wall if wall else 0.0
    line = (f"{name:9} {size:>5}p  {frames:5d} frames  {wall:7.1f} s  {fps:6.1f} frames/s  "
            f"{duration / wall:5.2f}× realtime  CPU s: page {page:6.1f}  ffmpeg {ffmpeg:6.1f}  other {rest:5.1f}")
    print(line, flush=True)
    if report:
        per = {k: report[k] / report["frames"] for k in ("pictures", "compose", "waitForOutput", "encode", "send")}
        print(f"{'':17}per frame (ms): pictures {per['pictures']:6.1f}  compose {per['compose']:5.1f}  "
              f"output {per['waitForOutput']:6.1f}  encode {per['encode']:6.1f}  send {per['send']:6.1f}  "
              f"finish {report['finish'] / 1000:5.1f} s", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--ways", default="decoded,elements,ffmpeg")
    parser.add_argument("--sizes", default="720,1080")
    parser.add_argument("--elements-seconds", type=float, default=None)
    args = parser.parse_args()
    ways = args.ways.split(",")
    sizes = [int(s) for s in args.sizes.split(",")]

    def body(desktop, programs):
        folder = record_demo(desktop, args.seconds)
        duration = json.loads((folder / "project.json").read_text())["capture"]["durationSecs"]
        add_camera_clip(folder, f"testsrc=size={CAMERA_SIZE[0]}x{CAMERA_SIZE[1]}:rate=30", duration,
                        encoder=("-c:v", "libx264", "-profile:v", "main", "-bf", "0", "-g", "30", "-preset", "veryfast",
                                 "-crf", "20"))
        describe_video("screen.mp4", folder / "screen.mp4")
        elements_folder = folder
        if "elements" in ways and args.elements_seconds:
            elements_folder = cut_copy(folder, "elements-cut", min(args.elements_seconds, duration))
        out = desktop.tmp / "exports"
        out.mkdir()
        app = Vornel(desktop)
        programs.append(app)
        print(f"{'way':9} {'size':>6}  {'':>12}  {'wall':>9}", flush=True)
        for way in ways:
            for size in sizes:
                if way == "ffmpeg":
                    target = out / f"ffmpeg-{size}.mp4"
                    wall, totals = ffmpeg_only(folder, size, target, duration)
                    print_row(way, size, frame_count(target), duration, wall, totals, None)
                    continue
                project = elements_folder if way == "elements" else folder
                seconds = json.loads((project / "project.json").read_text())["capture"]["durationSecs"]
                app.open_in_editor(project.name, timeout=60)
                if not app.eval("return document.querySelectorAll('.timeline__chip').length > 0"):
                    app.click("button", text="点击建议")
                target = out / f"{way}-{size}.mp4"
                report, wall, totals = export_once(desktop, app, way, size, target)
                frames = frame_count(target)
                if report and frames != report["frames"]:
                    print(f"  note: the file has {frames} frames, the page drew {report['frames']}")
                if report and report["path"] != way:
                    print(f"  note: the page took the {report['path']} way")
                print_row(way, size, frames, seconds, wall, totals, report)
                app.close_editor()

    on_private_desktop(body)


if __name__ == "__main__":
    main()
