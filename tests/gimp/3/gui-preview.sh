#!/usr/bin/env bash
# Inside the Debian 13 tree: the filter dialog's preview of the whole
# selection under Xvfb, on a 960 x 720 layer (twice the preview's size).
#  - The fitted view must be the engine's result for the whole layer,
#    reduced as the preview reduces it (a line pixel wins its cell), for
#    the stored settings, after Alt+S (Sobel), Alt+M (automatic threshold)
#    and Alt+U (desaturate off); the threshold's spin must show the
#    threshold(s) the engine chose (one, then one per colour channel).
#  - Alt+F (fit whole selection off) shows it 1:1: the top left of the engine's result; scrolling
#    with the mouse wheel brings up its bottom left.
#  - Return runs those settings; a run with last values repeats them, and
#    so does one after GIMP has been restarted, whose dialog starts with
#    them in its preview.
#  - With a fault injected into the preview (FENWIRE_TEST_FAULT), the
#    dialog shows the selection as it is and says why; GIMP keeps running
#    and OK still filters; so it does with a fault in every redraw.
# Screenshots go to /build/artifacts/gui-preview.
set -euo pipefail
scenario=gui-preview
source "$(dirname "$0")/gui-lib.sh"
export FENWIRE_TEST_LOG="$work/dialog.log"

# The preview fits it into 480 x 320.
W=960 H=720 FW=427 FH=320
"$bin/fenwire3-ref" gen $W $H 3 23 "$work/p.in"
apply() {  # out, mode, desaturate, auto: prints the thresholds chosen
  "$bin/fenwire3-ref" apply "$work/p.in" $W $H 3 0 0 $W $H "$2" 128 128 1024 "$3" 0 1 0 255 \
    "$work/$1.full" 0 0 "$4"
  "$bin/fenwire3-ref" reduce "$work/$1.full" $W $H 3 $FW $FH 1 255 "$work/$1.fit"
}
apply prewitt 1 1 0 >/dev/null
apply sobel 6 1 0 >/dev/null
auto1="$(apply auto 6 1 1)"
auto3="$(apply final 6 0 1)"
"$bin/fenwire3-ref" reduce "$work/p.in" $W $H 3 $FW $FH 0 255 "$work/source.fit"
"$bin/fenwire3-ref" crop "$work/final.full" $W $H 3 0 0 400 300 "$work/final.top"
"$bin/fenwire3-ref" crop "$work/final.full" $W $H 3 0 $((H - 300)) 400 300 "$work/final.bottom"
cp "$work/final.full" "$work/p1.want"
for n in p2 p3 p5 p6; do cp "$work/final.full" "$work/$n.want"; done
for a in prewitt sobel auto final; do
  for b in prewitt sobel auto final; do
    [ "$a" != "$b" ] && cmp -s "$work/$a.fit" "$work/$b.fit" \
      && { echo "the fixture does not tell $a from $b in the fitted view"; exit 1; }
  done
done
case "$auto3" in "thresholds "*" "*" "*) ;; *) echo "no thresholds per channel: $auto3"; exit 1 ;; esac

# Waits until the screen shows BLOCK (W x H) somewhere; prints where.
shows() {  # block, w, h, screenshot name
  local at=""
  for _ in $(seq 1 30); do
    import -window root -depth 8 "$tmp/screen.ppm"
    if at="$("$bin/fenwire3-ref" find "$tmp/screen.ppm" "$1" "$2" "$3")"; then
      convert "$tmp/screen.ppm" "$art/$4"; echo "$at"; return 0
    fi
    sleep 0.5
  done
  convert "$tmp/screen.ppm" "$art/$4"
  return 1
}
# The spin must come to show TEXT.
spin_shows() {  # text
  for _ in $(seq 1 30); do
    [ "$(tail -n1 "$FENWIRE_TEST_LOG" 2>/dev/null)" = "thresholds $1" ] && return 0
    sleep 0.5
  done
  echo "the threshold's spin shows $(tail -n1 "$FENWIRE_TEST_LOG" 2>/dev/null || echo nothing)"
  return 1
}
phase() {  # number
  FENWIRE_PHASE=$1 start_gimp gui_preview_driver.py
}
end_phase() {  # number
  wait_file "$work/phase$1.done" || fail "GIMP did not finish phase $1"
  wait "$gimp_pid" 2>/dev/null || true
  gimp_pid=""
}

export FENWIRE_PHASE=1
phase 1
w="$(wait_dialog)" || fail "the Fenwire dialog did not appear"
at="$(shows "$work/prewitt.fit" $FW $FH dialog.png)" \
  || fail "the fitted preview is not the reduced Prewitt result of the whole layer"
echo "ok   fitted view: the whole layer's Prewitt result, reduced ($at)"
press "$w" alt+s
shows "$work/sobel.fit" $FW $FH dialog-sobel.png >/dev/null \
  || fail "after Alt+S the fitted preview is not the reduced Sobel result"
press "$w" alt+m
shows "$work/auto.fit" $FW $FH dialog-auto.png >/dev/null \
  || fail "after Alt+M the fitted preview is not the automatic threshold's result"
spin_shows "${auto1#thresholds } (automatic)" || fail "after Alt+M: want ${auto1#thresholds }"
press "$w" alt+u
shows "$work/final.fit" $FW $FH dialog-channels.png >/dev/null \
  || fail "after Alt+U the fitted preview is not the per-channel result"
read -r _ r g b <<<"$auto3"
spin_shows "R $r  G $g  B $b" || fail "after Alt+U: want R $r  G $g  B $b"
echo "ok   fitted view follows Alt+S, Alt+M, Alt+U; the spin shows $auto1, then $auto3"
press "$w" alt+f
top="$(shows "$work/final.top" 400 300 dialog-1to1.png)" \
  || fail "after Alt+F the preview does not show the result's top left 1:1"
read -r x y <<<"$top"
xdotool mousemove $((x + 200)) $((y + 150))
for _ in $(seq 1 40); do xdotool click 5; done
shows "$work/final.bottom" 400 300 dialog-scrolled.png >/dev/null \
  || fail "scrolling down does not bring up the result's bottom left 1:1"
echo "ok   1:1 view: the result's top left, and its bottom left after scrolling"
press "$w" Tab
close_with "$w" Return || fail "Return did not close the dialog"
end_phase 1

phase 2
w="$(wait_dialog)" || fail "after the restart the Fenwire dialog did not appear"
shows "$work/final.fit" $FW $FH dialog-restarted.png >/dev/null \
  || fail "after the restart the dialog does not start with the stored settings' result"
echo "ok   after a restart the dialog starts with the stored settings"
close_with "$w" Escape || fail "Escape did not close the dialog"
end_phase 2

export FENWIRE_TEST_FAULT=preview
phase 3
w="$(wait_dialog)" || fail "with the fault injected the dialog did not appear"
shows "$work/source.fit" $FW $FH dialog-fault.png >/dev/null \
  || fail "with the fault injected the preview does not show the selection as it is"
kill -0 "$gimp_pid" || fail "GIMP ended"
close_with "$w" Return || fail "Return did not close the dialog"
end_phase 3
grep -q "fault injected in preview" "$art/gimp.log" \
  || fail "the injected fault was not reported"
echo "ok   injected fault: the selection shown as it is, the fault reported, GIMP kept running"

# A fault in every redraw of the picture: the rest of the dialog works.
export FENWIRE_TEST_FAULT=draw
phase 4
w="$(wait_dialog)" || fail "with the drawing fault the dialog did not appear"
sleep 2
import -window root "$art/dialog-draw-fault.png"
kill -0 "$gimp_pid" || fail "GIMP ended"
close_with "$w" Return || fail "Return did not close the dialog"
end_phase 4
unset FENWIRE_TEST_FAULT
grep -q "fault injected in draw" "$art/gimp.log" \
  || fail "the drawing fault was not reported"
echo "ok   drawing fault: reported, the dialog and GIMP kept running"

bad=0
check_runs p1 p2 p3 p5 p6 || bad=1
# Escape: the classic filter's cancel, which succeeds and changes nothing.
if [ "$(cat "$work/p4.status")" = success ] && cmp -s "$work/p4.out" "$work/p.in"; then
  echo "ok   p4 (Escape: nothing changed)"
else echo "FAIL p4: status $(cat "$work/p4.status"), changed"; bad=1; fi
exit "$bad"
