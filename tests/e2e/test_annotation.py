"""End-to-end: the annotation overlay during a recording. "标注" covers the display under the
pointer, pen, highlighter and eraser draw and wipe as a person's pointer moves (XTEST), undo,
clear, Escape, "完成", the stop shortcut and the end of the recording close it, the recorder bar
stays within reach above it, and the recording shows the ink but never the bar."""

import subprocess
import time
import unittest

from harness import SHOTS, Desktop, Vornel, busy_loops, wait_for

WIDTH, HEIGHT = 1280, 720

PEN_BLUE = (0x4F, 0x9C, 0xF9)
HIGHLIGHT_AMBER = (0xFF, 0xB0, 0x20)
PEN_RED = (0xFF, 0x54, 0x59)


def pixel(frame, x, y, width=WIDTH):
    i = (y * width + x) * 3
    return tuple(frame[i:i + 3])


def blend(top, below, alpha):
    return tuple(round(alpha * t + (1 - alpha) * b) for t, b in zip(top, below))


def near(actual, expected, tolerance):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def save_frame(frame, name):
    """Kept as a PNG in the VORNEL_E2E_SHOTS folder when one is named."""
    if SHOTS:
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                        "-video_size", f"{WIDTH}x{HEIGHT}", "-i", "-", "-frames:v", "1", f"{SHOTS}/{name}.png"],
                       input=frame, check=True)


class AnnotationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(WIDTH, HEIGHT)
        cls.app = Vornel(cls.desktop)
        # The library comes forward once, 1.5 s after launch: past that, a start hides it for good.
        wait_for(lambda: time.monotonic() - cls.app.started_at > 3.0, what="the library's reveal")
        cls.display = cls.app.call("list_capture_sources", window="recorder")["value"][0]["id"]
        cls.app.show_recorder_bar()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.desktop.close()

    def tearDown(self):
        self.app.call("stop_annotation", window="recorder")
        if self.phase() in ("recording", "paused"):
            self.stop_and_wait()

    # ---- steps ----

    def phase(self):
        return self.app.call("recorder_state", window="recorder")["value"]["phase"]

    def start_recording(self):
        started = self.app.call("start_recording", {"sourceId": self.display, "systemAudio": False},
                                window="recorder")
        self.assertTrue(started["ok"], started)
        wait_for(lambda: self.app.element_center("button", "recorder", "标注"), what="the control strip")
        wait_for(lambda: not self.app.visible("library"), what="the library to go")
        return started["value"]["projectId"]

    def stop_and_wait(self):
        self.app.call("stop_recording", window="recorder")
        wait_for(lambda: self.phase() in ("idle", "failed"), timeout=60, what="finalisation")

    def open_overlay(self):
        """A real click on "标注"; the overlay once its page shows its toolbar on screen."""
        self.app.click("button", "recorder", "标注")
        wait_for(lambda: self.app.visible("annotation"), what="the overlay")
        self.app.mapped_window("annotation")
        self.app.settled_origin("annotation")
        wait_for(lambda: self.app.eval("return document.hasFocus()", "annotation"), what="the overlay's focus")
        # The screen with the overlay up and no ink on it.
        time.sleep(0.3)
        self.clean = self.desktop.grab()

    def overlay_closed(self):
        return not self.app.visible("annotation")

    def press_tool(self, title):
        self.app.click(f'button[title="{title}"]', "annotation")

    def choose_color(self, color):
        self.app.click(f'button[data-color="{color}"]', "annotation")

    def stroke(self, *points, turns=False):
        """A press, moves in small steps through the points and a release, as a hand draws. With
        `turns`, the hand stops at each point it turns at until the page has seen it there: a busy
        webview drops whole runs of moves (16 delivered as one, measured), and a hand that turns
        round stops there for a moment."""
        (x, y), rest = points[0], points[1:]
        self.desktop.xdotool("mousemove", x, y)
        self.desktop.xdotool("mousedown", 1)
        if turns:
            self.app.eval("addEventListener('pointermove', (e) => { window.__seenAt = [e.clientX, e.clientY]; }, "
                          "true); return true", "annotation")
        for index, (tx, ty) in enumerate(rest):
            for step in range(1, 9):
                self.desktop.xdotool("mousemove", x + (tx - x) * step // 8, y + (ty - y) * step // 8)
            x, y = tx, ty
            if turns and index < len(rest) - 1:
                wait_for(lambda: self.app.eval("return window.__seenAt", "annotation") == [x, y],
                         what=f"the page to see the pointer at ({x}, {y})")
        self.desktop.xdotool("mouseup", 1)

    def draw_crossing_lines(self):
        """A blue pen line across, an amber highlighter line down through it at (450, 300)."""
        self.press_tool("笔")
        self.choose_color("#4f9cf9")
        self.stroke((200, 300), (700, 300))
        self.press_tool("荧光笔")
        self.choose_color("#ffb020")
        self.press_tool("粗细 粗")
        self.stroke((450, 150), (450, 450))

    def strokes_drawn(self):
        """How many committed strokes the page holds, told by its undo button."""
        return not self.app.eval('return document.querySelector(\'button[title="撤销 (Ctrl+Z)"]\').disabled',
                                 "annotation")

    def screen_at(self, x, y):
        """The screen's pixel once the compositor has shown the latest ink."""
        time.sleep(0.3)
        return pixel(self.desktop.grab(), x, y)

    def wait_for_pixel(self, x, y, expected, tolerance=6):
        return wait_for(lambda: near(pixel(self.desktop.grab(), x, y), expected, tolerance),
                        what=f"{expected} at ({x}, {y}), seen {pixel(self.desktop.grab(), x, y)}")

    # ---- tests ----

    def test_the_overlay_covers_the_display_and_the_bar_stays_within_reach(self):
        self.start_recording()
        self.desktop.xdotool("mousemove", 640, 200)
        self.open_overlay()
        overlay = self.app.windows()["annotation"]
        self.assertEqual((overlay["x"], overlay["y"], overlay["width"], overlay["height"]), (0, 0, WIDTH, HEIGHT))
        # The overlay is up; the bar's buttons answer real clicks through it.
        self.app.click("button", "recorder", "暂停")
        wait_for(lambda: self.phase() == "paused", what="the pause")
        self.app.click("button", "recorder", "继续")
        wait_for(lambda: self.phase() == "recording", what="the resume")
        self.assertTrue(self.app.visible("annotation"))
        self.desktop.shot("annotation-bar-over-overlay")
        # Escape closes it, and takes the ink along.
        self.stroke((200, 200), (400, 220))
        self.desktop.xdotool("key", "Escape")
        wait_for(self.overlay_closed, what="Escape to close the overlay")
        self.open_overlay()
        self.assertFalse(self.strokes_drawn())
        self.press_tool("完成 (Esc)")
        wait_for(self.overlay_closed, what="完成 to close the overlay")
        # "停止" through the overlay ends the recording and the overlay with it.
        self.open_overlay()
        self.app.click("button", "recorder", "停止")
        wait_for(self.overlay_closed, what="the stop to close the overlay")
        wait_for(lambda: self.phase() == "idle", timeout=60, what="finalisation")

    def test_the_stop_shortcut_and_a_stop_from_elsewhere_close_the_overlay(self):
        stops = (lambda: self.desktop.xdotool("key", "alt+shift+r"),
                 lambda: self.app.call("stop_recording", window="library"))
        for stop in stops:
            self.start_recording()
            self.open_overlay()
            stop()
            wait_for(self.overlay_closed, what="the overlay to close with the recording")
            wait_for(lambda: self.phase() == "idle", timeout=60, what="finalisation")
            self.app.show_recorder_bar()
        # The desktop takes clicks again: a real click on the bar starts a recording.
        self.app.click("button", "recorder", "开始录制")
        wait_for(lambda: self.phase() == "recording", what="a new recording from the bar")

    def test_pen_highlighter_and_eraser_on_screen(self):
        self.start_recording()
        self.open_overlay()
        self.press_tool("笔")
        under_highlighter = pixel(self.clean, 450, 200)
        self.draw_crossing_lines()
        self.assertTrue(near(self.screen_at(300, 300), PEN_BLUE, 6), self.screen_at(300, 300))
        self.assertTrue(near(self.screen_at(450, 200), blend(HIGHLIGHT_AMBER, under_highlighter, 0.35), 6),
                        (self.screen_at(450, 200), under_highlighter))
        # The pen line shows through the highlighter: 35 % amber over blue.
        self.assertTrue(near(self.screen_at(450, 300), blend(HIGHLIGHT_AMBER, PEN_BLUE, 0.35), 6),
                        self.screen_at(450, 300))
        self.desktop.shot("annotation-pen-and-highlighter")

    def test_eraser_undo_and_clear_on_screen(self):
        self.start_recording()
        self.open_overlay()
        self.press_tool("笔")
        under_highlighter = pixel(self.clean, 450, 200)
        self.draw_crossing_lines()
        # The eraser pressed where the two cross takes the highlighter only.
        self.press_tool("橡皮")
        self.stroke((450, 300))
        self.wait_for_pixel(450, 200, under_highlighter)
        self.assertTrue(near(self.screen_at(450, 300), PEN_BLUE, 6))
        self.desktop.shot("annotation-after-eraser")
        # Undo brings nothing back that the eraser took; Ctrl+Z takes the pen line.
        self.desktop.xdotool("key", "ctrl+z")
        self.wait_for_pixel(300, 300, pixel(self.clean, 300, 300))
        self.assertFalse(self.strokes_drawn())

        # A red pen line and a drag of the eraser along it wipes it.
        self.press_tool("笔")
        self.choose_color("#ff5459")
        self.press_tool("粗细 中")
        self.stroke((200, 500), (400, 500))
        self.stroke((700, 500), (900, 500))
        self.wait_for_pixel(300, 500, PEN_RED)
        self.press_tool("橡皮")
        self.stroke((150, 400), (300, 500), (500, 400), (800, 500), turns=True)
        self.wait_for_pixel(300, 500, pixel(self.clean, 300, 500))
        self.wait_for_pixel(800, 500, pixel(self.clean, 800, 500))
        # "清空" takes what is left.
        self.press_tool("笔")
        self.stroke((200, 200), (300, 200))
        self.stroke((200, 250), (300, 250))
        self.press_tool("清空")
        self.wait_for_pixel(250, 200, pixel(self.clean, 250, 200))
        self.wait_for_pixel(250, 250, pixel(self.clean, 250, 250))
        self.assertFalse(self.strokes_drawn())

    def test_the_strokes_keep_their_places_when_the_overlay_is_resized(self):
        self.start_recording()
        self.open_overlay()
        self.press_tool("笔")
        self.choose_color("#4f9cf9")
        self.stroke((320, 360), (960, 360))
        self.wait_for_pixel(640, 360, PEN_BLUE)
        window = self.app.mapped_window("annotation")
        self.desktop.xdotool("windowsize", window, WIDTH // 2, HEIGHT // 2)
        wait_for(lambda: self.app.eval("return innerWidth", "annotation") == WIDTH // 2, what="the resize")
        # The line from a quarter to three quarters across, half-way down, of the smaller window.
        self.wait_for_pixel(320, 180, PEN_BLUE, tolerance=10)
        self.wait_for_pixel(640, 360, pixel(self.clean, 640, 360))
        self.assertEqual(self.app.eval("const c = document.querySelector('canvas'); return [c.width, c.height]",
                                       "annotation"), [WIDTH // 2, HEIGHT // 2])
        self.desktop.shot("annotation-after-resize")

    def test_the_recording_shows_the_ink_and_never_the_bar(self):
        bar = self.app.windows()["recorder"]
        project = self.start_recording()
        time.sleep(0.5)
        self.open_overlay()
        self.press_tool("笔")
        self.choose_color("#ff5459")
        self.press_tool("粗细 粗")
        self.stroke((300, 250), (900, 250))
        self.wait_for_pixel(600, 250, PEN_RED)
        time.sleep(1.0)
        self.press_tool("完成 (Esc)")
        with busy_loops(8):
            for _ in range(100):
                self.app.call("start_annotation", window="recorder")
                wait_for(lambda: self.app.visible("annotation"), what="the overlay")
                self.app.call("stop_annotation", window="recorder")
                wait_for(self.overlay_closed, what="the overlay to close")
        self.stop_and_wait()
        video = self.desktop.projects_root / project / "screen.mp4"
        ink_seen = [False]

        # Every frame: where the bar is, the desktop as the first frame shows it (the bar was up
        # from the start, so it shows what the capture put in its place); the ink in its colour.
        box = (bar["x"] + 8, bar["y"] + 8, bar["width"] - 16, bar["height"] - 16)
        frames = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(video), "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        size = WIDTH * HEIGHT * 3
        count = len(frames) // size
        self.assertGreater(count, 60)
        first = frames[:size]
        spots = [(x, y) for y in range(box[1], box[1] + box[3], 6) for x in range(box[0], box[0] + box[2], 10)]
        shown = []
        for index in range(count):
            frame = frames[index * size:(index + 1) * size]
            wrong = [(x, y, pixel(frame, x, y)) for x, y in spots if not near(pixel(frame, x, y), pixel(first, x, y), 12)]
            if wrong:
                shown.append((index, wrong[0]))
                save_frame(frame, f"annotation-bar-in-frame-{index}")
            if near(pixel(frame, 600, 250), PEN_RED, 24):
                ink_seen[0] = True
        self.assertEqual(shown, [], f"frames showing the bar, of {count}")
        self.assertTrue(ink_seen[0], "the red line is in the recording")


if __name__ == "__main__":
    unittest.main(verbosity=2)
