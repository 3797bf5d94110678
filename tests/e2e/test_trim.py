"""End-to-end: trimming and cutting in the real program's editor with real pointer drags, and
exporting what is kept. The recording is made for real with `vornel record` of a screen showing
the steady clock (clock_client.py) while a continuous tone plays, so each exported frame says
which instant of the recording it shows, and a click at a join stands out of the tone."""

import json
import math
import struct
import subprocess
import unittest

import test_export
from harness import Desktop, PulseServer, ffprobe_streams, record_with_tone, start_in_home, wait_for
from screen_clock import clock_on_screen, ms_between, shown_clock

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 720
FPS = 30
RECORD_SECONDS = 8
TRIM_START_SECS = 2.0
CUT = (4.0, 5.0)
RATE = 48000
# A 440 Hz tone steps by at most 2π·440/48000 of its height from one sample to the next (0.0072
# for FFmpeg's sine at 1/8); the encoder adds a little. Joined without fades, the phase jumps.
CLICK_FACTOR = 1.3

KEPT_SHOWN = """
const cut = [...document.querySelectorAll('.timeline__cut')].map((c) => c.getAttribute('aria-label'));
return {
  trimmed: [...document.querySelectorAll('.timeline__trimmed')].map((d) => [d.style.left, d.style.width]),
  cuts: cut,
  time: document.querySelector('.transport__time')?.textContent ?? null,
  duration: document.querySelector('video.stage__video').duration,
};
"""


def mono_samples(path):
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(path), "-map", "0:a:0", "-ac", "1",
                          "-ar", str(RATE), "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return struct.unpack(f"<{len(raw) // 4}f", raw)


def largest_step(samples, from_secs, to_secs):
    first, last = max(1, int(from_secs * RATE)), min(len(samples), int(to_secs * RATE))
    return max(abs(samples[i] - samples[i - 1]) for i in range(first, last))


def frame_times(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                          "-of", "csv=p=0", str(path)], capture_output=True, text=True, check=True).stdout
    return [float(line.strip(",")) for line in out.split()]


class TrimTest(unittest.TestCase):
    # The save dialog is answered as the export test answers it.
    choose = test_export.ExportTest.choose
    key = test_export.ExportTest.key
    windows_named = test_export.ExportTest.windows_named
    answer_with_keys = test_export.ExportTest.answer_with_keys
    start_export = test_export.ExportTest.start_export
    overlay_text = test_export.ExportTest.overlay_text
    wait_until_exported = test_export.ExportTest.wait_until_exported

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.pulse = None
        cls.app = None
        try:
            cls.pulse = PulseServer(cls.desktop.tmp)
            with clock_on_screen(cls.desktop):
                # The pointer rests away from the clock.
                cls.recorded = record_with_tone(cls.desktop, cls.pulse, RECORD_SECONDS, start_at=(1100, 650))
            cls.exports = cls.desktop.tmp / "exports"
            cls.exports.mkdir()
            cls.app = start_in_home(cls.desktop)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
        if cls.pulse:
            cls.pulse.close()
        cls.desktop.close()

    def shown(self):
        return self.app.eval(KEPT_SHOWN)

    def timeline_x(self, seconds, y_offset=None):
        """The screen point on the timeline at that recording time (its middle height unless told)."""
        origin = self.app.window_origin("library")
        left, top, width, height = self.app.rect_of(".timeline")
        duration = self.shown()["duration"]
        y = top + (height / 2 if y_offset is None else y_offset)
        return int(origin[0] + left + width * seconds / duration), int(origin[1] + y)

    def kept_file(self):
        return json.loads((self.recorded / "edits.json").read_text())

    def test_a_trim_and_a_cut_made_by_hand_are_left_out_of_the_export_and_kept_in_the_project(self):
        self.app.open_in_editor(self.recorded.name)
        # No margin, so the export's picture is the screen pixel for pixel and its clock readable.
        self.app.click('input[aria-label="边距"]')
        self.desktop.xdotool("key", "Home")
        wait_for(lambda: self.app.eval("return document.querySelector('input[aria-label=\"边距\"]').value") == "0",
                 what="no margin")

        # The start handle dragged from the timeline's start to 2 s.
        self.desktop.drag(self.app.element_center(".timeline__trim--start"), self.timeline_x(TRIM_START_SECS))
        wait_for(lambda: self.shown()["trimmed"], what="the trimmed start dimmed")
        # A range chosen with Shift held (low on the track, below the chips' row), then cut out.
        self.desktop.xdotool("keydown", "shift")
        try:
            self.desktop.drag(self.timeline_x(CUT[0], 40), self.timeline_x(CUT[1], 40))
        finally:
            self.desktop.xdotool("keyup", "shift")
        self.app.click("button", text="剪掉所选")
        wait_for(lambda: self.shown()["cuts"], what="the cut on the timeline")
        self.desktop.shot("timeline-trim-and-cut")

        kept_file = wait_for(lambda: (self.recorded / "edits.json").exists() and self.kept_file().get("cuts")
                             and self.kept_file(), timeout=20, what="the trims and cuts saved")
        trim_start, trim_end = kept_file["trims"]["start"], kept_file["trims"]["end"]
        [cut] = kept_file["cuts"]
        # A pixel of the 1280-pixel-wide page's timeline is a few hundredths of a second.
        self.assertAlmostEqual(trim_start, TRIM_START_SECS, delta=0.1)
        self.assertEqual(trim_end, 0)
        self.assertAlmostEqual(cut["start"], CUT[0], delta=0.1)
        self.assertAlmostEqual(cut["end"], CUT[1], delta=0.1)
        duration = self.shown()["duration"]
        kept_secs = duration - trim_start - (cut["end"] - cut["start"])

        target = self.exports / "剪辑.mp4"
        self.start_export(target, "mp4", 720)
        self.wait_until_exported("mp4")

        # Picture: ceil(kept seconds × 30) frames, frame i showing the recording at its kept instant.
        streams = ffprobe_streams(target)
        self.assertEqual(int(streams["video"]["nb_frames"]), math.ceil(kept_secs * FPS - 1e-6))
        exported = [ms for ms, _ in shown_clock(target)]
        recorded = [ms for ms, _ in shown_clock(self.recorded / "screen.mp4")]
        recorded_times = frame_times(self.recorded / "screen.mp4")

        def recorded_clock(t):
            """What the recording shows at t: its last frame at or before it."""
            index = max(i for i, at in enumerate(recorded_times) if at <= t + 1e-4)
            return recorded[index]

        join = cut["start"] - trim_start
        after = math.ceil(join * FPS - 1e-6)
        for i, t in ((0, trim_start), (after - 1, trim_start + (after - 1) / FPS),
                     (after, cut["end"] + after / FPS - join), (after + 15, cut["end"] + (after + 15) / FPS - join)):
            self.assertEqual(exported[i], recorded_clock(t), f"frame {i} shows the recording at {t:.3f} s")
        # Across the join the shown clock jumps by the cut's length (and one frame), not less.
        jump = ms_between(exported[after - 1], exported[after])
        self.assertGreater(jump, (cut["end"] - cut["start"]) * 1000 - 40)
        self.assertLess(jump, (cut["end"] - cut["start"]) * 1000 + 120)

        # Sound: as long as the picture, the tone without a click at the join.
        picture_secs = int(streams["video"]["nb_frames"]) / FPS
        self.assertAlmostEqual(float(streams["audio"]["duration"]), picture_secs, delta=0.05)
        samples = mono_samples(target)
        tone_step = largest_step(samples, 0.5, join - 0.2)
        self.assertGreater(tone_step, 0.003, "the tone is in the export")
        join_step = largest_step(samples, join - 0.02, join + 0.02)
        print(f"\nlargest sample step: tone {tone_step:.4f}, across the join {join_step:.4f}", flush=True)
        self.assertLess(join_step, tone_step * CLICK_FACTOR, "a click at the join")

        # The trims and the cut are there again after leaving the editor and opening it anew.
        before = self.shown()
        self.app.close_editor()
        self.app.open_in_editor(self.recorded.name)
        again = wait_for(lambda: self.shown()["cuts"] and self.shown(), what="the cut shown again")
        self.assertEqual({k: again[k] for k in ("trimmed", "cuts", "time")},
                         {k: before[k] for k in ("trimmed", "cuts", "time")})

        # Restored with a click on the cut and "恢复".
        self.app.click(".timeline__cut")
        self.app.click(".timeline__restore", text="恢复")
        wait_for(lambda: not self.shown()["cuts"], what="the cut restored")
        self.app.close_editor()
        self.assertEqual(self.kept_file()["cuts"], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
