"""End-to-end: display recordings leave every Vornel window out and show the desktop behind
them, with and without a wallpaper published on the root window; the command line, recording
while the desktop program runs, leaves that program's windows out too."""

import ctypes
import json
import subprocess
import time
import unittest

from harness import Desktop, VORNEL, Vornel, frame_at, lavfi, picture_on_screen, wait_for

WIDTH, HEIGHT = 1920, 1080

# Stripes 32 pixels wide in a tile 256 pixels wide: no one colour stands for the wallpaper, and
# a patch taken from the wrong place or the wrong source shows.
STRIPES = [(200, 60, 60), (60, 200, 60), (60, 60, 200), (200, 200, 60),
           (60, 200, 200), (200, 60, 200), (120, 120, 120), (230, 150, 40)]


def stripe_at(x):
    return STRIPES[(x % 256) // 32]


class RootWindow:
    """The root window of a display through Xlib (ctypes: no module beyond Python's own): its
    background, and a wallpaper published as setters do (a pixmap named by _XROOTPMAP_ID)."""

    def __init__(self, display):
        x = self.x = ctypes.CDLL("libX11.so.6")
        vp, ul, c_int, c_uint = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
        for name, restype, argtypes in [
            ("XOpenDisplay", vp, [ctypes.c_char_p]),
            ("XDefaultRootWindow", ul, [vp]),
            ("XDefaultScreen", c_int, [vp]),
            ("XDefaultDepth", c_int, [vp, c_int]),
            ("XCreatePixmap", ul, [vp, ul, c_uint, c_uint, c_uint]),
            ("XFreePixmap", c_int, [vp, ul]),
            ("XCreateGC", vp, [vp, ul, ul, vp]),
            ("XFreeGC", c_int, [vp, vp]),
            ("XSetForeground", c_int, [vp, vp, ul]),
            ("XFillRectangle", c_int, [vp, ul, vp, c_int, c_int, c_uint, c_uint]),
            ("XInternAtom", ul, [vp, ctypes.c_char_p, c_int]),
            ("XChangeProperty", c_int, [vp, ul, ul, ul, c_int, c_int, vp, c_int]),
            ("XDeleteProperty", c_int, [vp, ul, ul]),
            ("XSetWindowBackground", c_int, [vp, ul, ul]),
            ("XSetWindowBackgroundPixmap", c_int, [vp, ul, ul]),
            ("XClearArea", c_int, [vp, ul, c_int, c_int, c_uint, c_uint, c_int]),
            ("XSync", c_int, [vp, c_int]),
            ("XCloseDisplay", c_int, [vp]),
        ]:
            getattr(x, name).restype = restype
            getattr(x, name).argtypes = argtypes
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise AssertionError(f"cannot open {display}")
        self.root = x.XDefaultRootWindow(self.display)
        self.depth = x.XDefaultDepth(self.display, x.XDefaultScreen(self.display))
        self.atom = x.XInternAtom(self.display, b"_XROOTPMAP_ID", 0)
        self.pixmap = 0

    def set_stripes(self):
        """Publishes the striped wallpaper, as a wallpaper setter does."""
        x = self.x
        self.clear()
        self.pixmap = x.XCreatePixmap(self.display, self.root, 256, 64, self.depth)
        gc = x.XCreateGC(self.display, self.pixmap, 0, None)
        for i, (r, g, b) in enumerate(STRIPES):
            x.XSetForeground(self.display, gc, r << 16 | g << 8 | b)
            x.XFillRectangle(self.display, self.pixmap, gc, i * 32, 0, 32, 64)
        x.XFreeGC(self.display, gc)
        x.XSetWindowBackgroundPixmap(self.display, self.root, self.pixmap)
        pixmap = ctypes.c_ulong(self.pixmap)
        x.XChangeProperty(self.display, self.root, self.atom, 20, 32, 0, ctypes.byref(pixmap), 1)  # XA_PIXMAP
        self.repaint()

    def clear(self):
        """No wallpaper: the root's plain background, which xcompmgr covers with its grey."""
        x = self.x
        x.XDeleteProperty(self.display, self.root, self.atom)
        x.XSetWindowBackground(self.display, self.root, 0)
        if self.pixmap:
            x.XFreePixmap(self.display, self.pixmap)
            self.pixmap = 0
        self.repaint()

    def repaint(self):
        # Exposed, so that the compositor paints all of the desktop anew (xcompmgr paints the
        # parts no window ever covered only when asked).
        self.x.XClearArea(self.display, self.root, 0, 0, 0, 0, 1)
        self.x.XSync(self.display, 0)

    def close(self):
        self.clear()
        self.x.XCloseDisplay(self.display)


def pixel(frame, x, y, frame_width=WIDTH):
    i = (y * frame_width + x) * 3
    return frame[i], frame[i + 1], frame[i + 2]


def mean_difference(a, b, box, frame_width=WIDTH, step=4):
    """The mean difference per channel between two frames inside box = (x, y, width, height)."""
    left, top, width, height = box
    total = count = 0
    for y in range(top, top + height, step):
        for x in range(left, left + width, step):
            pa, pb = pixel(a, x, y, frame_width), pixel(b, x, y, frame_width)
            total += sum(abs(u - v) for u, v in zip(pa, pb))
            count += 3
    return total / max(1, count)


def brightness(frame, box, frame_width=WIDTH, step=8):
    """The mean of all channels inside box."""
    left, top, width, height = box
    values = [sum(pixel(frame, x, y, frame_width)) / 3 for y in range(top, top + height, step)
              for x in range(left, left + width, step)]
    return sum(values) / max(1, len(values))


class OwnWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(WIDTH, HEIGHT)
        cls.root = RootWindow(cls.desktop.display)
        cls.root.clear()
        cls.app = Vornel(cls.desktop)
        cls.display = cls.app.call("list_capture_sources", window="recorder")["value"][0]["id"]

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.root.close()
        cls.desktop.close()

    def tearDown(self):
        self.app.call("hide_area_frame", window="recorder")
        self.app.call("hide_recorder", window="recorder")
        self.root.clear()

    def visible(self, label):
        return self.app.windows()[label]["visible"]

    def show_bar(self):
        self.assertTrue(self.app.call("show_recorder")["ok"])
        wait_for(lambda: self.visible("recorder") and not self.visible("library"), what="the recorder bar")
        bar = self.app.windows()["recorder"]
        # A margin inside its edges, which the picture's colour subsampling blurs.
        return bar["x"] + 4, bar["y"] + 4, bar["width"] - 8, bar["height"] - 8

    def record_from_the_program(self, args, then=None):
        """Records through the program; `then` runs halfway. The project folder."""
        started = self.app.call("start_recording", {"sourceId": self.display, "systemAudio": False, **args},
                                window="recorder")
        self.assertTrue(started["ok"], started)
        time.sleep(1.5)
        if then:
            then()
        time.sleep(1.5)
        project = started["value"]["projectId"]
        self.assertEqual(self.app.call("stop_recording", window="recorder")["value"], project)
        wait_for(lambda: self.app.call("recorder_state", window="recorder")["value"]["phase"] == "idle", timeout=60,
                 what="finalisation")
        folder = self.desktop.projects_root / project
        wait_for(lambda: (folder / "thumbnail.jpg").exists(), timeout=10, what="the thumbnail")
        return folder

    def check_the_bar_is_replaced_by_the_desktop(self, wallpaper):
        bar = self.show_bar()
        folder = self.record_from_the_program({}, then=lambda: self.app.call("hide_recorder", window="recorder"))
        video = folder / "screen.mp4"
        first, with_bar, without_bar = (frame_at(video, t, WIDTH, HEIGHT) for t in (0, 1.0, 2.8))
        screen = (0, 0, WIDTH, HEIGHT)
        # Where the bar sat, the desktop as it shows once the bar is hidden.
        self.assertLess(mean_difference(with_bar, without_bar, bar), 3, "the bar's place")
        self.assertLess(mean_difference(first, without_bar, screen), 3, "the first frame")
        if wallpaper:
            for x in range(bar[0] + 16, bar[0] + bar[2], 32 * 5):
                x -= (x % 32) - 16  # a stripe's middle
                for channel, expected in zip(pixel(with_bar, x, bar[1] + bar[3] // 2), stripe_at(x)):
                    self.assertAlmostEqual(channel, expected, delta=16, msg=f"wallpaper at x={x}")
        else:
            self.assertGreater(brightness(with_bar, bar), 100, "xcompmgr's grey, not black")
        return folder

    def test_the_bar_is_replaced_by_the_desktop_without_a_wallpaper(self):
        self.check_the_bar_is_replaced_by_the_desktop(wallpaper=False)

    def test_the_bar_is_replaced_by_the_published_wallpaper(self):
        self.root.set_stripes()
        self.check_the_bar_is_replaced_by_the_desktop(wallpaper=True)

    def test_a_recording_started_under_the_area_frame_shows_the_desktop_from_its_first_frame(self):
        self.show_bar()
        rect = {"x": 400, "y": 200, "width": 800, "height": 450}
        self.assertTrue(self.app.call("complete_area_pick", rect, window="area-picker")["ok"])
        wait_for(lambda: self.visible("area-frame"), what="the area frame")
        folder = self.record_from_the_program({"crop": rect})
        self.assertFalse(self.visible("area-frame"))
        video = folder / "screen.mp4"
        width, height = rect["width"], rect["height"]
        first, later = (frame_at(video, t, width, height) for t in (0, 2.0))
        area = (0, 0, width, height)
        self.assertGreater(brightness(first, area, width), 100, "the first frame is the grey desktop, not black")
        self.assertLess(mean_difference(first, later, area, width), 3)
        thumbnail = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(folder / "thumbnail.jpg"),
                                    "-vf", "scale=64:36", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                                   capture_output=True, check=True).stdout
        self.assertGreater(sum(thumbnail) / len(thumbnail), 100, "the thumbnail is not black")

    def test_a_failed_start_leaves_the_area_frame_shown(self):
        self.show_bar()
        rect = {"x": 100, "y": 100, "width": 640, "height": 360}
        self.assertTrue(self.app.call("complete_area_pick", rect, window="area-picker")["ok"])
        wait_for(lambda: self.visible("area-frame"), what="the area frame")
        failed = self.app.call("start_recording", {"sourceId": "display:12345", "systemAudio": False, "crop": rect},
                               window="recorder")
        self.assertEqual(failed["error"], "无效的录制源: display:12345")
        wait_for(lambda: self.visible("area-frame"), what="the area frame shown again")
        self.assertTrue(self.visible("recorder"))

    def test_the_command_line_leaves_the_desktop_programs_windows_out(self):
        # A picture whose colours tell where each pixel came from, behind the program's windows.
        pattern = self.desktop.tmp / "pattern.png"
        lavfi(f"nullsrc=s={WIDTH}x{HEIGHT},geq=r='X/8':g='Y/5':b=128", "-frames:v", "1", pattern)
        with picture_on_screen(self.desktop, "-loop", "1", "-i", pattern):
            self.show_bar()
            self.assertTrue(self.app.call("open_library", {})["ok"])
            wait_for(lambda: self.visible("library") and self.visible("recorder"), what="the library and the bar")
            ours = set(self.desktop.xdotool("search", "--class", "^Vornel$").split())
            library = self.desktop.xdotool("search", "--name", "^Vornel$").split()
            self.assertTrue(library and set(library) <= ours, "the library carries the shell's class")
            time.sleep(0.5)

            listed = subprocess.run([VORNEL, "call", "list_capture_sources"], env=self.desktop.env,
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            sources = json.loads(listed.stdout)
            self.assertTrue([s for s in sources if s["kind"] == "window"], "ffplay's window is offered")
            self.assertFalse([s for s in sources if s["id"].split(":")[1] in ours or "Vornel" in s["title"]],
                             sources)

            recorded = subprocess.run([VORNEL, "record", "--source", self.display, "--seconds", "2",
                                       "--no-system-audio"], env=self.desktop.env, capture_output=True, text=True,
                                      timeout=120)
            self.assertEqual(recorded.returncode, 0, recorded.stderr)
            frame = frame_at(recorded.stdout.split()[1] + "/screen.mp4", 1.0, WIDTH, HEIGHT)
            windows = self.app.windows()
            for label in ("library", "recorder"):
                w = windows[label]
                for fx, fy in [(0.1, 0.2), (0.5, 0.5), (0.9, 0.8)]:
                    x, y = w["x"] + int(w["width"] * fx), w["y"] + int(w["height"] * fy)
                    r, g, _ = pixel(frame, x, y)
                    self.assertAlmostEqual(r, x // 8, delta=8, msg=(label, x, y))
                    self.assertAlmostEqual(g, y // 5, delta=8, msg=(label, x, y))


if __name__ == "__main__":
    unittest.main(verbosity=2)
