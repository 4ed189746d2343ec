#!/usr/bin/env bash
# Inside the Debian 13 tree: the dialog's sensitivity rules under Xvfb, on a
# gray layer, starting from stored settings with thinning off and the
# reserved isolation flag on. "Desat_urate" (gray layer) and the target
# colour (thinning off) are insensitive, so their mnemonics Alt+U and Alt+B
# change nothing: after Return the layer and the stored settings are those
# the dialog started with, isolation included. (Neither setting changes the
# pixels here, so the stored settings tell.) Then an interactive run on a
# layer the selection misses must end at once, without a dialog.
# Screenshots go to /build/artifacts/gui-gray.
set -euo pipefail
scenario=gui-gray
source "$(dirname "$0")/gui-lib.sh"

# GIMP 3 keeps a procedure's last values in the profile; start from these.
stored=(0 128 128 1024 1 0 0 1 255)
names=(mode threshold amount steps desaturate invert thinning isolation color)
settings="$(last_values plug-in-fenwire)"
write_last "$settings" names stored

"$bin/fenwire3-ref" gen 120 90 1 7 "$work/gray1.in"
"$bin/fenwire3-ref" apply "$work/gray1.in" 120 90 1 0 0 120 90 "${stored[@]}" "$work/gray1.want"

start_gimp gui_gray_driver.py
w="$(wait_dialog)" || fail "the Fenwire dialog did not appear"
preview_shows "$work/gray1.want" dialog.png 1 \
  || fail "the preview does not show the result of the stored settings"
press "$w" alt+u
press "$w" alt+b
sleep 1
import -window root "$art/dialog-keys.png"
close_with "$w" Return || fail "Return did not close the dialog"
wait_file "$work/gray1.status" || fail "the run did not end"
for _ in $(seq 1 120); do
  [ -e "$work/off.status" ] && break
  if w="$(xdotool search --onlyvisible --name '^Fenwire$' 2>/dev/null | head -n1)" && [ -n "$w" ]; then
    import -window root "$art/unwanted-dialog.png"
    close_with "$w" Escape || true
    fail "a selection that misses the layer opened the dialog"
  fi
  sleep 0.5
done
[ -e "$work/off.status" ] || fail "the run on the missed layer did not end"
wait "$gimp_pid" 2>/dev/null || true
gimp_pid=""

bad=0
s="$(cat "$work/gray1.status")"
if [ "$s" != success ]; then echo "FAIL gray1: status $s"; bad=1
elif ! cmp -s "$work/gray1.out" "$work/gray1.want"; then
  echo "FAIL gray1: the layer is not the result of the stored settings"; bad=1
else echo "ok   gray1 (the result of the stored settings)"; fi
s="$(cat "$work/off.status")"
if [ "$s" != success ]; then echo "FAIL off: status $s"; bad=1
elif ! cmp -s "$work/off.out" "$work/gray1.in"; then echo "FAIL off: the layer changed"; bad=1
else echo "ok   off (selection misses the layer: no dialog, nothing changed)"; fi
check_last "$settings" names stored || bad=1
[ "$bad" -eq 0 ] && echo "ok   stored settings unchanged: Alt+U and Alt+B ignored, isolation kept"
cp "$settings" "$art/"
exit "$bad"
