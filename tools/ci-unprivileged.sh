#!/usr/bin/env bash
# Runs every test again as an unprivileged user. Root passes every permission
# check, so the cases that need a file or folder its owner may not read or
# write only run as a normal user; the cases that need mounts only run as
# root. CI is root, so it runs both.
#
#   tools/ci-unprivileged.sh [ROOT_TEST_LOG]
#
# Must be started as root. Copies the sources (without build folders) and
# ../shared/tga-suite into a fresh folder the user owns, builds there as the
# user and runs ctest as the user (offscreen). With ROOT_TEST_LOG, the ctest
# output of the root run, a test skipped in both runs fails this script: then
# it ran nowhere.
#
#   VANTOREL_CI_USER   the user to run as (default: nobody)
#   VANTOREL_JOBS      parallel build and test jobs (default: 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
root_log=${1:-}
user=${VANTOREL_CI_USER:-nobody}
jobs=${VANTOREL_JOBS:-2}

if [ "$(id -u)" -ne 0 ]; then
  echo "ci-unprivileged: must run as root (to switch to $user)" >&2
  exit 1
fi
uid=$(id -u "$user")
gid=$(id -g "$user")
if [ "$uid" -eq 0 ]; then
  echo "ci-unprivileged: $user is root" >&2
  exit 1
fi

# Short paths: some tests lay out deep trees under the temp folder.
work=$(mktemp -d /tmp/vt-u.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo" "$work/shared" "$work/home" "$work/t"
tar -C "$root" --exclude=./.git --exclude='./build' --exclude='./build-*' -cf - . | tar -C "$work/repo" -xf -
if [ -d "$root/../shared/tga-suite" ]; then
  cp -R "$root/../shared/tga-suite" "$work/shared/"
fi
chown -R "$uid:$gid" "$work"
chmod -R u+rwX "$work"
chmod 755 "$work"

echo "ci-unprivileged: building and testing as $user (uid $uid) in $work"
status=0
# A clean environment: only what the build and the tests need.
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" TMPDIR="$work/t" LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen VANTOREL_REQUIRE_TGA_SUITE="${VANTOREL_REQUIRE_TGA_SUITE:-}" CI="${CI:-}" \
  setpriv --reuid="$uid" --regid="$gid" --clear-groups --inh-caps=-all -- \
  bash -c '
    set -euo pipefail
    cd "$1"
    cmake -S repo -B repo/build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build repo/build -j"$2" >build.log 2>&1 || { tail -50 build.log; exit 1; }
    (cd repo/build && ctest --no-tests=error --output-on-failure -j"$2")
    # The README'"'"'s first command, as this user, after root ran it on the machine.
    cd repo && ./dev run
    for f in resources/Samples/*.tga; do
      jpg="build/samples/$(basename "${f%.*}").jpg"
      [ -s "$jpg" ] || { echo "ci-unprivileged: ./dev run left no $jpg" >&2; exit 1; }
    done
  ' ci-unprivileged "$work" "$jobs" 2>&1 | tee "$work/ctest.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "ci-unprivileged: FAILED as $user" >&2
  exit "$status"
fi

# Every test must have run in one of the two runs.
if [ -n "$root_log" ]; then
  skipped() { sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (Skipped)$/\1/p' "$1" | sort -u; }
  both=$(comm -12 <(skipped "$root_log") <(skipped "$work/ctest.log"))
  if [ -n "$both" ]; then
    echo "ci-unprivileged: skipped both as root and as $user, so never run:" >&2
    echo "$both" >&2
    exit 1
  fi
  echo "ci-unprivileged: every test skipped as root ran as $user, and the other way round"
fi
echo "ci-unprivileged: passed"
