"""End-to-end: how a recording starts. A start that is refused (a display or window that does not
exist or is not on the screen) leaves no project folder behind, through the command line and
through the program; and a recording started while the library is open never shows the library,
not even in its first frames, when the machine is busy."""

import os
import subprocess
import time
import unittest

from harness import Desktop, VORNEL, Vornel, busy_loops, wait_for

# The smallest usual screen on which the library (1100×720) leaves some of the desktop to be seen;
# where it covers all of it, nothing tells what the desktop looks like behind it.
WIDTH, HEIGHT = 1280, 800
# The colour the library is painted under test, which nothing else on this desktop shows.
MAGENTA = (255, 0, 255)
# Each recording's frames are checked at this size: a window of the library's size covers many
# of these pixels, and a 50-recording run decodes quickly.
SMALL_W, SMALL_H = 64, 40


def small_frames(video):
    """Every frame of the video, scaled down, as RGB bytes."""
    decoded = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(video), "-vf",
                              f"scale={SMALL_W}:{SMALL_H}:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True)
    if decoded.returncode != 0:
        listing = sorted(p.name for p in video.parent.iterdir()) if video.parent.exists() else None
        raise AssertionError(f"cannot decode {video} (folder: {listing}): {decoded.stderr.decode()}")
    raw = decoded.stdout
    size = SMALL_W * SMALL_H * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def scaled(picture):
    """A full-screen RGB grab at the size frames are checked at."""
    return subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24",
                           "-s", f"{WIDTH}x{HEIGHT}", "-i", "-", "-vf", f"scale={SMALL_W}:{SMALL_H}:flags=area",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          input=picture, capture_output=True, check=True).stdout


def worst_difference(frame, reference):
    """The largest difference of one channel of one pixel, and where it is."""
    worst, at = 0, None
    for i in range(0, len(frame), 3):
        d = max(abs(frame[i + c] - reference[i + c]) for c in range(3))
        if d > worst:
            worst, at = d, ((i // 3) % SMALL_W, (i // 3) // SMALL_W, tuple(frame[i:i + 3]))
    return worst, at


class StartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each cleanup registered as soon as its part runs: a program that fails to start still
        # takes its desktop down.
        cls.desktop = Desktop(WIDTH, HEIGHT)
        cls.addClassCleanup(cls.desktop.close)
        cls.app = Vornel(cls.desktop)
        cls.addClassCleanup(cls.app.close)
        cls.display = cls.app.call("list_capture_sources", window="recorder")["value"][0]["id"]

    def project_folders(self):
        root = self.desktop.projects_root
        return sorted(p.name for p in root.iterdir()) if root.exists() else []

    # ---- refused starts ----

    def test_a_refused_start_leaves_no_project_folder(self):
        # A window of another program that exists but is not on the screen.
        hidden = subprocess.Popen(["xmessage", "-title", "隐藏窗口", "这个窗口不在屏幕上"], env=self.desktop.env)
        self.addCleanup(hidden.terminate)
        window = wait_for(lambda: self.desktop.run(["xdotool", "search", "--name", "^隐藏窗口$"],
                                                   check=False).stdout.split(), what="the test window")[0]
        self.desktop.xdotool("windowunmap", "--sync", window)
        refused_starts = [
            # (what, source, the error's beginning)
            ("a display that does not exist", "display:999999", "无效的录制源"),
            ("a window that does not exist", "window:99999999", "无效的录制源"),
            ("a window id that is no number", "window:abc", "无效的录制源"),
            ("a window that is not on the screen", f"window:{window}", "无效的录制源"),
        ]
        for what, source, error in refused_starts:
            with self.subTest(what, door="vornel record"):
                refused = subprocess.run([VORNEL, "record", "--source", source, "--seconds", "1", "--no-system-audio"],
                                         env=self.desktop.env, capture_output=True, text=True, timeout=90)
                self.assertEqual(refused.returncode, 1, refused.stderr)
                self.assertIn(error, refused.stderr)
                self.assertEqual(self.project_folders(), [])
            with self.subTest(what, door="start_recording"):
                refused = self.app.call("start_recording", {"sourceId": source, "systemAudio": False},
                                        window="recorder")
                self.assertFalse(refused["ok"])
                self.assertIn(error, refused["error"])
                self.assertEqual(self.project_folders(), [])
                self.assertEqual(self.app.call("recorder_state", window="recorder")["value"]["phase"], "idle")

    # ---- the library and the first frames ----

    def library_on_screen(self, picture=None):
        picture = picture or self.desktop.grab()
        w = self.app.windows()["library"]
        x = min(max(w["x"] + w["width"] // 2, 0), WIDTH - 1)
        y = min(max(w["y"] + w["height"] // 2, 0), HEIGHT - 1)
        i = (y * WIDTH + x) * 3
        return tuple(picture[i:i + 3]) == MAGENTA

    def test_fifty_starts_under_load_with_the_library_open_never_show_it(self):
        app = self.app
        # The library painted one colour from edge to edge, so that any pixel of it shows.
        app.eval(f"""const cover = document.createElement('div');
            cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgb{MAGENTA}';
            document.body.appendChild(cover); return true;""")
        # Showing the bar hides the library; then the bar goes too.
        app.call("show_recorder")
        wait_for(lambda: not app.windows()["library"]["visible"], what="the library hidden")
        app.call("hide_recorder", window="recorder")
        wait_for(lambda: not app.windows()["recorder"]["visible"], what="the bar hidden")

        # The desktop as it looks with none of the program's windows: what every frame must show.
        # The compositor repaints a moment after they go, later while the bar's first showing
        # still starts its web process.
        def settled_desktop():
            first = self.desktop.grab()
            time.sleep(0.3)
            second = self.desktop.grab()
            return second if first == second and not self.library_on_screen(second) else None
        desktop = scaled(wait_for(settled_desktop, timeout=30, what="the desktop without the program's windows"))

        # The frames of each start, to be checked once the load is off.
        recorded = []
        with busy_loops(os.cpu_count() or 2):
            for attempt in range(50):
                self.assertTrue(app.call("open_library", {})["ok"])
                wait_for(self.library_on_screen, timeout=30, what="the library on the screen")
                started = app.call("start_recording", {"sourceId": self.display, "systemAudio": False},
                                   window="recorder")
                self.assertTrue(started["ok"], started)
                time.sleep(0.5)
                project = started["value"]["projectId"]
                self.assertEqual(app.call("stop_recording", window="recorder")["value"], project)
                wait_for(lambda: app.call("recorder_state", window="recorder")["value"]["phase"] == "idle",
                         timeout=60, what="finalisation")
                self.assertFalse(app.windows()["library"]["visible"], "the start hid the library")
                frames = small_frames(self.desktop.projects_root / project / "screen.mp4")
                self.assertTrue(frames, project)
                recorded.append(frames)

        # A compositor under load may show a window's last picture for a moment after it is
        # hidden, so the desktop grabbed before the run can still hold the library's place: the
        # desktop grabbed after it, with the machine idle, is the other witness.
        app.call("hide_recorder", window="recorder")
        wait_for(lambda: not app.windows()["recorder"]["visible"], what="the bar hidden")
        desktops = [desktop, scaled(wait_for(settled_desktop, timeout=30, what="the desktop after the run"))]
        failures = []
        for attempt, frames in enumerate(recorded):
            for index, frame in enumerate(frames):
                # Colour subsampling and the encoder's loss stay far below this.
                worst, at = min((worst_difference(frame, d) for d in desktops), key=lambda found: found[0])
                if worst > 40:
                    failures.append(f"start {attempt + 1}, frame {index}: pixel {at} differs by {worst}")
                    break
        self.assertEqual(failures, [], "frames that are not the desktop")


if __name__ == "__main__":
    unittest.main(verbosity=2)
