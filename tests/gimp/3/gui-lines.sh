#!/usr/bin/env bash
# Inside the Debian 13 tree: the dialog's local threshold and line colour
# under Xvfb. The dialog starts from stored settings in mode none with the
# local rule, radius 5 and black lines; the preview must show the engine's
# result for them. Alt+Y (H_ysteresis), then Tab $tabs times reaches the
# Local radius (it has no Alt key of its own: every letter of its label is
# taken); a typed 9 changes it, Return accepts: the preview, the run and a
# run with last values must all give the engine's result, and GIMP must
# keep radius 9 and the black lines. A second dialog starts from those
# values in Sobel without thinning, which greys out both new controls.
# Screenshots go to /build/artifacts/gui-lines.
set -euo pipefail
scenario=gui-lines
tabs=4
source "$(dirname "$0")/gui-lib.sh"

names=(mode threshold amount steps desaturate invert thinning isolation color
       auto-threshold threshold-method local-radius lines)
stored=(0 128 128 1024 1 0 1 0 255 yes '"local"' 5 '"black"')
settings="$(last_values plug-in-fenwire)"
write_last "$settings" names stored
for i in 1 2 3; do "$bin/fenwire3-ref" gen 120 90 3 "$((80 + i))" "$work/c$i.in"; done
# Despeckle, prune, auto-threshold, smooth, colour edges, edge thinning,
# hysteresis, automatic hysteresis, rule, minimum length, lines, radius.
ref() { "$bin/fenwire3-ref" apply "$work/$1.in" 120 90 3 0 0 120 90 "${stored[@]:0:9}" "$2" "${@:3}"; }
ref c1 "$work/c1.stored" 0 0 1 0 0 0 0 0 2 0 2 5
ref c1 "$work/c1.want" 0 0 1 0 0 0 0 0 2 0 2 9
ref c2 "$work/c2.want" 0 0 1 0 0 0 0 0 2 0 2 9
ref c1 "$work/c1.classic" 0 0 1 0 0 0 0 0 2 0 0 5
ref c1 "$work/c1.otsu" 0 0 1 0 0 0 0 0 0 0 2 5
cmp -s "$work/c1.stored" "$work/c1.want" && { echo "the fixture does not tell the radii apart"; exit 1; }
cmp -s "$work/c1.stored" "$work/c1.classic" && { echo "the fixture does not tell the line colours apart"; exit 1; }
cmp -s "$work/c1.stored" "$work/c1.otsu" && { echo "the fixture does not tell the rules apart"; exit 1; }

start_gimp gui_cleanup_driver.py
w="$(wait_dialog)" || fail "the Fenwire dialog did not appear"
preview_shows "$work/c1.stored" dialog-local.png \
  || fail "the preview does not show the stored local rule's result with black lines"
press "$w" alt+y
for _ in $(seq 1 "$tabs"); do press "$w" Tab; done
press "$w" ctrl+a
press "$w" 9
press "$w" Tab
preview_shows "$work/c1.want" dialog-radius.png \
  || fail "after typing 9 into the Local radius the preview does not show radius 9's result"
close_with "$w" Return || fail "Return did not close the dialog"
wait_file "$work/c2.done" || fail "GIMP did not finish the first two runs"
cp "$settings" "$art/after-first.last"
cp "$settings" "$tmp/first.last"
sed -i -e 's/^(mode 0)$/(mode 6)/' -e 's/^(thinning 1)$/(thinning 0)/' "$settings"
touch "$work/c3.go"

w="$(wait_dialog)" || fail "the Fenwire dialog did not appear the second time"
sleep 2
import -window root "$art/dialog-greyed.png"
finish_runs "$w"

bad=0
check_runs c1 c2 c3 || bad=1
want=("${stored[@]}")
want[11]=9
check_last "$settings" names want || bad=1
[ "$bad" -eq 0 ] && echo "ok   last values: local rule, radius 9, black lines kept"
want[0]=6 want[6]=0
check_last "$final" names want || bad=1
exit "$bad"
