"""End-to-end: the library self-check of an installed program, against a fixture project."""

import json
import subprocess
from pathlib import Path
import unittest

from harness import Desktop, SessionBus, VORNEL, make_project

FIXTURE = "ci-macos-smoke"


def make_fixture(root, damaged_video=False):
    folder = make_project(root, FIXTURE, title="自检项目")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=320x240:rate=30", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    str(folder / "camera.mp4")], check=True)
    if damaged_video:
        video = folder / "screen.mp4"
        video.write_bytes(video.read_bytes()[:200] + b"\0" * 5000)
    return folder


class SelfCheckTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(1280, 720)
        self.bus = SessionBus(self.desktop.tmp)
        self.report = self.desktop.tmp / "report.json"

    def tearDown(self):
        self.bus.close()
        self.desktop.close()

    def run_check(self, timeout):
        env = dict(self.desktop.env, **self.bus.env, VORNEL_SMOKE_TEST="1", VORNEL_SMOKE_REPORT=str(self.report))
        return subprocess.run([VORNEL], env=env, capture_output=True, text=True, timeout=timeout)

    def test_a_sound_installation_passes_and_reports_it(self):
        folder = make_fixture(self.desktop.projects_root)
        result = self.run_check(timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        report = json.loads(self.report.read_text())
        self.assertTrue(report["success"])
        self.assertEqual(report["check"], "MAC_SMOKE_PASS:batch,reveal,media,video,camera,recorder")
        self.assertEqual(report["platform"], "x86_64")
        self.assertTrue(report["ffmpeg"] and report["ffprobe"])
        # The speech tool the set-up builds beside the program.
        sidecar = Path(VORNEL).resolve().parent / "vornel-whisper"
        self.assertEqual(report["whisper"], str(sidecar) if sidecar.exists() else None)
        self.assertTrue(report["libraryVisible"])
        self.assertEqual(self.bus.shown(), [{"method": "ShowItems", "uris": [(folder / "screen.mp4").as_uri()],
                                             "startupId": ""}])
        self.assertGreater((folder / "camera.webm").stat().st_size, 1024)

    def test_a_damaged_video_fails_with_the_first_error(self):
        make_fixture(self.desktop.projects_root, damaged_video=True)
        result = self.run_check(timeout=120)
        self.assertEqual(result.returncode, 1, result.stdout[-3000:])
        report = json.loads(self.report.read_text())
        self.assertFalse(report["success"])
        self.assertTrue(report["check"].startswith("MAC_SMOKE_FAIL:screen.mp4"), report["check"])

    def test_without_a_fixture_there_is_no_verdict(self):
        result = self.run_check(timeout=150)
        self.assertEqual(result.returncode, 2, result.stdout[-3000:])
        self.assertFalse(json.loads(self.report.read_text())["success"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
