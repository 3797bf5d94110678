"""A display recording on a busy machine: every picture shows the screen at its own time in the
video, however late FFmpeg starts or keeps up; what could not be shown is dropped and counted,
never shown late. The screen shows the steady clock (clock_client.py), so each frame says when
the screen showed it."""

import json
import subprocess
import unittest
from pathlib import Path

from harness import VORNEL, Desktop, busy_loops
from screen_clock import clock_on_screen, held_pictures, ms_between, shown_clock

FPS = 30


def picture_lags(clocks):
    """Per new picture (a frame showing another clock than the one before it): its index, and
    how far, in frames, the clock it shows is behind its own time in the video (counted from
    the first frame; negative: ahead)."""
    frame_ms = 1000 / FPS
    return [(i, (i * frame_ms - ms_between(clocks[0], ms)) / frame_ms)
            for i, ms in enumerate(clocks) if i == 0 or ms != clocks[i - 1]]


class RecordingUnderLoadTest(unittest.TestCase):
    def test_pictures_keep_their_time_and_the_manifest_counts_the_gaps(self):
        desktop = Desktop(1280, 720)
        self.addCleanup(desktop.close)
        source = json.loads(desktop.run([VORNEL, "call", "list_capture_sources"]).stdout)[0]["id"]
        with clock_on_screen(desktop), busy_loops(2):
            recorded = subprocess.run([VORNEL, "record", "--source", source, "--seconds", "4", "--no-system-audio"],
                                      env=desktop.env, capture_output=True, text=True, timeout=240)
        self.assertEqual(recorded.returncode, 0, recorded.stderr)
        folder = Path(recorded.stdout.split()[1])
        clocks = [ms for ms, _ in shown_clock(folder / "screen.mp4")]
        manifest = json.loads((folder / "project.json").read_text())["capture"]

        lags = picture_lags(clocks)
        index, worst = max(lags, key=lambda lag: abs(lag[1]))
        self.assertLessEqual(abs(worst), 2, f"frame {index} shows the screen {worst:.1f} frames from its own time")
        # A picture is held where the capture got no frame in time (a busy machine, an unoptimised
        # build): a second bounds it even then, where it was held for seconds when frames queued.
        held = held_pictures(clocks)
        self.assertLessEqual(max(held), FPS, f"a picture is held for {max(held)} frames: {held}")

        self.assertEqual(manifest["framesEncoded"], len(clocks))
        # A repeat shows the picture before it again: the video has at least as many.
        self.assertLessEqual(manifest["framesRepeated"], len(clocks) - len(held))
        self.assertIn(f"已保存 {len(clocks)} 帧（{manifest['durationSecs']:.1f} 秒）：丢弃 {manifest['framesDropped']} 帧，"
                      f"重复 {manifest['framesRepeated']} 帧", recorded.stderr)


if __name__ == "__main__":
    unittest.main()
