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
tools/deb-configure.sh "$build"
cmake --build "$build" -j"${VANTOREL_JOBS:-$(nproc)}"
rm -f "$build"/vantorel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
rm -f vantorel_*.deb
cp "$build"/vantorel_*.deb .
ls vantorel_*.deb
