"""End-to-end: the recorder bar and the library window of the real program, used through their
pages with real input (XTEST) on a private desktop, sound server and session bus."""

import json
import os
import subprocess
import time
import unittest

from harness import Desktop, PulseServer, SessionBus, VORNEL, Vornel, ffprobe_streams, make_project, wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 900
BAR = "recorder"

# Collects what the page hands to alert() while the native dialog still shows it.
WATCH_ALERTS = """
if (!window.__alerts) {
  window.__alerts = [];
  const shown = window.alert.bind(window);
  window.alert = (text) => { window.__alerts.push(String(text)); return shown(text); };
}
return true;
"""


def seconds_of(timer):
    parts = [int(p) for p in timer.split(":")]
    return parts[-1] + 60 * parts[-2] + (3600 * parts[0] if len(parts) == 3 else 0)


class PagesTest(unittest.TestCase):
    """One program on one desktop for all the tests of a class."""

    with_sound = False

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.bus = SessionBus(cls.desktop.tmp)
        env = dict(cls.bus.env)
        cls.pulse = None
        if cls.with_sound:
            cls.pulse = PulseServer(cls.desktop.tmp)
            env["PULSE_SERVER"] = cls.pulse.server
        cls.prepare()
        cls.app = Vornel(cls.desktop, extra_env=env)

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        if cls.pulse:
            cls.pulse.close()
        cls.bus.close()
        cls.desktop.close()

    def visible(self, label):
        return self.app.windows()[label]["visible"]

    def phase(self):
        return self.app.call("recorder_state")["value"]["phase"]

    def context_menu(self, selector):
        """Right-clicks and waits for the menu to show, however busy the machine is."""
        before = self.desktop.viewable_windows()
        self.app.click(selector, button=3)
        try:
            wait_for(lambda: self.desktop.viewable_windows() - before, timeout=8, what="the context menu")
        except AssertionError:
            # No menu came: the busy server lost the click, and a second one opens nothing twice.
            self.app.click(selector, button=3)
            wait_for(lambda: self.desktop.viewable_windows() - before, timeout=20, what="the context menu")
        time.sleep(0.3)

    def key(self, *keys):
        for k in keys:
            self.desktop.xdotool("key", "--clearmodifiers", k)
            time.sleep(0.05)

    def projects(self):
        return self.app.call("list_projects")["value"]


class RecorderBarTest(PagesTest):
    with_sound = True

    @classmethod
    def prepare(cls):
        pulse = cls.pulse.env
        for argv in (["pactl", "load-module", "module-null-sink", "sink_name=mic_sink"],
                     ["pactl", "load-module", "module-remap-source", "master=mic_sink.monitor", "source_name=fake_mic",
                      "source_properties=device.description=测试麦克风"],
                     ["pactl", "set-default-sink", "rec_sink"]):
            subprocess.run(argv, env=pulse, check=True, capture_output=True)
        cls.tone = cls.desktop.tmp / "tone.wav"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=500:duration=120", "-ac",
                        "2", "-ar", "48000", str(cls.tone)], check=True)
        cls.window = subprocess.Popen(["xmessage", "-title", "演示窗口", "-geometry", "420x300+60+60",
                                       "这是一个测试窗口"], env=cls.desktop.env)
        wait_for(lambda: cls.desktop.run(["xdotool", "search", "--name", "^演示窗口$"], check=False).stdout.strip(),
                 what="the test window")

    @classmethod
    def tearDownClass(cls):
        cls.window.terminate()
        super().tearDownClass()

    def open_bar(self):
        if not self.visible(BAR):
            self.app.call("show_recorder")
            wait_for(lambda: self.visible(BAR), what="the recorder bar")
        wait_for(lambda: self.app.element_center("button", BAR, "开始录制"), what="the set-up controls")

    def source_options(self):
        return self.app.eval("""return [...document.querySelectorAll('select[aria-label="录制源"] optgroup')]
            .map((g) => [g.label, [...g.querySelectorAll('option')].map((o) => [o.value, o.textContent])]);""", BAR)

    def choose(self, select, value):
        self.app.choose(select, value, BAR)

    def drag_bar_to(self, y):
        """Drags the bar by its left end, which is no control, until its top is near `y`."""
        self.app.settled_origin(BAR)
        box = self.app.eval("const r = document.querySelector('.recorder-bar').getBoundingClientRect();"
                            "return [r.left, r.top, r.height];", BAR)
        origin = self.app.window_origin(BAR)
        start = (int(origin[0] + box[0] + 5), int(origin[1] + box[1] + box[2] / 2))
        self.desktop.xdotool("mousemove", *start)
        self.desktop.xdotool("mousedown", 1)
        time.sleep(0.4)  # the page asks the window manager to take the drag over
        for step in range(1, 11):
            self.desktop.xdotool("mousemove", start[0], int(start[1] + (y - start[1]) * step / 10))
            time.sleep(0.05)
        self.desktop.xdotool("mouseup", 1)
        wait_for(lambda: self.app.window_origin(BAR)[1] < origin[1] - 100, what="the bar moved")

    def record_and_stop(self, seconds):
        self.app.click("button", BAR, "开始录制")
        wait_for(lambda: self.app.text_of(".recorder-timer", BAR), timeout=20, what="the control strip")
        time.sleep(seconds)
        self.app.click("button", BAR, "停止")
        wait_for(lambda: self.phase() == "idle", timeout=60, what="the saved recording")

    def newest_project(self):
        return self.projects()[0]

    def test_a_recording_from_the_bar_lands_on_the_library_grid(self):
        self.assertEqual(self.projects(), [])
        wait_for(lambda: self.app.element_center("button", "library", "新建录制"), what="the library page")
        self.desktop.shot("library-empty")
        self.app.click("button", "library", "新建录制")
        wait_for(lambda: self.visible(BAR) and not self.visible("library"), what="the bar instead of the library")
        wait_for(lambda: self.source_options(), what="the sources")
        groups = dict((label, [text for _, text in options]) for label, options in self.source_options())
        self.assertEqual(groups["显示器"], [f"显示器 1（主屏） · {SCREEN_WIDTH}×{SCREEN_HEIGHT}"])
        self.assertIn("Xmessage — 演示窗口", groups["窗口"])
        self.desktop.shot("bar-idle")

        # The saving text is brief: the page is watched for it from the start.
        self.app.eval("""window.__sawSaving = false;
            new MutationObserver(() => { if (document.body.textContent.includes('正在保存录制…')) window.__sawSaving = true; })
              .observe(document.body, { subtree: true, childList: true, characterData: true });
            return true;""", BAR)
        self.app.click("button", BAR, "开始录制")
        first = wait_for(lambda: self.app.text_of(".recorder-timer", BAR), timeout=20, what="the timer")
        wait_for(lambda: seconds_of(self.app.text_of(".recorder-timer", BAR)) >= seconds_of(first) + 2, timeout=10,
                 what="the timer counting")
        self.desktop.shot("bar-recording")
        self.app.click("button", BAR, "暂停")
        wait_for(lambda: self.app.element_center("button", BAR, "继续"), what="继续")
        held = self.app.text_of(".recorder-timer", BAR)
        time.sleep(2)
        self.assertEqual(self.app.text_of(".recorder-timer", BAR), held)
        self.desktop.shot("bar-paused")
        self.app.click("button", BAR, "继续")
        wait_for(lambda: self.app.element_center("button", BAR, "暂停"), what="暂停")
        time.sleep(1)
        self.app.click("button", BAR, "停止")
        wait_for(lambda: self.phase() in ("finalizing", "idle"), what="the stop")
        self.desktop.shot("bar-saving")
        wait_for(lambda: self.phase() == "idle", timeout=60, what="the saved recording")
        self.assertTrue(self.app.eval("return window.__sawSaving", BAR))

        # The library shows the card by itself; its thumbnail is drawn once the window shows.
        wait_for(lambda: self.app.eval("return document.querySelectorAll('article.project-card').length") == 1,
                 timeout=10, what="the new card")
        self.app.request(op="tray", item="library")
        wait_for(lambda: self.visible("library"), what="the library")
        wait_for(lambda: self.app.eval("const i = document.querySelector('.project-card__image');"
                                       "return !!i && i.complete && i.naturalWidth > 0"), timeout=10,
                 what="the thumbnail drawn")
        project = self.newest_project()
        video = self.desktop.projects_root / project["id"] / "screen.mp4"
        duration = float(ffprobe_streams(video)["video"]["duration"])
        shown = seconds_of(self.app.text_of(".project-card__duration"))
        self.assertLessEqual(abs(shown - duration), 1.0, (shown, duration))
        self.desktop.shot("library-grid")

    def test_an_area_picked_on_the_picker_is_what_gets_recorded(self):
        self.open_bar()
        self.app.click("button", BAR, "框选区域")
        wait_for(lambda: self.visible("area-picker"), what="the picker")
        self.app.page("area-picker")
        origin = self.app.window_origin("area-picker")
        time.sleep(0.5)
        self.desktop.xdotool("mousemove", origin[0] + 300, origin[1] + 200)
        self.desktop.xdotool("mousedown", 1)
        for step in range(1, 11):
            self.desktop.xdotool("mousemove", origin[0] + 300 + 32 * step, origin[1] + 200 + 24 * step)
            time.sleep(0.02)
        self.desktop.xdotool("mouseup", 1)
        wait_for(lambda: self.visible(BAR) and self.app.text_of(".recorder-area__size", BAR) == "320×240",
                 what="the area badge")
        self.record_and_stop(2)
        video = ffprobe_streams(self.desktop.projects_root / self.newest_project()["id"] / "screen.mp4")["video"]
        self.assertEqual((video["width"], video["height"]), (320, 240))

        self.open_bar()
        self.app.click(".recorder-area__clear", BAR)
        wait_for(lambda: self.app.element_center("button", BAR, "框选区域"), what="the badge cleared")

    def test_the_level_meter_follows_the_chosen_microphone(self):
        self.open_bar()
        devices = self.app.call("list_audio_devices")["value"]["microphones"]
        mic = next(d["id"] for d in devices if d["name"] == "测试麦克风")
        player = subprocess.Popen(["paplay", "-d", "mic_sink", str(self.tone)], env=self.pulse.env)
        try:
            self.choose('select[aria-label="麦克风"]', mic)
            self.app.click("button", BAR, "开始录制")
            wait_for(lambda: self.app.eval("return document.querySelectorAll('.recorder-meter__bar--lit').length", BAR)
                     > 0, timeout=20, what="the meter lit")
            self.app.click("button", BAR, "停止")
            wait_for(lambda: self.phase() == "idle", timeout=60, what="the saved recording")

            self.open_bar()
            self.choose('select[aria-label="麦克风"]', "")
            self.app.click("button", BAR, "开始录制")
            wait_for(lambda: self.app.text_of(".recorder-timer", BAR), timeout=20, what="the control strip")
            time.sleep(1)
            self.assertIsNone(self.app.eval("return document.querySelector('.recorder-meter')", BAR))
            self.app.click("button", BAR, "停止")
            wait_for(lambda: self.phase() == "idle", timeout=60, what="the saved recording")
        finally:
            player.terminate()

    def test_the_shortcut_and_the_tray_show_the_bar_and_leave_the_library_as_it_is(self):
        self.app.call("hide_recorder", window=BAR)
        self.app.request(op="tray", item="library")
        wait_for(lambda: self.visible("library") and not self.visible(BAR), what="the library alone")
        self.desktop.xdotool("key", "--clearmodifiers", "alt+shift+r")
        wait_for(lambda: self.visible(BAR), what="the bar after Alt+Shift+R")
        self.assertTrue(self.visible("library"))

        self.app.click("button", BAR, "开始录制")
        wait_for(lambda: self.phase() == "recording", timeout=20, what="the recording")
        self.desktop.xdotool("key", "--clearmodifiers", "alt+shift+r")
        wait_for(lambda: self.phase() == "idle", timeout=60, what="the shortcut's stop")

        self.app.call("hide_recorder", window=BAR)
        self.app.request(op="tray", item="library")
        wait_for(lambda: self.visible("library") and not self.visible(BAR), what="the library alone")
        self.app.request(op="tray", item="recorder")
        wait_for(lambda: self.visible(BAR), what="the bar from the tray")
        self.assertTrue(self.visible("library"))

    def test_a_start_that_fails_shows_its_message_until_clicked(self):
        doomed = subprocess.Popen(["xmessage", "-title", "将要关闭", "-geometry", "300x200+700+100", "再见"],
                                  env=self.desktop.env)
        window_id = wait_for(lambda: self.desktop.run(["xdotool", "search", "--name", "^将要关闭$"],
                                                      check=False).stdout.split(), what="the doomed window")[0]
        self.app.call("show_recorder")  # the bar lists sources again when it is shown
        self.open_bar()
        wait_for(lambda: any(v == f"window:{window_id}" for _, opts in self.source_options() for v, _ in opts),
                 what="the doomed window listed")
        # The bar is dragged by its handle, as a user moves it; the source is then set on the list
        # directly (its native menu is driven by keys in the microphone test).
        self.drag_bar_to(SCREEN_HEIGHT // 3)
        self.app.eval(f"""const s = document.querySelector('select[aria-label="录制源"]');
            s.value = 'window:{window_id}'; s.dispatchEvent(new Event('change', {{ bubbles: true }}));
            return s.value;""", BAR)
        wait_for(lambda: self.app.eval("return document.querySelector('select[aria-label=\"录制源\"]').value", BAR)
                 == f"window:{window_id}", what="the doomed window chosen")
        doomed.terminate()
        doomed.wait(5)
        self.app.click("button", BAR, "开始录制")
        toast = wait_for(lambda: self.app.text_of(".recorder-toast__text", BAR), timeout=20, what="the toast")
        self.assertIn("录制源", toast)
        self.assertEqual(self.phase(), "idle")
        self.app.click(".recorder-toast__button", BAR)
        wait_for(lambda: self.app.eval("return document.querySelector('.recorder-toast') === null", BAR),
                 what="the toast cleared")


class LibraryTest(PagesTest):
    TITLES = ["第一条", "第二条", "第三条", "第四条", "第五条"]

    @classmethod
    def prepare(cls):
        for i, title in enumerate(cls.TITLES):
            make_project(cls.desktop.projects_root, f"p{i + 1}", title=title,
                         created_at=f"2025-03-0{9 - i}T10:00:00+08:00")

    def setUp(self):
        self.app.request(op="tray", item="library")
        wait_for(lambda: self.visible("library"), what="the library")
        wait_for(lambda: self.app.element_center("button", "library", "批量选择") is not None, what="the toolbar")

    def card(self, project_id):
        return f'article.project-card[data-project-id="{project_id}"]'

    def title_of(self, project_id):
        return next(p["title"] for p in self.projects() if p["id"] == project_id)

    def test_rename_commits_on_enter_and_keeps_the_title_otherwise(self):
        cases = [("Demo take 2", "Return", "Demo take 2"), ("not this", "Escape", "Demo take 2"),
                 ("   ", "Return", "Demo take 2")]
        for typed, key, expected in cases:
            self.app.click(f"{self.card('p1')} button", text="重命名")
            wait_for(lambda: self.app.eval("return document.activeElement?.classList.contains('project-card__rename')"),
                     what="the rename field focused")
            self.key("ctrl+a", "BackSpace")
            self.desktop.type_text(typed, delay_ms=30)
            wait_for(lambda: self.app.eval("return document.activeElement?.value") == typed, what=f"{typed!r} typed")
            self.key(key)
            wait_for(lambda: self.app.eval("return document.querySelector('.project-card__rename') === null"),
                     what="the field closed")
            wait_for(lambda: self.title_of("p1") == expected, what=f"{typed!r} + {key}")

    def test_batch_selection_half_checks_and_counts(self):
        self.app.click("button", text="批量选择")
        for project_id in ("p2", "p4"):
            self.app.click(f"{self.card(project_id)} .project-card__check")
        wait_for(lambda: self.app.text_of(".library-toolbar__count") == "已选 2 条，共 5 条", what="the count")
        self.assertTrue(self.app.eval("return document.querySelector('.library-toolbar__all input').indeterminate"))
        self.desktop.shot("library-batch")
        self.app.click("button", text="完成选择")

    def test_deleting_three_with_one_failure_shows_one_alert(self):
        keep = make_project(self.desktop.projects_root, "stuck", title="删不掉", with_video=False)
        spare = [make_project(self.desktop.projects_root, name, title=name, with_video=False) for name in ("x1", "x2")]
        blocker = keep / "locked"
        blocker.write_text("")
        if subprocess.run(["chattr", "+i", str(blocker)], capture_output=True).returncode != 0:
            if os.geteuid() == 0:
                self.skipTest("this file system cannot make a folder undeletable for root")
            keep.chmod(0o555)
        try:
            # The grid reloads as the new folders appear: wait until it has them all and holds still.
            def settled():
                first = self.app.element_center(self.card("x2"))
                time.sleep(0.6)
                return first is not None and first == self.app.element_center(self.card("x2")) \
                    and self.app.element_center(self.card("stuck")) is not None
            wait_for(settled, timeout=20, what="the new cards")
            self.app.eval(WATCH_ALERTS)
            # Answered "cancel", the confirmation deletes nothing.
            delete_one = lambda: self.app.click(f"{self.card('x1')} button", text="删除")  # noqa: E731
            delete_one()
            self.app.answer_dialog("Escape", retry_click=delete_one)
            time.sleep(0.5)
            self.assertTrue((self.desktop.projects_root / "x1").exists())

            self.app.click("button", text="批量选择")
            for project_id in ("stuck", "x1", "x2"):
                self.app.click(f"{self.card(project_id)} .project-card__check")
            delete_selected = lambda: self.app.click("button", text="删除所选（3）")  # noqa: E731
            delete_selected()
            self.app.answer_dialog("Return", retry_click=delete_selected)  # the confirmation
            self.app.answer_dialog("Return")  # the alert
            alerts = self.app.eval("return window.__alerts")
            self.assertEqual(len(alerts), 1)
            lines = alerts[0].split("\n")
            self.assertEqual(lines[0], "有 1 条录制删除失败：")
            self.assertEqual(len(lines), 2)
            self.assertTrue(lines[1].startswith("删不掉："), lines[1])
            self.assertFalse(any((self.desktop.projects_root / name).exists() for name in ("x1", "x2")))
            self.assertTrue(keep.exists())
            wait_for(lambda: self.app.element_center(self.card("x1")) is None, what="the list reloaded")
        finally:
            subprocess.run(["chattr", "-i", str(blocker)], capture_output=True)
            keep.chmod(0o755)
            self.app.click("button", text="完成选择") if self.app.element_center("button", text="完成选择") else None

    def test_save_as_through_the_file_chooser_and_reveal_through_the_file_manager(self):
        target = self.desktop.tmp / "copies" / "saved-copy.mp4"
        target.parent.mkdir(exist_ok=True)
        self.context_menu(self.card("p3"))
        self.key("Down", "Return")  # "另存为…"
        chooser = wait_for(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "另存为原视频"],
                                                    check=False).stdout.split(), timeout=20, what="the file chooser")
        self.desktop.xdotool("windowactivate", "--sync", chooser[0])
        self.key("ctrl+a")
        self.desktop.type_text(str(target))
        self.key("Return")
        # The library's own notice: a tray notice may be shown above it.
        status = ".library-notice[role=status]"
        notice = wait_for(lambda: (self.app.text_of(status) or "").startswith("已另存为："), timeout=30,
                          what="the notice") and self.app.text_of(status)
        self.assertEqual(notice, f"已另存为：{target}")
        source = self.desktop.projects_root / "p3" / "screen.mp4"
        self.assertEqual(target.read_bytes(), source.read_bytes())

        self.context_menu(self.card("p3"))
        self.key("Down", "Down", "Return")  # "视频文件路径"
        wait_for(lambda: self.bus.shown(), timeout=20, what="the file manager asked")
        self.assertEqual(self.bus.shown()[-1]["uris"], [source.resolve().as_uri()])

    def test_the_grid_follows_projects_made_and_removed_outside(self):
        displays = json.loads(self.desktop.run([VORNEL, "call", "list_capture_sources"]).stdout)
        source = next(s["id"] for s in displays if s["kind"] == "display")
        before = len(self.projects())
        made = self.desktop.run([VORNEL, "record", "--source", source, "--seconds", "2", "--no-system-audio"],
                                timeout=120).stdout.split()[0]
        wait_for(lambda: self.app.element_center(self.card(made)), timeout=15, what="the recorded project's card")
        subprocess.run(["rm", "-rf", str(self.desktop.projects_root / made)], check=True)
        wait_for(lambda: self.app.element_center(self.card(made)) is None, timeout=15, what="the card gone")
        self.assertEqual(len(self.projects()), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
