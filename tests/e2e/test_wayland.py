"""Recording in a headless Wayland session through the screen-cast portal and PipeWire. One
desktop serves every case."""

import json
import subprocess
import unittest
from pathlib import Path

from harness import descendants
from wayland_desktop import WaylandDesktop

HERE = Path(__file__).resolve().parent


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
