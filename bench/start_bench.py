#!/usr/bin/env python3
"""Times a start of the desktop program: from launch to the library's content (its grid or its
empty state) on the page, then, once idle, the resident memory of the program and every process
under it (its WebKit web and network processes). N runs, each on a fresh private desktop with an
empty library.

    python3 bench/start_bench.py [--runs 5] [--idle 5]

Content is polled through the test control socket every 20 ms (the figure is at most that late).
Memory is Rss and Pss from /proc/<pid>/smaps_rollup. It runs build/bin/vornel (or
$VORNEL_BINARY); run it on a quiet machine, as the machine's other load shows in the figures."""

import argparse
import json
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import VORNEL, Desktop, descendants, wait_for  # noqa: E402

CONTENT = "return !!document.querySelector('.library-empty, .project-card')"


def memory_kib(pids):
    """Summed Rss and Pss (KiB) of the processes, and how many there were."""
    rss = pss = count = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
            count += 1
        except OSError:
            pass
    return rss, pss, count


class Control:
    """The program's test control socket, enough to evaluate in a page."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.settimeout(30)
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def eval(self, js, window="library"):
        self.sock.sendall((json.dumps({"op": "eval", "window": window, "js": js}) + "\n").encode())
        answer = json.loads(self.reader.readline())
        return answer.get("ok") and answer["value"]


def connect(path):
    try:
        return Control(path)
    except OSError:
        return None


def one_start(idle_seconds):
    desktop = Desktop(1600, 900)
    try:
        socket_path = str(desktop.tmp / "control.sock")
        env = dict(desktop.env, VORNEL_CONTROL_SOCKET=socket_path)
        started = time.monotonic()
        process = subprocess.Popen([VORNEL], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            control = wait_for(lambda: connect(socket_path), timeout=30,
                               interval=0.01, what="the control socket")
            wait_for(lambda: control.eval(CONTENT), timeout=60, interval=0.02, what="the library's content")
            shown = time.monotonic() - started
            time.sleep(idle_seconds)
            rss, pss, count = memory_kib(descendants(process.pid))
            return shown, rss / 1024, pss / 1024, count
        finally:
            process.terminate()
            process.wait(timeout=30)
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds after the content before memory is read")
    args = parser.parse_args()
    runs = []
    for run in range(args.runs):
        shown, rss, pss, count = one_start(args.idle)
        runs.append((shown, rss, pss, count))
        print(f"run {run + 1}: content after {shown:.3f} s; {count} processes, Rss {rss:.0f} MiB, Pss {pss:.0f} MiB",
              flush=True)
    for i, name in enumerate(("content after (s)", "Rss (MiB)", "Pss (MiB)")):
        values = [r[i] for r in runs]
        print(f"{name}: median {statistics.median(values):.3f}, min {min(values):.3f}, max {max(values):.3f}")


if __name__ == "__main__":
    main()
