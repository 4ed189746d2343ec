#!/usr/bin/env bash
# "Fenwire to Path..." in a real GIMP 2.10 under Xvfb: the path is one undo
# step (one Ctrl+Z removes it, one Ctrl+Y brings it back), added shown and
# selected; the dialog's preview draws the traced lines at 1:1 and fitted;
# the dialog starts
# from the filter's stored settings with thinning on, OK adds the path the
# fenwire tool draws for them and keeps the settings (the filter's record
# with its own thinning value, despeckle, prune and simplify under the path
# procedure), and a run with last values draws the same path again; OK on
# settings that leave no lines adds no path and shows a message.
#
#   path-gui.sh PLUGIN FENWIRE PNG_TOOL
#
# Exit 0 passed, 1 failed, 77 a tool is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/under-xvfb.sh"
plugin=$1 fenwire=$2 png_tool=$3
cases=$here/../path/path_cases.py

. "$here/gui-lib.sh"

img=$tmp/fenwire-path-fixture.png
"$png_tool" gen 61 47 3 5 "$img" || exit 1
"$fenwire" -q -m sobel -t 100 "$img" "$tmp/default.svg" || exit 1
"$fenwire" -q -m laplace -t 90 --target black "$img" "$tmp/stored.svg" || exit 1

start_gimp
sf "(load \"$here/path-report.scm\")" >/dev/null || { fail "cannot load the report helper"; exit 1; }

paths_now() { sf "(car (gimp-image-get-vectors i))" 2>/dev/null | tail -1; }
wait_paths() { # N LABEL
  local n
  for n in $(seq 1 40); do [ "$(paths_now)" = "$1" ] && return 0; sleep 0.5; done
  fail "$2: $(paths_now) paths, want $1"
}
# Loads the fixture as image i with drawable d.
load=("(define i (car (gimp-file-load RUN-NONINTERACTIVE \"$img\" \"$img\")))"
      "(define d (car (gimp-image-get-active-drawable i)))")
# Stores the nine values as the filter's record, shows the fixture and calls
# the path procedure interactively in the background ($call); true once its
# dialog is up ($win), a second later.
open_dialog() { # NINE VALUES
  sf "(gimp-procedural-db-set-data \"plug_in_fenwire\" 36 $(record 36 "$@"))" >/dev/null
  sf "${load[@]}" "(gimp-display-new i)" >/dev/null
  sf "(plug-in-fenwire-path RUN-INTERACTIVE i d 0 0 0 0 0 0 0 0 0 0 0 0)" >"$tmp/call.log" 2>&1 &
  call=$!
  wait_window '^Fenwire to Path$' && sleep 1
}
press_ok() { xdotool windowfocus --sync "$win"; xdotool key alt+o; }
# Pixels of the preview's line colour in a screenshot.
line_pixels() {
  convert "$1" -fill black +opaque "rgb(255,0,64)" -fill white -opaque "rgb(255,0,64)" \
    -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null
}
same_path() { # SVG LABEL
  sf "(fw-report \"$tmp/got\" \"success\" i)" >/dev/null
  echo "unchanged 1" >>"$tmp/got"
  local why
  why=$(/usr/bin/python3 "$cases" compare "$tmp/got" "$1") || fail "$2: $why"
}

# One undo step.
sf "${load[@]}" \
   "(gimp-display-new i)" \
   "(plug-in-fenwire-path RUN-NONINTERACTIVE i d 6 100 128 1024 1 0 1 0 255 0 0 0.5)" \
   "(gimp-displays-flush)" >"$tmp/sf.log" 2>&1 ||
  { cat "$tmp/sf.log" "$tmp/gimp.log"; fail "could not run the path procedure"; exit 1; }
same_path "$tmp/default.svg" "non-interactive"
wait_window '^\*?fenwire-path-fixture\.png-' || { fail "no image window"; exit 1; }
xdotool key --window "$win" ctrl+z
wait_paths 0 "one undo"
xdotool key --window "$win" ctrl+y
wait_paths 1 "one redo"
wait_for "$img" "the layer changed"
sf "(gimp-image-delete i)" >/dev/null 2>&1

# The dialog, from the filter's stored settings: laplace, threshold 90,
# black target, thinning off (on for the path).
stored_vals=(5 90 128 1024 1 0 0 0 0)
if open_dialog "${stored_vals[@]}"; then
  import -window root "$tmp/dialog.png" 2>/dev/null
  # The preview draws the traced lines over the image, at 1:1 and fitted.
  traced=$(line_pixels "$tmp/dialog.png")
  [ "${traced:-0}" -gt 20 ] || fail "the preview shows ${traced:-no} traced line pixels"
  xdotool windowfocus --sync "$win"
  xdotool key alt+f
  sleep 1
  import -window root "$tmp/dialog-fitted.png" 2>/dev/null
  traced=$(line_pixels "$tmp/dialog-fitted.png")
  [ "${traced:-0}" -gt 20 ] || fail "the fitted preview shows ${traced:-no} traced line pixels"
  press_ok
  wait "$call" || fail "the interactive call failed: $(cat "$tmp/call.log")"
  same_path "$tmp/stored.svg" "OK in the dialog"
  # Shown and selected in the Paths dialog, and one undo step.
  got=$(sf "(car (gimp-item-get-visible (car (gimp-image-get-active-vectors i))))" 2>/dev/null | tail -1)
  [ "$got" = 1 ] || fail "the new path is not the visible active path (visible: $got)"
  got=$(sf "(= (car (gimp-image-get-active-vectors i)) (vector-ref (cadr (gimp-image-get-vectors i)) 0))" 2>/dev/null | tail -1)
  [ "$got" = "#t" ] || fail "the new path is not the active one"
  sleep 1
  import -window root "$tmp/canvas.png" 2>/dev/null
  if wait_window '^\*?fenwire-path-fixture\.png-'; then
    xdotool key --window "$win" ctrl+z
    wait_paths 0 "one undo after OK"
    xdotool key --window "$win" ctrl+y
    wait_paths 1 "one redo after OK"
  else
    fail "no image window after OK"
  fi
  got=$(stored)
  # The steps slider ends where the filter's does, at min(61, 47) * 1.2.
  want_vals=("${stored_vals[@]}")
  want_vals[3]=56
  want=$(record 36 "${want_vals[@]}")
  [ "$got" = "$want" ] || fail "the filter's record after OK: $got, want $want"
  size=$(sf '(car (gimp-procedural-db-get-data-size "plug-in-fenwire-path"))' 2>/dev/null | tail -1)
  [ "$size" = 16 ] || fail "the path procedure stored $size bytes, want 16"
  wait_for "$img" "the layer changed in the interactive run"
  sf "(gimp-image-delete i)" >/dev/null 2>&1
  # With last values: the same settings again, no dialog.
  sf "${load[@]}" \
     "(plug-in-fenwire-path RUN-WITH-LAST-VALS i d 0 0 0 0 0 0 0 0 0 0 0 0)" >"$tmp/sf.log" 2>&1 ||
    fail "the run with last values failed: $(cat "$tmp/sf.log")"
  same_path "$tmp/stored.svg" "with last values"
else
  fail "no dialog"; kill "$call" 2>/dev/null
  cat "$tmp/call.log"; grep -v -E '^(Received|Request|,\[Request|Server:)' "$tmp/gimp.log"
fi

# Settings that leave no lines: OK adds no path, says so and succeeds.
[ -z "$(xdotool search --name '^GIMP Message$' 2>/dev/null)" ] ||
  fail "a message was shown before the run without lines"
if open_dialog 6 255 0 1024 1 0 1 0 255; then
  press_ok
  wait "$call" || fail "no lines: the call failed: $(cat "$tmp/call.log")"
  [ "$(paths_now)" = 0 ] || fail "no lines: $(paths_now) paths added"
  # GIMP shows a plug-in's message in a window of its own.
  if wait_window '^GIMP Message$'; then
    import -window root "$tmp/message.png" 2>/dev/null
  else
    fail "no lines: no message"
  fi
else
  fail "no dialog for the no-lines run"; kill "$call" 2>/dev/null
fi

[ -n "${FENWIRE_SHOT:-}" ] && cp "$tmp/dialog.png" "$FENWIRE_SHOT" 2>/dev/null &&
  cp "$tmp/message.png" "${FENWIRE_SHOT%.png}-message.png" 2>/dev/null &&
  cp "$tmp/dialog-fitted.png" "${FENWIRE_SHOT%.png}-fitted.png" 2>/dev/null &&
  cp "$tmp/canvas.png" "${FENWIRE_SHOT%.png}-canvas.png" 2>/dev/null
sf "(gimp-quit 1)" >/dev/null 2>&1
[ $fails -eq 0 ] || exit 1
echo "ok   one undo step, the dialog and its last values"
