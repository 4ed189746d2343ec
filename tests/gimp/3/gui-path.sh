#!/usr/bin/env bash
# Inside the Debian 13 tree: the "Fenwire to Path" dialog under Xvfb. It
# starts from the path procedure's stored settings (thinning off there, on
# for the path); OK runs them, and a run with last values repeats them.
# path-gui-check.sh compares both paths with the fenwire tool's SVG.
# Screenshots go to /build/artifacts/gui-path.
set -euo pipefail
scenario=gui-path
source "$(dirname "$0")/gui-lib.sh"
pw="$FENWIRE_PATH_WORK"

settings="$(last_values plug-in-fenwire-path)"
cat >"$settings" <<'LAST'
# settings

(mode 5)
(threshold 90)
(thinning 0)
(color 0)
(simplify 1.0)

# end of settings
LAST

start_gimp gui_path_driver.py
w="$(wait_dialog '^Fenwire to Path$')" || fail "the Fenwire to Path dialog did not appear"
sleep 1
import -window root "$art/dialog.png"
for _ in $(seq 1 10); do
  press "$w" alt+o
  sleep 1
  xdotool search --onlyvisible --name '^Fenwire to Path$' 2>/dev/null | grep -qx "$w" || break
done
wait_file "$pw/done" || fail "GIMP did not finish both runs"
cp "$settings" "$pw/after.last"
echo "ok   gui-path ran"
