#!/usr/bin/env python3
"""Fills a library with projects (real thumbnails) on a private Xvfb and prints how long the
library takes to show them, and how long `list_projects` takes.

    python3 bench/library_bench.py [--projects 500] [--runs 5] [--title-bytes N]

For each run the program is started afresh and three moments are taken on the wall clock:
launch, the library window mapped (xdotool), and every card in view drawn with its thumbnail
(the page asked through the test control socket). `list_projects` is timed inside the program
(a call through the control socket) and as a whole `vornel call list_projects` process, and a
`rename_project` with a title as long as the manifests'. `--title-bytes 1040000` gives every
manifest a title of about 1 MiB, as a damaged or hostile library may hold.

It runs build/bin/vornel (or $VORNEL_BINARY): build it with scripts/build.sh, which optimises."""

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Desktop, Vornel, VORNEL, wait_for  # noqa: E402

# True when cards are listed and every thumbnail in view has loaded (or was hidden as missing).
CARDS_DRAWN = """
const images = [...document.querySelectorAll('img')].filter((img) => {
  const box = img.getBoundingClientRect();
  return box.bottom > 0 && box.top < innerHeight && box.right > 0 && box.left < innerWidth;
});
return images.length > 0 && images.every((img) => img.complete && img.naturalWidth > 0);
"""


def fill_library(root, count, title_bytes):
    root.mkdir(parents=True, exist_ok=True)
    frames = root.parent / "thumbnails"
    frames.mkdir(exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1280x720:rate=30", "-frames:v", str(count), "-q:v", "4",
                    str(frames / "t%04d.jpg")], check=True)
    for i in range(count):
        project_id = f"2025-01-01-{i:06x}"
        folder = root / project_id
        folder.mkdir()
        manifest = {
            "schemaVersion": 1, "id": project_id, "title": "x" * title_bytes if title_bytes else f"演示录制 {i}",
            "createdAt": f"2025-01-{1 + i % 28:02d}T10:{i % 60:02d}:00+08:00",
            "capture": {"fps": 30, "width": 1920, "height": 1080, "durationSecs": 12.5 + i, "framesEncoded": 375,
                        "framesDropped": 0, "hasCursorTrack": True, "hasAudio": i % 2 == 0, "hasCamera": False},
        }
        (folder / "project.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=2))
        shutil.copyfile(frames / f"t{i + 1:04d}.jpg", folder / "thumbnail.jpg")


def visible_library(desktop):
    found = desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Vornel$"], check=False)
    return found.returncode == 0 and found.stdout.strip() != ""


def launch_run(desktop):
    start = time.monotonic()
    app = Vornel.__new__(Vornel)  # started by hand: the harness's constructor waits for every page
    app.desktop = desktop
    app.socket_path = str(desktop.tmp / "control.sock")
    app.log_path = desktop.tmp / "vornel.log"
    app.log = open(app.log_path, "w")
    env = dict(desktop.env, VORNEL_CONTROL_SOCKET=app.socket_path)
    app.process = subprocess.Popen([VORNEL], env=env, stdout=app.log, stderr=subprocess.STDOUT)
    app.sock = None
    mapped = wait_for(lambda: visible_library(desktop) and time.monotonic(), timeout=30, interval=0.01,
                      what="the library window")
    wait_for(app._connect, timeout=30, interval=0.01, what="the control socket")
    drawn = wait_for(lambda: app.eval(CARDS_DRAWN) and time.monotonic(), timeout=60, interval=0.01,
                     what="the cards")
    return app, mapped - start, drawn - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--projects", type=int, default=500)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--title-bytes", type=int, default=0)
    options = parser.parse_args()

    desktop = Desktop(1920, 1080)
    try:
        fill_library(desktop.projects_root, options.projects, options.title_bytes)
        print(f"binary: {VORNEL}; {options.projects} projects; titles of {options.title_bytes or 'a few'} bytes; "
              "1920x1080 Xvfb")
        print("run  mapped s  cards s")
        launches = []
        app = None
        for run in range(options.runs):
            app, mapped, drawn = launch_run(desktop)
            launches.append(drawn)
            print(f"{run + 1:3d}  {mapped:8.3f}  {drawn:7.3f}")
            if run < options.runs - 1:
                app.close()
        print(f"median launch → cards drawn: {statistics.median(launches):.3f} s")

        inside = []
        for _ in range(10):
            started = time.monotonic()
            answer = app.call("list_projects")
            inside.append(time.monotonic() - started)
            assert answer["ok"] and len(answer["value"]) == options.projects, answer.get("error")
        print(f"list_projects through the control socket: median {statistics.median(inside) * 1000:.1f} ms")
        whole = []
        for _ in range(5):
            started = time.monotonic()
            desktop.run([VORNEL, "call", "list_projects"])
            whole.append(time.monotonic() - started)
        print(f"`vornel call list_projects` process: median {statistics.median(whole) * 1000:.1f} ms")
        renames = []
        for i in range(5):
            started = time.monotonic()
            answer = app.call("rename_project", {"id": "2025-01-01-000000", "title": f"{i}" * max(options.title_bytes, 8)})
            renames.append(time.monotonic() - started)
            assert answer["ok"], answer.get("error")
        print(f"rename_project through the control socket: median {statistics.median(renames) * 1000:.1f} ms")
        app.close()
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
