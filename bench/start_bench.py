#!/usr/bin/env python3
"""Times a start of the desktop program: from launch to the library's content (its grid or its
empty state) on the page, then, once idle, the resident memory of the program and every process
under it (its WebKit web and network processes). N runs, each on a fresh private desktop with an
empty library.

    python3 bench/start_bench.py [--runs 5] [--idle 5] [--binary OLD --binary NEW]

Content is polled through the test control socket every 20 ms (the figure is at most that late).
Memory is Rss, Pss and Uss (the private pages) from /proc/<pid>/smaps_rollup, and the footprint:
every resident page of the processes counted once (from /proc/<pid>/pagemap, as root). Pss
shares a library's pages among every process that maps them, other programs' too, so other
WebKit programs running beside the benchmark lower it, and Uss with it; the footprint does not
depend on them. It runs
build/bin/vornel (or $VORNEL_BINARY), or the binaries given, one start of each in turn; run it on
a quiet machine, as the machine's other load shows in the figures (the load average is printed
with each run)."""

import argparse
import json
import os
import re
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
    """Summed Rss, Pss and Uss (KiB) of the processes, and how many there were."""
    rss = pss = uss = count = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
            count += 1
        except OSError:
            pass
    return rss, pss, uss, count


def footprint_kib(pids):
    """The resident pages of all the processes, each physical page counted once however many of
    them map it, and whoever else does (KiB); None without the right to read page frames (root).
    Unlike Pss, other programs mapping the same libraries do not lower it."""
    frames = set()
    for pid in pids:
        try:
            maps = Path(f"/proc/{pid}/smaps").read_text().splitlines()
            pagemap = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        except OSError:
            continue
        try:
            start = end = 0
            for line in maps:
                head = line.split()[0]
                if "-" in head and not head.endswith(":"):
                    start, end = (int(x, 16) for x in head.split("-"))
                elif head == "Rss:" and int(line.split()[1]) > 0:
                    for offset in range(start, end, 1 << 30):
                        chunk = min(end, offset + (1 << 30)) - offset
                        data = os.pread(pagemap, chunk // 4096 * 8, offset // 4096 * 8)
                        # Bit 63 of each little-endian entry is "present": the top bit of its last byte.
                        for found in re.finditer(rb"[\x80-\xff]", data[7::8]):
                            entry = int.from_bytes(data[found.start() * 8:found.start() * 8 + 8], "little")
                            frames.add(entry & ((1 << 55) - 1))
        except OSError:
            pass
        finally:
            os.close(pagemap)
    if not frames or frames == {0}:
        return None
    return len(frames) * 4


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


def one_start(binary, idle_seconds):
    desktop = Desktop(1600, 900)
    try:
        socket_path = str(desktop.tmp / "control.sock")
        env = dict(desktop.env, VORNEL_CONTROL_SOCKET=socket_path)
        started = time.monotonic()
        process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            control = wait_for(lambda: connect(socket_path), timeout=30,
                               interval=0.01, what="the control socket")
            wait_for(lambda: control.eval(CONTENT), timeout=60, interval=0.02, what="the library's content")
            shown = time.monotonic() - started
            time.sleep(idle_seconds)
            pids = descendants(process.pid)
            rss, pss, uss, count = memory_kib(pids)
            footprint = footprint_kib(pids) or 0
            return shown, rss / 1024, pss / 1024, uss / 1024, footprint / 1024, count
        finally:
            process.terminate()
            process.wait(timeout=30)
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds after the content before memory is read")
    parser.add_argument("--binary", action="append", help="a program to start (again for another, started in turn)")
    args = parser.parse_args()
    binaries = args.binary or [VORNEL]
    runs = {binary: [] for binary in binaries}
    for run in range(args.runs):
        for binary in binaries:
            shown, rss, pss, uss, footprint, count = one_start(binary, args.idle)
            runs[binary].append((shown, rss, pss, uss, footprint))
            load = os.getloadavg()[0]
            print(f"run {run + 1} {binary}: content after {shown:.3f} s; {count} processes, Rss {rss:.0f} MiB, "
                  f"Pss {pss:.0f} MiB, Uss {uss:.0f} MiB, footprint {footprint:.0f} MiB; load {load:.1f}", flush=True)
    for binary in binaries:
        print(binary)
        for i, name in enumerate(("content after (s)", "Rss (MiB)", "Pss (MiB)", "Uss (MiB)", "footprint (MiB)")):
            values = [r[i] for r in runs[binary]]
            print(f"  {name}: median {statistics.median(values):.3f}, min {min(values):.3f}, max {max(values):.3f}")


if __name__ == "__main__":
    main()
