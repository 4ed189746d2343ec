#!/usr/bin/env bash
# Inside the Debian 13 tree: the dialog in the real GIMP 3 under Xvfb.
# It must appear with a live preview of the engine's result, take Alt+S
# (Sobel), Alt+B (black target) and Alt+N (inverted image) and Return, and
# filter the image as the engine does; one Ctrl+Z must undo it; a run with
# last values must repeat it; Escape must leave the image as it was.
# Screenshots go to /build/artifacts/gui (build-gimp3/artifacts/gui on the
# host).
set -euo pipefail
scenario=gui
source "$(dirname "$0")/gui-lib.sh"

# What the dialog leaves after Alt+S, Alt+B, Alt+N: Sobel, black target,
# inverted image, the rest at the defaults.
chosen=(6 128 128 1024 1 1 1 0 0)
for i in 1 2 3; do "$bin/fenwire3-ref" gen 120 90 3 "$((40 + i))" "$work/gui$i.in"; done
for i in 1 2; do
  "$bin/fenwire3-ref" apply "$work/gui$i.in" 120 90 3 0 0 120 90 "${chosen[@]}" "$work/gui$i.want"
done
cp "$work/gui3.in" "$work/gui3.want"
# What the preview must show before Alt+S: the stored (default) settings.
"$bin/fenwire3-ref" apply "$work/gui1.in" 120 90 3 0 0 120 90 1 128 128 1024 1 0 1 0 255 \
  "$work/gui1.prewitt"
"$bin/fenwire3-ref" apply "$work/gui1.in" 120 90 3 0 0 120 90 6 128 128 1024 1 0 1 0 255 \
  "$work/gui1.sobel"
for a in prewitt sobel; do
  for b in prewitt sobel want; do
    [ "$a" != "$b" ] && cmp -s "$work/gui1.$a" "$work/gui1.$b" \
      && { echo "the fixture does not tell $a from $b"; exit 1; }
  done
done

start_gimp gui_driver.py

w="$(wait_dialog)" || fail "the Fenwire dialog did not appear"
preview_shows "$work/gui1.prewitt" dialog.png \
  || fail "the preview does not show the Prewitt result of the default settings"
press "$w" alt+s
preview_shows "$work/gui1.sobel" dialog-sobel.png \
  || fail "after Alt+S the preview does not show the Sobel result"
press "$w" alt+b
press "$w" alt+n
preview_shows "$work/gui1.want" dialog-chosen.png \
  || fail "after Alt+B, Alt+N the preview does not show the black, inverted Sobel result"
close_with "$w" Return || fail "Return did not close the dialog"

wait_file "$work/gui1.status" || fail "the first run did not end"
# One Ctrl+Z in the image window.
iw="$(xdotool search --onlyvisible --name 'GIMP$' 2>/dev/null | head -n1 || true)"
[ -n "$iw" ] || fail "no GIMP image window"
sleep 1
press "$iw" ctrl+z
wait_file "$work/gui1.undone" || true
import -window root "$art/undone.png"

wait_file "$work/gui2.status" || true
w="$(wait_dialog)" || fail "the Fenwire dialog did not appear the second time"
sleep 1
import -window root "$art/dialog-again.png"
close_with "$w" Escape || fail "Escape did not close the dialog"

wait_file "$work/done" || fail "GIMP did not finish the three runs"
wait "$gimp_pid" 2>/dev/null || true
gimp_pid=""

bad=0
if cmp -s "$work/gui1.undone" "$work/gui1.in"; then
  echo "ok   gui1 (one Ctrl+Z restores the image)"
else
  echo "FAIL gui1: one Ctrl+Z does not restore the image"; bad=1
fi
for c in "gui1:interactive, Alt+S, Alt+B, Alt+N, Return" "gui2:with last values" "gui3:interactive, Escape"; do
  n="${c%%:*}" what="${c#*:}"
  s="$(cat "$work/$n.status")"
  if [ "$s" != success ]; then echo "FAIL $n ($what): status $s"; bad=1
  elif ! cmp -s "$work/$n.out" "$work/$n.want"; then
    echo "FAIL $n ($what): differs from the expected image"; bad=1
    cp "$work/$n".* "$art/"
  else echo "ok   $n ($what)"; fi
done
exit "$bad"
