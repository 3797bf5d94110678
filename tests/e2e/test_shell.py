"""End-to-end: the real program with its real pages on a private X display."""

import http.client
import json
import os
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import Desktop, Vornel, descendants, ffprobe_streams, frame_at, lavfi, make_project, picture_on_screen, wait_for, VORNEL

# Large enough that the window manager need not squeeze the decorated library window.
SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 900

TITLES = {
    "library": ("Vornel", 1100, 720),
    "recorder": ("Vornel · 录制", 960, 84),
    "area-picker": ("Vornel · 选区", 1280, 800),
    "area-frame": ("Vornel · 框选范围", 1280, 800),
    "camera": ("Vornel · 摄像头", 288, 200),
    "annotation": ("Vornel · 标注", 1280, 800),
}


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        make_project(cls.desktop.projects_root, "p1", title="演示项目")
        cls.poison_the_library(cls.desktop.projects_root)
        cls.app = Vornel(cls.desktop)

    @staticmethod
    def poison_the_library(root):
        """Manifests that once crashed or froze the program at start."""
        for name, old, new in [("p-huge-number", '"durationSecs": 3.0', '"durationSecs": 1e400'),
                               ("p-deep", '"title": ', '"title": ' + "[" * 100000)]:
            make_project(root, name)
            manifest = root / name / "project.json"
            manifest.write_text(manifest.read_text().replace(old, new))
        make_project(root, "p-fifo")
        (root / "p-fifo" / "project.json").unlink()
        os.mkfifo(root / "p-fifo" / "project.json")
        make_project(root, "p-oversized")
        manifest = root / "p-oversized" / "project.json"
        manifest.write_text(manifest.read_text() + " " * (2 << 20))

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.desktop.close()

    def visible(self, label):
        return self.app.windows()[label]["visible"]

    def event_seen(self, name, since):
        return [e for e in self.app.events()[since:] if e["event"] == name]

    def x_window(self, title):
        ids = self.desktop.xdotool("search", "--name", f"^{title}$").split()
        self.assertTrue(ids, f"no X window titled {title}")
        return ids[0]

    def test_windows_have_their_titles_and_sizes_and_only_the_library_shows(self):
        for label in TITLES:
            self.app.page(label)
        windows = self.app.windows()
        for label, (title, width, height) in TITLES.items():
            self.assertEqual(windows[label]["title"], title)
            if label in ("library", "recorder", "camera"):
                self.assertEqual((windows[label]["width"], windows[label]["height"]), (width, height), label)
        wait_for(lambda: self.visible("library"), what="the library")
        self.x_window("Vornel")  # the title the X server reports, which capture relies on
        self.desktop.shot("01-library")

    def test_damaged_manifests_leave_the_other_projects_listed(self):
        wait_for(lambda: self.app.eval("return document.querySelectorAll('article.project-card').length") >= 1,
                 what="the library's cards")
        listed = self.app.eval("return [...document.querySelectorAll('article.project-card')]"
                               ".map((c) => c.dataset.projectId)")
        self.assertIn("p1", listed)
        self.assertFalse([name for name in listed if name.startswith("p-")], listed)

    def test_bridge_rejects_unknown_commands_and_bad_arguments(self):
        js = """
            const call = (msg) => window.webkit.messageHandlers.vornel.postMessage(msg)
                .then(v => 'ok:' + v, e => 'err:' + e.message);
            let deep = [];
            for (let i = 0; i < 5000; i++) deep = [deep];
            return [await call({cmd: 'Media_url', args: {}}),
                    await call({cmd: 'media_url', args: {id: 5, file: 'x'}}),
                    await call({cmd: 'media_url', args: {id: 'a', file: 'b.mp4'}}),
                    await call({cmd: 'recorder_state', args: {q: deep}}),
                    await call({cmd: 'recorder_state', args: {q: 'x'.repeat(65 * 1024 * 1024)}}),
                    await call({cmd: 'recorder_state', args: {}}).then(v => v.slice(0, 3))];
        """
        self.assertEqual(self.app.eval(js), [
            "err:未知命令: Media_url",
            "err:命令 media_url 的参数 id 类型错误，应为文本",
            'ok:"media://localhost/a/b.mp4"',
            "err:无效的命令调用",
            "err:请求过长（超过 64 MiB），已忽略",
            "ok:",
        ])
        # Commands for the library window only refuse the others.
        self.assertEqual(self.app.call("reveal_project_video", {"id": "p1"}, window="recorder"),
                         {"ok": False, "error": "请从媒体库定位视频文件"})

    def test_video_plays_and_seeks_through_the_media_door_and_draws_untainted(self):
        js = """
            const v = document.createElement('video');
            v.crossOrigin = 'anonymous';
            v.muted = true;
            v.src = window.__VORNEL__.mediaBase + 'p1/screen.mp4';
            document.body.appendChild(v);
            await new Promise((ok, fail) => { v.onloadeddata = ok; v.onerror = () => fail(new Error('video error ' + (v.error && v.error.code))); });
            await v.play();
            await new Promise(r => setTimeout(r, 300));
            v.pause();
            v.currentTime = 2.0;
            await new Promise(r => { v.onseeked = r; });
            const c = document.createElement('canvas');
            c.width = 320; c.height = 240;
            const g = c.getContext('2d');
            g.drawImage(v, 0, 0);
            const d = g.getImageData(0, 0, 320, 240).data;  // throws on a tainted canvas
            let lit = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) lit++;
            v.remove();
            return {time: v.currentTime, duration: v.duration, lit};
        """
        result = self.app.eval(js)
        self.assertAlmostEqual(result["duration"], 3.0, delta=0.1)
        self.assertAlmostEqual(result["time"], 2.0, delta=0.1)
        self.assertGreater(result["lit"], 320 * 240 // 4)

        # The custom scheme serves the same project files to fetch().
        fetched = self.app.eval("""
            const r = await fetch('media://localhost/p1/screen.mp4', {headers: {Range: 'bytes=0-127'}});
            return [r.status, (await r.arrayBuffer()).byteLength];
        """)
        self.assertEqual(fetched, [206, 128])

    def test_loopback_door_admits_only_our_pages(self):
        base = self.app.eval("return window.__VORNEL__.mediaBase")
        self.assertRegex(base, r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}/$")
        host_port = base.split("/")[2]
        secret = base.split("/")[3]
        port = int(host_port.split(":")[1])

        def get(path, host=host_port):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            conn.request("GET", path, headers={"Host": host})
            response = conn.getresponse()
            body = response.read()
            conn.close()
            return response.status, body

        self.assertEqual(get(f"/{secret}/p1/project.json")[0], 200)
        for path, host in [("/p1/project.json", host_port),
                           (f"/{'0' * 32}/p1/project.json", host_port),
                           (f"/{secret}/p1/project.json", "localhost:" + str(port)),
                           (f"/{secret}/p1/project.json", "evil.example"),
                           (f"/{secret}/..%2F..%2Fetc/passwd", host_port),
                           (f"/{secret}/p1/../../../etc/passwd", host_port)]:
            status, body = get(path, host)
            self.assertIn(status, (400, 403, 404), (path, host))
            self.assertEqual(body, b"", (path, host))

    def test_a_thumbnail_written_after_its_card_is_listed_is_fetched_again(self):
        # The order of a recording saved from the command line while the library is open: the
        # manifest lists the card, whose picture is missing, and the thumbnail lands later.
        wait_for(lambda: self.visible("library"), what="the library")
        folder = make_project(self.desktop.projects_root, "late-thumbnail", title="晚到的缩略图")
        card = "article.project-card[data-project-id='late-thumbnail']"
        wait_for(lambda: self.app.eval(f"return !!document.querySelector(\"{card}\")"), timeout=15,
                 what="the new card")
        wait_for(lambda: self.app.eval(f"return !document.querySelector(\"{card} .project-card__image\")"),
                 timeout=15, what="the missing thumbnail to fail")
        time.sleep(1)  # past the folder watch's quiet time: the picture comes as a change of its own
        lavfi("color=c=red:size=320x240", "-frames:v", "1", folder / "thumbnail.tmp.jpg")
        os.rename(folder / "thumbnail.tmp.jpg", folder / "thumbnail.jpg")
        wait_for(lambda: self.app.eval(f"const i = document.querySelector(\"{card} .project-card__image\");"
                                       "return !!i && i.complete && i.naturalWidth === 320"), timeout=15,
                 what="the thumbnail drawn")

    def test_closing_the_library_hides_it_and_the_tray_brings_it_back_intact(self):
        wait_for(lambda: self.visible("library"), what="the library")
        self.app.eval("window.__marker = 42")
        library = self.x_window("Vornel")
        self.desktop.xdotool("windowactivate", "--sync", library)
        self.desktop.xdotool("key", "--clearmodifiers", "alt+F4")
        wait_for(lambda: not self.visible("library"), what="the library to hide")
        self.assertIsNone(self.app.process.poll())
        self.app.request(op="tray", item="library")
        wait_for(lambda: self.visible("library"), what="the library to come back")
        self.assertEqual(self.app.eval("return window.__marker"), 42)

    def test_show_recorder_hides_the_library_and_places_the_bar_bottom_centre(self):
        self.assertEqual(self.app.call("show_recorder")["ok"], True)
        wait_for(lambda: self.visible("recorder") and not self.visible("library"), what="the recorder bar")
        geometry = self.desktop.xdotool("getwindowgeometry", "--shell", self.x_window("Vornel · 录制"))
        values = dict(line.split("=") for line in geometry.split())
        self.assertEqual((int(values["X"]), int(values["Y"])), ((SCREEN_WIDTH - 960) // 2, SCREEN_HEIGHT - (10 + 84)))
        self.desktop.shot("02-recorder")
        self.app.call("hide_recorder", window="recorder")
        self.app.request(op="tray", item="library")

    def test_area_pick_by_drag_then_escape_cancels(self):
        since = len(self.app.events())
        self.app.call("pick_capture_area", window="recorder")
        wait_for(lambda: self.visible("area-picker"), what="the picker")
        self.app.page("area-picker")
        time.sleep(0.3)
        self.desktop.xdotool("mousemove", 100, 100, "mousedown", 1)
        self.desktop.xdotool("mousemove", 250, 200, "mousemove", 400, 300)
        self.desktop.shot("03-picker")
        self.desktop.xdotool("mouseup", 1)
        picked = wait_for(lambda: self.event_seen("area://picked", since), what="area://picked")
        payload = picked[0]["payload"]
        self.assertRegex(payload["sourceId"], r"^display:\d+$")
        self.assertEqual((payload["x"], payload["y"], payload["width"], payload["height"]), (100, 100, 300, 200))
        wait_for(lambda: self.event_seen("area-frame://show", since), what="area-frame://show")
        wait_for(lambda: self.visible("area-frame") and self.visible("recorder") and not self.visible("area-picker"),
                 what="the frame and the bar")
        self.desktop.shot("04-frame")

        # The frame lets clicks through to the window below it.
        self.app.request(op="tray", item="library")
        wait_for(lambda: self.visible("library"), what="the library")
        self.app.eval("window.__clicks = 0; document.addEventListener('mousedown', () => window.__clicks++)")
        self.desktop.xdotool("windowraise", self.x_window("Vornel · 框选范围"))
        self.desktop.xdotool("mousemove", 640, 400, "click", 1)
        wait_for(lambda: self.app.eval("return window.__clicks") >= 1, what="a click through the frame")

        # Made at this first pick, after the rectangle was sent, the frame page found it waiting,
        # and it waits no longer.
        wait_for(lambda: self.app.eval("return !!document.querySelector('.area-frame__box')", "area-frame"),
                 what="the outline drawn")
        self.assertIsNone(self.app.call("take_area_frame", window="area-frame")["value"])

        since = len(self.app.events())
        self.app.call("pick_capture_area", window="recorder")
        wait_for(lambda: self.visible("area-picker"), what="the picker again")
        time.sleep(0.3)
        self.desktop.xdotool("key", "Escape")
        wait_for(lambda: self.event_seen("area://cancelled", since), what="area://cancelled")
        wait_for(lambda: not self.visible("area-picker") and self.visible("recorder"), what="the bar after Escape")
        self.assertTrue(self.visible("area-frame"))
        self.app.call("hide_area_frame", window="recorder")
        wait_for(lambda: not self.visible("area-frame"), what="the frame to hide")
        self.app.call("hide_recorder", window="recorder")

    def test_alt_shift_r_shows_the_recorder_bar(self):
        self.app.call("hide_recorder", window="recorder")
        wait_for(lambda: not self.visible("recorder"), what="the bar to hide")
        self.desktop.xdotool("key", "--clearmodifiers", "alt+shift+r")
        wait_for(lambda: self.visible("recorder"), what="the bar after Alt+Shift+R")
        self.app.call("hide_recorder", window="recorder")

    def test_a_second_start_shows_the_running_library_and_exits(self):
        self.app.eval("return 1")
        second = subprocess.run([VORNEL], env=dict(self.desktop.env, VORNEL_CONTROL_SOCKET=str(self.desktop.tmp / "other.sock")),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_for(lambda: self.visible("library"), what="the library")
        self.assertIsNone(self.app.process.poll())


    def test_a_display_recording_leaves_our_own_windows_out(self):
        # A picture whose colours tell where each pixel came from, under the recorder bar.
        pattern = self.desktop.tmp / "pattern.png"
        lavfi(f"nullsrc=s={SCREEN_WIDTH}x{SCREEN_HEIGHT},geq=r='X/8':g='Y/4':b=128", "-frames:v", "1", pattern)
        self.addCleanup(self.app.call, "hide_recorder", window="recorder")
        with picture_on_screen(self.desktop, "-loop", "1", "-i", pattern):
            self.app.call("show_recorder")
            wait_for(lambda: self.visible("recorder"), what="the recorder bar")
            sources = self.app.call("list_capture_sources", window="recorder")["value"]
            self.assertFalse([s for s in sources if s["title"].startswith("Vornel")], sources)
            display = sources[0]["id"]
            started = self.app.call("start_recording", {"sourceId": display, "systemAudio": False}, window="recorder")
            self.assertTrue(started["ok"], started)
            time.sleep(2)
            self.assertEqual(self.app.call("stop_recording", window="recorder")["value"], started["value"]["projectId"])
            wait_for(lambda: self.app.call("recorder_state", window="recorder")["value"]["phase"] == "idle", timeout=60,
                     what="finalisation")
            video = self.desktop.projects_root / started["value"]["projectId"] / "screen.mp4"
            frame = frame_at(video, 1.0, SCREEN_WIDTH, SCREEN_HEIGHT)
            # The bar sits bottom-centre; the video shows the pattern there, not the bar.
            for x, y in [(SCREEN_WIDTH // 2, SCREEN_HEIGHT - 50), (SCREEN_WIDTH // 2 - 300, SCREEN_HEIGHT - 30)]:
                i = (y * SCREEN_WIDTH + x) * 3
                self.assertAlmostEqual(frame[i], x // 8, delta=8, msg=(x, y))
                self.assertAlmostEqual(frame[i + 1], y // 4, delta=8, msg=(x, y))


def web_processes(pid):
    """The WebKit web processes under the program."""
    found = []
    for child in descendants(pid)[1:]:
        try:
            if Path(f"/proc/{child}/comm").read_text().startswith("WebKitWebProces"):
                found.append(child)
        except OSError:
            pass
    return found


class LightStartTest(unittest.TestCase):
    """The program starts with the library alone; every other window is made when first needed,
    and the overlays share one web process."""

    def made(self, app):
        return sorted(label for label, w in app.windows().items() if w["made"])

    def test_only_the_library_starts_and_the_shortcut_makes_the_bar(self):
        desktop = Desktop(1280, 720)
        try:
            app = Vornel(desktop)
            try:
                wait_for(lambda: app.eval("return !!document.querySelector('.library-empty, .project-card')"),
                         what="the library's content")
                time.sleep(1)  # nothing else comes along a moment later
                self.assertEqual(self.made(app), ["library"])
                self.assertEqual(len(web_processes(app.process.pid)), 1)

                desktop.xdotool("key", "--clearmodifiers", "alt+shift+r")
                wait_for(lambda: app.visible("recorder"), what="the bar after Alt+Shift+R")
                app.mapped_window("recorder")
                wait_for(lambda: app.element_center("button", "recorder", "开始录制"), what="the bar's controls")

                app.call("pick_capture_area", window="recorder")
                wait_for(lambda: app.visible("area-picker"), what="the picker")
                app.page("area-picker")
                self.assertEqual(self.made(app), ["area-picker", "library", "recorder"])
                self.assertEqual(len(web_processes(app.process.pid)), 2, "the overlays share a web process")
                app.call("cancel_area_pick", window="area-picker")
                wait_for(lambda: not app.visible("area-picker") and app.visible("recorder"), what="the bar again")
            finally:
                app.close()
        finally:
            desktop.close()

    def test_a_bar_shown_at_once_after_launch_keeps_the_library_hidden(self):
        desktop = Desktop(1280, 720)
        try:
            app = Vornel(desktop)
            try:
                # Sooner than the library's reveal a moment after launch, which must not undo it.
                app.call("show_recorder")
                wait_for(lambda: app.visible("recorder") and not app.visible("library"), what="the bar alone")
                time.sleep(2.5)
                self.assertFalse(app.visible("library"))
            finally:
                app.close()
        finally:
            desktop.close()

    def test_a_bar_made_during_a_recording_shows_it(self):
        desktop = Desktop(1280, 720)
        try:
            app = Vornel(desktop)
            try:
                display = app.call("list_capture_sources")["value"][0]["id"]
                started = app.call("start_recording", {"sourceId": display, "systemAudio": False}, window="recorder")
                self.assertTrue(started["ok"], started)
                self.assertEqual(self.made(app), ["library"])
                app.call("show_recorder")
                wait_for(lambda: app.text_of(".recorder-timer", "recorder"), timeout=20, what="the bar's timer")
                self.assertEqual(app.call("stop_recording", window="recorder")["value"], started["value"]["projectId"])
                wait_for(lambda: app.call("recorder_state")["value"]["phase"] == "idle", timeout=60,
                         what="finalisation")
                wait_for(lambda: app.element_center("button", "recorder", "开始录制"), what="the bar's set-up controls")
            finally:
                app.close()
        finally:
            desktop.close()


class SignalQuitTest(unittest.TestCase):
    """A terminal's Ctrl+C or hang-up reaches the program's whole process group."""

    def test_ctrl_c_or_a_closed_terminal_saves_the_recording_in_progress(self):
        desktop = Desktop(1280, 720)
        try:
            for stop_signal in (signal.SIGINT, signal.SIGHUP):
                with self.subTest(signal=stop_signal.name):
                    app = Vornel(desktop, own_process_group=True)
                    try:
                        display = app.call("list_capture_sources", window="recorder")["value"][0]["id"]
                        started = app.call("start_recording", {"sourceId": display, "systemAudio": False},
                                           window="recorder")
                        self.assertTrue(started["ok"], started)
                        time.sleep(3)
                        os.killpg(app.process.pid, stop_signal)
                        self.assertEqual(app.process.wait(60), 0, app.log_text())
                    finally:
                        app.close()
                    folder = desktop.projects_root / started["value"]["projectId"]
                    manifest = json.loads((folder / "project.json").read_text())
                    self.assertGreater(manifest["capture"]["durationSecs"], 2.0)
                    duration = float(ffprobe_streams(folder / "screen.mp4")["video"]["duration"])
                    self.assertAlmostEqual(duration, manifest["capture"]["durationSecs"], delta=0.2)
                    self.assertGreater((folder / "thumbnail.jpg").stat().st_size, 0)
        finally:
            desktop.close()


class HeadlessStartTest(unittest.TestCase):
    def test_without_a_display_it_says_so(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([VORNEL], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("无法连接图形显示", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
