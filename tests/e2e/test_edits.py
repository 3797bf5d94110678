"""End-to-end: the editor's work kept in the project folder ("edits.json") in the real program
with its real WebKitGTK page, driven with real input: kept across leaving the editor, across the
program being killed, and a damaged file set aside with a notice."""

import json
import os
import signal
import time
import unittest

from harness import Desktop, Vornel, add_camera_clip, lavfi, make_project, wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 900
# Long enough for three segments added by hand that neither overlap nor touch, so none are joined.
VIDEO_SECONDS = 15

# What the page shows of the work: the chips, the current background, the margin and the bubble.
WORK_SHOWN = """
const bubble = document.querySelector('.stage__bubble');
const d = bubble ? parseFloat(bubble.style.width) : 0;
return {
  chips: [...document.querySelectorAll('.timeline__chip')].map((c) => c.getAttribute('title')),
  background: document.querySelector('.side-panel__swatch--current')?.getAttribute('aria-label') ?? null,
  margin: document.querySelector('input[aria-label="边距"]')?.value ?? null,
  bubble: bubble ? [(parseFloat(bubble.style.left) + d / 2) / 1920, (parseFloat(bubble.style.top) + d / 2) / 1080] : null,
  notice: document.querySelector('.editor__notice-text')?.textContent ?? null,
  canUndo: !document.querySelector('.editor__undo')?.disabled,
};
"""


class EditsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.app = None
        try:
            for project_id in ("kept", "killed", "damaged"):
                folder = make_project(cls.desktop.projects_root, project_id, title=f"编辑 {project_id}", with_video=False,
                                      capture={"durationSecs": float(VIDEO_SECONDS), "framesEncoded": 30 * VIDEO_SECONDS})
                lavfi("testsrc2=size=320x240:rate=30", "-t", VIDEO_SECONDS, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      "-movflags", "+faststart", folder / "screen.mp4")
                add_camera_clip(folder, "testsrc2=size=240x240:rate=30", 3)
            cls.start()
        except BaseException:
            cls.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop()

    @classmethod
    def start(cls):
        # Its own process group, so that a kill takes its web processes with it.
        cls.app = Vornel(cls.desktop, own_process_group=True)

    @classmethod
    def stop(cls):
        if cls.app:
            cls.app.close()
            cls.app = None
        if cls.desktop:
            cls.desktop.close()

    def setUp(self):
        self.app.close_editor()

    def folder(self, project_id):
        return self.desktop.projects_root / project_id

    def open(self, project_id):
        self.origin = self.app.open_in_editor(project_id, videos=("video.stage__video", "video.stage__camera"))

    def shown(self):
        return self.app.eval(WORK_SHOWN)

    def kept(self, project_id):
        path = self.folder(project_id) / "edits.json"
        return json.loads(path.read_text()) if path.exists() else None

    def add_segment_at(self, seconds):
        before = len(self.shown()["chips"])
        self.app.click_timeline(seconds)
        time.sleep(0.3)
        self.app.click("button", text="＋ 缩放片段")
        wait_for(lambda: len(self.shown()["chips"]) == before + 1, what="the new segment")

    def drag_bubble_to(self, fx, fy):
        """A real drag of the bubble to that place of the stage."""
        left, top, width, height = self.app.rect_of(".stage__bounds")
        self.desktop.drag(self.app.element_center(".stage__bubble"),
                          (self.origin[0] + left + fx * width, self.origin[1] + top + fy * height))

    def test_the_work_is_there_again_after_leaving_the_editor(self):
        self.open("kept")
        self.assertIsNone(self.kept("kept"))
        self.add_segment_at(0.2)
        self.add_segment_at(10)
        # The margin's slider, moved with its keys: three steps of 0.01.
        self.app.click('input[aria-label="边距"]')
        for _ in range(3):
            self.desktop.xdotool("key", "Right")
        self.drag_bubble_to(0.25, 0.3)
        wait_for(lambda: self.shown()["bubble"][0] < 0.5, what="the bubble moved")
        self.desktop.shot("edits-before-leaving")
        # The last change comes just before leaving, well within the moment a save waits for.
        self.app.click('button[aria-label="背景 #134e4a"]')
        before = self.shown()
        self.assertEqual(before["background"], "背景 #134e4a")
        self.assertTrue(before["canUndo"])

        # Left at once: what waited for its moment is saved on the way out, before the grid shows
        # (the page's save reaches the program before its answer that the grid is there).
        self.app.close_editor()
        kept = self.kept("kept")
        self.assertIsNotNone(kept)
        self.assertEqual(kept["schemaVersion"], 1)
        self.assertEqual(len(kept["segments"]), 2)
        self.assertEqual(kept["look"]["background"], "#134e4a")
        self.assertAlmostEqual(kept["look"]["padding"], float(before["margin"]), places=6)
        self.assertNotAlmostEqual(kept["look"]["padding"], 0.06, places=6)
        self.assertEqual(sorted(os.listdir(self.folder("kept"))),
                         ["camera.mp4", "edits.json", "project.json", "screen.mp4"])

        self.open("kept")
        again = self.shown()
        self.assertEqual({k: again[k] for k in ("chips", "background", "margin", "notice")},
                         {k: before[k] for k in ("chips", "background", "margin", "notice")})
        for got, expected in zip(again["bubble"], before["bubble"]):
            self.assertAlmostEqual(got, expected, places=6)
        # Undo belongs to one open editor: there is nothing to undo after opening.
        self.assertFalse(again["canUndo"])

        # Undo works in the real page with real keys, and is kept too.
        self.add_segment_at(5)
        self.desktop.xdotool("key", "ctrl+z")
        wait_for(lambda: len(self.shown()["chips"]) == 2, what="the third segment undone")
        self.desktop.xdotool("key", "ctrl+shift+z")
        wait_for(lambda: len(self.shown()["chips"]) == 3, what="the third segment redone")
        self.app.click("button", text="撤销")
        wait_for(lambda: len(self.shown()["chips"]) == 2, what="undone with the button")
        self.app.close_editor()
        self.assertEqual(len(wait_for(lambda: self.kept("kept"), what="edits.json")["segments"]), 2)

    def test_an_edit_saved_before_the_program_is_killed_is_there_after_a_restart(self):
        self.open("killed")
        self.add_segment_at(0.2)
        # The save comes a moment after the change, with the editor still open: timed for the
        # report, waited for rather than assumed, as a loaded machine may take longer.
        changed = time.monotonic()
        kept = wait_for(lambda: self.kept("killed"), timeout=20, what="the edit saved while the editor is open")
        print(f"\nedits.json written {time.monotonic() - changed:.2f} s after the change", flush=True)
        self.assertEqual(len(kept["segments"]), 1)
        first = self.shown()["chips"]

        self.app.click('button[aria-label="背景 #7c2d12"]')
        os.killpg(self.app.process.pid, signal.SIGKILL)
        self.app.process.wait(20)
        type(self).app.close()
        type(self).start()

        self.open("killed")
        after = self.shown()
        self.assertEqual(after["chips"], first)
        self.assertIsNone(after["notice"])
        # The file is whole: the last edit is in it or not, never half of it.
        self.assertIn(self.kept("killed")["look"]["background"], ("#141828", "#7c2d12"))
        self.assertEqual([n for n in os.listdir(self.folder("killed")) if "edits" in n], ["edits.json"])

    def test_a_damaged_file_opens_the_defaults_with_a_notice_and_stays_in_the_folder(self):
        damaged = '{"schemaVersion": 1, "segments": [{"id": "zf-'
        (self.folder("damaged") / "edits.json").write_text(damaged)
        self.open("damaged")
        shown = wait_for(lambda: self.shown()["notice"] and self.shown(), what="the notice")
        self.assertRegex(shown["notice"],
                         r"^保存的编辑已损坏，已使用默认设置；原文件保留为 edits\.json\.damaged-\d{8}-\d{6}$")
        self.assertEqual(shown["chips"], [])
        self.assertEqual(shown["background"], "背景 #141828")
        kept_as = shown["notice"].rsplit(" ", 1)[1]
        self.assertEqual((self.folder("damaged") / kept_as).read_text(), damaged)
        self.assertFalse((self.folder("damaged") / "edits.json").exists())

        # New work is saved beside the damaged file, which stays as it was.
        self.add_segment_at(0.5)
        self.desktop.shot("edits-damaged-notice")
        self.app.close_editor()
        self.assertEqual(len(wait_for(lambda: self.kept("damaged"), what="edits.json")["segments"]), 1)
        self.assertEqual((self.folder("damaged") / kept_as).read_text(), damaged)


if __name__ == "__main__":
    unittest.main(verbosity=2)
