"""Recording in a headless Wayland session through the screen-cast portal and PipeWire. One
desktop serves every case."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import (VORNEL, Desktop, PulseServer, Session, SessionBus, Vornel, check_recorded_video, descendants, ffprobe_streams,
                     frame_at, make_tone, playable_duration, sound_rms, wait_for, wait_until_recording, with_sound)
from wayland_desktop import WaylandDesktop

HERE = Path(__file__).resolve().parent
WIDTH, HEIGHT = 1280, 720
PORTAL_CHOSEN = "通过桌面的屏幕录制门户录制"
NO_SHORTCUTS = "桌面没有提供全局快捷键门户（GlobalShortcuts），快捷键不可用：请从托盘菜单开始或停止录制"
HINT = "Wayland 下由桌面录制所选画面，Vornel 自己的窗口也会被录进去"


def cast_once(desktop, token=None):
    """The portal's Start answer for a session opened by a plain client."""
    out = subprocess.run(["/usr/bin/python3", str(HERE / "portal_client.py"), *([token] if token else [])],
                         env=desktop.env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError(f"portal client failed: {out.stderr}\n{desktop.log('portal-wlr')[-2000:]}")
    return json.loads(out.stdout)


class DesktopTest(unittest.TestCase):
    """The test desktop itself: its portal casts the one output, and nothing outlives it."""

    def test_the_portal_casts_the_output_and_nothing_is_left_after(self):
        desktop = WaylandDesktop(1280, 720)
        try:
            started = cast_once(desktop)
            ((_node, stream),) = started["streams"]
            self.assertEqual(stream["size"], [1280, 720])
            self.assertTrue(started["restore_token"])
            cast_once(desktop, started["restore_token"])
            self.assertIn("restore data available", desktop.log("portal-wlr"))
            pids = [p.pid for p in desktop.processes]
            tree = {pid for p in pids for pid in descendants(p)}
        finally:
            desktop.close()
        self.assertEqual([pid for pid in tree if Path(f"/proc/{pid}").exists()], [])


def pixel(frame, width, x, y):
    i = (y * width + x) * 3
    return frame[i], frame[i + 1], frame[i + 2]


def client_box(frame, width, height):
    """The bounds (left, top, right, bottom) of what is not the desktop's plain grey: the
    animated client's square."""
    background = pixel(frame, width, 2, 2)
    inside = [(x, y) for y in range(0, height, 4) for x in range(0, width, 4)
              if max(abs(a - b) for a, b in zip(pixel(frame, width, x, y), background)) > 24]
    xs, ys = [x for x, _ in inside], [y for _, y in inside]
    return min(xs), min(ys), max(xs), max(ys)


class PortalRecordingTest(unittest.TestCase):
    """`vornel record` and a session in the Wayland desktop, through the portal."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = WaylandDesktop(WIDTH, HEIGHT)
        cls.pulse, cls.env = with_sound(cls.desktop)
        cls.tone = make_tone(cls.desktop.tmp / "tone.wav")
        cls.choice = cls.desktop.tmp / "data" / "app.vornel.Vornel" / "screencast-choice.json"

    @classmethod
    def tearDownClass(cls):
        cls.pulse.close()
        cls.desktop.close()

    @property
    def projects_root(self):
        return self.desktop.tmp / "data" / "app.vornel.Vornel" / "projects"

    def call(self, cmd, args=None):
        out = subprocess.run([VORNEL, "call", cmd, json.dumps(args or {})], env=self.env, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return json.loads(out.stdout), out.stderr

    def record(self, *args, seconds=None):
        argv = [VORNEL, "record", "--source", "display:1", *map(str, args)]
        if seconds is not None:
            argv += ["--seconds", str(seconds)]
        out = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        return Path(out.stdout.split()[1]), out.stderr

    def test_the_portal_choice_is_the_one_source(self):
        sources, said = self.call("list_capture_sources")
        self.assertEqual([(s["id"], s["kind"], s["title"], s["width"], s["height"]) for s in sources],
                         [("display:1", "display", "桌面选择的画面（显示器或窗口）", WIDTH, HEIGHT)])
        self.assertIn(PORTAL_CHOSEN, said)

    def test_the_session_chooses_the_capture(self):
        """Wayland with the portal: the portal; X11 with the same portal on its bus: X11; Wayland
        without a portal (XWayland only): refused with the reason."""
        x11 = Desktop(1024, 768)
        try:
            bus = self.env["DBUS_SESSION_BUS_ADDRESS"]
            cases = [
                ("x11 session", dict(x11.env, DBUS_SESSION_BUS_ADDRESS=bus, XDG_SESSION_TYPE="x11"), (1024, 768), None),
                ("wayland without a portal", dict(x11.env, WAYLAND_DISPLAY=self.env["WAYLAND_DISPLAY"],
                                                  XDG_RUNTIME_DIR=self.env["XDG_RUNTIME_DIR"]), None,
                 "当前系统不支持此操作: Wayland 会话中找不到桌面的屏幕录制门户"),
            ]
            for name, env, size, refusal in cases:
                with self.subTest(name):
                    out = subprocess.run([VORNEL, "call", "list_capture_sources"], env=env, capture_output=True,
                                         text=True, timeout=60)
                    self.assertNotIn(PORTAL_CHOSEN, out.stderr)
                    if refusal:
                        self.assertEqual(out.returncode, 1)
                        self.assertTrue(out.stdout.startswith(refusal), out.stdout)
                    else:
                        self.assertEqual(out.returncode, 0, out.stderr)
                        first = json.loads(out.stdout)[0]
                        self.assertEqual((first["width"], first["height"]), size)
        finally:
            x11.close()

    def test_ten_seconds_with_a_tone_show_the_animated_client(self):
        player = []
        timer = threading.Timer(2, lambda: player.append(self.pulse.play(self.tone)))
        timer.start()
        folder, said = self.record("--fps", 30, seconds=10)
        timer.join()
        player[0].wait(30)
        self.assertIn(PORTAL_CHOSEN, said)

        video_file = folder / "screen.mp4"
        check_recorded_video(self, video_file, 10.0, WIDTH, HEIGHT)
        manifest = json.loads((folder / "project.json").read_text())
        self.assertAlmostEqual(manifest["capture"]["framesEncoded"], 300, delta=3)
        self.assertLessEqual(manifest["capture"]["framesDropped"], 3)
        self.assertTrue(manifest["capture"]["hasAudio"])
        # This portal offers no pointer metadata: the pointer is drawn in, and there is no track.
        self.assertTrue(manifest["capture"]["pointerInPicture"])
        self.assertFalse(manifest["capture"]["hasCursorTrack"])
        self.assertFalse((folder / "cursor.json").exists())
        self.assertGreater(sound_rms(video_file, 4.0, 2.0), 0.03)
        self.assertLess(sound_rms(video_file, 0.2, 1.0), 0.01)

        # The client's square in the middle of sway's grey desktop: its checker corners still,
        # the disc over them turning, so frames a little apart differ.
        frame = frame_at(video_file, 1.0, WIDTH, HEIGHT)
        left, top, right, bottom = client_box(frame, WIDTH, HEIGHT)
        self.assertAlmostEqual((left + right) / 2, WIDTH / 2, delta=8)
        self.assertAlmostEqual((top + bottom) / 2, HEIGHT / 2, delta=8)
        self.assertGreater(right - left, 100)
        self.assertLess(max(pixel(frame, WIDTH, left + 4, top + 4)), 40, "black top-left corner")
        self.assertGreater(min(pixel(frame, WIDTH, right - 4, top + 4)), 215, "white top-right corner")
        hashes = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(video_file), "-an", "-f",
                                 "framemd5", "-"], capture_output=True, text=True, check=True).stdout
        distinct = {line.split(",")[-1].strip() for line in hashes.splitlines() if not line.startswith("#")}
        self.assertGreater(len(distinct), 100, "the turning disc gives new pictures")

    def test_a_crop_records_that_part_of_the_portal_frames(self):
        whole, _ = self.record("--no-system-audio", seconds=1)
        frame = frame_at(whole / "screen.mp4", 0.5, WIDTH, HEIGHT)
        left, top, right, bottom = client_box(frame, WIDTH, HEIGHT)
        # A rectangle over the square's left half and some grey around it.
        x, y, w, h = left - 40, top - 20, (right - left) // 2 + 40, bottom - top + 40
        w, h = w - w % 2, h - h % 2
        cropped, _ = self.record("--crop", f"{x},{y},{w},{h}", "--no-system-audio", seconds=1)
        video = ffprobe_streams(cropped / "screen.mp4")["video"]
        self.assertEqual((video["width"], video["height"]), (w, h))
        part = frame_at(cropped / "screen.mp4", 0.5, w, h)
        for sx, sy in [(left - 20, top + 4), (left + 4, top + 4), (left + 4, bottom - 4)]:
            self.assertLess(max(abs(a - b) for a, b in zip(pixel(part, w, sx - x, sy - y), pixel(frame, WIDTH, sx, sy))),
                            24, (sx, sy))

    def test_the_choice_is_kept_and_given_back_to_the_portal(self):
        self.call("list_capture_sources")
        kept = json.loads(self.choice.read_text())
        self.assertTrue(kept["restoreToken"])
        self.assertEqual((kept["width"], kept["height"]), (WIDTH, HEIGHT))
        restored = self.desktop.log("portal-wlr").count("restore data available")
        _, said = self.record("--no-system-audio", seconds=1)
        self.assertIn("restored=yes", said)
        self.assertGreater(self.desktop.log("portal-wlr").count("restore data available"), restored)
        self.assertTrue(json.loads(self.choice.read_text())["restoreToken"])

    def program_on(self, x11):
        """The program with its windows on `x11` (as under XWayland) in this Wayland session."""
        return Vornel(x11, {k: self.env[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                                     "XDG_SESSION_TYPE", "XDG_DATA_HOME", "PULSE_SERVER")})

    def test_without_a_shortcut_portal_the_tray_says_so(self):
        """Debian 12's portal has no GlobalShortcuts: the log says so once, and so does the tray."""
        self.assertNotIn("org.freedesktop.portal.GlobalShortcuts", subprocess.run(
            ["gdbus", "introspect", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
             "/org/freedesktop/portal/desktop"], env=self.env, capture_output=True, text=True, check=True).stdout)
        watcher = subprocess.Popen(["/usr/bin/python3", str(HERE / "status_notifier_watcher_stub.py")], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.assertEqual(watcher.stdout.readline().strip(), "ready")
        x11 = Desktop(WIDTH, HEIGHT)
        app = None
        try:
            app = self.program_on(x11)
            wait_for(lambda: NO_SHORTCUTS in app.log_text(), what="the log line")
            def bus_property(dest, path, interface, name):
                return subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
                                       "org.freedesktop.DBus.Properties.Get", interface, name], env=self.env,
                                      capture_output=True, text=True, check=True).stdout

            item = wait_for(lambda: re.findall(r"'(:[\d.]+)(/[^']+)'", bus_property(
                "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                "RegisteredStatusNotifierItems")), what="the tray item")[0]
            title = bus_property(*item, "org.kde.StatusNotifierItem", "Title")
            self.assertIn("Vornel · 演示录屏", title)
            self.assertIn(NO_SHORTCUTS, title)
            app.show_recorder_bar()
            app.call("hide_recorder")
            self.assertEqual(app.log_text().count(NO_SHORTCUTS), 1)
        finally:
            if app:
                app.close()
            x11.close()
            watcher.terminate()
            watcher.wait(5)

    def test_the_bar_lets_the_desktop_ask_again(self):
        """The program's windows under X11 (XWayland's part; a private X display here), its capture
        through the portal. 选择其他画面… drops the kept token: the next start selects without it,
        and its new token is kept after. The annotation overlay opens over that recording."""
        self.call("list_capture_sources")
        old_token = json.loads(self.choice.read_text())["restoreToken"]
        x11 = Desktop(WIDTH, HEIGHT)
        app = None
        try:
            app = self.program_on(x11)
            app.show_recorder_bar()
            source = 'select[aria-label="录制源"]'
            wait_for(lambda: app.eval(f"return document.querySelector('{source}').title", "recorder") == HINT,
                     what="the hint")
            # Held over the list, the pointer brings up the hint as its tooltip.
            x11.xdotool("mousemove", *wait_for(lambda: app.element_center(source, "recorder"), what="the list"))
            time.sleep(1.5)
            x11.shot("wayland-bar-with-hint")
            app.click("button", "recorder", "选择其他画面…")
            wait_for(lambda: app.element_center("button", "recorder", "开始时重新选择"), what="the choice dropped")
            x11.shot("wayland-bar-will-ask")
            self.assertEqual(json.loads(self.choice.read_text()),
                             {"restoreToken": "", "width": WIDTH, "height": HEIGHT})
            restored = self.desktop.log("portal-wlr").count("restore data available")

            app.click("button", "recorder", "开始录制")
            wait_for(lambda: app.element_center("button", "recorder", "标注"), timeout=30, what="the control strip")
            app.click("button", "recorder", "标注")
            wait_for(lambda: app.visible("annotation"), what="the overlay")
            app.mapped_window("annotation")
            wait_for(lambda: app.eval("return document.hasFocus()", "annotation"), what="the overlay's focus")
            x11.shot("wayland-annotation-overlay")
            time.sleep(1)
            app.call("stop_recording", window="recorder")
            wait_for(lambda: app.call("recorder_state", window="recorder")["value"]["phase"] == "idle", timeout=60,
                     what="finalisation")
            self.assertFalse(app.visible("annotation"))
            log = app.log_text()
        finally:
            if app:
                app.close()
            x11.close()
        started = [line for line in log.splitlines() if "屏幕共享已开始" in line]
        self.assertEqual(len(started), 1, log)
        self.assertIn("restored=no", started[0])
        self.assertEqual(self.desktop.log("portal-wlr").count("restore data available"), restored)
        new_token = json.loads(self.choice.read_text())["restoreToken"]
        self.assertTrue(new_token)
        self.assertNotEqual(new_token, old_token)
        # The one after uses it again.
        _, said = self.record("--no-system-audio", seconds=1)
        self.assertIn("restored=yes", said)

    def test_a_damaged_choice_asks_again(self):
        for text in ("{", '{"restoreToken": 5, "width": -1}', "[]"):
            with self.subTest(text=text):
                self.choice.write_text(text)
                sources, said = self.call("list_capture_sources")
                self.assertEqual((sources[0]["width"], sources[0]["height"]), (WIDTH, HEIGHT))
                self.assertIn("restored=no", said)
                self.assertTrue(json.loads(self.choice.read_text())["restoreToken"])

    def test_a_pause_removes_its_time(self):
        session = Session(self.env)
        try:
            started = session.ask("start_recording", {"sourceId": "display:1", "fps": 30})
            self.assertTrue(started["ok"], started)
            time.sleep(2)
            self.assertTrue(session.ask("pause_recording")["ok"])
            time.sleep(3)
            self.assertTrue(session.ask("resume_recording")["ok"])
            time.sleep(2)
            self.assertTrue(session.ask("stop_recording")["ok"])
            wait_for(lambda: session.ask("recorder_state")["value"]["phase"] == "idle", timeout=60,
                     what="finalisation")
        finally:
            session.close()
        folder = self.projects_root / started["value"]["projectId"]
        duration = float(ffprobe_streams(folder / "screen.mp4")["video"]["duration"])
        self.assertAlmostEqual(duration, 4.0, delta=1.0, msg="the pause's 3 s are not in the video")

    def test_a_cast_the_desktop_ends_keeps_what_was_recorded(self):
        """As a recorded X11 window that closes: the picture ends there, the recording is saved
        when it is stopped."""
        process = subprocess.Popen([VORNEL, "record", "--source", "display:1", "--no-system-audio"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            said = wait_until_recording(process)
            time.sleep(2)
            self.desktop.restart_backend()
            time.sleep(2)
        finally:
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, said + err)
        self.assertIn("屏幕共享的画面流已结束", err)
        self.assertIn("录制源已消失", err)
        self.assertAlmostEqual(playable_duration(Path(out.split()[1]) / "screen.mp4"), 2.5, delta=1.0)

    def test_a_killed_program_leaves_a_playable_video(self):
        process = subprocess.Popen([VORNEL, "record", "--source", "display:1", "--no-system-audio"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        said = wait_until_recording(process)
        time.sleep(4)
        process.kill()
        process.wait()
        folder = self.projects_root / said.split("正在录制 ")[1].split()[0]
        self.assertGreaterEqual(playable_duration(folder / "screen.mp4"), 3.0)


class PortalShortcutTest(unittest.TestCase):
    """A desktop whose portal binds global shortcuts (a stand-in on a private bus): the program
    binds its two, and the desktop's press of the first shows the recorder bar."""

    def test_the_desktop_binds_the_shortcuts_and_a_press_shows_the_bar(self):
        x11 = Desktop(WIDTH, HEIGHT)
        bus = SessionBus(x11.tmp)
        portal = subprocess.Popen(["/usr/bin/python3", str(HERE / "global_shortcuts_stub.py")], env=dict(x11.env, **bus.env),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        app = None
        try:
            self.assertEqual(portal.stdout.readline().strip(), "ready")
            app = Vornel(x11, dict(bus.env, XDG_SESSION_TYPE="wayland"))
            self.assertEqual(portal.stdout.readline().strip(), "bound record-or-stop=ALT+SHIFT+r,open-latest=ALT+SHIFT+e")
            wait_for(lambda: "全局快捷键已由桌面绑定" in app.log_text(), what="the binding")
            self.assertFalse(app.visible("recorder"))
            portal.send_signal(signal.SIGUSR1)
            wait_for(lambda: app.visible("recorder"), what="the bar")
            self.assertNotIn("GlobalShortcuts）", app.log_text())
        finally:
            if app:
                app.close()
            portal.terminate()
            portal.wait(5)
            bus.close()
            x11.close()


PRODUCER = os.environ.get("VORNEL_CURSOR_META_PRODUCER",
                          str(HERE.parents[1] / "build" / "tests" / "vornel_cursor_meta_producer"))


class PortalCursorMetadataTest(unittest.TestCase):
    """A portal that offers the pointer as the stream's metadata (a stand-in on a private bus,
    casting a test producer whose pointer moves right along y = 120 at 100 px/s on a 320×240
    stream): the recording has a pointer track on that path and no pointer in the picture."""

    def test_the_stream_metadata_is_the_pointer_track(self):
        root = Path(tempfile.mkdtemp(prefix="vornel-cursor-meta-"))
        run = root / "run"
        for d in ("run", "home", "data", "config"):
            (root / d).mkdir(mode=0o700)
        bus = SessionBus(root)
        env = dict((k, v) for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY"))
        env.update(bus.env, XDG_RUNTIME_DIR=str(run), HOME=str(root / "home"), XDG_DATA_HOME=str(root / "data"),
                   XDG_CONFIG_HOME=str(root / "config"), XDG_SESSION_TYPE="wayland", NO_COLOR="1")
        processes = []

        def spawn(argv, **kw):
            process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
            processes.append(process)
            return process

        pulse = None
        try:
            spawn(["pipewire"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: (run / "pipewire-0").exists(), what="PipeWire")
            spawn(["wireplumber"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            producer = spawn([PRODUCER], stdout=subprocess.PIPE, text=True)
            node = int(producer.stdout.readline().split()[1])
            portal = spawn(["/usr/bin/python3", str(HERE / "screencast_stub.py"), str(node), "320", "240"],
                           stdout=subprocess.PIPE, text=True)
            self.assertEqual(portal.stdout.readline().strip(), "ready")
            pulse = PulseServer(root)
            out = subprocess.run([VORNEL, "record", "--source", "display:1", "--no-system-audio", "--seconds", "3"],
                                 env=dict(env, PULSE_SERVER=pulse.server), capture_output=True, text=True, timeout=120)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(portal.stdout.readline().strip(), "cursor_mode=4")
            folder = Path(out.stdout.split()[1])
            manifest = json.loads((folder / "project.json").read_text())
            track = json.loads((folder / "cursor.json").read_text())
        finally:
            if pulse:
                pulse.close()
            for process in reversed(processes):
                process.terminate()
                process.wait(5)
                if process.stdout:
                    process.stdout.close()
            bus.close()
            shutil.rmtree(root, ignore_errors=True)
        self.assertTrue(manifest["capture"]["hasCursorTrack"])
        self.assertNotIn("pointerInPicture", manifest["capture"])
        samples = track["samples"]
        self.assertGreater(len(samples), 20)
        self.assertEqual({s["kind"] for s in samples}, {"move"})
        for s in samples:
            self.assertAlmostEqual(s["y"], 0.5, delta=0.01)
        # 100 px/s over 320 px, wrapping at 300: between wraps x rises at 0.3125 a second.
        rises = [(b["x"] - a["x"]) / (b["t"] - a["t"]) for a, b in zip(samples, samples[1:]) if b["x"] > a["x"]]
        rises.sort()
        self.assertAlmostEqual(rises[len(rises) // 2], 100 / 320, delta=0.08)
        self.assertGreater(samples[-1]["t"] - samples[0]["t"], 2.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
