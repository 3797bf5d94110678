"""A private desktop (Xvfb, openbox, xcompmgr) and the real Vornel program on it, driven through
XTEST (xdotool) and observed through its test control socket."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

VORNEL = os.environ.get("VORNEL_BINARY", str(Path(__file__).resolve().parents[2] / "build" / "bin" / "vornel"))


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class Desktop:
    """Xvfb on a free display number, with a window manager and a compositor."""

    def __init__(self, width=1280, height=720):
        self.tmp = Path(tempfile.mkdtemp(prefix="vornel-e2e-"))
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        self.display = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.display, HOME=str(self.tmp / "home"),
                        XDG_DATA_HOME=str(self.tmp / "data"), XDG_CONFIG_HOME=str(self.tmp / "config"),
                        XDG_CACHE_HOME=str(self.tmp / "cache"), XDG_RUNTIME_DIR=str(self.tmp / "run"),
                        DBUS_SESSION_BUS_ADDRESS="disabled:", NO_COLOR="1", GDK_BACKEND="x11")
        self.env.pop("WAYLAND_DISPLAY", None)
        for d in ("home", "data", "config", "cache", "run"):
            (self.tmp / d).mkdir(mode=0o700)
        self.helpers = [
            subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            subprocess.Popen(["xcompmgr", "-n"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
        ]
        wait_for(lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).returncode == 0
                 and "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout,
                 what="the window manager")

    @property
    def projects_root(self):
        return self.tmp / "data" / "app.vornel.Vornel" / "projects"

    def run(self, argv, check=True, **kwargs):
        return subprocess.run(argv, env=self.env, check=check, capture_output=True, text=True, **kwargs)

    def xdotool(self, *args):
        return self.run(["xdotool", *map(str, args)]).stdout

    def viewable_windows(self):
        """The ids of the root's children that are mapped and viewable: menus and popups too,
        which xdotool's search leaves out."""
        out = self.run(["xwininfo", "-root", "-children"]).stdout
        ids = re.findall(r"^\s+(0x[0-9a-f]+)", out, re.M)
        return {i for i in ids if "IsViewable" in self.run(["xwininfo", "-id", i], check=False).stdout}

    def screenshot(self, path):
        self.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-i", self.env["DISPLAY"],
                  "-frames:v", "1", str(path)])

    def close(self):
        for p in self.helpers + [self.xvfb]:
            p.terminate()
        for p in self.helpers + [self.xvfb]:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Vornel:
    """The program under test, with its control socket."""

    def __init__(self, desktop, extra_env=None, own_process_group=False):
        """own_process_group: the program leads a process group, as a terminal's foreground job does."""
        self.desktop = desktop
        self.socket_path = str(desktop.tmp / "control.sock")
        env = dict(desktop.env, VORNEL_CONTROL_SOCKET=self.socket_path, **(extra_env or {}))
        self.log_path = desktop.tmp / "vornel.log"
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([VORNEL], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=own_process_group)
        self.sock = None
        wait_for(self._connect, timeout=20, what="the control socket")
        # Every page has loaded its bridge.
        for label in ("library", "recorder", "area-picker", "area-frame", "camera", "annotation"):
            wait_for(lambda: self.eval("return document.readyState === 'complete' && !!window.__VORNEL__", label),
                     timeout=20, what=f"the {label} page")

    def _connect(self):
        if self.process.poll() is not None:
            raise AssertionError(f"vornel exited with {self.process.returncode}:\n{self.log_text()}")
        try:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.connect(self.socket_path)
            # A page stuck in a dialog must fail the test, not hang it.
            self.sock.settimeout(90)
            self.reader = self.sock.makefile("r", encoding="utf-8")
            return True
        except OSError:
            return False

    def request(self, **req):
        self.sock.sendall((json.dumps(req) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise AssertionError(f"control socket closed:\n{self.log_text()}")
        return json.loads(line)

    def eval(self, js, window="library"):
        answer = self.request(op="eval", window=window, js=js)
        if not answer["ok"]:
            raise AssertionError(f"eval failed in {window}: {answer['error']}")
        return answer["value"]

    def call(self, cmd, args=None, window="library"):
        return self.request(op="call", cmd=cmd, args=args or {}, window=window)

    def windows(self):
        return {w["label"]: w for w in self.request(op="windows")["value"]}

    def events(self):
        return self.request(op="events")["value"]

    # Titles of the windows as the X server knows them, to find a page's window on screen.
    X_TITLES = {"library": "Vornel", "recorder": "Vornel · 录制", "area-picker": "Vornel · 选区",
                "area-frame": "Vornel · 框选范围", "camera": "Vornel · 摄像头", "annotation": "Vornel · 标注"}

    def window_origin(self, label):
        """Top-left of the window's page on the screen."""
        ids = self.desktop.xdotool("search", "--onlyvisible", "--name", f"^{self.X_TITLES[label]}$").split()
        if not ids:
            raise AssertionError(f"the {label} window is not on screen")
        info = self.desktop.run(["xwininfo", "-id", ids[0]]).stdout
        return (int(info.split("Absolute upper-left X:")[1].split()[0]),
                int(info.split("Absolute upper-left Y:")[1].split()[0]))

    def element_center(self, selector, window="library", text=None):
        """Screen position of the centre of the first element matching the selector (and holding
        the text), or None when there is none."""
        js = (f"const all = [...document.querySelectorAll({json.dumps(selector)})];"
              f"const e = all.find((el) => {json.dumps(text)} === null || el.textContent.includes({json.dumps(text)}));"
              "if (!e) return null; const r = e.getBoundingClientRect();"
              "return [r.left + r.width / 2, r.top + r.height / 2];")
        at = self.eval(js, window)
        if not at:
            return None
        x, y = self.window_origin(window)
        return int(x + at[0]), int(y + at[1])

    def settled_origin(self, label):
        """The window's origin once the window manager has stopped moving it."""
        def still():
            first = self.window_origin(label)
            time.sleep(0.15)
            return first == self.window_origin(label)
        wait_for(still, what=f"the {label} window to settle")

    def click(self, selector, window="library", text=None, button=1):
        """A real click (XTEST) on the element."""
        self.settled_origin(window)
        at = wait_for(lambda: self.element_center(selector, window, text), what=f"{selector} {text or ''} in {window}")
        self.desktop.xdotool("mousemove", at[0], at[1])
        self.desktop.xdotool("click", button)

    def answer_dialog(self, key, owner="library", timeout=20, retry_click=None):
        """Waits for the native dialog a page opened (it carries its window's title), answers it
        with a key and waits for it to go. `retry_click` is clicked again once if no dialog came
        within a few seconds (a click the busy server lost)."""
        title = f"^{self.X_TITLES[owner]}$"

        def dialogs():
            return self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", title], check=False).stdout.split()
        owner_ids = set(wait_for(dialogs, what="the window"))

        def dialog_up():
            return [d for d in dialogs() if d not in owner_ids] or self._dialog_among(dialogs())
        if retry_click:
            try:
                found = wait_for(dialog_up, timeout=6, what="the dialog")
            except AssertionError:
                retry_click()
                found = wait_for(dialog_up, timeout=timeout, what="the dialog")
        else:
            found = wait_for(dialog_up, timeout=timeout, what="the dialog")
        dialog = found[0]
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        time.sleep(0.2)
        self.desktop.xdotool("key", "--clearmodifiers", key)
        wait_for(lambda: dialog not in dialogs(), what="the dialog closed")

    def _dialog_among(self, ids):
        # The dialog may already be up when the owner's ids are first read: it is the small one.
        for wid in ids:
            info = self.desktop.run(["xwininfo", "-id", wid]).stdout
            if int(info.split("Width:")[1].split()[0]) < 700:
                return [wid]
        return []

    def text_of(self, selector, window="library"):
        return self.eval(f"const e = document.querySelector({json.dumps(selector)}); return e ? e.textContent : null;",
                         window)

    def log_text(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def close(self):
        if self.sock:
            self.sock.close()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.log.close()


def make_project(root, project_id, title="录制", with_video=True, created_at="2025-03-07T14:05:00+08:00"):
    folder = Path(root) / project_id
    folder.mkdir(parents=True, exist_ok=True)
    manifest = {
        "schemaVersion": 1, "id": project_id, "title": title, "createdAt": created_at,
        "capture": {"fps": 30, "width": 320, "height": 240, "durationSecs": 3.0, "framesEncoded": 90,
                    "framesDropped": 0, "hasCursorTrack": False, "hasAudio": False, "hasCamera": False},
    }
    (folder / "project.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=2))
    if with_video:
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=320x240:rate=30", "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-movflags", "+faststart", str(folder / "screen.mp4")], check=True)
    return folder


class PulseServer:
    """A private PulseAudio daemon with a null sink as the default output."""

    def __init__(self, tmp):
        self.dir = Path(tmp) / "pulse"
        (self.dir / "run").mkdir(parents=True)
        (self.dir / "state").mkdir()
        self.env = dict(os.environ, HOME=str(self.dir), PULSE_RUNTIME_PATH=str(self.dir / "run"),
                        PULSE_STATE_PATH=str(self.dir / "state"), DBUS_SESSION_BUS_ADDRESS="disabled:",
                        PULSE_SERVER=f"unix:{self.dir / 'run' / 'native'}")
        subprocess.run(["pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--use-pid-file=yes", "--daemonize=yes",
                        f"--log-target=file:{self.dir / 'pa.log'}",
                        "--load=module-null-sink sink_name=rec_sink rate=48000 channels=2 "
                        "sink_properties=device.description=RecSink",
                        f"--load=module-native-protocol-unix socket={self.dir / 'run' / 'native'} auth-anonymous=1"],
                       env=self.env, check=True, capture_output=True)
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0,
                 what="the sound server")
        subprocess.run(["pactl", "set-default-sink", "rec_sink"], env=self.env, check=True, capture_output=True)

    @property
    def server(self):
        return self.env["PULSE_SERVER"]

    def play(self, wav):
        return subprocess.Popen(["paplay", "-d", "rec_sink", str(wav)], env=self.env)

    def close(self):
        subprocess.run(["pactl", "exit"], env=self.env, capture_output=True)


def ffprobe_streams(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,duration,nb_frames",
                          "-of", "json", str(path)], capture_output=True, text=True, check=True).stdout
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def frame_at(path, seconds, width, height):
    """One decoded frame as raw RGB bytes."""
    return subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", str(seconds), "-i", str(path),
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{width}x{height}", "-"],
                          capture_output=True, check=True).stdout


class Session:
    """`vornel session`: one request line in, its answer out; event lines are skipped."""

    def __init__(self, env):
        self.process = subprocess.Popen([VORNEL, "session"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def ask(self, cmd, args=None):
        self.process.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
        while True:
            line = json.loads(self.process.stdout.readline())
            if "ok" in line:
                return line

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


class SessionBus:
    """A private D-Bus session bus with a stand-in file manager that records what it is asked
    to show (file_manager_stub.py). Point a program at it with `env`."""

    def __init__(self, tmp):
        self.dir = Path(tmp) / "bus"
        self.dir.mkdir(parents=True, exist_ok=True)
        self.address = f"unix:path={self.dir / 'socket'}"
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        f"--address={self.address}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: (self.dir / "socket").exists(), what="the session bus")
        self.record = self.dir / "shown.jsonl"
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        # Debian's own Python has the GObject bindings the stand-in needs.
        self.file_manager = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).with_name("file_manager_stub.py")),
                                              str(self.record)], env=env, stdout=subprocess.PIPE,
                                             stderr=subprocess.DEVNULL, text=True)
        if self.file_manager.stdout.readline().strip() != "ready":
            raise AssertionError("the stand-in file manager did not start")

    @property
    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def shown(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def close(self):
        for p in (self.file_manager, self.daemon):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def wait_until_recording(recorder):
    """Reads `vornel record`'s standard error up to its "正在录制" line and returns what it said.

    Times in a test (a pointer script, a stop after N seconds) count from the recording's start,
    which it announces once its clock runs: a busy machine may take seconds to get there from the
    launch."""
    said = []
    while not said or not said[-1].startswith("正在录制"):
        line = recorder.stderr.readline()
        if not line:
            break
        said.append(line)
    return "".join(said)
