#!/usr/bin/env bash
# Inside the Debian 13 tree: the dialog's Photo group under Xvfb. The
# dialog starts from stored settings with smoothing, colour edges, edge
# thinning and a minimum length; the preview must show the engine's result
# for them. Alt+Y (H_ysteresis) with a typed 60 adds the looser bound,
# Return accepts: the preview, the run and a run with last values must all
# give the engine's result, and GIMP must keep every photo setting. A second
# dialog starts from those values with the automatic hysteresis on, which
# greys the bound out: Alt+Y and a typed 90 change nothing.
# Screenshots go to /build/artifacts/gui-photo.
set -euo pipefail
scenario=gui-photo
source "$(dirname "$0")/gui-lib.sh"

names=(mode threshold amount steps desaturate invert thinning isolation color
       smooth color-edges nms min-length)
stored=(6 128 64 1024 1 0 1 0 255 15 yes yes 6)
settings="$(last_values plug-in-fenwire)"
write_last "$settings" names stored
for i in 1 2 3; do "$bin/fenwire3-ref" gen 120 90 3 "$((70 + i))" "$work/c$i.in"; done
# Despeckle, prune, auto-threshold, then smooth, colour edges, edge
# thinning, hysteresis, automatic hysteresis, rule, minimum length.
ref() { "$bin/fenwire3-ref" apply "$work/$1.in" 120 90 3 0 0 120 90 "${stored[@]:0:9}" "$2" "${@:3}"; }
ref c1 "$work/c1.stored" 0 0 0 15 1 1 0 0 0 6
ref c1 "$work/c1.want" 0 0 0 15 1 1 60 0 0 6
ref c2 "$work/c2.want" 0 0 0 15 1 1 60 0 0 6
ref c1 "$work/c1.plain" 0 0 0 0 0 0 0 0 0 0
cmp -s "$work/c1.stored" "$work/c1.want" && { echo "the fixture does not tell hysteresis apart"; exit 1; }
cmp -s "$work/c1.stored" "$work/c1.plain" && { echo "the fixture does not tell the photo stages apart"; exit 1; }

start_gimp gui_cleanup_driver.py
w="$(wait_dialog)" || fail "the Fenwire dialog did not appear"
preview_shows "$work/c1.stored" dialog-photo.png \
  || fail "the preview does not show the stored photo settings' result"
press "$w" alt+y
press "$w" ctrl+a
press "$w" 6 0
press "$w" Tab
preview_shows "$work/c1.want" dialog-hysteresis.png \
  || fail "after Alt+Y 60 the preview does not show the result with hysteresis"
close_with "$w" Return || fail "Return did not close the dialog"
wait_file "$work/c2.done" || fail "GIMP did not finish the first two runs"
cp "$settings" "$art/after-first.last"
cp "$settings" "$tmp/first.last"
echo "(hysteresis-auto yes)" >> "$settings"
touch "$work/c3.go"

w="$(wait_dialog)" || fail "the Fenwire dialog did not appear the second time"
sleep 1
press "$w" alt+y
press "$w" ctrl+a
press "$w" 9 0
press "$w" Tab
sleep 1
import -window root "$art/dialog-hysteresis-auto.png"
finish_runs "$w"

bad=0
check_runs c1 c2 c3 || bad=1
want=("${stored[@]}")
check_last "$settings" names want || bad=1
grep -qx "(hysteresis 60)" "$settings" || { echo "FAIL stored hysteresis: $(grep '(hysteresis ' "$settings" || echo missing), want 60"; bad=1; }
[ "$bad" -eq 0 ] && echo "ok   last values: the nine and the stored photo stages kept, hysteresis 60"
if grep -qx "(hysteresis-auto yes)" "$final" && grep -qx "(hysteresis 60)" "$final"; then
  echo "ok   automatic hysteresis: the bound is greyed out, it stayed 60"
else
  echo "FAIL second dialog: stored $(grep -E '^\(hysteresis' "$final" | tr '\n' ' '), want hysteresis-auto yes, hysteresis 60"; bad=1
fi
exit "$bad"
