#!/usr/bin/env bash
# Inside the Debian 13 tree: the "Fenwire to Path" dialog under Xvfb. It
# starts from the path procedure's stored settings (thinning off there, on
# for the path); its preview draws the traced lines over the image, Alt+S
# (Sobel) changes them and Alt+L (Laplace) brings them back, and so do
# Alt+U (Curves) twice; Return runs
# the stored settings, then one Ctrl+Z in the image window, and a run with
# last values repeats them. path-gui-check.sh compares both paths with the
# fenwire tool's SVG and checks interactive.state (the path visible and
# selected after OK, gone after one undo).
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
# The preview's lines: how many screen pixels have their colour.
lines() {
  local n=""
  for _ in $(seq 1 10); do
    sleep 0.5
    import -window root -depth 8 "$tmp/screen.ppm"
    n="$("$bin/fenwire3-ref" count "$tmp/screen.ppm" 255 0 64)"
    [ "$n" != "${1:-}" ] && break
  done
  convert "$tmp/screen.ppm" "$art/$2"
  echo "$n"
}
laplace="$(lines "" dialog.png)"
[ "$laplace" -gt 20 ] || fail "the preview draws no lines ($laplace pixels)"
press "$w" alt+s
sobel="$(lines "$laplace" dialog-sobel.png)"
[ "$sobel" != "$laplace" ] || fail "Alt+S (Sobel) left the preview's lines as they were"
press "$w" alt+l
again="$(lines "$sobel" dialog-laplace.png)"
[ "$again" = "$laplace" ] || fail "Alt+L (Laplace) gave $again line pixels, $laplace before"
echo "ok   preview lines: Laplace $laplace, Sobel $sobel, Laplace again $again"
press "$w" alt+u
curved="$(lines "$laplace" dialog-curves.png)"
[ "$curved" != "$laplace" ] || fail "Alt+U (Curves) left the preview's lines as they were"
press "$w" alt+u
again="$(lines "$curved" dialog-straight.png)"
[ "$again" = "$laplace" ] || fail "Alt+U again gave $again line pixels, $laplace before"
echo "ok   preview lines: curved $curved, straight again $again"
press "$w" alt+f
sleep 1
import -window root "$art/dialog-1to1.png"
press "$w" Tab
close_with_title() {  # window, key
  for _ in $(seq 1 10); do
    press "$1" "$2"
    for _ in $(seq 1 10); do
      xdotool search --onlyvisible --name '^Fenwire to Path$' 2>/dev/null | grep -qx "$1" || return 0
      sleep 0.3
    done
  done
  return 1
}
close_with_title "$w" Return || fail "Return did not close the dialog"
wait_file "$pw/interactive.undo" || fail "the interactive run did not end"
sleep 1
import -window root "$art/after-ok.png"
iw="$(xdotool search --onlyvisible --name 'GIMP$' 2>/dev/null | head -n1 || true)"
[ -n "$iw" ] || fail "no GIMP image window"
press "$iw" ctrl+z
wait_file "$pw/done" || fail "GIMP did not finish both runs"
cp "$settings" "$pw/after.last"
echo "ok   gui-path ran"
