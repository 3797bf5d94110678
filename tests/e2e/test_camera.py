"""End-to-end: the camera bubble in the real program with WebKit's mock camera: its preview, its
window moved and resized with real input, recordings made from the recorder bar with the camera
on (with a pause, and with the clip's file made unwritable halfway), the clip in the editor and in
an MP4 export compared with the preview, the camera refused to the library's page, and a machine
without a camera."""

import json
import os
import subprocess
import time
import unittest

from harness import (SHOTS, Desktop, ProgramTest, PulseServer, WindowPixels, ffprobe_streams, picture_on_screen,
                     start_in_home, wait_for)
import test_export
from test_export import DESIGN_HEIGHT, DESIGN_WIDTH, SCREEN_HEIGHT, SCREEN_WIDTH, bilinear, frame_of, mean_difference

# The preview's bubble against the export's, in blocks (bubble_difference): 3.5–3.7 at the same
# instant; the export's frame half a second later 5.3–5.5.
BUBBLE_BLOCK_MEAN = 4.3

BAR = "recorder"
CAMERA = "camera"
MOCK_CAMERA = {"VORNEL_TEST_MOCK_CAMERA": "1", "VORNEL_WEB_CONSOLE": "1"}
SAVE_FAILED = "摄像头保存失败，原始数据已保留"
# A flat colour over the screen behind the bubble: what the recording must show there. Not the
# whole screen: the window manager stacks a screen-sized window above the bar and the bubble.
BACKDROP = (40, 80, 160)
BACKDROP_HEIGHT = SCREEN_HEIGHT - 100
# The camera page's commands as it sends them, kept in the page for the test to read. The handler
# is held on, or a fresh wrapper without the stand-in replaces it once the old one is collected.
RECORD_COMMANDS = """
const handler = window.webkit.messageHandlers.vornel;
if (!window.__sent) {
  window.__sent = [];
  window.__handler = handler;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (call) => {
    window.__sent.push({ cmd: call.cmd, success: call.args.success });
    return post(call);
  };
}
window.__sent.length = 0;
return true;
"""


def status_text(app):
    return app.text_of(".camera-bubble__status", CAMERA)


def error_text(app):
    return app.text_of(".camera-bubble__error", CAMERA)


def geometry(app):
    """x, y, width, height of the camera window on the screen."""
    info = app.desktop.run(["xwininfo", "-id", app.mapped_window(CAMERA)]).stdout
    field = lambda name: int(info.split(name)[1].split()[0])  # noqa: E731
    return (field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"))


def drag(desktop, start, by, steps=10):
    desktop.xdotool("mousemove", *start)
    desktop.xdotool("mousedown", 1)
    time.sleep(0.4)  # the page asks the shell to take the drag over
    for step in range(1, steps + 1):
        desktop.xdotool("mousemove", start[0] + by[0] * step // steps, start[1] + by[1] * step // steps)
        time.sleep(0.05)
    desktop.xdotool("mouseup", 1)


def bubble_difference(stage, frame, size, block=6):
    """Mean per channel of the differences between the preview's bubble on the screen and the
    exported frame's, compared in blocks of screen pixels: the mock camera's small text, scaled
    down, differs pixel by pixel between the two ways of drawing it."""
    blocks = {}
    for sx, sy, x, y in stage.pixels("bubble"):
        exported = bilinear(frame, *size, x * size[0] / DESIGN_WIDTH, y * size[1] / DESIGN_HEIGHT)
        at = (sy * SCREEN_WIDTH + sx) * 3
        sums = blocks.setdefault((sx // block, sy // block), [0.0] * 7)
        for c in range(3):
            sums[c] += stage.screen[at + c]
            sums[3 + c] += exported[c]
        sums[6] += 1
    full = [b for b in blocks.values() if b[6] == block * block]
    if len(full) < 50:
        raise AssertionError(f"only {len(full)} blocks of the bubble to compare")
    return sum(abs(b[c] - b[3 + c]) / b[6] for b in full for c in range(3)) / (3 * len(full))


def durations(folder):
    return {name: float(ffprobe_streams(folder / name)["video"]["duration"]) for name in ("screen.mp4", "camera.mp4")}


def camera_frames(path, every=3):
    """Every `every`-th frame of the camera clip at 160 × 90, grey."""
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(path), "-vf",
                          f"select=not(mod(n\\,{every})),scale=160:90", "-fps_mode", "passthrough", "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
    size = 160 * 90
    return [raw[at:at + size] for at in range(0, len(raw) - size + 1, size)]


class CameraTest(unittest.TestCase):
    recordings = {}

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.pulse = None
        cls.app = None
        try:
            cls.pulse = PulseServer(cls.desktop.tmp)
            cls.exports = cls.desktop.tmp / "exports"
            cls.exports.mkdir()
            cls.exports_made = {}
            cls.app = start_in_home(cls.desktop, dict(MOCK_CAMERA, PULSE_SERVER=cls.pulse.server))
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

    # ---- steps ----

    def phase(self):
        return self.app.call("recorder_state")["value"]["phase"]

    def shown(self, label):
        # A window made at its first use is not listed before it.
        return self.app.windows().get(label, {}).get("visible", False)

    def show_bubble(self):
        """The bubble switched on from the bar's 摄像头, as a user does, showing the camera."""
        if not self.shown(BAR):
            self.app.show_recorder_bar()
        wait_for(lambda: self.app.element_center("button", BAR, "开始录制"), what="the set-up controls")
        if not self.shown(CAMERA):
            self.app.click("button.recorder-toggle", BAR, "摄像头")
        wait_for(lambda: status_text(self.app) == "预览中 · 拖动", timeout=20, what="the camera's preview")
        self.app.settled_origin(CAMERA)

    def record(self, seconds, pause=None, halfway=None):
        """A recording from the bar with the camera on: `pause` (after, for) seconds, `halfway`
        called once the clip has data on disk. Returns the project folder."""
        self.show_bubble()
        self.app.eval(RECORD_COMMANDS, CAMERA)
        self.app.click("button", BAR, "开始录制")
        wait_for(lambda: status_text(self.app) == "REC · 拖动", timeout=20, what="the bubble recording")
        started = time.monotonic()
        folder = self.desktop.projects_root / self.app.call("recorder_state")["value"]["projectId"]
        if pause:
            time.sleep(max(0.0, started + pause[0] - time.monotonic()))
            self.app.click("button", BAR, "暂停")
            wait_for(lambda: self.phase() == "paused", what="the pause")
            time.sleep(pause[1])
            self.app.click("button", BAR, "继续")
            wait_for(lambda: self.phase() == "recording", what="the resume")
            started += pause[1]
        if halfway:
            # The file's head and at least one second of pictures.
            wait_for(lambda: (folder / "camera.webm").stat().st_size > 4096, timeout=20, what="the clip on disk")
            halfway(folder)
        time.sleep(max(0.0, started + seconds - time.monotonic()))
        self.app.click("button", BAR, "停止")
        wait_for(lambda: self.phase() == "idle", timeout=90, what="the saved recording")
        return folder

    def recorded(self):
        """One recording of 8 s with a 2.5 s pause in its middle, over a flat backdrop, with the
        bubble's place and a screenshot taken while it recorded; made once for the tests that
        read it."""
        if "paused" not in self.recordings:
            with picture_on_screen(self.desktop, "-f", "lavfi",
                                   "color=c=0x{:02x}{:02x}{:02x}:s={}x{}".format(*BACKDROP, SCREEN_WIDTH,
                                                                                BACKDROP_HEIGHT)):
                self.show_bubble()
                # Over the backdrop, wherever the window manager put it.
                x, y, width, height = geometry(self.app)
                drag(self.desktop, (x + width // 2, y + height // 2 - 20), (600 - x, 300 - y))
                wait_for(lambda: geometry(self.app)[:2] != (x, y), what="the bubble over the backdrop")
                self.app.settled_origin(CAMERA)
                where = geometry(self.app)
                shots = []

                def shoot(_):
                    shots.append(self.desktop.grab())
                    self.desktop.shot("camera-rec")
                folder = self.record(8, pause=(3, 2.5), halfway=shoot)
            self.recordings["paused"] = (folder, where, shots[0], self.app.eval("return window.__sent", CAMERA))
        return self.recordings["paused"]

    # ---- the bubble ----

    def test_the_bubble_shows_the_camera_with_its_whole_shadow(self):
        self.show_bubble()
        self.desktop.shot("camera-preview")
        pixels = WindowPixels(self.desktop, self.app.mapped_window(CAMERA))
        if SHOTS:
            pixels.save("camera-window")
        self.assertTrue(pixels.has_alpha, "the bubble's window is transparent")
        # The box stands 16 px in from the sides and 32 px up from the bottom: the shadow below it
        # fades inside the window, down to nothing at its last row.
        middle = pixels.width // 2
        bottom_alpha = [pixels.pixel(x, pixels.height - 1)[3] for x in range(pixels.width)]
        self.assertLessEqual(max(bottom_alpha), 3, "the shadow is cut at the window's bottom")
        below_box = [pixels.pixel(middle, pixels.height - 32 + dy)[3] for dy in range(1, 30, 4)]
        self.assertGreater(below_box[0], 40, below_box)
        self.assertEqual(below_box, sorted(below_box, reverse=True), below_box)
        # The camera's picture fills the box: the mock draws a light pie on black.
        box = [pixels.pixel(x, y) for y in range(20, pixels.height - 36, 4) for x in range(20, pixels.width - 20, 4)]
        self.assertGreater(max(max(p[:3]) for p in box), 200)

    def test_dragging_moves_the_bubble_and_its_grip_resizes_it_from_the_bottom_left(self):
        self.show_bubble()
        x, y, width, height = geometry(self.app)
        # Towards the middle of the screen, wherever the bubble stands.
        by = (260 if x < SCREEN_WIDTH // 2 else -260, 180 if y < SCREEN_HEIGHT // 2 else -180)
        drag(self.desktop, (x + width // 2, y + height // 2 - 20), by)
        wait_for(lambda: geometry(self.app)[:2] != (x, y), what="the bubble moved")
        time.sleep(0.5)
        moved = geometry(self.app)
        self.assertAlmostEqual(moved[0], x + by[0], delta=3)
        self.assertAlmostEqual(moved[1], y + by[1], delta=3)
        self.assertEqual(moved[2:], (width, height))

        grip = self.app.element_center(".camera-bubble__grip", CAMERA)
        drag(self.desktop, grip, (-90, 70))
        wait_for(lambda: geometry(self.app)[2] != width, what="the bubble resized")
        time.sleep(0.5)
        left, top, new_width, new_height = geometry(self.app)
        # The top-right corner stays; the bottom-left one follows the pointer.
        self.assertAlmostEqual(left + new_width, moved[0] + width, delta=3)
        self.assertEqual(top, moved[1])
        self.assertAlmostEqual(new_width, width + 90, delta=4)
        self.assertAlmostEqual(new_height, height + 70, delta=4)
        self.desktop.shot("camera-resized")

    # ---- recordings ----

    def test_a_recording_with_a_pause_has_one_clip_in_step_with_the_screen(self):
        folder, where, on_screen, sent = self.recorded()
        manifest = json.loads((folder / "project.json").read_text())
        self.assertTrue(manifest["capture"]["hasCamera"])
        self.assertFalse((folder / "camera.pending").exists())
        self.assertTrue((folder / "camera.webm").exists(), "the raw clip stays beside the transcode")
        # One clip through the pause, finished as a success.
        begins = [c for c in sent if c["cmd"] == "begin_camera_file"]
        finishes = [c for c in sent if c["cmd"] == "finish_camera_file"]
        self.assertEqual((len(begins), finishes), (1, [{"cmd": "finish_camera_file", "success": True}]))

        # The pause's 2.5 s are in neither file.
        lengths = durations(folder)
        self.assertAlmostEqual(lengths["camera.mp4"], lengths["screen.mp4"], delta=0.5, msg=lengths)
        self.assertAlmostEqual(lengths["screen.mp4"], 8, delta=1.0, msg=lengths)

        # The mock camera's picture: not black, and moving all along (its pie turns once a
        # second); a clip with the pause's time in it holds one picture for 2.5 s.
        frames = camera_frames(folder / "camera.mp4")
        self.assertGreater(min(max(f) for f in frames), 200, "a frame is black")
        held, longest = 1, 1
        for earlier, later in zip(frames[10:], frames[11:]):
            held = held + 1 if mean_difference(earlier, later) < 0.5 else 1
            longest = max(longest, held)
        self.assertLessEqual(longest * 3 / 30, 1.0, "the clip holds one picture for a second or more")

        # The bubble was on the screen while it recorded, and is not in the recording.
        x, y, width, height = where
        inner = [(px, py) for py in range(y + 24, y + height - 40, 6) for px in range(x + 24, x + width - 24, 6)]

        def off_backdrop(picture, row_width):
            return sum(1 for px, py in inner
                       if max(abs(picture[(py * row_width + px) * 3 + c] - BACKDROP[c]) for c in range(3)) > 24)
        self.assertGreater(off_backdrop(on_screen, SCREEN_WIDTH), len(inner) // 2, "the bubble was on the screen")
        recorded = frame_of(folder / "screen.mp4", 60)
        self.assertEqual(off_backdrop(recorded, SCREEN_WIDTH), 0, "the bubble is in the recording")

    def test_an_unwritable_clip_keeps_its_raw_data_and_the_project_is_saved(self):
        seen, locked = {}, []

        def sent_writes():
            return self.app.eval("return window.__sent.filter((c) => c.cmd === 'write_camera_chunk').length", CAMERA)

        def lock_halfway(folder):
            # The immutable flag stops a root user's writes too, through a file already open.
            clip = folder / "camera.webm"
            subprocess.run(["chattr", "+i", str(clip)], check=True)
            locked.append(clip)
            wait_for(lambda: error_text(self.app) == SAVE_FAILED, timeout=20, what="the save failure shown")
            seen["writes"], seen["bytes"] = sent_writes(), clip.stat().st_size
            time.sleep(2.5)  # two more seconds of camera that must not be sent
            seen["later"] = sent_writes()
        probe = self.desktop.tmp / "immutable-probe"
        probe.write_text("")
        if subprocess.run(["chattr", "+i", str(probe)], capture_output=True).returncode != 0:
            self.skipTest("this file system keeps no immutable flag")
        subprocess.run(["chattr", "-i", str(probe)], check=True)
        try:
            folder = self.record(6, halfway=lock_halfway)
            self.desktop.shot("camera-save-failed")
            self.assertEqual(seen["later"], seen["writes"], "a chunk was sent after the failed one")
            self.assertEqual(error_text(self.app), SAVE_FAILED)
            sent = self.app.eval("return window.__sent", CAMERA)
            self.assertEqual([c for c in sent if c["cmd"] == "finish_camera_file"],
                             [{"cmd": "finish_camera_file", "success": False}])
            # The raw clip and the marker stay; nothing is transcoded from an incomplete clip.
            self.assertEqual((folder / "camera.pending").read_text(), "failed")
            self.assertEqual((folder / "camera.webm").stat().st_size, seen["bytes"])
            self.assertGreater(seen["bytes"], 1024)
            self.assertFalse((folder / "camera.mp4").exists())
            listed = {p["id"]: p for p in self.app.call("list_projects")["value"]}
            self.assertIn(folder.name, listed)
            self.assertFalse(listed[folder.name]["hasCamera"])
            self.assertAlmostEqual(float(ffprobe_streams(folder / "screen.mp4")["video"]["duration"]), 6, delta=1.0)
            log = self.app.log_text()
            self.assertIn("摄像头分块写入失败", log)
            self.assertIn("摄像头数据未能完整落盘，保留原始 WebM，不转码不完整片段", log)
            # What was written before the failure is a WebM FFmpeg reads to its end.
            decoded = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-xerror", "-i",
                                      str(folder / "camera.webm"), "-f", "null", "-"], capture_output=True, text=True)
            self.assertEqual(decoded.returncode, 0, decoded.stderr)
        finally:
            for path in locked:
                subprocess.run(["chattr", "-i", str(path)], check=False)

    def test_the_library_page_is_refused_the_camera(self):
        answer = self.app.eval("try { await navigator.mediaDevices.getUserMedia({ video: true }); return 'granted'; }"
                               " catch (e) { return e.name; }", "library")
        self.assertEqual(answer, "NotAllowedError")
        refusal = "已拒绝页面的摄像头权限请求: 窗口 library，地址 vornel://app/index.html"
        wait_for(lambda: refusal in self.app.log_text(), what="the refusal in the log")

    # ---- the editor and the export ----

    # The export test's steps, on this test's program and desktop.
    choose = test_export.ExportTest.choose
    key = test_export.ExportTest.key
    windows_named = test_export.ExportTest.windows_named
    answer_with_keys = test_export.ExportTest.answer_with_keys
    start_export = test_export.ExportTest.start_export
    overlay_text = test_export.ExportTest.overlay_text
    wait_until_exported = test_export.ExportTest.wait_until_exported
    stage_at = test_export.ExportTest.stage_at

    def test_the_editor_shows_the_recorded_bubble_and_the_mp4_export_holds_it(self):
        folder = self.recorded()[0]
        self.app.call("hide_camera", window=BAR)
        self.app.call("hide_recorder", window=BAR)
        self.app.call("open_library", {}, window=BAR)
        wait_for(lambda: self.app.visible("library"), what="the library")
        self.app.open_in_editor(folder.name, videos=("video.stage__video", "video.stage__camera"))
        self.desktop.shot("camera-editor")
        target = self.exports / "摄像头.mp4"
        self.start_export(target, "mp4", 720)
        self.wait_until_exported("mp4")
        measured = {}
        for index in (45, 150):
            stage = self.stage_at(index)
            exported = frame_of(target, index)
            if SHOTS:
                subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", str(target), "-vf",
                                f"select=eq(n\\,{index})", "-frames:v", "1",
                                os.path.join(SHOTS, f"camera-export-frame-{index}.png")], check=True)
            measured[index] = bubble_difference(stage, exported, (1280, 720))
            # Half a second later the mock's pie, turning once a second, stands the other way.
            measured[f"{index}+15"] = bubble_difference(stage, frame_of(target, index + 15), (1280, 720))
        right = max(measured[45], measured[150])
        # On a busy machine the page may encode fewer camera frames, so one picture can stand for
        # half a second; one later frame that differs shows the comparison tells pictures apart.
        wrong = max(v for k, v in measured.items() if isinstance(k, str))
        self.assertLess(right, BUBBLE_BLOCK_MEAN, measured)
        self.assertGreaterEqual(wrong, BUBBLE_BLOCK_MEAN, measured)


class NoCameraTest(ProgramTest):
    """The program on a machine with no camera at all."""

    def test_the_bubble_says_the_camera_is_unavailable_and_the_recording_goes_on(self):
        self.app.show_recorder_bar()
        wait_for(lambda: self.app.element_center("button", BAR, "开始录制"), what="the set-up controls")
        self.app.click("button.recorder-toggle", BAR, "摄像头")
        wait_for(lambda: status_text(self.app) == "摄像头不可用 · 拖动", timeout=20, what="the word")
        self.assertEqual(error_text(self.app), "摄像头不可用")
        self.desktop.shot("camera-unavailable")
        self.app.click("button", BAR, "开始录制")
        wait_for(lambda: self.app.call("recorder_state")["value"]["phase"] == "recording", timeout=20,
                 what="the recording")
        time.sleep(2)
        self.app.click("button", BAR, "停止")
        wait_for(lambda: self.app.call("recorder_state")["value"]["phase"] == "idle", timeout=60, what="the save")
        (project,) = self.app.call("list_projects")["value"]
        self.assertFalse(project["hasCamera"])
        folder = self.desktop.projects_root / project["id"]
        self.assertTrue((folder / "screen.mp4").exists())
        self.assertFalse((folder / "camera.webm").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
