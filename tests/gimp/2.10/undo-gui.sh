#!/usr/bin/env bash
# The filter's change is one undo step: in a real GIMP under Xvfb, a
# non-interactive run on a displayed image, then one Ctrl+Z in the image
# window must give back the original pixels, and one Ctrl+Y the filtered
# ones. GIMP is driven through its Script-Fu server; the PDB itself has no
# undo call.
#
#   undo-gui.sh PLUGIN FENWIRE PNG_TOOL
#
# Exit 0 passed, 1 failed, 77 a tool is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/under-xvfb.sh"
plugin=$1 fenwire=$2 png_tool=$3

. "$here/gui-lib.sh"

# The window title starts with the file name, so it names the window.
img=$tmp/fenwire-undo-fixture.png
"$png_tool" gen 61 47 3 5 "$img" || exit 1
"$fenwire" -q -m sobel -t 100 "$img" "$tmp/filtered.png" || exit 1

start_gimp

if ! sf "(define i (car (gimp-file-load RUN-NONINTERACTIVE \"$img\" \"$img\")))" \
        "(define d (car (gimp-image-get-active-drawable i)))" \
        "(gimp-display-new i)" \
        "(plug-in-fenwire RUN-NONINTERACTIVE i d 6 100 128 1024 1 0 1 0 255)" \
        "(gimp-displays-flush)" >"$tmp/sf.log" 2>&1; then
  cat "$tmp/sf.log" "$tmp/gimp.log"
  echo "FAIL: could not run the filter in GIMP"
  exit 1
fi
wait_for "$tmp/filtered.png" "after the run" || { cat "$tmp/gimp.log"; exit 1; }

wait_window '^\*?fenwire-undo-fixture\.png-' || { echo "FAIL: no image window"; exit 1; }

xdotool key --window "$win" ctrl+z
wait_for "$img" "one undo does not restore the original"
xdotool key --window "$win" ctrl+y
wait_for "$tmp/filtered.png" "one redo does not bring the filtered image back"

sf "(gimp-quit 1)" >/dev/null 2>&1
[ $fails -eq 0 ] || exit 1
echo "ok   one undo step"
