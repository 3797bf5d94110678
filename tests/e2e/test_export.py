"""End-to-end: exporting from the library's editor in the real program, with its real page, save
dialog and real input, on a recording made for real with `vornel record` (with sound, a pointer
moved and pressed through XTEST, two suggested zooms, a camera clip and captions). The files are
read with ffprobe and ffmpeg, and their frames compared with what the preview stage shows."""

import json
import math
import os
import re
import struct
import subprocess
import time
import unittest
from pathlib import Path

from harness import (POINTER_SCRIPT, SHOTS, Desktop, PulseServer, add_camera_clip, ffprobe_streams, lavfi,
                     make_project, parse_transform, picture_on_screen, record_with_tone, stage_state, start_in_home,
                     wait_for)

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 900
DESIGN_WIDTH, DESIGN_HEIGHT = 1920, 1080
FPS = 30
RECORD_SECONDS = 9

# The checker's period stays well above a pixel on the scaled-down stage, and the picture scrolls
# 6.4 px a frame: the frame of a neighbouring instant, or a picture moved by a few pixels,
# differs from the right one all over.
PATTERN = (f"nullsrc=s={SCREEN_WIDTH}x{SCREEN_HEIGHT},geq=r='X*255/{SCREEN_WIDTH - 1}':g='Y*255/{SCREEN_HEIGHT - 1}'"
           ":b='128+100*sin(2*PI*X/64)*sin(2*PI*Y/64)'")
SCROLLING = "movie={},loop=loop=-1:size=1,setpts=N/30/TB,scroll=h=0.004"
# The camera clip's waves move 10 px a frame, so the bubble tells the clip's frame.
CAMERA = ("nullsrc=s=320x240:r=30,geq=r='128+90*sin(2*PI*(X+300*T)/80)':g='128+90*sin(2*PI*Y/80)'"
          ":b='128+60*sin(2*PI*(X+Y)/120)'")
CAPTIONS = [{"start": 7.2, "end": 8.8, "text": "字幕：这里是演示的最后一步"}]
# How long a suggested zoom eases in and out.
EASE_SECS = 0.6

CHOOSER = "选择导出文件夹和文件名"
REPLACE_QUESTION = "确认覆盖导出文件"
EXPORT_BUTTON = ".editor__export button"
OVERLAY = ".export-overlay"

# The page's alert() blocks it behind a native dialog; here it is only written down.
RECORD_ALERTS = ("window.__alerts = window.__alerts || [];"
                 "window.alert = (t) => window.__alerts.push(String(t)); return true;")

# Preview against export at 1280×720, inside the picture (its rim, its rounded corners and the
# scene's left out; the bubble with its shadow and the pointer glyph compared on their own).
# Measured with the right frame: mean 2.2–3.0 per channel, 95th percentile of the largest channel
# difference 8–11. The next different frame gives 9+ and 50+; the picture moved by 2 px of the
# export 3.3–5.6 and 17–29, by 3 px 5.3+ and 27+, zoomed 2 % more 10+ and 67+.
PICTURE_MEAN, PICTURE_P95 = 4.5, 16
# The pointer glyph's edges are drawn differently by CSS and the canvas; where its dark fill lies
# is compared instead, in design pixels: 0.5–1.0 right; moved by 2 px of the export, 2.4+.
POINTER_OFFSET = 1.8
# The caption band at its cue, mean of the largest channel difference: 8.2–8.5 right; the next
# frame 17+, moved by 2 px 17+, no caption 71.
CAPTION_MEAN = 13
# Inside the camera bubble, mean per channel: each side against the clip's own frame drawn as it
# places it gives 4–5; the clip's neighbouring frame 14+.
BUBBLE_MEAN = 8
# The WebM's frame against the MP4's (both from the same drawn frames): 1.9–2.0; neighbours 7+.
SAME_FRAMES_MEAN = 4
# The tall and square stages are smaller on the screen (9:16: a quarter of the design size, 1:1
# four tenths), so more of the picture's detail falls in each screen pixel. Measured with the right
# frame: mean 2.8–4.4, 95th percentile 11–22; moved by 2 screen pixels 7.5+ and 41+. The pointer
# fills, in screen pixels: 0.1–0.6 right, moved by 2 screen pixels 1.6+.
SHAPE_PICTURE_MEAN, SHAPE_PICTURE_P95 = 6, 30
SHAPE_POINTER_OFFSET = 0.8
# A GIF frame against the MP4's frame at its instant, both at 960×540: 7.8–7.9 (the GIF's
# 256-colour palette); the MP4's next frame 11.8+, the next GIF frame's instant 17+.
GIF_MEAN = 10


def frame_of(path, index, size=None):
    """Frame number `index` of a file as RGB bytes, scaled when a size is given."""
    scale = f",scale={size[0]}:{size[1]}" if size else ""
    out = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(path), "-vf",
                          f"select=eq(n\\,{index}){scale}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], capture_output=True, check=True).stdout
    if not out:
        raise AssertionError(f"{path} has no frame {index}")
    return out


def counted_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, check=True)
    return int(out.stdout.strip())


def sound_of(path, start=None, length=None):
    """The file's sound, mixed to one channel at 48 kHz, as floats."""
    window = (["-ss", str(start), "-t", str(length)] if start is not None else [])
    pcm = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", *window, "-i", str(path), "-vn", "-ac", "1",
                          "-ar", "48000", "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return struct.unpack(f"<{len(pcm) // 4}f", pcm)


def rms(values):
    return (sum(v * v for v in values) / max(1, len(values))) ** 0.5


def mean_difference(a, b):
    """Mean absolute difference per channel of two RGB pictures of one size."""
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def bilinear(frame, width, height, x, y):
    """The frame's colour at a point given in pixels, pixel centres at .5."""
    x = min(max(x - 0.5, 0.0), width - 1.001)
    y = min(max(y - 0.5, 0.0), height - 1.001)
    x0, y0 = int(x), int(y)
    fx, fy = x - x0, y - y0
    i00 = (y0 * width + x0) * 3
    i01 = i00 + width * 3
    return [(frame[i00 + c] * (1 - fx) + frame[i00 + 3 + c] * fx) * (1 - fy)
            + (frame[i01 + c] * (1 - fx) + frame[i01 + 3 + c] * fx) * fy for c in range(3)]


class Stage:
    """Where the preview stage was on the screen at one instant, what it drew there, and which
    screen pixels belong to which region of the scene (laid out at its design size, 1920×1080 for
    16:9)."""

    def __init__(self, state, origin, screen, bubble, picture_radius, design=(DESIGN_WIDTH, DESIGN_HEIGHT)):
        self.state, self.origin, self.screen = state, origin, screen
        self.left, self.top, self.width, _ = state["bounds"]
        self.design = design
        self.scale = self.width / design[0]
        self.bubble = bubble  # left, top, diameter, border in design pixels
        self.picture_radius = picture_radius

    def design_point(self, sx, sy):
        return ((sx + 0.5 - self.origin[0] - self.left) / self.scale,
                (sy + 0.5 - self.origin[1] - self.top) / self.scale)

    def screen_box(self, x0, y0, x1, y1):
        """Screen pixels whose centres lie in a box of design pixels."""
        ox, oy = self.origin[0] + self.left, self.origin[1] + self.top
        for sy in range(math.floor(oy + y0 * self.scale), math.ceil(oy + y1 * self.scale)):
            for sx in range(math.floor(ox + x0 * self.scale), math.ceil(ox + x1 * self.scale)):
                yield sx, sy

    def in_picture(self, x, y, margin=8):
        """Inside the picture as zoomed and inside the scene, away from every rounded corner, the
        bubble with its shadow and the pointer glyph."""
        corner = self.state["sceneRadius"] + margin
        design_width, design_height = self.design
        if not (margin <= x <= design_width - margin and margin <= y <= design_height - margin):
            return False
        if min(x, design_width - x) < corner and min(y, design_height - y) < corner:
            return False
        tx, ty, zoom = parse_transform(self.state["transform"])
        u, v, inset = (x - tx) / zoom, (y - ty) / zoom, margin / zoom
        width, height = self.state["width"], self.state["height"]
        if not (inset <= u <= width - inset and inset <= v <= height - inset):
            return False
        if min(u, width - u) < self.picture_radius + inset and min(v, height - v) < self.picture_radius + inset:
            return False
        left, top, diameter, _ = self.bubble
        if math.hypot(x - left - diameter / 2, y - top - diameter / 2) < diameter / 2 + 40:
            return False  # the preview's bubble casts a shadow the export does not draw
        return not self.near_glyph(x, y, 10)

    def near_glyph(self, x, y, pad):
        glyph = self.state["glyph"]
        if not glyph:
            return False
        px, py = self.left + x * self.scale, self.top + y * self.scale
        return glyph[0] - pad <= px <= glyph[2] + pad and glyph[1] - pad <= py <= glyph[3] + pad

    def in_bubble(self, x, y, margin=8):
        left, top, diameter, border = self.bubble
        return math.hypot(x - left - diameter / 2, y - top - diameter / 2) <= diameter / 2 - border - margin

    def on_bubble_rim(self, x, y):
        left, top, diameter, border = self.bubble
        r = math.hypot(x - left - diameter / 2, y - top - diameter / 2)
        return diameter / 2 - border + 2.5 <= r <= diameter / 2 - 2.5

    def pixels(self, region, step=1):
        """Screen pixels of a region with their design coordinates."""
        if region == "caption":
            box, keep = [420, 930, 1500, 1040], (lambda x, y: True)
        elif region in ("bubble", "rim"):
            left, top, diameter, _ = self.bubble
            box = [left, top, left + diameter, top + diameter]
            keep = self.in_bubble if region == "bubble" else self.on_bubble_rim
        else:
            box, keep = [0, 0, *self.design], self.in_picture
        for sx, sy in self.screen_box(*box):
            if (sx + sy) % step:
                continue
            x, y = self.design_point(sx, sy)
            if keep(x, y):
                yield sx, sy, x, y

    def glyph_box(self, pad=6):
        g = self.state["glyph"]
        return [(g[0] - pad - self.left) / self.scale, (g[1] - pad - self.top) / self.scale,
                (g[2] + pad - self.left) / self.scale, (g[3] + pad - self.top) / self.scale]

    def pointer_fill(self, frame=None, size=None, warp=None):
        """Centre in design pixels of the pointer glyph's dark fill on the screen, or in the
        exported frame when one is given; None when there is none. Nothing under the scripted
        pointer is as dark."""
        dark = []
        if frame is None:
            for sx, sy in self.screen_box(*self.glyph_box()):
                i = (sy * SCREEN_WIDTH + sx) * 3
                if max(self.screen[i:i + 3]) < 60:
                    dark.append(self.design_point(sx, sy))
        else:
            width, height = size
            k = width / self.design[0]
            x0, y0, x1, y1 = (v * k for v in self.glyph_box())
            for ey in range(int(y0), math.ceil(y1)):
                for ex in range(int(x0), math.ceil(x1)):
                    read = warp(ex + 0.5, ey + 0.5) if warp else (ex + 0.5, ey + 0.5)
                    if max(bilinear(frame, width, height, *read)) < 60:
                        dark.append(((ex + 0.5) / k, (ey + 0.5) / k))
        if len(dark) < 20:
            return None
        return sum(x for x, _ in dark) / len(dark), sum(y for _, y in dark) / len(dark)

    def export_point(self, x, y, size):
        """Where a point of the design scene lies in an exported frame of that size."""
        return x * size[0] / self.design[0], y * size[1] / self.design[1]

    def rim_brightness(self, frame, size):
        """How white the exported frame is where the preview draws the bubble's rim."""
        rim = [min(bilinear(frame, *size, *self.export_point(x, y, size))) for _, _, x, y in self.pixels("rim")]
        return sum(rim) / len(rim)

    def differences(self, frame, size, region, warp=None, step=1):
        """For each screen pixel of the region, the absolute channel differences from the exported
        frame at the same place of the scene; `warp` moves where the export is read, to show what
        a wrong picture gives."""
        width, height = size
        out = []
        for sx, sy, x, y in self.pixels(region, step):
            ex, ey = self.export_point(x, y, size)
            if warp:
                ex, ey = warp(ex, ey)
            exported = bilinear(frame, width, height, ex, ey)
            i = (sy * SCREEN_WIDTH + sx) * 3
            out.append([abs(self.screen[i + c] - exported[c]) for c in range(3)])
        if len(out) < 200:
            raise AssertionError(f"only {len(out)} pixels of the {region} to compare")
        return out


def mean_per_channel(differences):
    return sum(map(sum, differences)) / (3 * len(differences))


def mean_largest(differences):
    return sum(map(max, differences)) / len(differences)


def percentile_largest(differences, share):
    largest = sorted(map(max, differences))
    return largest[min(len(largest) - 1, int(share * len(largest)))]


class ExportTest(unittest.TestCase):
    exports_made = {}
    measured = {}

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.pulse = None
        cls.app = None
        try:
            cls.pulse = PulseServer(cls.desktop.tmp)
            cls.recorded = cls.record_with_sound_and_pointer()
            cls.add_camera_and_captions(cls.recorded, RECORD_SECONDS + 0.5)
            cls.short = cls.make_short_project()
            cls.exports = cls.desktop.tmp / "exports"
            cls.exports.mkdir()
            cls.app = start_in_home(cls.desktop)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if SHOTS and cls.measured:
            os.makedirs(SHOTS, exist_ok=True)
            Path(SHOTS, "export-measures.json").write_text(json.dumps(cls.measured, indent=1, ensure_ascii=False))
        if cls.app:
            cls.app.close()
        if cls.pulse:
            cls.pulse.close()
        cls.desktop.close()

    @classmethod
    def record_with_sound_and_pointer(cls):
        pattern = cls.desktop.tmp / "pattern.png"
        lavfi(PATTERN, "-frames:v", "1", pattern)
        with picture_on_screen(cls.desktop, "-f", "lavfi", SCROLLING.format(pattern)):
            folder = record_with_tone(cls.desktop, cls.pulse, RECORD_SECONDS, pointer_script=POINTER_SCRIPT,
                                      start_at=(200, 150))
        if not json.loads((folder / "project.json").read_text())["capture"]["hasAudio"]:
            raise AssertionError("the recording has no sound")
        return folder

    @staticmethod
    def add_camera_and_captions(folder, camera_seconds, captions=CAPTIONS):
        add_camera_clip(folder, CAMERA, camera_seconds)
        if captions:
            (folder / "captions.json").write_text(json.dumps(captions, ensure_ascii=False))

    @classmethod
    def make_short_project(cls):
        """Two seconds of the scrolling picture with the camera clip, no pointer and no sound."""
        folder = make_project(cls.desktop.projects_root, "short", title="短片", with_video=False,
                              capture={"width": SCREEN_WIDTH, "height": SCREEN_HEIGHT, "durationSecs": 2.0,
                                       "framesEncoded": 60})
        lavfi(SCROLLING.format(cls.desktop.tmp / "pattern.png"), "-frames:v", "60", "-r", FPS, "-c:v", "libx264",
              "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", folder / "screen.mp4")
        cls.add_camera_and_captions(folder, 2.0, captions=None)
        return folder

    # ---- driving the page ----

    def setUp(self):
        self.app.eval(RECORD_ALERTS)
        self.open_editor(self.recorded.name)

    def tearDown(self):
        self.assertEqual(self.app.eval("return window.__alerts"), [], "no alert")

    def keep_frame(self, path, index, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", str(path), "-vf",
                            f"select=eq(n\\,{index})", "-frames:v", "1", os.path.join(SHOTS, f"{name}.png")],
                           check=True)

    def open_editor(self, project_id):
        """The editor on the project, with the suggested zooms when it has a pointer track."""
        opened = self.app.eval("return document.querySelector('.editor') ? document.querySelector('.stage__video')"
                               ".getAttribute('src') : null")
        if opened and f"/{project_id}/" in opened:
            return
        self.app.close_editor()
        # The zooms are suggested afresh, not kept from the last time the project was open.
        (self.desktop.projects_root / project_id / "edits.json").unlink(missing_ok=True)
        self.app.open_in_editor(project_id, videos=("video.stage__video", "video.stage__camera"))
        if project_id == self.recorded.name:
            self.app.suggest_zooms(2)

    def key(self, *keys):
        for k in keys:
            self.desktop.xdotool("key", "--clearmodifiers", k)
            time.sleep(0.05)

    def choose(self, label, value):
        """Picks an option of the header's select from its popup menu with the arrow keys."""
        select = f'select[aria-label="{label}"]'
        values, current = self.app.eval(f"const s = document.querySelector({json.dumps(select)});"
                                        "return [[...s.options].map((o) => o.value), s.value];")
        if current == value:
            return
        before = self.desktop.viewable_windows()
        self.app.click(select)
        # Keys before the popup shows go to the page; a click while it closes is lost.
        wait_for(lambda: self.desktop.viewable_windows() - before, timeout=20, what=f"the {label} popup")
        time.sleep(0.2)
        steps = values.index(value) - values.index(current)
        self.key(*(["Down" if steps > 0 else "Up"] * abs(steps)), "Return")
        wait_for(lambda: self.app.eval(f"return document.querySelector({json.dumps(select)}).value") == value,
                 what=f"{label} = {value}")
        wait_for(lambda: not (self.desktop.viewable_windows() - before), timeout=20, what=f"the {label} popup closed")

    def windows_named(self, title):
        return self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", title], check=False).stdout.split()

    def answer_with_keys(self, window, *keys):
        self.desktop.xdotool("windowactivate", "--sync", window)
        time.sleep(0.2)
        self.key(*keys)

    def start_export(self, target, fmt, resolution, replace=False):
        """Picks the format and size, clicks 导出 and answers the save dialog (and the replace
        question) by typing, as a person does."""
        self.choose("导出格式", fmt)
        self.choose("导出分辨率", str(resolution))
        self.app.click(EXPORT_BUTTON, text="导出")
        try:
            chooser = wait_for(lambda: self.windows_named(CHOOSER), timeout=6, what="the save dialog")
        except AssertionError:
            self.app.click(EXPORT_BUTTON, text="导出")  # a click the busy server lost
            chooser = wait_for(lambda: self.windows_named(CHOOSER), timeout=20, what="the save dialog")
        self.assertEqual(self.app.text_of(EXPORT_BUTTON), "选择保存位置…")
        self.answer_with_keys(chooser[0], "ctrl+a")
        self.desktop.type_text(str(target))
        self.key("Return")
        if replace:
            question = wait_for(lambda: self.windows_named(REPLACE_QUESTION), timeout=20, what="the replace question")
            self.answer_with_keys(question[0], "Tab", "Return")  # 取消 has the focus, 替换 is next

    def overlay_text(self):
        return self.app.eval(f"const o = document.querySelector('{OVERLAY}'); return o ? o.textContent : null")

    def progress(self):
        count = self.app.text_of(".export-overlay__count")
        found = count and re.fullmatch(r"(\d+) / (\d+) 帧（(\d+)%）", count)
        return tuple(map(int, found.groups())) if found else None

    def wait_until_exported(self, fmt):
        """Every different overlay text until 导出完成, which is then closed."""
        seen = []

        def done():
            text = self.overlay_text()
            if text and (not seen or seen[-1] != text):
                seen.append(text)
                if len(seen) == 3:
                    self.desktop.shot(f"export-{fmt}-running")
            return text and text.startswith("导出完成")
        wait_for(done, timeout=400, interval=0.2, what="导出完成")
        self.desktop.shot(f"export-{fmt}-done")
        self.app.click(f"{OVERLAY} button", text="关闭")
        wait_for(lambda: self.overlay_text() is None, what="the overlay closed")
        return seen

    def exported(self, fmt):
        """The project exported at 720p in the format, made once for every test that reads it. The
        MP4 replaces a file already there, through the replace question."""
        if fmt not in self.exports_made:
            target = self.exports / f"导出 {fmt}.{fmt}"
            if fmt == "mp4":
                target.write_bytes(b"not a video")
            self.start_export(target, fmt, 720, replace=fmt == "mp4")
            seen = self.wait_until_exported(fmt)
            self.exports_made[fmt] = (target, seen, self.app.eval("return window.vornelExportReport"))
        return self.exports_made[fmt]

    def stage_at(self, index):
        """The preview paused on frame `index`'s instant and what the screen shows of it."""
        seconds = index / FPS
        origin = self.app.window_origin("library")
        # A real click lands the playhead near; one away, so that the camera clip seeks too.
        near = seconds - 0.2
        self.app.click_timeline(near)
        video = "document.querySelector('video.stage__video')"
        camera = "document.querySelector('video.stage__camera')"
        wait_for(lambda: self.app.eval(f"return !{video}.seeking && Math.abs({video}.currentTime - {near}) < 0.05"),
                 timeout=20, what="the timeline's seek")
        time.sleep(0.2)
        # A timeline pixel is 6 ms long: the instant is set on the element, a little into the frame so
        # that rounding to nanoseconds cannot land on the frame before, and too little for the
        # pointer, gliding up to 0.5 design px a millisecond, to move.
        wanted = seconds + 0.0002
        self.app.eval(f"{video}.currentTime = {wanted}; return true")
        wait_for(lambda: self.app.eval(
            f"const v = {video}, c = {camera}; return !v.seeking && v.readyState >= 2 && !c.seeking"
            f" && c.readyState >= 2 && Math.abs(v.currentTime - {wanted}) < 1e-6"
            f" && Math.abs(c.currentTime - {wanted}) < 1e-3"),
            timeout=20, what=f"the preview at {wanted:.3f} s")
        state = stage_state(self.app, wanted)
        bubble = self.app.eval("const b = document.querySelector('.stage__bubble').style;"
                               "return [b.left, b.top, b.width, b.borderWidth].map(parseFloat);")
        radius = self.app.eval("return parseFloat(document.querySelector('.stage__screen').style.borderRadius)")
        design = tuple(self.app.eval("const s = document.querySelector('.stage__scene').style;"
                                     "return [parseFloat(s.width), parseFloat(s.height)];"))
        self.desktop.xdotool("mousemove", 5, SCREEN_HEIGHT - 5)  # nothing hovered, no tooltip
        time.sleep(0.4)  # the screen is composed after the page's frame
        screen = self.desktop.grab()
        self.desktop.shot(f"stage-frame-{index}")
        return Stage(state, origin, screen, bubble, radius, design)

    def measures(self, stage, frame, size, regions, warp=None, step=1):
        """Picture: (mean per channel, 95th percentile of the largest channel difference); other
        regions: mean of the largest channel difference; pointer: the distance between its fills."""
        out = {}
        for region in regions:
            differences = stage.differences(frame, size, region, warp, step)
            if region == "picture":
                out[region] = (round(mean_per_channel(differences), 2), percentile_largest(differences, 0.95))
            else:
                out[region] = round(mean_largest(differences), 2)
        shown, exported = stage.pointer_fill(), stage.pointer_fill(frame, size, warp)
        out["pointer"] = round(math.dist(shown, exported), 2) if shown and exported else math.inf
        return out

    def next_different_frame(self, index, frame):
        """The first later exported frame that differs from this one: a busy machine makes the
        recording repeat a frame now and then."""
        mp4 = self.exported("mp4")[0]
        for later in range(index + 1, index + 6):
            other = frame_of(mp4, later)
            if mean_difference(frame, other) > SAME_FRAMES_MEAN:
                return other
        raise AssertionError(f"frames {index} to {index + 5} show one picture")

    def instants_to_check(self):
        """(frame, zoom, extra region) of three frames picked from the zooms suggested for the
        recording as it came out: one held at the first zoom's full scale, one between the zooms,
        one in the caption after them; each shows the pointer and the bubble. Not the pointer
        script's times: on a busy machine the clicks can land most of a second later in the video
        than the script meant, and a fixed frame then falls on a zoom's ease."""
        titles = self.app.eval("return [...document.querySelectorAll('.timeline__chip')].map((c) => c.title)")
        segments = [tuple(float(v) for v in re.fullmatch(r"×([\d.]+) ([\d.]+)s–([\d.]+)s", t).groups())
                    for t in titles]
        self.assertEqual(len(segments), 2, titles)
        (scale, start1, end1), (_, start2, end2) = sorted(segments, key=lambda s: s[1])
        margin = 0.1 + 1 / FPS  # the titles' rounding and a frame
        caption = CAPTIONS[0]
        picks = [(start1 + EASE_SECS + margin, end1 - EASE_SECS - margin, scale, None),
                 (end1 + margin, start2 - margin, 1.0, None),
                 (max(end2, caption["start"]) + margin, caption["end"] - margin, 1.0, "caption")]
        instants = []
        for earliest, latest, zoom, extra in picks:
            self.assertLess(earliest, latest, f"no instant to check between the suggested zooms {titles}")
            instants.append((round((earliest + latest) / 2 * FPS), zoom, extra))
        return instants

    # ---- the tests ----

    def test_mp4_webm_and_gif_at_720p_through_the_save_dialog(self):
        duration = self.app.video_duration()
        frames = math.ceil(duration * FPS)
        mp4 = self.exported("mp4")[0]
        # (format, size, frames in the file, sound codec or None, the MP4 frame its frame k shows)
        cases = [
            ("mp4", (1280, 720), frames, "aac", None),
            ("webm", (1280, 720), frames, "opus", lambda k: k),
            # FFmpeg's fps=15 keeps every other drawn frame, the first one included: ceil(N / 2).
            ("gif", (960, 540), math.ceil(frames / 2), None, lambda k: 2 * k),
        ]
        for fmt, size, count, sound, mp4_frame in cases:
            with self.subTest(fmt):
                target, seen, report = self.exported(fmt)
                running = [re.fullmatch(rf"正在导出…(\d+) / {frames} 帧（(\d+)%）取消", t) for t in seen[:-1]]
                self.assertTrue(running and all(running), seen)
                for found in running:
                    done, percent = map(int, found.groups())
                    self.assertEqual(percent, math.floor(done / frames * 100 + 0.5), found.group(0))
                self.assertEqual(seen[-1], f"导出完成已保存到：{target}打开文件夹关闭")
                self.assertEqual(self.app.text_of(EXPORT_BUTTON), "导出")
                self.assertEqual(report["path"], "decoded")
                self.assertEqual(report["frames"], frames)
                self.assertEqual([p.name for p in target.parent.iterdir() if p.name.startswith(".vornel-")], [])

                streams = ffprobe_streams(target)
                video = streams["video"]
                self.assertEqual((video["width"], video["height"]), size)
                self.assertEqual(counted_frames(target), count)
                if sound:
                    self.assertEqual(streams["audio"]["codec_name"], sound)
                    heard = sound_of(target)
                    self.assertAlmostEqual(len(heard) / 48000, count / FPS, delta=0.1,
                                           msg="the sound lasts as the video")
                    # ffmpeg's sine is at 1/8 amplitude: RMS 0.088.
                    self.assertGreater(rms(sound_of(target, 4.0, 1.0)), 0.03, "the recorded tone is heard")
                else:
                    self.assertNotIn("audio", streams)
                if mp4_frame:
                    k = count // 2
                    pictures = frame_of(target, k, (960, 540)), frame_of(mp4, mp4_frame(k), (960, 540))
                    self.assertLess(mean_difference(*pictures), GIF_MEAN if fmt == "gif" else SAME_FRAMES_MEAN)
                    self.keep_frame(target, k, f"export-{fmt}-frame-{k}")

    def test_exported_frames_show_what_the_preview_shows_at_the_same_instant(self):
        mp4 = self.exported("mp4")[0]
        frames = counted_frames(mp4)  # a busy machine may record a little less than asked
        size = (1280, 720)
        instants = self.instants_to_check()
        # Pictures a real fault would give: another instant, a picture moved or zoomed a little.
        # (name, the frame, where it is read, whether the pointer moves with it)
        wrong = [("the next different frame", self.next_different_frame, None, False),
                 ("one second away", lambda index, _: frame_of(mp4, index + FPS if index + FPS < frames else index - FPS),
                  None, False),
                 ("moved 3 px", None, lambda x, y: (x + 3, y), True),
                 ("zoomed 2 % more", None, lambda x, y: (640 + (x - 640) / 1.02, 360 + (y - 360) / 1.02), False)]
        for index, zoom, extra in instants:
            with self.subTest(frame=index):
                stage = self.stage_at(index)
                self.assertAlmostEqual(parse_transform(stage.state["transform"])[2], zoom, delta=1e-6,
                                       msg=f"the stage drawn at {stage.state['time']:.4f} s, instants {instants}")
                self.assertIsNotNone(stage.state["glyph"], "the pointer is shown")
                frame = frame_of(mp4, index)
                self.keep_frame(mp4, index, f"export-mp4-frame-{index}")
                regions = ["picture"] + ([extra] if extra else [])
                right = self.measures(stage, frame, size, regions)
                self.measured[f"frame {index}"] = right
                self.assertLess(right["picture"][0], PICTURE_MEAN, right)
                self.assertLess(right["picture"][1], PICTURE_P95, right)
                self.assertLess(right["pointer"], POINTER_OFFSET, right)
                if extra:
                    self.assertLess(right["caption"], CAPTION_MEAN, right)
                # The bubble's white rim is where the preview has it.
                self.assertGreater(stage.rim_brightness(frame, size), 225)

                for name, other_frame, warp, pointer_moves in wrong:
                    other = other_frame(index, frame) if other_frame else frame
                    measures = self.measures(stage, other, size, regions, warp, step=2)
                    self.measured[f"frame {index}, {name}"] = measures
                    self.assertTrue(measures["picture"][0] >= PICTURE_MEAN or measures["picture"][1] >= PICTURE_P95,
                                    f"{name}: {measures}")
                    if pointer_moves:
                        self.assertGreaterEqual(measures["pointer"], POINTER_OFFSET, f"{name}: {measures}")

    def choose_shape(self, label):
        """The output shape picked with a real click on its button in the 外观 tab."""
        self.app.click('button[role="tab"]', text="外观")
        self.app.click(".side-panel__shape", text=label)
        wait_for(lambda: self.shape_chosen() == label, what=f"{label} chosen")

    def shape_chosen(self):
        return self.app.eval("const b = document.querySelector('.side-panel__shape[aria-pressed=\"true\"]');"
                             "return b ? b.textContent : null")

    def test_tall_and_square_exports_have_their_sizes_and_the_preview_s_picture(self):
        self.open_editor(self.recorded.name)
        frames = math.ceil(self.app.video_duration() * FPS)
        # Held at the first zoom's full scale, so the zoom's clamp in the shape is compared too, and unzoomed.
        instants = self.instants_to_check()[:2]
        shapes = [("竖屏 9:16", (1080, 1920), (720, 1280)), ("方形 1:1", (1080, 1080), (720, 720))]
        scene = ("const s = document.querySelector('.stage__scene').style;"
                 "return [parseFloat(s.width), parseFloat(s.height)];")
        try:
            # The largest pointer: the tall stage is small on the screen, and its glyph is to be found there.
            self.app.click('button[role="tab"]', text="指针")
            self.app.click('input[aria-label="指针大小"]')
            self.key("End")
            wait_for(lambda: self.app.eval("return document.querySelector('input[aria-label=\"指针大小\"]').value") == "3",
                     what="the largest pointer")
            for label, design, size in shapes:
                with self.subTest(label):
                    name = f"{size[0]}x{size[1]}"
                    self.choose_shape(label)
                    self.desktop.shot(f"editor-shape-{name}")
                    target = self.exports / f"{label}.mp4"
                    self.start_export(target, "mp4", 720)
                    self.wait_until_exported(name)
                    video = ffprobe_streams(target)["video"]
                    self.assertEqual((video["width"], video["height"]), size)
                    self.assertEqual(counted_frames(target), frames)
                    for index, zoom, _ in instants:
                        stage = self.stage_at(index)
                        self.desktop.shot(f"stage-{name}-frame-{index}")
                        self.assertEqual(stage.design, design)
                        self.assertAlmostEqual(parse_transform(stage.state["transform"])[2], zoom, delta=1e-6)
                        frame = frame_of(target, index)
                        self.keep_frame(target, index, f"export-{name}-frame-{index}")
                        # Two screen pixels of the stage, in pixels of the export.
                        step = 2 / stage.scale * size[0] / design[0]
                        for wrong, warp in (("right", None), ("moved 2 screen px", lambda x, y: (x + step, y))):
                            got = self.measures(stage, frame, size, ["picture"], warp, step=1 if warp is None else 2)
                            got["pointer"] = round(got["pointer"] * stage.scale, 2)  # in screen pixels
                            self.measured[f"{name} frame {index}, {wrong}"] = got
                            mean, p95 = got["picture"]
                            if warp is None:
                                self.assertLess(mean, SHAPE_PICTURE_MEAN, got)
                                self.assertLess(p95, SHAPE_PICTURE_P95, got)
                                self.assertLess(got["pointer"], SHAPE_POINTER_OFFSET, got)
                            else:
                                self.assertTrue(mean >= SHAPE_PICTURE_MEAN or p95 >= SHAPE_PICTURE_P95, got)
                                self.assertGreaterEqual(got["pointer"], SHAPE_POINTER_OFFSET, got)
                        self.assertGreater(stage.rim_brightness(frame, size), 225)

            # Kept with the project's work: the editor opens on it again.
            self.app.close_editor()
            self.app.open_in_editor(self.recorded.name, videos=("video.stage__video", "video.stage__camera"))
            self.assertEqual(self.shape_chosen(), "方形 1:1")
            self.assertEqual(tuple(self.app.eval(scene)), (1080, 1080))
        finally:
            # The other tests' editor: the recording's suggested zooms, 16:9 and the default pointer.
            self.app.close_editor()
            self.open_editor(self.recorded.name)
            self.assertEqual(tuple(self.app.eval(scene)), (DESIGN_WIDTH, DESIGN_HEIGHT))

    def test_the_camera_bubble_shows_the_clip_as_the_preview_does(self):
        # Both cover the bubble's whole diameter with the clip and show it inside the white ring.
        mp4 = self.exported("mp4")[0]
        for index in (62, 140):
            stage = self.stage_at(index)
            self.measured[f"frame {index}, bubble"] = mean_per_channel(
                stage.differences(frame_of(mp4, index), (1280, 720), "bubble"))
        self.assertLess(max(self.measured["frame 62, bubble"], self.measured["frame 140, bubble"]), BUBBLE_MEAN)

    def test_the_seeking_way_gives_the_pictures_of_the_decoding_way(self):
        self.open_editor(self.short.name)
        made = {}
        for way in ("decoded", "elements"):
            target = self.exports / f"short-{way}.mp4"
            self.app.eval(f"window.vornelExportPath = '{way}'; return true")
            try:
                self.start_export(target, "mp4", 720)
                self.wait_until_exported(f"short-{way}")
            finally:
                self.app.eval("delete window.vornelExportPath; return true")
            self.assertEqual(self.app.eval("return window.vornelExportReport.path"), way)
            self.assertEqual(counted_frames(target), 60)
            made[way] = target
        for index in (0, 17, 33, 59):
            with self.subTest(frame=index):
                decoded = frame_of(made["decoded"], index)
                self.assertLess(mean_difference(decoded, frame_of(made["elements"], index)), SAME_FRAMES_MEAN)
                neighbour = index + 1 if index < 59 else index - 1
                self.assertGreater(mean_difference(decoded, frame_of(made["elements"], neighbour)), SAME_FRAMES_MEAN)

    def test_cancel_halfway_leaves_no_file_and_the_editor_exports_again(self):
        folder = self.exports / "cancelled"
        folder.mkdir()
        target = folder / "半途取消.mp4"
        self.start_export(target, "mp4", 1080)
        at = wait_for(lambda: (p := self.progress()) and p[2] >= 30 and p, timeout=120, interval=0.1,
                      what="30 % exported")
        self.assertLessEqual(at[2], 60, "the export is still halfway")
        self.desktop.shot("export-before-cancel")
        self.app.click(f"{OVERLAY} button", text="取消")
        wait_for(lambda: self.overlay_text() is None, timeout=30, what="the overlay gone")
        vornel = str(self.app.process.pid)
        wait_for(lambda: "ffmpeg" not in self.desktop.run(["ps", "-o", "comm=", "--ppid", vornel], check=False).stdout,
                 timeout=15, what="the encoder ended")
        self.assertEqual(list(folder.iterdir()), [], "neither the file nor a hidden temporary one")
        self.assertEqual(self.app.text_of(EXPORT_BUTTON), "导出")

        self.start_export(target, "mp4", 720)
        self.wait_until_exported("after-cancel")
        self.assertEqual([p.name for p in folder.iterdir()], [target.name])
        self.assertEqual(counted_frames(target), math.ceil(self.app.video_duration() * FPS))
        video = ffprobe_streams(target)["video"]
        self.assertEqual((video["width"], video["height"]), (1280, 720))


if __name__ == "__main__":
    unittest.main(verbosity=2)
