"""The Debian package as a user has it: packed from the program already built, installed with
apt-get, checked with Debian's validators, used from a folder far from the build (the command line,
the library window with its icon, the desktop entry's actions), then purged without a trace outside
the user's data. Needs root on Debian (as CI runs); skipped elsewhere."""

import gzip
import json
import os
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import Desktop, Vornel, make_project, wait_for, VORNEL

PACKAGE = "vornel"
BUILD_DIR = Path(VORNEL).resolve().parents[1]
SOURCE_DIR = Path(__file__).resolve().parents[2]
PREFIX = Path("/usr")
DESKTOP_ENTRY = PREFIX / "share/applications/app.vornel.Vornel.desktop"
METAINFO = PREFIX / "share/metainfo/app.vornel.Vornel.metainfo.xml"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
# Where a package's files live; anything named for it there after the purge is left behind.
SYSTEM_FOLDERS = ("/usr", "/etc", "/opt", "/var/lib", "/var/cache", "/var/log")
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kwargs)


def is_installed():
    status = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE])
    return status.returncode == 0 and "installed" in status.stdout and "not-installed" not in status.stdout


def purge():
    purged = run(["apt-get", "purge", "-y", "-q", PACKAGE], env=APT_ENV)
    if purged.returncode != 0:
        raise AssertionError(f"apt-get purge failed:\n{purged.stdout}\n{purged.stderr}")


def traces():
    """Every path in the system's folders that names the program, away from its source and build."""
    found = set()
    for top in SYSTEM_FOLDERS:
        for folder, dirs, files in os.walk(top):
            if Path(folder) in (SOURCE_DIR, BUILD_DIR):
                dirs.clear()
                continue
            found.update(os.path.join(folder, name) for name in dirs + files
                         if "vornel" in name.lower())
    return found


def png_size(path):
    data = Path(path).read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is no PNG")
    return struct.unpack(">II", data[16:24])


def desktop_groups(text):
    """The desktop entry's groups as {group: {key: value}}."""
    groups, current = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = groups.setdefault(line[1:-1], {})
        elif "=" in line and current is not None and not line.startswith("#"):
            key, value = line.split("=", 1)
            current[key] = value
    return groups


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("apt-get") and shutil.which("cpack"),
                     "installs a package: needs root on Debian")
class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="vornel-package-"))
        # An earlier run stopped before its purge: start from a system without the package.
        if is_installed():
            purge()
        cls.before = traces()
        packed = run(["cpack", "--config", str(BUILD_DIR / "CPackConfig.cmake"), "-B", str(cls.work / "pack")])
        if packed.returncode != 0:
            raise AssertionError(f"cpack failed:\n{packed.stdout}\n{packed.stderr}")
        cls.deb = next((cls.work / "pack").glob(f"{PACKAGE}_*.deb"))
        installed = run(["apt-get", "install", "-y", "-q", "--no-install-recommends", f"./{cls.deb.name}"],
                        cwd=cls.deb.parent, env=APT_ENV)
        if installed.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError(f"apt-get install failed:\n{installed.stdout}\n{installed.stderr}")
        cls.files = run(["dpkg-query", "-L", PACKAGE]).stdout.split("\n")
        # The program is used from here, with a home of its own: never the build folder.
        cls.elsewhere = cls.work / "elsewhere"
        cls.elsewhere.mkdir()
        cls.home = cls.work / "home"
        cls.home.mkdir()
        cls.env = {"PATH": "/usr/bin:/bin", "HOME": str(cls.home), "XDG_DATA_HOME": str(cls.home / "data"),
                   "LANG": "C.UTF-8", "NO_COLOR": "1"}

    @classmethod
    def tearDownClass(cls):
        try:
            purge()
            left = traces() - cls.before
            if left:
                raise AssertionError(f"left behind after the purge: {sorted(left)}")
        finally:
            shutil.rmtree(cls.work, ignore_errors=True)

    def installed_run(self, *argv, **kwargs):
        return run(list(argv), cwd=self.elsewhere, env=self.env, **kwargs)

    def test_the_installed_files_validate(self):
        for check in (["desktop-file-validate", str(DESKTOP_ENTRY)], ["appstreamcli", "validate", "--no-net", str(METAINFO)]):
            with self.subTest(check=check[0]):
                done = run(check)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertNotIn("error", (done.stdout + done.stderr).lower())
        for size in ICON_SIZES:
            icon = PREFIX / f"share/icons/hicolor/{size}x{size}/apps/app.vornel.Vornel.png"
            self.assertEqual(png_size(icon), (size, size), icon)
        self.assertIn(str(PREFIX / "share/icons/hicolor/scalable/apps/app.vornel.Vornel.svg"), self.files)
        # The metainfo's newest release is this version.
        version = self.installed_run("vornel", "--version").stdout.split("\n")[0].split()[1]
        self.assertIn(f'<release version="{version}"', METAINFO.read_text())

    def test_the_man_page_and_the_completion_come_from_the_program(self):
        page = gzip.decompress((PREFIX / "share/man/man1/vornel.1.gz").read_bytes()).decode()
        self.assertIn(".SH NAME", page)
        help_text = self.installed_run("vornel", "--help").stdout
        self.assertIn("vornel record \\-\\-source ID", page)
        self.assertIn(help_text.split("\n")[0].replace("-", "\\-"), page)
        # What bash offers after "vornel call list_p" and after "vornel record --".
        completion = PREFIX / "share/bash-completion/completions/vornel"
        for words, offered in ((["vornel", "call", "list_p"], "list_projects"),
                               (["vornel", "record", "--no"], "--no-system-audio"),
                               (["vornel", "call", "x", "--window", "rec"], "recorder")):
            script = (f"source {completion}; COMP_WORDS=({' '.join(map(shlex.quote, words))}); "
                      f"COMP_CWORD={len(words) - 1}; _vornel; echo \"${{COMPREPLY[*]}}\"")
            offer = self.installed_run("bash", "-c", script)
            self.assertIn(offered, offer.stdout.split(), (words, offer.stdout, offer.stderr))

    def test_the_installed_command_line_runs_from_any_folder(self):
        version = self.installed_run("vornel", "--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertEqual(version.stdout, run([VORNEL, "--version"]).stdout)
        listed = self.installed_run("vornel", "call", "list_projects")
        self.assertEqual((listed.returncode, listed.stdout), (0, "[]\n"), listed.stderr)
        self.assertTrue((self.home / "data/app.vornel.Vornel/projects").is_dir())
        # The speech tool, when the build made one, is found in its installed place.
        if (BUILD_DIR / "bin/vornel-whisper").exists():
            self.assertIn(str(PREFIX / "libexec/vornel/vornel-whisper"), self.files)
            env = self.installed_run("vornel", "call", "check_captions_env")
            self.assertTrue(json.loads(env.stdout)["whisperCli"], env.stdout + env.stderr)

    def test_the_installed_program_maps_its_library_with_its_icon_and_takes_the_entrys_actions(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        make_project(desktop.projects_root, "2025-06-01-newest", title="最新的", created_at="2025-06-01T09:00:00+08:00")
        app = Vornel(desktop, binary=PREFIX / "bin/vornel", cwd=self.elsewhere)
        self.addCleanup(app.close)
        window = app.mapped_window("library")
        entry = desktop_groups(DESKTOP_ENTRY.read_text())
        wm_class = desktop.run(["xprop", "-id", window, "WM_CLASS"]).stdout
        self.assertIn(f'"{entry["Desktop Entry"]["StartupWMClass"]}"', wm_class.split("=", 1)[1])
        # The window's icon is the one drawn in data/icons: the red dot on the dark ring on violet.
        numbers = desktop.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                               "_NET_WM_ICON"]).stdout.split("=", 1)[1]
        values = [int(v) for v in numbers.split(",")]
        width, height, pixels = values[0], values[1], values[2:]
        self.assertGreaterEqual(width, 16)

        def argb(fx, fy):
            return pixels[int(fy * height) * width + int(fx * width)]
        for (fx, fy), colour in (((0.5, 0.5), 0xFFFF5A6A), ((0.5 - 0.2, 0.5), 0xFF141828),
                                 ((0.5 - 0.37, 0.5), 0xFF6D6AF1), ((0.01, 0.01), 0)):
            got = argb(fx, fy)
            self.assertTrue(all(abs((got >> s & 255) - (colour >> s & 255)) <= 24 for s in (0, 8, 16, 24)),
                            f"icon pixel at {fx},{fy}: {got:08x}, not {colour:08x}")
        desktop.shot("package-library")

        # The entry's actions, run as a launcher runs their Exec lines.
        def action(name):
            argv = shlex.split(entry[f"Desktop Action {name}"]["Exec"])
            return subprocess.run(argv, cwd=self.elsewhere, env=dict(desktop.env, PATH="/usr/bin:/bin"),
                                  capture_output=True, text=True, timeout=30)
        started = action("new-recording")
        self.assertEqual(started.returncode, 0, started.stderr)
        wait_for(lambda: app.visible("recorder"), what="the recorder bar")
        app.mapped_window("recorder")
        desktop.shot("package-new-recording")
        opened = action("open-latest")
        self.assertEqual(opened.returncode, 0, opened.stderr)
        wait_for(lambda: app.eval("const t = document.querySelector('.editor__title'); return t && t.textContent")
                 == "最新的", timeout=20, what="the newest project in the editor")
        desktop.shot("package-open-latest")


if __name__ == "__main__":
    unittest.main(verbosity=2)
