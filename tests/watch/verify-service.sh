#!/usr/bin/env bash
# Checks the watch service's unit file with systemd-analyze verify, for the
# user manager and for the system manager, as an instance naming a real
# folder. Any complaint fails, warnings included (verify exits 0 on many).
#
#   verify-service.sh UNIT_TEMPLATE CONVERTER
set -euo pipefail
template=$1
converter=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing (./dev installs systemd)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Render Output/shots" "$work/run"
chmod 700 "$work/run"
instance=$(systemd-escape --path "$work/Render Output/shots")
unit="$work/vantorel-watch@$instance.service"
# The converter under test stands where the package installs it.
sed "s#/usr/bin/vantorel-convert#$converter#" "$template" > "$unit"
grep -q -- "$converter --watch" "$unit" || { echo "the unit does not start vantorel-convert --watch" >&2; exit 1; }

status=0
for mode in --user --system; do
  out=$(XDG_RUNTIME_DIR="$work/run" systemd-analyze "$mode" --man=no verify "$unit" 2>&1) || status=1
  if [ -n "$out" ]; then
    echo "systemd-analyze $mode verify:" >&2
    echo "$out" >&2
    status=1
  fi
done
# What the manager will run: the folder unescaped, as one argument.
[ "$(systemd-escape --unescape --path "$instance")" = "$work/Render Output/shots" ] || status=1
exit $status
