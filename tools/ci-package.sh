#!/usr/bin/env bash
# Builds the Debian package and checks it with Debian's and freedesktop's own
# tools, then installs it on this machine (a throwaway CI machine: this needs
# root), uses the installed programs as a user would, and removes the package
# again, checking that nothing of it stays behind.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
need=()
for p in desktop-file-utils appstream lintian help2man dpkg-dev file fakeroot man-db xdg-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

fail() { echo "ci-package: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "build the package"
tools/build-deb.sh
debs=(vantorel_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, found: ${debs[*]}"
deb="${debs[0]}"
[[ "$deb" =~ ^vantorel_[0-9][^_]*_[a-z0-9]+\.deb$ ]] || fail "unexpected package name $deb"
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

work="$(mktemp -d "${TMPDIR:-/tmp}/vantorel-ci-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/tree"

step "desktop-file-validate"
desktop-file-validate "$work/tree/usr/share/applications/app.vantorel.Vantorel.desktop"
step "appstreamcli validate --no-net"
appstreamcli validate --no-net "$work/tree/usr/share/metainfo/app.vantorel.Vantorel.metainfo.xml"

step "lintian (errors fail, everything else is shown)"
lintian --info --display-level '>=pedantic' --fail-on error "$deb"

step "install"
# A package left over from an interrupted run would hide what this one does.
if dpkg-query -W -f='${Status}' vantorel 2>/dev/null | grep -q "install ok installed"; then
  $sudo apt-get purge -y -qq vantorel
fi
dpkg-query -W -f='${Package}\n' | sort >"$work/before"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb"
dpkg -L vantorel >/dev/null
[ "$(command -v vantorel-convert)" = /usr/bin/vantorel-convert ] || fail "vantorel-convert is not /usr/bin/vantorel-convert"
[ "$(command -v vantorel)" = /usr/bin/vantorel ] || fail "vantorel is not /usr/bin/vantorel"

step "the installed converter"
vantorel-convert --version
sample=/usr/share/vantorel/Samples/moon.tga
[ -f "$sample" ] || fail "no installed sample at $sample"
vantorel-convert -q 85 -out jpeg -o "$work/moon.jpg" "$sample"
file "$work/moon.jpg" | grep -q "JPEG image data" || fail "the installed converter wrote no JPEG: $(file "$work/moon.jpg")"

step "manual pages"
man -w vantorel-convert | grep -qx /usr/share/man/man1/vantorel-convert.1.gz || fail "man vantorel-convert finds no page"
man -w vantorel | grep -qx /usr/share/man/man1/vantorel.1.gz || fail "man vantorel finds no page"
MANWIDTH=80 man vantorel-convert 2>&1 | grep -q "vantorel-convert" || fail "man vantorel-convert shows nothing"

step "--help and --version without a display"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb vantorel --version | grep -q "^vantorel " || fail "vantorel --version"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb vantorel --help | grep -q "^Usage: vantorel" || fail "vantorel --help"

step "the file manager's associations"
grep -q "^image/x-tga=.*app.vantorel.Vantorel.desktop" /usr/share/applications/mimeinfo.cache ||
  fail "image/x-tga is not associated with the desktop entry"
# Folders stay the file manager's: the entry claims none, so neither the
# desktop database nor xdg-mime (what xdg-open asks) names it for a folder.
if grep -q "^inode/directory=.*app.vantorel.Vantorel.desktop" /usr/share/applications/mimeinfo.cache; then
  fail "the desktop database lists the entry for folders"
fi
# A home of its own, so no user's mimeapps.list hides what the package did,
# and no desktop session, so xdg-mime reads the system's desktop database.
xdg_default() {
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    HOME="$work/xdg-home" XDG_CONFIG_HOME="$work/xdg-home/.config" XDG_DATA_HOME="$work/xdg-home/.local/share" \
    xdg-mime query default "$1"
}
folder_app="$(xdg_default inode/directory)"
echo "xdg-mime query default inode/directory: ${folder_app:-(none)}"
case "$folder_app" in *app.vantorel.Vantorel*) fail "xdg-mime names Vantorel as the program for folders" ;; esac
tga_app="$(xdg_default image/x-tga)"
echo "xdg-mime query default image/x-tga: ${tga_app:-(none)}"
[ -n "$tga_app" ] || fail "xdg-mime knows no program for image/x-tga"

step "the licences"
copyright=/usr/share/doc/vantorel/copyright
head -n1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "$copyright is not in the machine-readable format"
for name in CLI11 nlohmann/json libjpeg-turbo libexif; do
  grep -q "$name" "$copyright" || fail "$copyright does not name $name"
done
vantorel-convert --version | grep -q "/usr/share/doc/vantorel/copyright" || fail "vantorel-convert --version does not point to the notices"

step "the installed app, started by its desktop entry's command with a TGA and a folder"
files="$work/files"
mkdir -p "$files/renders/sub" "$work/home"
cp "$sample" "$files/one.tga"
cp /usr/share/vantorel/Samples/balloons.tga "$files/renders/a.tga"
cp /usr/share/vantorel/Samples/lake-at-dusk.tga "$files/renders/sub/b.tga"
exec_line="$(sed -n 's/^Exec=//p' /usr/share/applications/app.vantorel.Vantorel.desktop)"
[ "${exec_line% %F}" != "$exec_line" ] || fail "the desktop entry does not take files with %F: $exec_line"
read -r -a command <<<"${exec_line% %F}"
# The settings file and the user's folders go to a home of its own.
(cd "$files" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TEMP="$work" \
   QT_QPA_PLATFORM=offscreen VANTOREL_PRINT_ROWS_AND_QUIT=1 \
   timeout 60 "${command[@]}" one.tga "$files/renders" "http://localhost/x.tga") \
  >"$work/rows" 2>"$work/stderr" || { cat "$work/stderr" >&2; fail "the installed app failed"; }
printf '%s\n' "$files/one.tga" "$files/renders/a.tga" "$files/renders/sub/b.tga" >"$work/expected"
diff -u "$work/expected" "$work/rows" || fail "the list's rows differ from what the command line gave"
grep -q "http://localhost/x.tga: not a file on this computer" "$work/stderr" || fail "the http URI was not refused"
# The first start records the samples it found beside the installed program.
grep -rqs "^Snapshot=." "$work/home/.config" || fail "the installed app found no samples"

step "remove"
$sudo apt-get purge -y -qq vantorel
if dpkg -L vantorel >/dev/null 2>&1; then fail "dpkg still lists files of vantorel"; fi
stray="$(ls /usr/bin | grep vantorel || true)"
[ -z "$stray" ] || fail "left in /usr/bin: $stray"
[ ! -e /usr/share/vantorel ] || fail "/usr/share/vantorel is left"
[ ! -e /usr/share/doc/vantorel ] || fail "/usr/share/doc/vantorel is left"
left="$(find /usr/share/icons /usr/share/applications /usr/share/metainfo /usr/share/man -name '*vantorel*' 2>/dev/null || true)"
[ -z "$left" ] || fail "left behind: $left"
if grep -q "app.vantorel.Vantorel" /usr/share/applications/mimeinfo.cache 2>/dev/null; then
  fail "the desktop database still names the entry"
fi
# The dependencies this install pulled in go again; packages that were here
# before stay.
dpkg-query -W -f='${Package}\n' | sort >"$work/after"
pulled="$(comm -13 "$work/before" "$work/after" | grep -Fxf <(apt-mark showauto) || true)"
if [ -n "$pulled" ]; then
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq $pulled
fi
echo "ci-package: the package builds, passes its checks, installs, works and goes away cleanly"
