"""End-to-end: the library's editor in the real program with its real WebKitGTK page, on a
recording made for real with `vornel record` while XTEST moved and pressed the pointer, used with
real input and checked against what reaches the screen."""

import json
import shutil
import subprocess
import time
import unittest

from harness import (POINTER_SCRIPT, Desktop, Vornel, add_camera_clip, ffprobe_streams, lavfi, make_project,
                     parse_transform, picture_on_screen, record_display, stage_state, wait_for)

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 900
DESIGN_WIDTH, DESIGN_HEIGHT = 1920, 1080

# Red tells the column and green the row; the blue ripple makes a shift of a few pixels show.
PATTERN = (f"nullsrc=s={SCREEN_WIDTH}x{SCREEN_HEIGHT},geq=r='X*255/{SCREEN_WIDTH - 1}':g='Y*255/{SCREEN_HEIGHT - 1}'"
           ":b='128+90*sin(2*PI*X/128)*sin(2*PI*Y/128)'")
RECORD_SECONDS = 9
# Shown away from the instants whose picture is compared, so the band covers none of it.
CAPTIONS = [{"start": 7.2, "end": 8.8, "text": "字幕：这里是演示的最后一步"}]

SUGGESTED_SCALE = 1.5
EASE_SECS = 0.6


def suggested_segments(presses, duration):
    """The zooms "点击建议" makes of these press times: clusters of presses at most 2.5 s apart, at
    full zoom from 0.4 s before the first press to 0.5 s after the last and for at least 1 s, with
    0.6 s ramps around, within the recording, none shorter than 0.6 s; zooms closer than 1 s join."""
    clusters = []
    for t in presses:
        if clusters and t - clusters[-1][1] <= 2.5:
            clusters[-1][1] = t
        else:
            clusters.append([t, t])
    segments = []
    for first, last in clusters:
        hold_from = first - 0.4
        end = min(duration, max(last + 0.5, hold_from + 1.0) + EASE_SECS)
        start = max(0.0, min(hold_from - EASE_SECS, end - 2 * EASE_SECS - 1.0))
        if end - start < 0.6:
            continue
        if segments and start - segments[-1][1] < 1.0:
            segments[-1][1] = max(segments[-1][1], end)
        else:
            segments.append([start, end])
    return [tuple(span) for span in segments]


def decoded_frame(video, seconds, matrix=None):
    """The recording's frame at that time as RGB bytes, its colours read with FFmpeg's default
    matrix or the one named."""
    convert = ["-vf", f"scale=in_color_matrix={matrix}"] if matrix else []
    return subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", f"{seconds:.3f}", "-i", str(video),
                           "-frames:v", "1", *convert, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout


class EditorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        try:
            cls.recorded = cls.record_with_pointer_script()
            (cls.recorded / "captions.json").write_text(json.dumps(CAPTIONS, ensure_ascii=False))
            cls.camera_project = cls.make_camera_project()
            cls.app = Vornel(cls.desktop)
        except BaseException:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.desktop.close()

    @classmethod
    def record_with_pointer_script(cls):
        pattern = cls.desktop.tmp / "pattern.png"
        lavfi(PATTERN, "-frames:v", "1", pattern)
        with picture_on_screen(cls.desktop, "-loop", "1", "-i", pattern):
            return record_display(cls.desktop, RECORD_SECONDS, POINTER_SCRIPT, start_at=(200, 150))

    @classmethod
    def make_camera_project(cls):
        folder = make_project(cls.desktop.projects_root, "with-camera", title="带摄像头")
        add_camera_clip(folder, "testsrc2=size=240x240:rate=30", 3)
        return folder

    # ---- driving the page ----

    def setUp(self):
        # Each test starts from the grid with no work kept from the one before, so the editor it
        # opens has its first state.
        self.app.close_editor()
        for kept in self.desktop.projects_root.glob("*/edits.json"):
            kept.unlink()

    def open_editor(self, project_id, video="video.stage__video"):
        self.origin = self.app.open_in_editor(project_id, videos=(video,))

    def seek_on_timeline(self, seconds):
        """A real click on the timeline where it lands on that time; returns the stage once the
        picture for it is drawn."""
        wanted = self.app.click_timeline(seconds)
        wait_for(lambda: self.app.eval("const v = document.querySelector('video.stage__video');"
                                       f"return !v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - {wanted}) < 0.05"),
                 timeout=20, what=f"the seek to {wanted:.2f} s")
        # The screen is composed after the page's frame.
        state = stage_state(self.app)
        time.sleep(0.4)
        return state

    def picture_samples(self, state, screen, frame, step=12):
        """(screen colour, recording colour) for a grid of screen pixels on the stage, each mapped
        back through the stage's scale and the picture's transform to the recorded pixel it should
        show. Left out: the picture's rim and rounded corners, the scene's rounded corners and the
        pointer glyph drawn over the picture."""
        tx, ty, scale = parse_transform(state["transform"])
        left, top, width, height = state["bounds"]
        stage_scale = width / DESIGN_WIDTH
        corner = state["sceneRadius"]
        width_ratio, height_ratio = SCREEN_WIDTH / state["width"], SCREEN_HEIGHT / state["height"]
        pairs = []
        for sy in range(int(self.origin[1] + top), int(self.origin[1] + top + height), step):
            for sx in range(int(self.origin[0] + left), int(self.origin[0] + left + width), step):
                page_x, page_y = sx + 0.5 - self.origin[0], sy + 0.5 - self.origin[1]
                design_x, design_y = (page_x - left) / stage_scale, (page_y - top) / stage_scale
                if min(design_x, DESIGN_WIDTH - design_x) < corner and min(design_y, DESIGN_HEIGHT - design_y) < corner:
                    continue
                u = (design_x - tx) / scale * width_ratio
                v = (design_y - ty) / scale * height_ratio
                if not (4 <= u < SCREEN_WIDTH - 4 and 4 <= v < SCREEN_HEIGHT - 4):
                    continue
                if min(u, SCREEN_WIDTH - u) < 24 and min(v, SCREEN_HEIGHT - v) < 24:
                    continue
                glyph = state["glyph"]
                if glyph and glyph[0] - 4 <= page_x <= glyph[2] + 4 and glyph[1] - 4 <= page_y <= glyph[3] + 4:
                    continue
                i = (sy * SCREEN_WIDTH + sx) * 3
                j = (int(v) * SCREEN_WIDTH + int(u)) * 3
                pairs.append((screen[i:i + 3], frame[j:j + 3]))
        return pairs

    @staticmethod
    def agreement(pairs, tolerance=12):
        """The share of samples whose colours differ by at most `tolerance` in every channel."""
        close = sum(1 for shown, recorded in pairs if max(abs(a - b) for a, b in zip(shown, recorded)) <= tolerance)
        return close / len(pairs)

    def chips(self):
        return self.app.eval("return [...document.querySelectorAll('.timeline__chip')].map((c) =>"
                             "[c.getAttribute('aria-label'), parseFloat(c.style.left), "
                             "parseFloat(c.style.width.replace('max(6px, ', ''))]);")

    def recorded_presses(self):
        track = json.loads((self.recorded / "cursor.json").read_text())
        return [s["t"] for s in track["samples"] if s["kind"] == "down"]

    # ---- the tests ----

    def test_click_suggestions_are_the_recorded_presses_by_the_suggestion_rule(self):
        presses = self.recorded_presses()
        self.assertEqual(len(presses), 3, "every scripted press is in the cursor track")
        self.open_editor(self.recorded.name)
        self.desktop.shot("editor-at-rest")
        duration = self.app.video_duration()
        self.assertAlmostEqual(duration, float(ffprobe_streams(self.recorded / "screen.mp4")["video"]["duration"]),
                               delta=0.05)
        self.app.suggest_zooms()
        expected = suggested_segments(presses, duration)
        self.assertEqual(len(expected), 2, "the script's presses make two zooms")
        shown = self.chips()
        self.assertEqual([label for label, _, _ in shown],
                         [f"缩放片段 {start:.1f} 到 {end:.1f} 秒" for start, end in expected])
        for (_, left, width), (start, end) in zip(shown, expected):
            self.assertAlmostEqual(left * duration / 100, start, delta=1e-3)
            self.assertAlmostEqual((left + width) * duration / 100, end, delta=1e-3)

    def test_click_suggestions_come_from_a_pointer_track_past_16_mib(self):
        # An hour of motion makes a cursor.json larger than one in-memory answer holds: the same
        # presses, then moves that stay where the pointer stopped, to 17 MB.
        big = self.recorded.parent / "2025-03-07-b16b16"
        shutil.copytree(self.recorded, big)
        track = json.loads((self.recorded / "cursor.json").read_text())
        last = track["samples"][-1]
        move = {"t": last["t"], "x": last["x"], "y": last["y"], "kind": "move"}
        track["samples"] += [move] * (17_000_000 // len(json.dumps(move)))
        (big / "cursor.json").write_text(json.dumps(track))
        manifest = json.loads((big / "project.json").read_text())
        manifest["id"] = big.name
        (big / "project.json").write_text(json.dumps(manifest))
        self.assertGreater((big / "cursor.json").stat().st_size, 16 * 1024 * 1024)
        self.open_editor(big.name)
        duration = self.app.video_duration()
        wait_for(lambda: self.app.eval("return [...document.querySelectorAll('button')]"
                                       ".some((b) => b.textContent === '点击建议' && !b.disabled)"),
                 timeout=30, what="点击建议 once the track is read")
        self.app.suggest_zooms()
        expected = suggested_segments(self.recorded_presses(), duration)
        self.assertEqual([label for label, _, _ in self.chips()],
                         [f"缩放片段 {start:.1f} 到 {end:.1f} 秒" for start, end in expected])

    def test_a_zoomed_instant_shows_the_picture_magnified_where_its_transform_says(self):
        self.open_editor(self.recorded.name)
        self.app.suggest_zooms()
        (first_start, first_end), (second_start, _) = suggested_segments(self.recorded_presses(), self.app.video_duration())
        self.assertGreater(first_end - first_start, 2 * EASE_SECS + 0.2, "the first zoom is held at full scale a while")
        video = self.recorded / "screen.mp4"

        # Between the zooms the picture sits unmagnified in its frame. The page's video decoder may
        # read the untagged recording with another colour matrix than FFmpeg's default, so the
        # decoding that matches the page here serves for the zoomed instant too: what is compared
        # is where each pixel lands, not the colour conversion.
        rest = self.seek_on_timeline((first_end + second_start) / 2)
        self.assertTrue(rest["paused"])
        tx, ty, scale = parse_transform(rest["transform"])
        self.assertEqual(scale, 1)
        self.assertAlmostEqual(tx, (DESIGN_WIDTH - rest["width"]) / 2, places=3)
        self.assertAlmostEqual(ty, (DESIGN_HEIGHT - rest["height"]) / 2, places=3)
        screen = self.desktop.grab()
        matches = {matrix: self.agreement(self.picture_samples(rest, screen, decoded_frame(video, rest["time"], matrix)))
                   for matrix in (None, "bt709")}
        matrix = max(matches, key=matches.get)
        at_rest = matches[matrix]
        self.assertGreater(at_rest, 0.98, "the unmagnified picture shows the recording where the layout puts it")

        zoomed = self.seek_on_timeline((first_start + first_end) / 2)
        self.assertTrue(zoomed["paused"])
        tx, ty, scale = parse_transform(zoomed["transform"])
        self.assertAlmostEqual(scale, SUGGESTED_SCALE, delta=0.01, msg="full zoom in the segment's middle")
        self.desktop.shot("editor-zoomed")
        pairs = self.picture_samples(zoomed, self.desktop.grab(), decoded_frame(video, zoomed["time"], matrix))
        self.assertGreater(len(pairs), 1000)
        self.assertGreater(self.agreement(pairs), 0.98, "the screen shows the recording magnified by the transform")
        # The zoom keeps the pointer in view: its glyph lies within the picture's frame on screen.
        left, top, width, _ = zoomed["bounds"]
        stage_scale = width / DESIGN_WIDTH
        frame_left = left + (DESIGN_WIDTH - zoomed["width"]) / 2 * stage_scale
        frame_top = top + (DESIGN_HEIGHT - zoomed["height"]) / 2 * stage_scale
        glyph = zoomed["glyph"]
        self.assertIsNotNone(glyph)
        self.assertTrue(frame_left <= glyph[0] and glyph[2] <= frame_left + zoomed["width"] * stage_scale
                        and frame_top <= glyph[1] and glyph[3] <= frame_top + zoomed["height"] * stage_scale, glyph)

    def drag(self, start, to_x):
        """A real press at `start`, moves in steps to x = to_x on the same row, and a release."""
        x, y = start
        self.desktop.xdotool("mousemove", x, y)
        self.desktop.xdotool("mousedown", 1)
        for step in range(1, 11):
            self.desktop.xdotool("mousemove", int(x + (to_x - x) * step / 10), y)
            time.sleep(0.03)
        self.desktop.xdotool("mouseup", 1)
        time.sleep(0.3)

    def test_a_dragged_chip_edge_resizes_its_segment_and_its_body_moves_it(self):
        self.open_editor(self.recorded.name)
        self.app.suggest_zooms()
        duration = self.app.video_duration()
        ox, oy = self.app.window_origin("library")
        _, _, timeline_width, _ = self.app.rect_of(".timeline")
        seconds_per_px = duration / timeline_width

        def span():
            _, left, width = self.chips()[0]
            return left * duration / 100, (left + width) * duration / 100

        def chip():
            left, top, width, height = self.app.rect_of(".timeline__chip")
            return ox + left, oy + top + height / 2, width

        playhead = self.app.eval("return document.querySelector('video.stage__video').currentTime")
        start, end = span()
        # (what is held, where on the chip, how far, the span expected)
        cases = [
            ("the end edge", lambda left, width: left + width - 2, 60, lambda s, e, d: (s, e + d)),
            ("the start edge", lambda left, width: left + 2, -30, lambda s, e, d: (s + d, e)),
            ("the body", lambda left, width: left + width / 2, 45, lambda s, e, d: (s + d, e + d)),
        ]
        for name, grip, pixels, expected in cases:
            with self.subTest(name):
                left, y, width = chip()
                x = int(grip(left, width))
                self.drag((x, int(y)), x + pixels)
                want = expected(start, end, pixels * seconds_per_px)
                got = span()
                self.assertAlmostEqual(got[0], want[0], delta=2 * seconds_per_px)
                self.assertAlmostEqual(got[1], want[1], delta=2 * seconds_per_px)
                start, end = got
        self.desktop.shot("editor-chip-dragged")
        self.desktop.xdotool("mousemove", 5, SCREEN_HEIGHT - 5)  # no chip hovered, no tooltip left over
        self.assertEqual(len(self.chips()), 2, "nothing joined")
        self.assertEqual(self.app.eval("return document.querySelector('video.stage__video').currentTime"), playhead,
                         "dragging a chip does not seek")

    def test_the_pointer_options_and_a_click_ring_in_the_preview(self):
        self.open_editor(self.recorded.name)
        self.app.click('button[role="tab"]', text="指针")
        wait_for(lambda: self.app.eval("return !!document.querySelector('input[aria-label=\"指针平滑\"]')"),
                 what="the pointer options")
        press = self.recorded_presses()[0]
        self.seek_on_timeline(press + 0.12)
        rings = ("return [...document.querySelectorAll('.stage__rings circle')]"
                 ".filter((c) => c.style.display !== 'none').map((c) => parseFloat(c.getAttribute('r')))")
        shown = self.app.eval(rings)
        self.assertEqual(len(shown), 1, "one ring where the press was")
        self.desktop.shot("editor-pointer-options-and-ring")
        self.app.click(".side-panel__check", text="点击高亮")
        wait_for(lambda: self.app.eval(rings) == [], what="no ring with the highlight off")

    def test_captions_from_the_project_show_only_during_their_cue(self):
        self.open_editor(self.recorded.name)
        band = ("const c = document.querySelector('.stage__captions');"
                "const d = c.getContext('2d').getImageData(0, 880, 1920, 200).data;"
                "let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n;")
        cue = CAPTIONS[0]
        self.seek_on_timeline((cue["start"] + cue["end"]) / 2)
        self.assertGreater(self.app.eval(band), 1000)
        self.desktop.shot("editor-captions")
        self.seek_on_timeline(cue["start"] - 1)
        self.assertEqual(self.app.eval(band), 0)

    def test_the_camera_bubble_drags_where_dropped_and_stays_inside_the_stage(self):
        self.open_editor("with-camera", video="video.stage__camera")
        centre = ("const b = document.querySelector('.stage__bubble'); const d = parseFloat(b.style.width);"
                  "return [(parseFloat(b.style.left) + d / 2) / 1920, (parseFloat(b.style.top) + d / 2) / 1080];")
        left, top, width, height = self.app.rect_of(".stage__bounds")
        ox, oy = self.origin
        # The centre stays 5 % inside each edge, and further in where the whole bubble needs it.
        radius = self.app.eval("return parseFloat(document.querySelector('.stage__bubble').style.width)") / 2
        near = (max(0.05, radius / DESIGN_WIDTH), max(0.05, radius / DESIGN_HEIGHT))

        def drag_to(x, y):
            self.desktop.drag(self.app.element_center(".stage__bubble"), (x, y))
            time.sleep(0.3)
            return self.app.eval(centre)

        # Each drag starts where the one before left the bubble; a drag that also selected the
        # page's text made the next one drag that selection instead.
        cases = [
            ("past the top-left corner", (ox + left - 60, oy + top - 40), near, 1e-9),
            ("to the middle", (ox + left + 0.4 * width, oy + top + 0.55 * height), None, 0.004),
            ("past the bottom-right corner", (ox + left + width + 80, oy + top + height + 60), (1 - near[0], 1 - near[1]),
             1e-9),
            ("just inside the top-right", (ox + left + 0.9 * width, oy + top + 0.12 * height), None, 0.004),
        ]
        for name, (x, y), expected, tolerance in cases:
            with self.subTest(name):
                x, y = int(x), int(y)
                if expected is None:
                    expected = ((x - ox - left) / width, (y - oy - top) / height)
                landed = drag_to(x, y)
                self.assertAlmostEqual(landed[0], expected[0], delta=tolerance)
                self.assertAlmostEqual(landed[1], expected[1], delta=tolerance)
                self.assertEqual(self.app.window_origin("library"), self.origin, "the window stays put")
        self.desktop.shot("editor-camera-bubble")

    def test_space_plays_and_pauses_from_the_page_but_not_from_a_slider(self):
        self.open_editor(self.recorded.name)
        paused = "return document.querySelector('video.stage__video').paused"
        self.app.click(".editor__title")
        self.assertEqual(self.app.eval("return document.activeElement.tagName"), "BODY")
        for expected in (False, True):
            self.desktop.xdotool("key", "space")
            wait_for(lambda: self.app.eval(paused) is expected, what=f"paused = {expected}")

        self.app.click('input[aria-label="边距"]')
        wait_for(lambda: self.app.eval("return document.activeElement.getAttribute('aria-label')") == "边距",
                 what="the slider focused")
        value = self.app.eval("return document.activeElement.value")
        self.desktop.xdotool("key", "space")
        time.sleep(0.8)
        self.assertTrue(self.app.eval(paused))
        self.assertEqual(self.app.eval("return document.activeElement.value"), value)
        self.desktop.xdotool("key", "Right")
        wait_for(lambda: self.app.eval("return document.activeElement.value") != value,
                 what="the slider's own arrow key")


if __name__ == "__main__":
    unittest.main(verbosity=2)
