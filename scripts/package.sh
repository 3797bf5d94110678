#!/usr/bin/env bash
# Builds the Debian package: a release build in build-package/ (or $VORNEL_BUILD_DIR) with
# Debian's hardening flags, the speech tool beside it, then CPack; lintian checks the package
# when it is installed. Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package
build_dir=${VORNEL_BUILD_DIR:-build-package}
# Read by CMake when it first configures the folder.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $CPPFLAGS"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
export LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
VORNEL_BUILD_DIR=$build_dir VORNEL_BUILD_TYPE=Release scripts/build.sh -DVORNEL_TESTS=OFF
rm -f "$build_dir"/vornel_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/vornel_*.deb)
if command -v lintian >/dev/null; then
  lintian --info "$deb" || true
fi
echo "$deb"
