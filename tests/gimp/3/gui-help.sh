#!/usr/bin/env bash
# Inside the Debian 13 tree: help in the real GIMP 3 under Xvfb. F1 in the
# filter's dialog and the Help button (Alt+H) in the path's open Fenwire's
# own pages from the help domain installed beside the plug-in. Help goes to
# the web browser; a stub browser (the default for HTML pages in this
# profile) writes down the address it is asked to open.
# Screenshots go to /build/artifacts/gui-help.
set -euo pipefail
scenario=gui-help
source "$(dirname "$0")/gui-lib.sh"

[ -f "$bin/help/en/gimp-help.xml" ] || { echo "SKIPPED: the help pages are not built"; exit 77; }
help="$tmp/profile/plug-ins/fenwire-gimp3/help"
cp -r "$bin/help" "$help"
echo '(help-browser web-browser)' >"$tmp/profile/gimprc"

source "$(dirname "$0")/../common/stub-browser.sh"

"$bin/fenwire3-ref" gen 120 90 3 90 "$work/help.in"
start_gimp gui_help_driver.py

bad=0
# Asks for help with KEY in the dialog TITLE; the stub must have been asked
# for PAGE, which must be the page of HEADING.
help_of() {  # title key page heading label
  rm -f "$tmp/opened.txt"
  local w
  w="$(wait_dialog "$1")" || fail "$5: the dialog did not appear"
  sleep 1
  press "$w" "$2"
  for _ in $(seq 1 60); do [ -s "$tmp/opened.txt" ] && break; sleep 0.5; done
  import -window root "$art/help-$3.png"
  local want="$help/en/$3.html" got
  got="$(head -n1 "$tmp/opened.txt" 2>/dev/null || true)"
  got="${got#file://}"
  if [ "$got" != "$want" ]; then
    echo "FAIL $5: help opened '${got:-nothing}', want $want"; bad=1
  elif ! grep -q "<h1>$4</h1>" "$want"; then
    echo "FAIL $5: $want is not the page of $4"; bad=1
  else
    echo "ok   $5 opens $3.html"
  fi
  for _ in $(seq 1 10); do
    press "$w" Escape
    sleep 0.5
    xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qx "$w" || return 0
  done
  fail "$5: Escape did not close the dialog"
}
help_of '^Fenwire$' F1 filter Fenwire "F1 in the filter's dialog"
help_of '^Fenwire to Path$' alt+h path "Fenwire to Path" "Help in the path's dialog"
wait_file "$work/done" || fail "GIMP did not finish"
wait "$gimp_pid" 2>/dev/null || true
gimp_pid=""
exit "$bad"
