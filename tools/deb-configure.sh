#!/usr/bin/env bash
# Configures a CMake build folder exactly as the Debian package is built:
# Debian's hardening flags, the converter linked against the shared
# libturbojpeg0. Used by build-deb.sh and by the converter benchmark, which
# times the installed converter's start.
#
#   tools/deb-configure.sh BUILD_DIR [CMAKE_ARG]...
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
# Debian's hardening flags. No -g: the app carries the converter as it is
# built, and debugging data there would only be copied at every run.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_STATIC_CONVERTER=OFF -DVANTOREL_REQUIRE_MAN_PAGES=ON \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
