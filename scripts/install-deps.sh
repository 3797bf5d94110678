#!/usr/bin/env bash
# Installs the Debian packages Vornel needs to build, run and test; with --fuzz also the clang
# that builds the fuzz targets, with --package the lintian that checks the package. Idempotent:
# does nothing when everything is present. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config nlohmann-json3-dev libgtest-dev libgmock-dev
  # media tools run as child processes
  ffmpeg
  # X11 layer (displays, pointer and its button events, global shortcuts, screen capture)
  libx11-dev libxrandr-dev libxext-dev libxcomposite-dev libxrender-dev libxi-dev libxdamage-dev
  # sound layer (microphones, system sound) and its tests: a private daemon, paplay and pactl
  libpulse-dev pulseaudio pulseaudio-utils
  # X11 tests: a private Xvfb, XTEST input, window-tree queries, window manager and compositor
  xvfb xdotool x11-utils openbox xcompmgr
  # Wayland layer: the screen-cast portal's frames over PipeWire, the portal over GDBus (GIO)
  libpipewire-0.3-dev
  # Wayland tests: a headless compositor, the portal with its wlroots back end, PipeWire and its
  # session manager, an animated client, and the portal back end's test shim (wayland-client)
  sway xdg-desktop-portal xdg-desktop-portal-wlr pipewire wireplumber weston libwayland-dev
  # a window's own contents (xwd), apart from what the compositor shows
  x11-apps
  # end-to-end tests drive the program from Python's standard library; a private session bus
  # with a stand-in file manager (Python with GObject introspection)
  python3 dbus-daemon dbus-bin python3-gi gir1.2-glib-2.0
  # TLS for the caption model's download (libsoup's back end)
  glib-networking
  # the desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # Chinese text in the pages
  fonts-droid-fallback
  # the installed files: the icon rendered from its SVG, the package's dependencies
  # (dpkg-shlibdeps), and the checks the package test runs on the desktop entry and the metainfo
  librsvg2-bin dpkg-dev desktop-file-utils appstream
)
# scripts/fuzz.sh: libFuzzer and the sanitizers' runtimes come with Debian's clang.
[ "${1:-}" = --fuzz ] && packages+=(clang-14 libclang-rt-14-dev)
# scripts/package.sh: the package's own checks.
[ "${1:-}" = --package ] && packages+=(lintian)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# The pages are built with Node.js 20 or newer; Debian's own package is the fallback.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "安装缺少的软件包: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
