#!/usr/bin/env bash
# Inside the Debian 13 tree, under Xvfb: GIMP 3 lists fenwire:lines under
# Filters -> Edge-Detect as "Fenwire (live)..." (the operation's
# gimp:menu-path and gimp:menu-label); picking it opens GIMP's filter
# dialog, Return accepts it, and gimp3_menu.py checks the layer's filter
# stack and an XCF round trip. Screenshots in /build/artifacts/gegl-menu.
#
#   gimp3-menu.sh MODULE
set -euo pipefail
if [ -z "${FENWIRE_UNDER_XVFB:-}" ]; then
  export FENWIRE_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
here="$(cd "$(dirname "$0")" && pwd)"
module=$1
tmp="$(mktemp -d)"
art="$tmp/artifacts" work="$tmp/work"
mkdir -p "$art" "$work" "$tmp/data/gegl-0.4/plug-ins" "$tmp/profile"
gimp_pid=""
cleanup() {
  [ -n "$gimp_pid" ] && kill "$gimp_pid" 2>/dev/null || true
  mkdir -p /build/artifacts; rm -rf /build/artifacts/gegl-menu
  cp -r "$art" /build/artifacts/gegl-menu || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cp "$module" "$tmp/data/gegl-0.4/plug-ins/"
unset GEGL_PATH
export GIMP3_DIRECTORY="$tmp/profile" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" FENWIRE_WORK="$work"

fail() {
  echo "FAIL: $*"
  import -window root "$art/failure.png" 2>/dev/null || true
  tail -n 20 "$art/gimp.log"
  exit 1
}
gimp-3.0 -n -d -f -s --no-splash --batch-interpreter python-fu-eval \
  -b "exec(open('$here/gimp3_menu.py').read())" >"$art/gimp.log" 2>&1 &
gimp_pid=$!
for _ in $(seq 1 120); do [ -f "$work/ready" ] && break; sleep 0.5; done
[ -f "$work/ready" ] || fail "GIMP did not open the image"
sleep 3
# The menu bar and the Filters menu as GIMP 3.0.4 lays them out on this
# screen: Filters, then Edge-Detect, whose last entry is the operation's.
xdotool mousemove 426 12 click 1; sleep 2
xdotool mousemove 469 238; sleep 2
import -window root "$art/menu.png"
xdotool mousemove 713 388 click 1
d=""
for _ in $(seq 1 40); do
  d="$(xdotool search --onlyvisible --name '^Fenwire \(fenwire:lines\)$' 2>/dev/null | head -n1 || true)"
  [ -n "$d" ] && break
  sleep 0.5
done
[ -n "$d" ] || fail "Filters > Edge-Detect > Fenwire (live)... opened no Fenwire filter dialog"
sleep 2
import -window root "$art/dialog.png"
xdotool windowfocus --sync "$d" 2>/dev/null || true
xdotool key Return
for _ in $(seq 1 40); do
  xdotool search --onlyvisible --name '^Fenwire \(fenwire:lines\)$' 2>/dev/null | grep -qx "$d" || break
  sleep 0.5
done
xdotool search --onlyvisible --name '^Fenwire \(fenwire:lines\)$' 2>/dev/null | grep -qx "$d" \
  && fail "Return did not accept the filter dialog"
touch "$work/accepted"
for _ in $(seq 1 120); do [ -f "$work/done" ] && break; sleep 0.5; done
[ -f "$work/done" ] || fail "GIMP did not finish the checks"
r="$(cat "$work/result")"
[ "$r" = ok ] || fail "$r"
echo "ok: Filters > Edge-Detect > Fenwire (live)... adds fenwire:lines to the layer's filter stack; the XCF reopens with it and the same pixels"
