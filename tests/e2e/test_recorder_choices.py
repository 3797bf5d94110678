"""End-to-end: the recorder bar's last choices, kept in the user's configuration folder, across
restarts of the real program on one desktop and sound server: choices made with real input come
back, a damaged file gives the defaults, and a window or microphone that has gone gives way to
the first display and the default microphone without a word."""

import json
import shutil
import subprocess
import time
import unittest

from harness import Desktop, PulseServer, Vornel, wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 720
BAR = "recorder"
MOCK_CAMERA = {"VORNEL_TEST_MOCK_CAMERA": "1"}

# What the bar shows of its choices.
BAR_CHOICES = """
const pressed = (label) => [...document.querySelectorAll('button')]
  .find((b) => b.textContent.trim().startsWith(label))?.getAttribute('aria-pressed') === 'true';
const source = document.querySelector('select[aria-label="录制源"]');
if (!source || source.disabled || !source.value) return null;
return {
  source: source.value,
  area: document.querySelector('.recorder-area__size')?.textContent ?? null,
  systemAudio: pressed('系统声音'),
  microphone: document.querySelector('select[aria-label="麦克风"]').value,
  camera: pressed('摄像头'),
  toast: document.querySelector('.recorder-toast')?.textContent ?? null,
};
"""


class RecorderChoicesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.pulse = PulseServer(cls.desktop.tmp)
        cls.app = None
        cls.windows = []
        # The default microphone is not the first one listed, so that a fallback to it shows.
        cls.add_microphone("first_sink", "first_mic", "甲麦克风")
        cls.add_microphone("mic_sink", "fake_mic", "测试麦克风")
        cls.pactl("set-default-source", "fake_mic")
        cls.open_window("演示窗口", "420x300+60+60")
        cls.file = cls.desktop.tmp / "config" / "vornel" / "recorder-bar.json"

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
        for window in cls.windows:
            window.terminate()
        cls.pulse.close()
        cls.desktop.close()

    @classmethod
    def pactl(cls, *args):
        return subprocess.run(["pactl", *args], env=cls.pulse.env, check=True, capture_output=True,
                              text=True).stdout.strip()

    @classmethod
    def add_microphone(cls, sink, source, name):
        """A stand-in microphone; returns the modules to unload to take it away."""
        return [cls.pactl("load-module", "module-null-sink", f"sink_name={sink}"),
                cls.pactl("load-module", "module-remap-source", f"master={sink}.monitor", f"source_name={source}",
                          f"source_properties=device.description={name}")]

    @classmethod
    def open_window(cls, title, geometry):
        window = subprocess.Popen(["xmessage", "-title", title, "-geometry", geometry, "一个测试窗口"],
                                  env=cls.desktop.env)
        wait_for(lambda: cls.desktop.run(["xdotool", "search", "--name", f"^{title}$"], check=False).stdout.strip(),
                 what=f"the window {title}")
        cls.windows.append(window)
        return window

    def setUp(self):
        shutil.rmtree(self.file.parent, ignore_errors=True)

    def tearDown(self):
        self.stop()

    def start(self):
        """The program, started afresh with the desktop's home and configuration folders."""
        self.stop()
        type(self).app = Vornel(self.desktop, extra_env=dict(MOCK_CAMERA, PULSE_SERVER=self.pulse.server))
        self.app.show_recorder_bar()
        return self.settled_choices()

    def stop(self):
        if self.app:
            self.app.close()
            type(self).app = None

    def bar_choices(self):
        return self.app.eval(BAR_CHOICES, BAR)

    def settled_choices(self):
        """The bar's choices once the lists have arrived and nothing changes for half a second."""
        def settled():
            first = self.bar_choices()
            time.sleep(0.5)
            return first if first is not None and first == self.bar_choices() else None
        return wait_for(settled, timeout=20, what="the bar's choices")

    def source_id(self, title=None):
        """The id of the window with the title, or of the primary display."""
        sources = self.app.call("list_capture_sources")["value"]
        if title is None:
            return next(s["id"] for s in sources if s["kind"] == "display" and s["isPrimary"])
        return next(s["id"] for s in sources if s["kind"] == "window" and title in s["title"])

    def microphone_id(self, name):
        return next(m["id"] for m in self.app.call("list_audio_devices")["value"]["microphones"] if m["name"] == name)

    def camera_shown(self):
        return self.app.visible("camera")

    def defaults(self):
        return {"source": self.source_id(), "area": None, "systemAudio": True, "microphone": "", "camera": False,
                "toast": None}

    def pick_area(self, width, height):
        """Drags out an area on the picker, as a user does, and waits for the bar's badge."""
        self.app.click("button", BAR, "框选区域")
        wait_for(lambda: self.app.visible("area-picker"), what="the picker")
        self.app.page("area-picker")
        origin = self.app.window_origin("area-picker")
        time.sleep(0.5)
        start = (origin[0] + 300, origin[1] + 200)
        self.desktop.drag(start, (start[0] + width, start[1] + height), steps=10, pause=0.02)
        wait_for(lambda: self.app.visible(BAR) and self.app.text_of(".recorder-area__size", BAR) == f"{width}×{height}",
                 what="the area badge")

    def test_choices_made_with_clicks_survive_restarts(self):
        self.assertEqual(self.start(), self.defaults())
        self.assertFalse(self.file.exists())

        window = self.source_id("演示窗口")
        microphone = self.microphone_id("测试麦克风")
        self.app.choose('select[aria-label="录制源"]', window, BAR)
        self.app.click("button", BAR, "系统声音")
        self.app.choose('select[aria-label="麦克风"]', microphone, BAR)
        self.app.click("button", BAR, "摄像头")
        wait_for(self.camera_shown, what="the camera bubble")
        chosen = {"source": window, "area": None, "systemAudio": False, "microphone": microphone, "camera": True,
                  "toast": None}
        wait_for(lambda: self.bar_choices() == chosen, what="the choices on the bar")
        self.desktop.shot("choices-made")
        kept = json.loads(self.file.read_text())
        self.assertEqual(kept, {"schemaVersion": 1, "source": {"kind": "window", "id": window, "area": None},
                                "systemAudio": False, "microphone": {"id": microphone, "name": "测试麦克风"},
                                "camera": True})

        # Back as they were, the camera's bubble with the bar.
        self.assertEqual(self.start(), chosen)
        wait_for(self.camera_shown, what="the camera bubble after the restart")
        self.desktop.shot("choices-after-restart")

        # An area on the display, the camera off: back as well.
        self.app.click("button", BAR, "摄像头")
        wait_for(lambda: not self.camera_shown(), what="the camera off")
        self.pick_area(320, 240)
        display = self.source_id()
        after = self.start()
        self.assertEqual(after, dict(chosen, source=display, area="320×240", camera=False))
        self.assertFalse(self.camera_shown())
        self.desktop.shot("area-after-restart")

    def test_a_damaged_file_gives_the_defaults_and_says_so_in_one_log_line(self):
        deep = '{"schemaVersion":1,"source":' + "[" * 300 + "]" * 300 + "}"
        huge = ('{"schemaVersion":1,"source":{"kind":"area","id":"display:1",'
                '"area":{"x":1e400,"y":0,"width":99999999999999999999,"height":1}}}')
        for name, damage in (("bytes that are no JSON", lambda: self.file.write_bytes(b"\x00\xff{\"source\"")),
                             ("an empty file", lambda: self.file.write_bytes(b"")),
                             ("wrong types", lambda: self.file.write_text('{"schemaVersion":1,"camera":"yes"}')),
                             ("nesting past the limit", lambda: self.file.write_text(deep)),
                             ("numbers out of range", lambda: self.file.write_text(huge)),
                             ("a folder in its place", lambda: self.file.mkdir())):
            with self.subTest(name):
                shutil.rmtree(self.file.parent, ignore_errors=True)
                self.file.parent.mkdir(parents=True)
                damage()
                self.assertEqual(self.start(), self.defaults())
                self.assertFalse(self.camera_shown())
                self.assertEqual(self.app.log_text().count("录制栏的上次选择无法使用，改用默认选择"), 1,
                                 self.app.log_text())

        # The folder is still there: a change cannot be kept, and the bar says so.
        self.app.click("button", BAR, "系统声音")
        wait_for(lambda: (self.bar_choices() or {}).get("toast"), what="the toast")
        self.assertEqual(self.bar_choices()["toast"], "无法记住录制栏的选择: Is a directory (os error 21)点击关闭")
        self.assertFalse(self.bar_choices()["systemAudio"])
        self.desktop.shot("choices-folder-in-the-way")

    def test_a_window_and_a_microphone_that_have_gone_give_way_quietly(self):
        window = self.open_window("临时窗口", "300x200+600+100")
        modules = self.add_microphone("gone_sink", "gone_mic", "临时麦克风")
        self.start()
        gone_window = self.source_id("临时窗口")
        self.app.choose('select[aria-label="录制源"]', gone_window, BAR)
        self.app.choose('select[aria-label="麦克风"]', self.microphone_id("临时麦克风"), BAR)
        kept = self.file.read_text()
        self.stop()

        window.terminate()
        window.wait()
        self.windows.remove(window)
        for module in reversed(modules):
            self.pactl("unload-module", module)

        # The first display and the default microphone (not the first listed), with no toast.
        self.assertEqual(self.start(), dict(self.defaults(), microphone=self.microphone_id("测试麦克风")))
        self.assertNotIn(gone_window, [s["id"] for s in self.app.call("list_capture_sources")["value"]])
        # Nothing was chosen by the user: the file still names what was chosen.
        self.assertEqual(self.file.read_text(), kept)
        self.desktop.shot("choices-gone")


if __name__ == "__main__":
    unittest.main()
