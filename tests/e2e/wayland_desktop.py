"""A private headless Wayland desktop with the screen-cast portal, made from Debian's packages:
a session bus that starts no services of its own, PipeWire and WirePlumber, sway on its headless
back end with pixman drawing, an animated client, xdg-desktop-portal-wlr choosing the one output
by itself, the permission store and xdg-desktop-portal. Everything it starts ends with close().

sway refuses to run as root, so it runs in a user namespace of its own as an ordinary user; the
other processes keep the caller's user, and the namespace maps that user to the same one outside,
so they all own the runtime folder alike."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from harness import wait_for

SHIM = os.environ.get("VORNEL_SCREENCOPY_SHIM",
                      str(Path(__file__).resolve().parents[2] / "build" / "tests" / "libvornel_screencopy_shm_shim.so"))
OUTPUT = "HEADLESS-1"
PORTAL = "org.freedesktop.portal.Desktop"
# The names the desktop's services own once they are ready, in the order they start.
_BACKEND = "org.freedesktop.impl.portal.desktop.wlr"
_PERMISSIONS = "org.freedesktop.impl.portal.PermissionStore"

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class WaylandDesktop:
    """The desktop of `width` × `height` pixels; `env` is what a program in the session sees."""

    def __init__(self, width=1280, height=720, tmp=None):
        self.width, self.height = width, height
        self.tmp = Path(tmp or tempfile.mkdtemp(prefix="vornel-wayland-"))
        self.processes = []
        self.logs = self.tmp / "logs"
        for d in ("run", "home", "data", "config", "cache", "logs"):
            (self.tmp / d).mkdir(mode=0o700, parents=True, exist_ok=True)
        run = self.tmp / "run"
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(XDG_RUNTIME_DIR=str(run), HOME=str(self.tmp / "home"), XDG_DATA_HOME=str(self.tmp / "data"),
                        XDG_CONFIG_HOME=str(self.tmp / "config"), XDG_CACHE_HOME=str(self.tmp / "cache"),
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path={run / 'bus'}", XDG_CURRENT_DESKTOP="sway",
                        XDG_SESSION_TYPE="wayland", NO_COLOR="1")
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _spawn(self, name, argv, env=None):
        log = open(self.logs / f"{name}.log", "wb")
        process = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def _start(self):
        config = self.tmp / "config"
        (config / "bus.conf").write_text(_BUS_CONFIG.format(socket=self.tmp / "run" / "bus"))
        self._spawn("bus", ["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config / 'bus.conf'}"])
        wait_for(lambda: (self.tmp / "run" / "bus").exists(), what="the session bus")
        self._spawn("pipewire", ["pipewire"])
        wait_for(lambda: (self.tmp / "run" / "pipewire-0").exists(), what="PipeWire")
        self._spawn("wireplumber", ["wireplumber"])

        (config / "sway.conf").write_text(f"xwayland disable\noutput {OUTPUT} resolution {self.width}x{self.height}\n")
        sway_env = dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                        WLR_HEADLESS_OUTPUTS="1")
        self._spawn("sway", ["unshare", "-U", "--map-user=4242", "--map-group=4242", "sway", "-c",
                             str(config / "sway.conf")], env=sway_env)
        socket = wait_for(lambda: next((p for p in (self.tmp / "run").glob("wayland-*") if not p.suffix), None),
                          what="sway's socket")
        self.env["WAYLAND_DISPLAY"] = socket.name
        # Frames come only when the screen changes: something has to move.
        self.animation = self._spawn("animation", ["weston-presentation-shm", "-f"])

        (config / "portal-wlr.conf").write_text(f"[screencast]\nchooser_type=none\noutput_name={OUTPUT}\n")
        self._start_backend()
        self._spawn("permission-store", ["/usr/libexec/xdg-permission-store", "--replace"])
        self.wait_for_name(_PERMISSIONS)
        self._spawn("portal", ["/usr/libexec/xdg-desktop-portal", "--replace"])
        self.wait_for_name(PORTAL)

    def _start_backend(self):
        self.backend = self._spawn("portal-wlr", ["/usr/libexec/xdg-desktop-portal-wlr", "-l", "INFO", "-c",
                                                  str(self.tmp / "config" / "portal-wlr.conf")],
                                   env=dict(self.env, LD_PRELOAD=SHIM))
        self.wait_for_name(_BACKEND)

    def restart_backend(self):
        """Ends every cast as the portal's back end going away does, and starts it again."""
        self.backend.terminate()
        self.backend.wait(5)
        self.processes.remove(self.backend)
        wait_for(lambda: f"'{_BACKEND}'" not in self.names(), what="the back end to leave the bus")
        (self.logs / "portal-wlr.log").rename(self.logs / f"portal-wlr-{time.monotonic_ns()}.log")
        self._start_backend()

    def names(self):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"],
                             env=self.env, capture_output=True, text=True).stdout
        return out

    def wait_for_name(self, name, timeout=15):
        wait_for(lambda: f"'{name}'" in self.names(), timeout=timeout, what=name)

    def log(self, name):
        path = self.logs / f"{name}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 5
        for process in reversed(self.processes):
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self.processes = []
        shutil.rmtree(self.tmp, ignore_errors=True)
