"""End-to-end: one program per user and display, reached only by that user, never stalled by a
peer; and a test control request that cannot hold up the exit."""

import json
import os
import signal
import socket
import stat
import subprocess
import time
import unittest

from harness import Desktop, Vornel, make_project, wait_for, VORNEL

ALREADY_RUNNING = "Vornel 已在运行"
NO_ANSWER = "没有回应，本次单独启动"


def instance_socket(desktop):
    number = desktop.display.lstrip(":")
    return desktop.tmp / "run" / "app.vornel.Vornel" / f"instance-{number}.sock"


def second_start(desktop, display=None, args=(), extra_env=None):
    """Another start on the same desktop (its own control socket, should it run)."""
    env = dict(desktop.env, VORNEL_CONTROL_SOCKET=str(desktop.tmp / "second.sock"), **(extra_env or {}))
    if display:
        env["DISPLAY"] = display
    return subprocess.run([VORNEL, *args], env=env, capture_output=True, text=True, timeout=30)


def eval_within(app, js, timeout):
    """An evaluation through the program's control connection, answered within `timeout` seconds."""
    app.sock.settimeout(timeout)
    try:
        return app.eval(js)
    finally:
        app.sock.settimeout(90)


class RunningInstanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.app = Vornel(cls.desktop)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.desktop.close()

    def test_a_silent_peer_stalls_neither_the_program_nor_a_later_start(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as silent:
            silent.connect(str(instance_socket(self.desktop)))
            time.sleep(0.5)
            self.assertEqual(eval_within(self.app, "return 6 * 7", timeout=10), 42)
            second = second_start(self.desktop)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIn(ALREADY_RUNNING, second.stdout)
            self.assertNotIn(NO_ANSWER, second.stderr)
        self.assertIsNone(self.app.process.poll())

    def test_every_spelling_of_the_display_reaches_the_one_instance(self):
        number = self.desktop.display.lstrip(":")
        for display in (f":{number}.0", f"unix:{number}", f":0{number}"):
            with self.subTest(display=display):
                second = second_start(self.desktop, display)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertIn(ALREADY_RUNNING, second.stdout)
        self.assertFalse((self.desktop.tmp / "second.sock").exists())

    def test_another_user_cannot_reach_the_socket(self):
        path = instance_socket(self.desktop)
        folder = os.lstat(path.parent)
        self.assertTrue(stat.S_ISDIR(folder.st_mode))
        self.assertEqual((folder.st_uid, stat.S_IMODE(folder.st_mode)), (os.getuid(), 0o700))
        # A real second user: "nobody", through setpriv (util-linux), as root can switch to it.
        if os.getuid() != 0:
            self.skipTest("switching to another user needs root")
        # The test's own folders let the other user pass, so that only the socket's folder can stop it.
        for above in (self.desktop.tmp, self.desktop.tmp / "run"):
            os.chmod(above, 0o711)
        probe = ("import socket,sys\ns=socket.socket(socket.AF_UNIX)\n"
                 "try:\n s.connect(sys.argv[1]); print('connected')\nexcept OSError as e: print(e.errno)")
        other = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "python3", "-c", probe,
                                str(path)], capture_output=True, text=True, timeout=30)
        self.assertEqual(other.stdout.strip(), "13", other.stderr)  # EACCES


class StartRequestsTest(unittest.TestCase):
    """The desktop entry's actions, `vornel --new-recording` ("新建录制") and `vornel --open-latest`
    ("打开最新项目"): done by the program they start, or handed to the one already running."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        make_project(cls.desktop.projects_root, "2025-01-01-older", title="旧的", created_at="2025-01-01T09:00:00+08:00")
        make_project(cls.desktop.projects_root, "2025-06-01-newest", title="最新的", created_at="2025-06-01T09:00:00+08:00")

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def start(self, *args):
        app = Vornel(self.desktop, args=args)
        self.addCleanup(app.close)
        return app

    def editor_title(self, app):
        return app.eval("const t = document.querySelector('.editor__title'); return t && t.textContent")

    def test_a_first_start_does_what_it_is_asked(self):
        with self.subTest("--new-recording"):
            app = self.start("--new-recording")
            wait_for(lambda: app.visible("recorder"), what="the recorder bar")
            app.mapped_window("recorder")
            # Past the library's reveal a moment after launch: the bar's start keeps it hidden.
            time.sleep(2)
            self.assertFalse(app.visible("library"))
            app.close()
        with self.subTest("--open-latest"):
            app = self.start("--open-latest")
            wait_for(lambda: self.editor_title(app) == "最新的", timeout=20, what="the newest project in the editor")
            self.assertTrue(app.visible("library"))
            self.assertFalse(app.windows().get("recorder", {}).get("visible", False))

    def test_the_running_program_takes_each_request_of_a_later_start(self):
        app = self.start()
        wait_for(lambda: app.visible("library"), what="the library")
        shown = second_start(self.desktop, args=["--new-recording"], extra_env={"PULSE_SERVER": "unix:/nonexistent"})
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("已显示它的录制栏", shown.stdout)
        # A start that hands its request over opens neither the displays nor the sound server.
        self.assertNotIn("声音服务不可用", shown.stdout + shown.stderr)
        wait_for(lambda: app.visible("recorder"), what="the recorder bar")
        self.assertFalse(app.visible("library"))

        opened = second_start(self.desktop, args=["--open-latest"])
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.assertIn("已在它的媒体库中打开最新项目", opened.stdout)
        wait_for(lambda: app.visible("library"), what="the library")
        wait_for(lambda: self.editor_title(app) == "最新的", timeout=20, what="the newest project in the editor")

        wrong = second_start(self.desktop, args=["--open-latest", "x"])
        self.assertEqual(wrong.returncode, 2)
        self.assertIn("vornel --help", wrong.stderr)
        self.assertFalse((self.desktop.tmp / "second.sock").exists())
        self.assertIsNone(app.process.poll())


class UnansweredInstanceTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.path = instance_socket(self.desktop)
        self.path.parent.mkdir(mode=0o700)

    def start_and_check_it_runs_and_is_reachable(self):
        app = Vornel(self.desktop)
        self.addCleanup(app.close)
        second = second_start(self.desktop)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn(ALREADY_RUNNING, second.stdout)
        return app

    def test_a_listener_that_never_answers_does_not_keep_a_start_from_running(self):
        mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(mute.close)
        mute.bind(str(self.path))
        mute.listen(1)
        started = time.monotonic()
        app = self.start_and_check_it_runs_and_is_reachable()
        self.assertLess(time.monotonic() - started, 25)
        self.assertIn(NO_ANSWER, app.log_text())

    def test_a_socket_file_left_behind_is_replaced(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as gone:
            gone.bind(str(self.path))
        self.assertTrue(self.path.exists())
        app = self.start_and_check_it_runs_and_is_reachable()
        self.assertNotIn(NO_ANSWER, app.log_text())


class ControlExitTest(unittest.TestCase):
    def test_a_pending_control_request_does_not_hold_up_the_exit(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = Vornel(desktop)
        self.addCleanup(app.close)
        # An evaluation whose answer would come in ten minutes.
        app.sock.sendall((json.dumps({"op": "eval", "js": "await new Promise((r) => setTimeout(r, 600000)); return 1"})
                         + "\n").encode())
        time.sleep(1)
        app.process.send_signal(signal.SIGTERM)
        try:
            code = app.process.wait(20)
        except subprocess.TimeoutExpired:
            self.fail("the program did not exit with a control request pending")
        self.assertEqual(code, 0, app.log_text())


class FallbackFolderTest(unittest.TestCase):
    """Without a usable XDG_RUNTIME_DIR the socket lives in a folder of this user's own in /tmp."""

    folder = f"/tmp/app.vornel.Vornel-{os.getuid()}"

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def start(self, runtime):
        env = {k: v for k, v in self.desktop.env.items() if k != "XDG_RUNTIME_DIR"}
        if runtime is not None:
            env["XDG_RUNTIME_DIR"] = runtime
        self.desktop.env = env
        app = Vornel(self.desktop)
        self.addCleanup(app.close)
        return app

    def test_the_socket_falls_back_to_a_private_folder_in_tmp(self):
        number = self.desktop.display.lstrip(":")
        too_long = str(self.desktop.tmp / ("r" * 120))
        os.makedirs(too_long, mode=0o700)
        for runtime in (None, "relative/run", too_long):
            with self.subTest(runtime=runtime):
                app = self.start(runtime)
                path = f"{self.folder}/instance-{number}.sock"
                self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))
                folder = os.lstat(self.folder)
                self.assertEqual((folder.st_uid, stat.S_IMODE(folder.st_mode)), (os.getuid(), 0o700))
                second = second_start(self.desktop)
                self.assertIn(ALREADY_RUNNING, second.stdout, second.stderr)
                app.close()
                self.assertFalse(os.path.exists(path), "the socket outlived its program")

    def test_a_link_planted_at_the_tmp_folder_is_not_followed(self):
        if os.path.lexists(self.folder):
            aside = f"{self.folder}.aside-{os.getpid()}"
            os.rename(self.folder, aside)
            self.addCleanup(os.rename, aside, self.folder)
        target = self.desktop.tmp / "planted"
        target.mkdir(mode=0o777)
        os.symlink(target, self.folder)
        self.addCleanup(os.unlink, self.folder)
        app = self.start(None)
        self.assertIn("无法确认是否已有 Vornel 在运行", app.log_text())
        self.assertEqual(list(target.iterdir()), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
