#!/usr/bin/env bash
# Builds the Debian package ./vantorel_<version>_<arch>.deb on Debian 12,
# installing what the build needs first.
#
# The package links vantorel-convert against the shared libturbojpeg0 and
# libexif12 (the source build links both statically for a faster start per
# file): Debian's security updates of libjpeg-turbo and libexif then reach the
# installed converter, and dpkg-shlibdeps names the libraries as dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake g++ make pkg-config libturbojpeg0-dev libexif-dev libpng-dev qt6-base-dev libgl-dev
          help2man dpkg-dev file libcli11-dev nlohmann-json3-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build="${VANTOREL_DEB_BUILD_DIR:-build-deb}"
# Debian's hardening flags. No -g: the app carries the converter as it is
# built, and debugging data there would only be copied at every run.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_STATIC_CONVERTER=OFF -DVANTOREL_REQUIRE_MAN_PAGES=ON \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"${VANTOREL_JOBS:-$(nproc)}"
rm -f "$build"/vantorel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
rm -f vantorel_*.deb
cp "$build"/vantorel_*.deb .
ls vantorel_*.deb
