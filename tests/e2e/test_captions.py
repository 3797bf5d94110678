"""End-to-end: "生成字幕" in the real program's editor, with a stand-in speech tool and model placed by
the test: the side panel shows the job's phase while the tool runs, the cues then appear in the
preview, and an export afterwards has the caption band burnt in, where the same frame exported with
"显示字幕" off has none. A recording without sound ends in the page's message."""

import hashlib
import json
import shutil
import subprocess
import time
import unittest

from harness import VORNEL, Desktop, Vornel, make_project, wait_for

CUE = "字幕测试：你好"
SRT = f"1\n00:00:00,500 --> 00:00:02,500\n{CUE}\n"
CHOOSER = "选择导出文件夹和文件名"
PANEL = ".side-panel__panel"
EXPORT_WIDTH, EXPORT_HEIGHT = 1920, 1080
# The caption band's middle, where its text lies, in export pixels; and a part of the scene far
# from it. Measured: the band against no band 99.6 mean per channel; the rest 0.0.
BAND_BOX = (int(EXPORT_WIDTH * 0.44), int(EXPORT_HEIGHT * 0.89), int(EXPORT_WIDTH * 0.56), int(EXPORT_HEIGHT * 0.935))
AWAY_BOX = (int(EXPORT_WIDTH * 0.2), int(EXPORT_HEIGHT * 0.2), int(EXPORT_WIDTH * 0.5), int(EXPORT_HEIGHT * 0.5))
BAND_MEAN, AWAY_MEAN = 20, 4


def region_mean_difference(a, b, box):
    left, top, right, bottom = box
    total = count = 0
    for y in range(top, bottom, 2):
        row = (y * EXPORT_WIDTH) * 3
        for x in range(left, right, 2):
            i = row + x * 3
            total += abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2])
            count += 3
    return total / count


def frame_of(path, index):
    return subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(path), "-vf",
                           f"select=eq(n\\,{index})", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout


class CaptionsInTheEditor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(1280, 720)
        cls.app = None
        try:
            tmp = cls.desktop.tmp
            talk = make_project(cls.desktop.projects_root, "talk", title="有声", with_video=False,
                                capture={"hasAudio": True})
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                            "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                            "-movflags", "+faststart", str(talk / "screen.mp4")], check=True)
            make_project(cls.desktop.projects_root, "silent", title="无声")
            # The tool waits for the test's word before it writes its SRT, so that the phase it
            # runs in can be seen.
            cls.gate = tmp / "gate"
            tools = tmp / "tools"
            tools.mkdir()
            tool = tools / "whisper-cli"
            tool.write_text("#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in -of) of=\"$2\";; esac; shift; done\n"
                            f"while [ ! -e '{cls.gate}' ]; do sleep 0.05; done\n"
                            f"cat > \"$of.srt\" <<'END'\n{SRT}END\n")
            tool.chmod(0o755)
            model = b"a stand-in model"
            models = tmp / "data" / "app.vornel.Vornel" / "models"
            models.mkdir(parents=True)
            (models / "ggml-small.bin").write_bytes(model)
            # A copy of the program away from the vornel-whisper the set-up put beside the built one.
            program = tmp / "bin" / "vornel"
            program.parent.mkdir()
            shutil.copy2(VORNEL, program)
            cls.exports = tmp / "exports"
            cls.exports.mkdir()
            cls.app = Vornel(cls.desktop, binary=program, cwd=tmp / "home", extra_env={
                "WHISPER_CPP_PATH": str(tools),
                "VORNEL_TEST_CAPTION_MODEL": f"{len(model)}:{hashlib.sha256(model).hexdigest()}"})
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
        cls.desktop.close()

    def open_captions_tab(self, project_id):
        self.app.close_editor()
        self.app.open_in_editor(project_id)
        self.app.click(".side-panel__tab", text="字幕")
        wait_for(lambda: self.app.element_center(f"{PANEL} button", text="生成字幕"), what="生成字幕")

    def caption_pixels(self):
        """Opaque pixels on the preview's caption surface."""
        return self.app.eval("const c = document.querySelector('canvas.stage__captions');"
                             "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                             "let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n;")

    def seek(self, seconds):
        self.app.eval(f"document.querySelector('video.stage__video').currentTime = {seconds}; return true")
        wait_for(lambda: self.app.eval("const v = document.querySelector('video.stage__video');"
                                       f"return !v.seeking && Math.abs(v.currentTime - {seconds}) < 0.01"),
                 what=f"the video at {seconds} s")

    def export_to(self, target):
        """Clicks 导出, answers the save dialog by typing the path and waits for 导出完成."""
        def chooser():
            return self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", CHOOSER], check=False).stdout.split()
        self.app.click(".editor__export button", text="导出")
        try:
            dialog = wait_for(chooser, timeout=6, what="the save dialog")
        except AssertionError:
            self.app.click(".editor__export button", text="导出")  # a click the busy server lost
            dialog = wait_for(chooser, timeout=20, what="the save dialog")
        self.desktop.xdotool("windowactivate", "--sync", dialog[0])
        time.sleep(0.2)
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+a")
        self.desktop.type_text(str(target))
        self.desktop.xdotool("key", "--clearmodifiers", "Return")
        overlay = "const o = document.querySelector('.export-overlay'); return o ? o.textContent : ''"
        wait_for(lambda: self.app.eval(overlay).startswith("导出完成"), timeout=300, interval=0.2, what="导出完成")
        self.app.click(".export-overlay button", text="关闭")
        wait_for(lambda: self.app.eval(overlay) == "", what="the overlay closed")
        self.assertTrue(target.is_file())

    def test_generating_shows_the_phase_then_the_cues_and_the_export_burns_them_in(self):
        self.open_captions_tab("talk")
        self.app.click(f"{PANEL} button", text="生成字幕")
        # The tool is running: the job has passed extraction and the model's check.
        wait_for(lambda: self.app.text_of(PANEL) == "识别中 10%", timeout=30, what="识别中 10%")
        self.assertFalse((self.desktop.projects_root / "talk" / "captions.json").exists())
        self.gate.write_text("")
        wait_for(lambda: "显示字幕" in (self.app.text_of(PANEL) or ""), timeout=30, what="the 显示字幕 switch")
        saved = json.loads((self.desktop.projects_root / "talk" / "captions.json").read_text())
        self.assertEqual(saved, [{"start": 0.5, "end": 2.5, "text": CUE}])

        # The cue shows in the preview during its time only.
        self.seek(0.2)
        wait_for(lambda: self.caption_pixels() == 0, what="no caption before the cue")
        self.seek(1.5)
        wait_for(lambda: self.caption_pixels() > 1000, what="the caption in the preview")

        with_band = self.exports / "with.mp4"
        self.export_to(with_band)
        self.app.click(".side-panel__switch input")
        wait_for(lambda: self.app.eval("return !document.querySelector('.side-panel__switch input').checked"),
                 what="显示字幕 off")
        wait_for(lambda: self.caption_pixels() == 0, what="the preview without the caption")
        without = self.exports / "without.mp4"
        self.export_to(without)

        # Frame 45 is 1.5 s in, inside the cue.
        a, b = frame_of(with_band, 45), frame_of(without, 45)
        self.assertEqual(len(a), EXPORT_WIDTH * EXPORT_HEIGHT * 3)
        band = region_mean_difference(a, b, BAND_BOX)
        away = region_mean_difference(a, b, AWAY_BOX)
        self.assertGreater(band, BAND_MEAN, f"the band burnt in: {band:.1f}")
        self.assertLess(away, AWAY_MEAN, f"the rest alike: {away:.1f}")
        # Before the cue the two exports agree in the band's place too.
        self.assertLess(region_mean_difference(frame_of(with_band, 3), frame_of(without, 3), BAND_BOX), AWAY_MEAN)

    def test_a_recording_without_sound_ends_in_the_pages_message(self):
        self.open_captions_tab("silent")
        self.app.click(f"{PANEL} button", text="生成字幕")
        wait_for(lambda: "字幕生成失败" in (self.app.text_of(PANEL) or ""), timeout=30, what="the failure")
        self.assertEqual(self.app.text_of(".side-panel__error"),
                         "字幕生成失败：无法抽取音轨（该录制可能没有声音，无法生成字幕）")
        self.assertIsNotNone(self.app.element_center(f"{PANEL} button", text="生成字幕"))
        self.assertEqual(sorted(p.name for p in (self.desktop.projects_root / "silent").iterdir()),
                         ["project.json", "screen.mp4"])


if __name__ == "__main__":
    unittest.main()
