#!/usr/bin/env bash
# Interactive runs in a real GIMP under Xvfb: the dialog starts from the
# stored settings when exactly one 36-byte record is stored (the defaults
# otherwise); OK processes the layer and stores the settings, Cancel changes
# and stores nothing and still succeeds. The dialog's own controls are
# tested with the dialog.
#
#   interactive-gui.sh PLUGIN FENWIRE PNG_TOOL
#
# Exit 0 passed, 1 failed, 77 a tool is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/under-xvfb.sh"
plugin=$1 fenwire=$2 png_tool=$3

. "$here/gui-lib.sh"

img=$tmp/fixture.png
"$png_tool" gen 61 47 3 7 "$img" || exit 1
"$fenwire" -q "$img" "$tmp/defaults.png" || exit 1
"$fenwire" -q -m sobel -t 100 --target black "$img" "$tmp/sobel-black.png" || exit 1
defaults=(1 128 128 1024 1 0 1 0 255)
sobel=(6 100 128 1024 1 0 1 0 0)

start_gimp

# Opens a fresh copy of the fixture as i/d, runs the filter interactively and
# answers its dialog with KEY.
interactive() { # KEY LABEL
  sf "(define i (car (gimp-file-load RUN-NONINTERACTIVE \"$img\" \"$img\")))" \
     "(define d (car (gimp-image-get-active-drawable i)))" \
     "(gimp-display-new i)" >"$tmp/open.log" 2>&1 ||
    { fail "$2: cannot open the image: $(cat "$tmp/open.log")"; return 1; }
  sf "(plug-in-fenwire RUN-INTERACTIVE i d 0 0 0 0 0 0 0 0 0)" >"$tmp/call.log" 2>&1 &
  local call=$!
  if ! wait_window '^Fenwire$'; then
    fail "$2: no dialog"; kill "$call" 2>/dev/null
    cat "$tmp/call.log"; grep -v -E '^(Received|Request|,\[Request|Server:)' "$tmp/gimp.log"
    return 1
  fi
  sleep 1
  # Focus, then type to the focus: a key sent to the window itself gets its
  # release refused once the press has closed the dialog, and the key then
  # stays down and repeats into the next dialog.
  xdotool windowfocus --sync "$win"
  xdotool key "$1"
  wait "$call" || { fail "$2: the call failed: $(cat "$tmp/call.log")"; return 1; }
}
check() { # LABEL WANT_IMAGE WANT_STORED
  save "$tmp/now.png"
  "$png_tool" same "$tmp/now.png" "$2" >"$tmp/diff.txt" || fail "$1: image: $(cat "$tmp/diff.txt")"
  local got
  got=$(stored)
  [ "$got" = "$3" ] || fail "$1: stored $got, want $3"
}

if interactive Escape "cancel"; then
  check "cancel" "$img" none
fi
if interactive Return "OK on a fresh profile"; then
  check "OK on a fresh profile" "$tmp/defaults.png" "$(record 36 "${defaults[@]}")"
fi
sf "(gimp-procedural-db-set-data \"plug_in_fenwire\" 36 $(record 36 "${sobel[@]}"))" >/dev/null
if interactive Return "OK after a stored record"; then
  check "OK after a stored record" "$tmp/sobel-black.png" "$(record 36 "${sobel[@]}")"
fi
if interactive Escape "cancel after a stored record"; then
  check "cancel after a stored record" "$img" "$(record 36 "${sobel[@]}")"
fi
# Longer than a record: not read, and replaced by the record OK stores.
sf "(gimp-procedural-db-set-data \"plug_in_fenwire\" 100 $(record 100 "${sobel[@]}"))" >/dev/null
if interactive Return "OK after a 100-byte record"; then
  check "OK after a 100-byte record" "$tmp/defaults.png" "$(record 36 "${defaults[@]}")"
fi

sf "(gimp-quit 1)" >/dev/null 2>&1
[ $fails -eq 0 ] || exit 1
echo "ok   interactive runs"
