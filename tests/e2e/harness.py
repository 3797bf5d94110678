"""A private desktop (Xvfb, openbox, xcompmgr) and the real Vornel program on it, driven through
XTEST (xdotool) and observed through its test control socket; and the steps the end-to-end tests
and the benchmarks in bench/ share: test pictures on the screen, recordings made while a pointer
script plays, projects to open, and the library's editor."""

import json
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
from contextlib import contextmanager
from pathlib import Path

VORNEL = os.environ.get("VORNEL_BINARY", str(Path(__file__).resolve().parents[2] / "build" / "bin" / "vornel"))
SHOTS = os.environ.get("VORNEL_E2E_SHOTS")  # a folder to keep screenshots and frames in, for people to look at


@contextmanager
def busy_loops(count):
    """`count` shell busy loops keeping the processors busy while the body runs, as on a loaded machine."""
    loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]
    try:
        yield
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()


def descendants(pid):
    """pid and every process under it."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        for task in Path(f"/proc/{current}/task").glob("*"):
            try:
                todo += [int(c) for c in (task / "children").read_text().split()]
            except OSError:
                pass
    return found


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
        self.width, self.height = width, height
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

    def run_bytes(self, argv):
        return subprocess.run(argv, env=self.env, check=True, capture_output=True).stdout

    def xdotool(self, *args):
        return self.run(["xdotool", *map(str, args)]).stdout

    def drag(self, start, end, steps=12, pause=0.03):
        """A real drag with the left button from one screen point to another, in steps as a hand moves."""
        self.xdotool("mousemove", *start)
        self.xdotool("mousedown", 1)
        for step in range(1, steps + 1):
            self.xdotool("mousemove", int(start[0] + (end[0] - start[0]) * step / steps),
                         int(start[1] + (end[1] - start[1]) * step / steps))
            time.sleep(pause)
        self.xdotool("mouseup", 1)

    def type_text(self, text, delay_ms=20):
        """Types as keys do. A character the keymap lacks is bound to a spare key for its press,
        and a busy client that reads the map late sees another character: those go one at a time,
        with time for the client to catch up."""
        for run in re.findall(r"[\x20-\x7e]+|[^\x20-\x7e]", text):
            if run.isascii():
                self.xdotool("type", "--delay", delay_ms, run)
            else:
                self.xdotool("type", "--delay", 150, run)
                time.sleep(0.15)

    def viewable_windows(self):
        """The ids of the root's children that are mapped and viewable: menus and popups too,
        which xdotool's search leaves out."""
        out = self.run(["xwininfo", "-root", "-children"]).stdout
        ids = re.findall(r"^\s+(0x[0-9a-f]+)", out, re.M)
        return {i for i in ids if "IsViewable" in self.run(["xwininfo", "-id", i], check=False).stdout}

    def screenshot(self, path):
        self.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-i", self.env["DISPLAY"],
                  "-frames:v", "1", str(path)])

    def shot(self, name):
        """A screenshot kept in the VORNEL_E2E_SHOTS folder when one is named."""
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            time.sleep(0.3)  # the screen is composed a moment after a page draws
            self.screenshot(os.path.join(SHOTS, f"{name}.png"))

    def grab(self):
        """The whole screen as RGB bytes, without the pointer."""
        return subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                               "-video_size", f"{self.width}x{self.height}", "-i", self.display, "-frames:v", "1",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                              env=self.env, capture_output=True, check=True).stdout

    def close(self):
        for p in self.helpers + [self.xvfb]:
            p.terminate()
        for p in self.helpers + [self.xvfb]:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)


class WindowPixels:
    """A window's own contents as the X server holds them (`xwd -id`): what the program drew
    into it, before any compositor blends it onto the screen. Pixels are (r, g, b, a); a window
    without an alpha channel reads as opaque."""

    def __init__(self, desktop, window_id):
        data = desktop.run_bytes(["xwd", "-silent", "-id", str(window_id)])
        fields = struct.unpack(">25I", data[:100])
        header_size, depth, self.width, self.height = fields[0], fields[3], fields[4], fields[5]
        byte_order, bits_per_pixel, bytes_per_line, colours = fields[7], fields[11], fields[12], fields[19]
        if bits_per_pixel != 32:
            raise AssertionError(f"xwd gave {bits_per_pixel} bits per pixel; only 32 is read here")
        start = header_size + 12 * colours
        self.rows = [data[start + y * bytes_per_line:start + y * bytes_per_line + 4 * self.width]
                     for y in range(self.height)]
        self.little_endian = byte_order == 0
        self.has_alpha = depth == 32

    def pixel(self, x, y):
        value = int.from_bytes(self.rows[y][4 * x:4 * x + 4], "little" if self.little_endian else "big")
        alpha = value >> 24 if self.has_alpha else 255
        return (value >> 16) & 255, (value >> 8) & 255, value & 255, alpha

    def differing(self, other, tolerance=0):
        """Where this picture and `other` differ by more than `tolerance` in a channel: a list of
        (x, y, mine, theirs)."""
        if (self.width, self.height) != (other.width, other.height):
            raise AssertionError(f"sizes differ: {self.width}x{self.height} and {other.width}x{other.height}")
        return [(x, y, self.pixel(x, y), other.pixel(x, y)) for y in range(self.height) if self.rows[y] != other.rows[y]
                for x in range(self.width)
                if max(abs(a - b) for a, b in zip(self.pixel(x, y), other.pixel(x, y))) > tolerance]

    def save(self, name):
        """Kept as a PNG in the VORNEL_E2E_SHOTS folder when one is named."""
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        raw = b"".join(bytes(c for x in range(self.width) for c in self.pixel(x, y)) for y in range(self.height))
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba",
                        "-video_size", f"{self.width}x{self.height}", "-i", "-", "-frames:v", "1",
                        os.path.join(SHOTS, f"{name}.png")], input=raw, check=True)


class Vornel:
    """The program under test, with its control socket."""

    def __init__(self, desktop, extra_env=None, own_process_group=False, binary=VORNEL, cwd=None, args=()):
        """own_process_group: the program leads a process group, as a terminal's foreground job does.
        binary: a copy of the program elsewhere, away from the sidecars beside the built one (or
        the installed one). cwd: the program's working folder (where a save dialog first opens).
        args: the start's options, as a desktop entry's action gives them."""
        self.desktop = desktop
        self.socket_path = str(desktop.tmp / "control.sock")
        env = dict(desktop.env, VORNEL_CONTROL_SOCKET=self.socket_path, **(extra_env or {}))
        self.log_path = desktop.tmp / "vornel.log"
        self.log = open(self.log_path, "w")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen([str(binary), *args], env=env, cwd=cwd, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=own_process_group)
        self.sock = None
        self.ready_pages = set()
        wait_for(self._connect, timeout=20, what="the control socket")
        # The program starts with the library alone; the other windows are made when a test
        # first uses them (see page).
        self.page("library")
        # A start from the bar begins at once, as scripts' starts do; a test of the count turns
        # it back on.
        self.set_countdown(False)

    def page(self, label):
        """Makes the window (hidden) unless it is made already and waits until its page has
        loaded its bridge."""
        if label in self.ready_pages:
            return
        opened = self.request(op="open", window=label)
        if not opened["ok"]:
            raise AssertionError(f"no window {label}: {opened['error']}")

        def loaded():
            answer = self.request(op="eval", window=label,
                                  js="return document.readyState === 'complete' && !!window.__VORNEL__")
            return answer["ok"] and answer["value"]
        wait_for(loaded, timeout=20, what=f"the {label} page")
        self.ready_pages.add(label)

    def set_countdown(self, on):
        """Switches the recorder bar's count before a start on or off (a stored preference, which
        every page of the program shares)."""
        self.eval("localStorage." + ("removeItem('vornel.recorder.countdown')" if on else
                                     "setItem('vornel.recorder.countdown', 'off')") + "; return true")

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
        self.page(window)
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

    def visible(self, label):
        return self.windows()[label]["visible"]

    def mapped_window(self, label):
        """The window's X id once the X server has mapped it, a moment after GTK calls it visible."""
        def mapped():
            return self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", f"^{self.X_TITLES[label]}$"],
                                    check=False).stdout.split()
        return wait_for(mapped, what=f"the {label} window on screen")[0]

    def show_recorder_bar(self):
        """Shows the bar as 新建录制 does and waits until its page has loaded and it stands still
        on screen."""
        self.call("show_recorder")
        self.page("recorder")
        wait_for(lambda: self.visible("recorder"), what="the recorder bar")
        self.mapped_window("recorder")
        self.settled_origin("recorder")

    def window_origin(self, label):
        """Top-left of the window's page on the screen."""
        info = self.desktop.run(["xwininfo", "-id", self.mapped_window(label)]).stdout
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

    def choose(self, select, value, window):
        """Picks an option of a list with the pointer and keys, as a user does."""
        # The list opens as a native menu whose entries are the options and, before each group's
        # options, the group's heading. Home lands on the first entry and Down steps through them all.
        entries = self.eval(f"""return [...document.querySelector('{select}').children].flatMap((c) =>
            c.tagName === 'OPTGROUP' ? [null, ...[...c.children].map((o) => o.value)] : [c.value]);""", window)
        self.click(select, window)
        time.sleep(0.5)
        for key in ("Home", *(["Down"] * entries.index(value)), "Return"):
            self.desktop.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.05)
        wait_for(lambda: self.eval(f"return document.querySelector('{select}').value", window) == value,
                 what=f"{value} chosen")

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

    def rect_of(self, selector, window="library"):
        """[left, top, width, height] of the first element matching the selector, in page pixels."""
        return self.eval(f"const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();"
                         "return [r.left, r.top, r.width, r.height];", window)

    # ---- the library's editor ----

    def open_in_editor(self, project_id, videos=("video.stage__video",), timeout=30):
        """Opens the project from the library's grid with a real click and waits until each of the
        `videos` shows its first frame; returns the window's origin on screen."""
        card = f'article.project-card[data-project-id="{project_id}"] .project-card__thumb'
        wait_for(lambda: self.element_center(card), timeout=20, what=f"the card of {project_id}")
        self.click(card)
        wait_for(lambda: self.eval(f"return [...document.querySelectorAll({json.dumps(', '.join(videos))})]"
                                   f".filter((v) => v.readyState >= 2).length === {len(videos)}"),
                 timeout=timeout, what=f"the first frames of {', '.join(videos)}")
        self.settled_origin("library")
        return self.window_origin("library")

    def close_editor(self):
        """Back to the library's grid through the editor's own button, when the editor is open."""
        if self.element_center(".editor__header button", text="媒体库"):
            self.click(".editor__header button", text="媒体库")
        wait_for(lambda: self.eval("return !document.querySelector('.editor')"), what="the grid")

    def suggest_zooms(self, count=None):
        """Presses 点击建议 and waits for the suggested zooms' chips: `count` of them, or any."""
        self.click("button", text="点击建议")

        def shown():
            chips = self.eval("return document.querySelectorAll('.timeline__chip').length")
            return chips == count if count is not None else chips > 0
        wait_for(shown, what="the suggested zooms")

    def video_duration(self):
        return self.eval("return document.querySelector('video.stage__video').duration")

    def click_timeline(self, seconds):
        """A real click on the timeline's top edge, above the chips, where it lands on that time;
        returns the time of the pixel clicked."""
        origin = self.window_origin("library")
        left, top, width, _ = self.rect_of(".timeline")
        duration = self.video_duration()
        x = int(origin[0] + left + width * seconds / duration)
        self.desktop.xdotool("mousemove", x, int(origin[1] + top + 3))
        self.desktop.xdotool("click", 1)
        return (x - origin[0] - left) / width * duration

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


def start_in_home(desktop, extra_env=None):
    """The program started from the desktop's home folder, where its save dialog first opens: not
    the source tree."""
    here = os.getcwd()
    os.chdir(desktop.tmp / "home")
    try:
        return Vornel(desktop, extra_env)
    finally:
        os.chdir(here)


class ProgramTest(unittest.TestCase):
    """Tests that share one desktop and one program for their class."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(1280, 720)
        cls.app = Vornel(cls.desktop)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.desktop.close()


def lavfi(source, *output):
    """A file made from one of FFmpeg's generated sources; `output` holds the output options and
    the file."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                    *map(str, output)], check=True)


def make_project(root, project_id, title="录制", with_video=True, created_at="2025-03-07T14:05:00+08:00",
                 capture=None):
    """A project folder with its manifest (`capture` overrides what it says of the recording) and,
    unless told, three seconds of a 320x240 test picture as its video."""
    folder = Path(root) / project_id
    folder.mkdir(parents=True, exist_ok=True)
    manifest = {
        "schemaVersion": 1, "id": project_id, "title": title, "createdAt": created_at,
        "capture": {"fps": 30, "width": 320, "height": 240, "durationSecs": 3.0, "framesEncoded": 90,
                    "framesDropped": 0, "hasCursorTrack": False, "hasAudio": False, "hasCamera": False,
                    **(capture or {})},
    }
    (folder / "project.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=2))
    if with_video:
        lavfi("testsrc2=size=320x240:rate=30", "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
              "-movflags", "+faststart", folder / "screen.mp4")
    return folder


def add_camera_clip(folder, source, seconds, encoder=("-c:v", "libx264")):
    """Gives the project a camera clip of `seconds` made from an FFmpeg source, and says so in its
    manifest."""
    lavfi(source, "-t", seconds, *encoder, "-pix_fmt", "yuv420p", "-movflags", "+faststart", folder / "camera.mp4")
    manifest = json.loads((folder / "project.json").read_text())
    manifest["capture"]["hasCamera"] = True
    (folder / "project.json").write_text(json.dumps(manifest, ensure_ascii=False))


@contextmanager
def picture_on_screen(desktop, *ffplay_input, settle=1.5):
    """ffplay shows a picture borderless from the screen's top-left corner while the body runs;
    `ffplay_input` names it (a file, or `-f lavfi -i SOURCE`)."""
    viewer = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "quiet", "-an", "-noborder", "-left", "0",
                               "-top", "0", *map(str, ffplay_input)], env=desktop.env)
    try:
        time.sleep(settle)
        yield viewer
    finally:
        viewer.terminate()
        viewer.wait()


# What a pointer script holds: seconds after the recorder starts, "move" or "press", and where.
# This one makes two suggested zooms: two presses 1.5 s apart make one, the third press another.
POINTER_SCRIPT = [(0.8, "move", 400, 300), (1.5, "press", 480, 320), (2.2, "move", 700, 400),
                  (3.0, "press", 760, 420), (4.0, "move", 1200, 650), (6.5, "press", 1250, 700),
                  (7.5, "move", 800, 450)]


def pointer_script_command(script):
    """The scripted moves and presses as one xdotool command that keeps their times."""
    argv, now = ["xdotool"], 0.0
    for at, action, x, y in script:
        argv += ["sleep", f"{at - now:.3f}", "mousemove", str(x), str(y)]
        now = at
        if action == "press":
            # A person's click lasts a tenth of a second; the pointer is sampled at 60 Hz.
            argv += ["mousedown", "1", "sleep", "0.1", "mouseup", "1"]
            now += 0.1
    return argv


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


def record_display(desktop, seconds, pointer_script=(), start_at=None, pulse=None, timeout=120):
    """Records the first display with `vornel record` for `seconds` while XTEST plays the pointer
    script (what it would do after the recording's end is left out), the pointer resting at
    `start_at` before; the system sound of the PulseAudio server `pulse` when given, no sound
    otherwise. Returns the project folder."""
    source = json.loads(desktop.run([VORNEL, "call", "list_capture_sources"]).stdout)[0]["id"]
    if start_at:
        desktop.xdotool("mousemove", *start_at)
    argv, env = [VORNEL, "record", "--source", source, "--seconds", str(seconds)], desktop.env
    if pulse:
        env = dict(env, PULSE_SERVER=pulse.server)
    else:
        argv.append("--no-system-audio")
    recorder = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    said = wait_until_recording(recorder)
    steps = [step for step in pointer_script if step[0] < seconds]
    if steps and recorder.poll() is None:
        desktop.run(pointer_script_command(steps))
    out, err = recorder.communicate(timeout=timeout)
    if recorder.returncode != 0:
        raise AssertionError(f"vornel record failed: {said}{err}")
    return Path(out.split()[1])


def record_with_tone(desktop, pulse, seconds, **record_options):
    """Records the first display as record_display does while a continuous 440 Hz tone plays into
    the sound server `pulse`, so that the recording's sound has no gap."""
    tone = make_tone(desktop.tmp / "tone.wav", seconds + 5)
    player = pulse.play(tone)
    try:
        time.sleep(0.5)
        return record_display(desktop, seconds, pulse=pulse, **record_options)
    finally:
        player.terminate()
        player.wait()


# The stage as drawn once it has settled: the video not seeking, the stage's frame loop having
# drawn the video's current time (and `wanted`, when given), and the picture's transform the same
# over three frames. Under load the loop may draw a frame or more after the seek ends; reading it
# earlier gives the picture of the time before. null when it does not settle within 3 s.
_STAGE_SETTLED = """
const video = document.querySelector('video.stage__video');
const picture = document.querySelector('.stage__picture');
const wanted = %s;
const state = (drawn) => {
  const bounds = document.querySelector('.stage__bounds').getBoundingClientRect();
  const glyph = document.querySelector('.stage__pointer').getBoundingClientRect();
  return {
    time: drawn, paused: video.paused, transform: picture.style.transform,
    width: parseFloat(picture.style.width), height: parseFloat(picture.style.height),
    bounds: [bounds.left, bounds.top, bounds.width, bounds.height],
    sceneRadius: parseFloat(document.querySelector('.stage__scene').style.borderRadius),
    glyph: getComputedStyle(document.querySelector('.stage__pointer')).display === 'none'
      ? null : [glyph.left, glyph.top, glyph.right, glyph.bottom],
  };
};
return new Promise((done) => {
  const until = performance.now() + 3000;
  let last = null, same = 0;
  // Registered after the stage's loop, so each look follows that frame's drawing.
  const look = () => {
    const drawn = window.vornelStageDrawnTime;
    const ready = !video.seeking && video.readyState >= 2 && drawn === video.currentTime
      && (wanted === null || Math.abs(drawn - wanted) < 1e-6);
    const transform = picture.style.transform;
    same = ready && transform === last ? same + 1 : 0;
    last = transform;
    if (same >= 2) return done(state(drawn));
    if (performance.now() > until) return done(null);
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
});
"""


def stage_state(app, wanted=None, timeout=30):
    """The editor's stage once it has drawn the video's current time (`wanted`, when given) and
    stands still: its picture's transform, size and bounds, and the pointer glyph's box."""
    js = _STAGE_SETTLED % ("null" if wanted is None else repr(float(wanted)))
    return wait_for(lambda: app.eval(js), timeout=timeout, interval=0.1,
                    what="the stage drawn at " + ("the video's time" if wanted is None else f"{wanted:.4f} s"))


def parse_transform(text):
    """(x, y, scale) of the stage picture's CSS transform."""
    found = re.fullmatch(r"translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)", text)
    if not found:
        raise AssertionError(f"unexpected picture transform {text!r}")
    return tuple(float(v) for v in found.groups())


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


def with_sound(desktop):
    """A private sound server for `desktop`, and the desktop's environment with it."""
    pulse = PulseServer(desktop.tmp)
    return pulse, dict(desktop.env, PULSE_SERVER=pulse.server)


def playable_duration(video):
    """The duration of a video that ffprobe reads and FFmpeg decodes to its end without an error."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(video)],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        raise AssertionError(f"ffprobe cannot read {video}: {probe.stderr}")
    decoded = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(video), "-f", "null", "-"],
                             capture_output=True, text=True)
    if decoded.returncode != 0:
        raise AssertionError(f"FFmpeg cannot decode {video}: {decoded.stderr}")
    return float(probe.stdout.strip())


def ffprobe_streams(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,duration,nb_frames",
                          "-of", "json", str(path)], capture_output=True, text=True, check=True).stdout
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def make_tone(path, seconds=6):
    """A 440 Hz stereo tone at FFmpeg's 1/8 amplitude (RMS 0.088), as a WAV file."""
    lavfi(f"sine=frequency=440:sample_rate=48000:duration={seconds}", "-ac", "2", path)
    return path


def sound_rms(video, start, length):
    """The RMS of a file's sound, mixed to mono, over `length` seconds from `start`."""
    pcm = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", str(start), "-t", str(length),
                          "-i", str(video), "-vn", "-ac", "1", "-f", "f32le", "-"], capture_output=True, check=True).stdout
    values = struct.unpack(f"<{len(pcm) // 4}f", pcm)
    return (sum(v * v for v in values) / max(1, len(values))) ** 0.5


def check_recorded_video(test, video_file, seconds, width, height):
    """A recording's streams as the recorder makes them: `seconds` of 30 fps 4:2:0 video of that
    size, and sound as long as the picture."""
    streams = ffprobe_streams(video_file)
    video, audio = streams["video"], streams["audio"]
    test.assertAlmostEqual(float(video["duration"]), seconds, delta=0.1)
    test.assertEqual(video["r_frame_rate"], "30/1")
    test.assertEqual(video["pix_fmt"], "yuv420p")
    test.assertEqual((video["width"], video["height"]), (width, height))
    test.assertLessEqual(abs(float(audio["duration"]) - float(video["duration"])), 0.05)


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

