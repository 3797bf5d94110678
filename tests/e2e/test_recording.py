"""End-to-end recording: the real program on a private X display and sound server, real
ffmpeg/ffprobe, pointer moves and clicks through XTEST."""

import json
import os
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import (Desktop, PulseServer, Session, Vornel, VORNEL, check_recorded_video, ffprobe_streams, frame_at,
                     make_tone, playable_duration, sound_rms, wait_for, wait_until_recording, with_sound)

WIDTH, HEIGHT = 1280, 720


class RecordingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(WIDTH, HEIGHT)
        cls.pulse, cls.env = with_sound(cls.desktop)
        tmp = cls.desktop.tmp
        # A still picture whose colours tell where each pixel came from, shown full screen.
        cls.pattern = tmp / "pattern.png"
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"nullsrc=s={WIDTH}x{HEIGHT},geq=r='X/5':g='Y/3':b=128", "-frames:v", "1", str(cls.pattern)],
                       check=True)
        cls.tone = make_tone(tmp / "tone.wav")
        cls.viewer = None
        sources = json.loads(cls.vornel_call("list_capture_sources").stdout)
        cls.display = sources[0]["id"]

    @classmethod
    def tearDownClass(cls):
        cls.show(None)
        cls.pulse.close()
        cls.desktop.close()

    @classmethod
    def vornel_call(cls, cmd, args=None):
        return subprocess.run([VORNEL, "call", cmd, json.dumps(args or {})], env=cls.env, capture_output=True,
                              text=True, timeout=60)

    @classmethod
    def show(cls, what):
        """Puts a moving test picture ("moving"), the pattern ("pattern") or nothing on the screen."""
        if cls.viewer:
            cls.viewer.terminate()
            cls.viewer.wait()
            cls.viewer = None
        if what is None:
            return
        # The moving picture is small so that drawing it leaves the machine's cores to the recorder.
        source = (["-left", "100", "-top", "100", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30"]
                  if what == "moving" else ["-left", "0", "-top", "0", "-loop", "1", "-i", str(cls.pattern)])
        cls.viewer = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "quiet", "-an", "-noborder", *source],
                                      env=cls.desktop.env)
        time.sleep(1.5)

    def record(self, *args, seconds=None, stop_after=None, stop_signal=signal.SIGINT, terminal_group=False):
        argv = [VORNEL, "record", "--source", self.display, *map(str, args)]
        if seconds is not None:
            argv += ["--seconds", str(seconds)]
        # terminal_group: the program leads a process group, and the signal goes to the whole
        # group, as a terminal's Ctrl+C or hang-up does.
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=terminal_group)
        said = ""
        if stop_after is not None:
            said = wait_until_recording(process)
            time.sleep(stop_after)
            if terminal_group:
                os.killpg(process.pid, stop_signal)
            else:
                process.send_signal(stop_signal)
        out, err = process.communicate(timeout=120)
        err = said + err
        self.assertEqual(process.returncode, 0, err)
        project_id, folder = out.split()
        return Path(folder), err

    def test_ctrl_c_or_a_closed_terminal_finishes_the_recording(self):
        for stop_signal in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=stop_signal.name):
                folder, err = self.record("--no-system-audio", stop_after=3, stop_signal=stop_signal,
                                          terminal_group=True)
                manifest = json.loads((folder / "project.json").read_text())
                self.assertGreater(manifest["capture"]["durationSecs"], 2.0)
                self.assertAlmostEqual(float(ffprobe_streams(folder / "screen.mp4")["video"]["duration"]),
                                       manifest["capture"]["durationSecs"], delta=0.2)
                self.assertGreater((folder / "thumbnail.jpg").stat().st_size, 0)
                self.assertNotIn("Broken pipe", err)

    def test_ten_seconds_with_a_tone_make_a_complete_project(self):
        self.show("moving")
        player = []

        def play_tone():
            time.sleep(2)
            player.append(self.pulse.play(self.tone))

        import threading
        threading.Thread(target=play_tone).start()
        folder, _ = self.record("--fps", 30, seconds=10)
        player[0].wait(30)

        check_recorded_video(self, folder / "screen.mp4", 10.0, WIDTH, HEIGHT)
        head = (folder / "screen.mp4").read_bytes()[:4096]
        self.assertIn(b"moov", head, "the index is at the front (faststart)")

        manifest = json.loads((folder / "project.json").read_text())
        # A busy machine may cost a frame or two, each counted; more would be a recorder at fault.
        self.assertAlmostEqual(manifest["capture"]["framesEncoded"], 300, delta=3)
        self.assertLessEqual(manifest["capture"]["framesDropped"], 3)
        self.assertEqual(manifest["capture"]["fps"], 30)
        self.assertTrue(manifest["capture"]["hasAudio"])
        self.assertTrue((folder / "cursor.json").exists())
        wait_for(lambda: (folder / "thumbnail.jpg").exists(), timeout=10, what="the thumbnail")
        self.assertFalse((folder / "system.pcm").exists(), "the mixed PCM is removed")

        # The tone is in the mixed sound: loud where it played, silent before.
        self.assertGreater(sound_rms(folder / "screen.mp4", 4.0, 2.0), 0.03)
        self.assertLess(sound_rms(folder / "screen.mp4", 0.2, 1.0), 0.01)

    def test_a_pause_removes_its_time_from_video_and_cursor(self):
        self.show("moving")
        session = Session(self.env)
        ask = session.ask

        def timed(cmd):
            sent = time.monotonic()
            answer = ask(cmd, {"sourceId": self.display, "fps": 30} if cmd == "start_recording" else None)
            self.assertTrue(answer["ok"], answer)
            return answer["value"], sent, time.monotonic()

        # The video starts at the first frame, somewhere between the start's request and its
        # answer (which waits for the encoder); each command takes effect within its round trip.
        project, start_sent, start_answered = timed("start_recording")
        project = project["projectId"]
        time.sleep(3)
        _, pause_sent, pause_answered = timed("pause_recording")
        self.assertEqual(ask("pause_recording")["error"], "录制状态错误: 当前状态（paused）不能暂停")
        time.sleep(3)
        _, resume_sent, resume_answered = timed("resume_recording")
        time.sleep(3)
        stopped, stop_sent, stop_answered = timed("stop_recording")
        self.assertEqual(stopped, project)
        self.assertIn("不能停止", ask("stop_recording")["error"])
        wait_for(lambda: ask("recorder_state")["value"]["phase"] == "idle", timeout=60, what="finalisation")
        session.close()

        folder = self.desktop.projects_root / project
        duration = float(ffprobe_streams(folder / "screen.mp4")["video"]["duration"])
        shortest = (pause_sent - start_answered) + (stop_sent - resume_answered)
        longest = (pause_answered - start_sent) + (stop_answered - resume_sent)
        frame = 1 / 30
        self.assertGreaterEqual(duration, shortest - frame)
        self.assertLessEqual(duration, longest + frame)
        self.assertAlmostEqual(duration, 6.0, delta=1.5, msg="the pause's 3 s are not in the video")
        track = json.loads((folder / "cursor.json").read_text())
        self.assertLessEqual(max(s["t"] for s in track["samples"]), duration + 0.1)

    def test_the_cursor_track_follows_the_pointer_with_a_click(self):
        self.show("pattern")
        self.desktop.xdotool("mousemove", 10, 10)
        process = subprocess.Popen([VORNEL, "record", "--source", self.display, "--no-system-audio"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(2.5)
        for x, y in [(320, 180), (640, 360), (960, 540)]:
            self.desktop.xdotool("mousemove", x, y)
            time.sleep(0.3)
        # A person's click lasts a tenth of a second; the track samples at 60 Hz.
        self.desktop.xdotool("mousedown", 1)
        time.sleep(0.1)
        self.desktop.xdotool("mouseup", 1)
        time.sleep(0.5)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, err)
        track = json.loads((Path(out.split()[1]) / "cursor.json").read_text())
        samples = track["samples"]
        for x, y in [(320, 180), (640, 360), (960, 540)]:
            self.assertTrue(any(abs(s["x"] - x / WIDTH) < 0.002 and abs(s["y"] - y / HEIGHT) < 0.002 for s in samples),
                            (x, y))
        kinds = [s["kind"] for s in samples]
        self.assertIn("down", kinds)
        self.assertEqual(kinds[kinds.index("down") + 1:].count("up") >= 1, True)
        self.assertEqual([k for k in kinds if k != "move"][:2], ["down", "up"])

    def test_a_crop_records_exactly_that_rectangle(self):
        self.show("pattern")
        folder, _ = self.record("--crop", "200,120,320,240", "--no-system-audio", seconds=2)
        video = ffprobe_streams(folder / "screen.mp4")["video"]
        self.assertEqual((video["width"], video["height"]), (320, 240))
        frame = frame_at(folder / "screen.mp4", 1.0, 320, 240)

        def pixel(x, y):
            i = (y * 320 + x) * 3
            return frame[i], frame[i + 1], frame[i + 2]
        # The pattern's red is X/5 and green Y/3 of the screen position.
        for x, y in [(4, 4), (160, 120), (315, 235)]:
            r, g, _ = pixel(x, y)
            self.assertAlmostEqual(r, (200 + x) // 5, delta=6, msg=(x, y))
            self.assertAlmostEqual(g, (120 + y) // 3, delta=6, msg=(x, y))

    def test_killed_program_leaves_a_playable_video(self):
        self.show("moving")
        process = subprocess.Popen([VORNEL, "record", "--source", self.display, "--no-system-audio"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(6)
        process.kill()
        process.wait()
        folders = sorted(self.desktop.projects_root.iterdir(), key=lambda p: p.stat().st_mtime)
        self.assertGreaterEqual(playable_duration(folders[-1] / "screen.mp4"), 4.0)

    def test_a_killed_encoder_fails_the_recording_and_keeps_the_sound(self):
        self.show("moving")
        session = Session(self.env)
        ask = session.ask

        started = ask("start_recording", {"sourceId": self.display})
        self.assertTrue(started["ok"], started)
        folder = self.desktop.projects_root / started["value"]["projectId"]
        time.sleep(2)
        subprocess.run(["pkill", "-KILL", "-f", f"ffmpeg.*{folder.name}"], check=True)
        time.sleep(1)
        self.assertTrue(ask("stop_recording")["ok"])
        wait_for(lambda: ask("recorder_state")["value"]["phase"] == "failed", timeout=60, what="the failed phase")
        error = ask("recorder_state")["value"]["error"]
        self.assertTrue(error.startswith("编码器错误: "), error)
        self.assertTrue("ffmpeg 录制异常退出" in error or "写入 ffmpeg 失败" in error, error)
        self.assertTrue((folder / "system.pcm").exists())
        session.close()

    def test_bad_requests_get_their_messages_and_start_nothing(self):
        cases = [
            ({"sourceId": "display:abc"}, "无效的录制源: display:abc"),
            ({"sourceId": "screen:1"}, "无效的录制源: screen:1"),
            ({"sourceId": "window:99999999999"}, "无效的录制源: window:99999999999"),
            ({"sourceId": "window:4294967295"}, "无效的录制源: window:4294967295"),
            ({"sourceId": "display"}, "无效的录制源: display"),
        ]
        for args, message in cases:
            result = self.vornel_call("start_recording", args)
            self.assertEqual(result.returncode, 1, args)
            self.assertEqual(result.stdout.strip(), message)
        for cmd, message in [("pause_recording", "录制状态错误: 当前状态（idle）不能暂停"),
                             ("resume_recording", "录制状态错误: 当前状态（idle）不能恢复"),
                             ("stop_recording", "录制状态错误: 当前状态（idle）不能停止")]:
            self.assertEqual(self.vornel_call(cmd).stdout.strip(), message)


class DisplayLostTest(unittest.TestCase):
    """The X server goes away in the middle of a recording."""

    def test_a_lost_display_stops_and_saves_the_recording(self):
        desktop = Desktop(WIDTH, HEIGHT)
        self.addCleanup(desktop.close)
        pulse = PulseServer(desktop.tmp)
        self.addCleanup(pulse.close)
        env = dict(desktop.env, PULSE_SERVER=pulse.server)
        source = json.loads(desktop.run([VORNEL, "call", "list_capture_sources"]).stdout)[0]["id"]
        recorder = subprocess.Popen([VORNEL, "record", "--source", source], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        said = wait_until_recording(recorder)
        time.sleep(4)
        desktop.xvfb.kill()
        out, err = recorder.communicate(timeout=120)
        err = said + err
        self.assertEqual(recorder.returncode, 1, err)
        self.assertIn("显示连接已断开", err)
        project_id, folder = out.split()
        folder = Path(folder)

        manifest = json.loads((folder / "project.json").read_text())
        self.assertGreater(manifest["capture"]["durationSecs"], 3.0)
        self.assertTrue(manifest["capture"]["hasAudio"])
        streams = ffprobe_streams(folder / "screen.mp4")
        self.assertAlmostEqual(float(streams["video"]["duration"]), manifest["capture"]["durationSecs"], delta=0.2)
        self.assertIn("audio", streams)
        self.assertFalse((folder / "system.pcm").exists(), "the sound is mixed in")
        self.assertTrue((folder / "cursor.json").exists())
        self.assertGreater((folder / "thumbnail.jpg").stat().st_size, 0)
        listed = subprocess.run([VORNEL, "call", "list_projects"], env=env, capture_output=True, text=True, timeout=60)
        self.assertIn(project_id, [p["id"] for p in json.loads(listed.stdout)])

    def test_the_desktop_program_saves_its_recording_before_it_ends(self):
        desktop = Desktop(WIDTH, HEIGHT)
        self.addCleanup(desktop.close)
        app = Vornel(desktop)
        self.addCleanup(app.close)
        source = app.call("list_capture_sources", window="recorder")["value"][0]["id"]
        started = app.call("start_recording", {"sourceId": source, "systemAudio": False}, window="recorder")
        self.assertTrue(started["ok"], started)
        time.sleep(4)
        desktop.xvfb.kill()
        app.process.wait(120)
        folder = desktop.projects_root / started["value"]["projectId"]
        self.assertTrue((folder / "project.json").exists(), app.log_text())
        manifest = json.loads((folder / "project.json").read_text())
        self.assertGreater(manifest["capture"]["durationSecs"], 3.0)
        duration = float(ffprobe_streams(folder / "screen.mp4")["video"]["duration"])
        self.assertAlmostEqual(duration, manifest["capture"]["durationSecs"], delta=0.2)
        self.assertTrue((folder / "cursor.json").exists())
        self.assertGreater((folder / "thumbnail.jpg").stat().st_size, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
