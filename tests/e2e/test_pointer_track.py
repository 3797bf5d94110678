"""End-to-end pointer track: the real program records on a private X display while XTEST moves,
clicks and moves a window; "cursor.json" must say what happened to the recorded picture."""

import json
import re
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import Desktop, VORNEL, ffprobe_streams, frame_at, wait_for, wait_until_recording

WIDTH, HEIGHT = 1280, 720
# The window the window test records: a picture whose red is its own x and green its own y.
TARGET_TITLE = "vornel-pointer-target"
TARGET_W, TARGET_H = 240, 200


class PointerTrackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(WIDTH, HEIGHT)
        cls.pattern = cls.desktop.tmp / "target.png"
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"nullsrc=s={TARGET_W}x{TARGET_H},geq=r='X':g='Y':b=128", "-frames:v", "1", str(cls.pattern)],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def sources(self):
        out = subprocess.run([VORNEL, "call", "list_capture_sources"], env=self.desktop.env, capture_output=True,
                             text=True, timeout=60, check=True).stdout
        return json.loads(out)

    def start(self, *args):
        process = subprocess.Popen([VORNEL, "record", "--no-system-audio", *map(str, args)], env=self.desktop.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        said = wait_until_recording(process)
        self.assertIsNone(process.poll(), said)
        return process

    def stop(self, process):
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, err)
        folder = Path(out.split()[1])
        return folder, json.loads((folder / "cursor.json").read_text())["samples"]

    def test_instant_clicks_are_all_in_the_track_and_outside_an_area_has_no_position(self):
        display = self.sources()[0]["id"]
        # The area is 640 × 360 at (200, 120).
        self.desktop.xdotool("mousemove", 500, 300)
        process = self.start("--source", display, "--crop", "200,120,640,360")
        # Ten clicks as XTEST makes them, press and release within an instant, 0.3 s apart; each
        # one's time is somewhere within the run of its xdotool.
        clicked = []
        for _ in range(10):
            before = time.monotonic()
            self.desktop.xdotool("click", "1")
            clicked.append((before, time.monotonic()))
            time.sleep(0.3)
        # Out to the left of the area, a click there, and back in.
        self.desktop.run(["xdotool", "mousemove", "50", "300", "sleep", "0.3", "click", "1", "sleep", "0.3",
                          "mousemove", "30", "600", "sleep", "0.3", "mousemove", "520", "300", "sleep", "0.5"])
        _, samples = self.stop(process)

        inside = [s for s in samples if not s.get("outside")]
        outside = [s for s in samples if s.get("outside")]
        downs = [s for s in inside if s["kind"] == "down"]
        ups = [s for s in inside if s["kind"] == "up"]
        self.assertEqual((len(downs), len(ups)), (10, 10), samples)
        # On the recording's clock as they were made: each one's time after the first is what
        # passed between their xdotool runs, give or take those runs' lengths and 50 ms.
        (first_from, first_to), first_t = clicked[0], downs[0]["t"]
        for (made_from, made_to), press in zip(clicked, downs):
            self.assertLessEqual(press["t"] - first_t, made_to - first_from + 0.05, downs)
            self.assertGreaterEqual(press["t"] - first_t, made_from - first_to - 0.05, downs)
        for s in downs:
            self.assertAlmostEqual(s["x"], 300 / 640, delta=0.002)
            self.assertAlmostEqual(s["y"], 180 / 360, delta=0.002)
        # Outside: samples that say so, the click among them; never a position inside the area
        # standing for the pointer out there (the old track put it on the left edge).
        self.assertTrue(outside, samples)
        self.assertEqual([s["kind"] for s in outside if s["kind"] != "move"], ["down", "up"], outside)
        self.assertFalse([s for s in inside if s["x"] == 0.0], samples)
        self.assertGreater(outside[0]["t"], downs[-1]["t"])
        back = inside[-1]
        self.assertGreater(back["t"], outside[-1]["t"])
        self.assertAlmostEqual(back["x"], 320 / 640, delta=0.002)

    def test_a_window_moved_while_recorded_keeps_the_pointer_over_its_pixels(self):
        viewer = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "quiet", "-an", "-noborder", "-left", "100",
                                   "-top", "100", "-window_title", TARGET_TITLE, "-loop", "1", "-i", str(self.pattern)],
                                  env=self.desktop.env)
        self.addCleanup(viewer.wait)
        self.addCleanup(viewer.terminate)
        window = wait_for(lambda: next((s for s in self.sources() if TARGET_TITLE in s["title"]), None), timeout=30,
                          what="the target window among the sources")
        window_id = window["id"].split(":")[1]
        self.assertEqual((window["width"], window["height"]), (TARGET_W, TARGET_H))

        def origin():
            out = self.desktop.run(["xwininfo", "-id", window_id]).stdout
            return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1)),
                    int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1)))

        # Window pixel (60, 50) before the move and after it; then the window moves under the
        # resting pointer, which is then over another of its pixels, (px, py).
        x0, y0 = origin()
        self.desktop.xdotool("mousemove", x0 + 60, y0 + 50)
        process = self.start("--source", window["id"])
        time.sleep(0.5)
        self.desktop.xdotool("windowmove", "--sync", window_id, 500, 350)
        x1, y1 = origin()
        self.assertNotEqual((x0, y0), (x1, y1))
        # Long enough for the sampler to see the pointer off the window's pixel: a sampler that
        # missed it would rightly record nothing new when the pointer comes back over (60, 50).
        time.sleep(0.3)
        self.desktop.xdotool("mousemove", x1 + 60, y1 + 50)
        time.sleep(0.3)
        self.desktop.xdotool("windowmove", "--sync", window_id, x1 - 40, y1 - 30)
        x2, y2 = origin()
        px, py = x1 + 60 - x2, y1 + 50 - y2
        self.assertNotEqual((px, py), (60, 50))
        time.sleep(0.5)
        folder, samples = self.stop(process)

        self.assertTrue(samples)
        before_move, *_ = samples
        self.assertAlmostEqual(before_move["x"], 60 / TARGET_W, delta=0.005, msg=samples)
        self.assertAlmostEqual(before_move["y"], 50 / TARGET_H, delta=0.005, msg=samples)
        self.assertTrue(any(abs(s["x"] - 60 / TARGET_W) < 0.005 and abs(s["y"] - 50 / TARGET_H) < 0.005
                            and s["t"] > before_move["t"] for s in samples), samples)
        last = samples[-1]
        self.assertAlmostEqual(last["x"], px / TARGET_W, delta=0.005, msg=samples)
        self.assertAlmostEqual(last["y"], py / TARGET_H, delta=0.005, msg=samples)
        self.assertFalse(last.get("outside"), samples)

        # The recorded picture under the last position is that window pixel: its red is its x,
        # its green its y.
        video = ffprobe_streams(folder / "screen.mp4")["video"]
        width, height = video["width"], video["height"]
        frame = frame_at(folder / "screen.mp4", max(0.0, float(video["duration"]) - 0.2), width, height)
        i = (int(last["y"] * height) * width + int(last["x"] * width)) * 3
        self.assertAlmostEqual(frame[i], px, delta=8)
        self.assertAlmostEqual(frame[i + 1], py, delta=8)


if __name__ == "__main__":
    unittest.main()
