"""End-to-end: the ways to put the recorder bar away and to quit, on a desktop without a tray icon
(no session bus, no XEmbed tray: GNOME's default as far as Vornel can tell)."""

import json
import subprocess
import time
import unittest
from pathlib import Path

from harness import Desktop, ProgramTest, SessionBus, Vornel, ffprobe_streams, wait_for

BAR = "recorder"


class BarHideTest(ProgramTest):
    def press_escape_on_the_bar(self):
        self.desktop.xdotool("windowactivate", "--sync", self.app.mapped_window(BAR))
        self.desktop.xdotool("key", "Escape")

    def test_escape_and_the_hide_button_put_the_bar_away_but_escape_leaves_a_recording_alone(self):
        self.app.show_recorder_bar()
        wait_for(lambda: self.app.element_center("button", BAR, "开始录制"), what="the set-up controls")
        self.press_escape_on_the_bar()
        wait_for(lambda: not self.app.visible(BAR), what="the bar hidden by Escape")

        self.app.show_recorder_bar()
        self.app.click("button", BAR, "隐藏")
        wait_for(lambda: not self.app.visible(BAR), what="the bar hidden by its button")

        self.app.show_recorder_bar()
        display = self.app.call("list_capture_sources", window=BAR)["value"][0]["id"]
        started = self.app.call("start_recording", {"sourceId": display, "systemAudio": False}, window=BAR)
        self.assertTrue(started["ok"], started)
        try:
            wait_for(lambda: self.app.text_of(".recorder-timer", BAR), timeout=20, what="the control strip")
            self.press_escape_on_the_bar()
            time.sleep(1.5)
            self.assertTrue(self.app.visible(BAR))
            self.assertEqual(self.app.call("recorder_state", window=BAR)["value"]["phase"], "recording")
            self.assertIsNone(self.app.element_center("button", BAR, "隐藏"))
        finally:
            self.app.call("stop_recording", window=BAR)
        wait_for(lambda: self.app.call("recorder_state", window=BAR)["value"]["phase"] == "idle", timeout=60,
                 what="the saved recording")
        self.app.call("hide_recorder", window=BAR)


class QuitTest(unittest.TestCase):
    """Each start is a new program on the same desktop and data folder."""

    def setUp(self):
        self.desktop = Desktop(1280, 720)
        self.addCleanup(self.desktop.close)

    def start(self, extra_env=None):
        app = Vornel(self.desktop, extra_env)
        self.addCleanup(app.close)
        # The page has made its start-up calls once the list is shown.
        wait_for(lambda: app.eval("return !!document.querySelector('.library-main > *')"), timeout=20,
                 what="the library's content")
        return app

    def notice(self, app):
        return app.eval("const n = document.querySelector('[role=\"note\"]'); return n ? n.textContent : null;")

    def test_the_notice_shows_once_and_the_quit_item_and_ctrl_q_end_the_program_saving_a_recording(self):
        first = self.start()
        text = wait_for(lambda: self.notice(first), what="the tray notice")
        self.assertIn("Alt+Shift+R", text)
        self.assertIn("退出 Vornel", text)
        self.assertIn("Ctrl+Q", text)
        first.click("button", text="退出 Vornel")
        self.assertEqual(first.process.wait(30), 0, first.log_text())
        settings = json.loads((self.desktop.tmp / "data" / "app.vornel.Vornel" / "settings.json").read_text())
        self.assertEqual(settings["trayNoticeShown"], True)

        second = self.start()
        time.sleep(1.0)  # the notice's answer follows the list's
        self.assertIsNone(self.notice(second))
        display = second.call("list_capture_sources", window=BAR)["value"][0]["id"]
        started = second.call("start_recording", {"sourceId": display, "systemAudio": False}, window=BAR)
        self.assertTrue(started["ok"], started)
        wait_for(lambda: second.call("recorder_state", window=BAR)["value"]["phase"] == "recording", timeout=20,
                 what="the recording")
        time.sleep(2.5)
        second.request(op="tray", item="library")
        wait_for(lambda: second.visible("library"), what="the library")
        self.desktop.xdotool("windowactivate", "--sync", second.mapped_window("library"))
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(second.process.wait(60), 0, second.log_text())

        folder = self.desktop.projects_root / started["value"]["projectId"]
        manifest = json.loads((folder / "project.json").read_text())
        self.assertGreater(manifest["capture"]["durationSecs"], 2.0)
        self.assertGreater(float(ffprobe_streams(folder / "screen.mp4")["video"]["duration"]), 2.0)

    def test_with_a_tray_host_there_is_no_notice(self):
        bus = SessionBus(self.desktop.tmp)
        self.addCleanup(bus.close)
        watcher = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).with_name("status_notifier_watcher_stub.py"))],
                                   env=dict(self.desktop.env, **bus.env), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(watcher.wait, 5)
        self.addCleanup(watcher.terminate)
        self.assertEqual(watcher.stdout.readline().strip(), "ready")
        app = self.start(bus.env)
        time.sleep(1.0)  # the notice's answer follows the list's
        self.assertIsNone(self.notice(app))
        self.assertFalse((self.desktop.tmp / "data" / "app.vornel.Vornel" / "settings.json").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
