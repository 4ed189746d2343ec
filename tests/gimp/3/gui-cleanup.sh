#!/usr/bin/env bash
# Inside the Debian 13 tree: the dialog's Clean-up group under Xvfb. The
# dialog starts from stored settings that include a despeckle size; Alt+I
# (Spur prun_ing) with a typed 4 and Alt+M (Auto_matic threshold) change
# the other two, Return accepts. The preview must show the engine's result
# for the settings as they stand at each step, and the run the same; GIMP
# must then keep all three with the nine as the last values (the despeckle
# size from before, through the dialog), and a run with last values must
# repeat them. Then a second dialog
# starts from those values with thinning off, which leaves pruning nothing
# to work on: its control is greyed out, so Alt+I and a typed 9 change
# nothing.
# Screenshots go to /build/artifacts/gui-cleanup.
set -euo pipefail
scenario=gui-cleanup
source "$(dirname "$0")/gui-lib.sh"

names=(mode threshold amount steps desaturate invert thinning isolation color despeckle)
stored=(0 110 128 1024 1 0 1 0 255 3)
settings="$(last_values plug-in-fenwire)"
write_last "$settings" names stored
for i in 1 2 3; do "$bin/fenwire3-ref" gen 120 90 3 "$((60 + i))" "$work/c$i.in"; done
# What the preview shows (it draws the whole layer at 1:1, so its window is
# the selection): the stored settings, then with prune 4 and the automatic
# threshold; and what the runs with those settings must give.
ref() { "$bin/fenwire3-ref" apply "$work/$1.in" 120 90 3 0 0 120 90 "${stored[@]:0:9}" "$2" "${@:3}"; }
ref c1 "$work/c1.stored" 3 0 0
ref c1 "$work/c1.want" 3 4 1
ref c2 "$work/c2.want" 3 4 1
cmp -s "$work/c1.stored" "$work/c1.want" && { echo "the fixture does not tell the settings apart"; exit 1; }

start_gimp gui_cleanup_driver.py
w="$(wait_dialog)" || fail "the Fenwire dialog did not appear"
preview_shows "$work/c1.stored" dialog.png \
  || fail "the preview does not show the stored settings' result, despeckle included"
press "$w" alt+i
press "$w" ctrl+a
press "$w" 4
press "$w" Tab
press "$w" alt+m
preview_shows "$work/c1.want" dialog-cleanup.png \
  || fail "after Alt+I 4 and Alt+M the preview does not show the pruned, automatic-threshold result"
close_with "$w" Return || fail "Return did not close the dialog"
wait_file "$work/c2.done" || fail "GIMP did not finish the first two runs"
cp "$settings" "$art/after-first.last"
cp "$settings" "$tmp/first.last"
sed -i 's/^(thinning 1)$/(thinning 0)/' "$settings"
touch "$work/c3.go"

w="$(wait_dialog)" || fail "the Fenwire dialog did not appear the second time"
sleep 1
press "$w" alt+i
press "$w" ctrl+a
press "$w" 9
press "$w" Tab
sleep 1
import -window root "$art/dialog-thinning-off.png"
finish_runs "$w"

bad=0
check_runs c1 c2 c3 || bad=1
want=("${stored[@]:0:10}")
check_last "$settings" names want || bad=1
grep -qx "(prune 4)" "$settings" || { echo "FAIL stored prune: $(grep '(prune ' "$settings" || echo missing), want 4"; bad=1; }
grep -qx "(auto-threshold yes)" "$settings" || {
  echo "FAIL stored auto-threshold: $(grep '(auto-threshold ' "$settings" || echo missing), want yes"; bad=1; }
[ "$bad" -eq 0 ] && echo "ok   last values: the nine, despeckle 3 kept, prune 4, automatic threshold on"
if grep -qx "(thinning 0)" "$final" && grep -qx "(prune 4)" "$final"; then
  echo "ok   thinning off: the prune control is greyed out, the size stayed 4"
else
  echo "FAIL second dialog: stored $(grep -E '^\((thinning|prune) ' "$final" | tr '\n' ' '), want thinning 0, prune 4"; bad=1
fi
exit "$bad"
