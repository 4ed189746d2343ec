#!/usr/bin/env bash
# Help in a real GIMP 2.10 under Xvfb: F1 in the filter's and the path's
# dialogs opens Fenwire's own page from the help domain installed beside
# the plug-in. Debian's GIMP has no help browser, so with a fresh profile's
# preferences help goes to the web browser; a stub browser (the default for
# HTML pages in this profile) writes down the address it is asked to open.
#
#   help-gui.sh PLUGIN FENWIRE PNG_TOOL HELP_DIR ARTIFACT_DIR
#
# Exit 0 passed, 1 failed, 77 a tool is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
help_dir=${4:-} art=${5:-}
[ $# -ge 5 ] && [ "${1:-}" != "--inner" ] && {
  [ -f "$help_dir/en/gimp-help.xml" ] || { echo "SKIP: $help_dir not built"; exit 77; }
  set -- "$1" "$2" "$3"
  export FENWIRE_HELP_DIR=$help_dir FENWIRE_ART=$art
}
. "$here/under-xvfb.sh"
plugin=$1 fenwire=$2 png_tool=$3

. "$here/gui-lib.sh"
cp -r "$FENWIRE_HELP_DIR" "$tmp/profile/plug-ins/fenwire-gimp/help"
mkdir -p "$FENWIRE_ART"
rm -f "$FENWIRE_ART"/help-*.png

. "$here/../common/stub-browser.sh"

img=$tmp/fixture.png
"$png_tool" gen 61 47 3 7 "$img" || exit 1
start_gimp
sf "(define i (car (gimp-file-load RUN-NONINTERACTIVE \"$img\" \"$img\")))" \
   "(define d (car (gimp-image-get-active-drawable i)))" \
   "(gimp-display-new i)" >/dev/null || { fail "cannot open the image"; exit 1; }

# Opens a dialog by its call, presses F1, waits for the stub browser, and
# closes the dialog with Escape.
help_of() { # CALL TITLE PAGE LABEL PAGE_TITLE
  rm -f "$tmp/opened.txt"
  sf "$1" >"$tmp/call.log" 2>&1 &
  local call=$!
  if ! wait_window "$2"; then
    fail "$4: no dialog"; kill "$call" 2>/dev/null; return 1
  fi
  sleep 1
  local n
  xdotool windowfocus --sync "$win"
  xdotool key F1
  for n in $(seq 1 60); do
    [ -s "$tmp/opened.txt" ] && break
    sleep 0.5
  done
  import -window root "$FENWIRE_ART/help-$3.png"
  # GIO hands a local page over as a path or as a file:// address.
  local want="$tmp/profile/plug-ins/fenwire-gimp/help/en/$3.html"
  local got
  got=$(head -1 "$tmp/opened.txt" 2>/dev/null)
  got=${got#file://}
  [ "$got" = "$want" ] || fail "$4: F1 opened '${got:-nothing}', want $want"
  # The page itself is there, and is made from the README.
  grep -q "<h1>$5</h1>" "$want" 2>/dev/null || fail "$4: the page is not $5's"
  xdotool windowfocus --sync "$win"
  xdotool key Escape
  wait "$call" 2>/dev/null
}
help_of "(plug-in-fenwire RUN-INTERACTIVE i d 0 0 0 0 0 0 0 0 0)" '^Fenwire$' filter "the filter's dialog" Fenwire
help_of "(plug-in-fenwire-path RUN-INTERACTIVE i d 0 0 0 0 0 0 0 0 0 0 0 0)" '^Fenwire to Path$' path "the path's dialog" "Fenwire to Path"

sf "(gimp-quit 1)" >/dev/null 2>&1
[ $fails -eq 0 ] || { grep -v -E '^(Received|Request|,\[Request|Server:)' "$tmp/gimp.log" | tail -20; exit 1; }
echo "ok   help"
