# Driving the Fenwire dialog of a GIMP started by the sourcing script, which
# sets GIMP_PID, ART (screenshots), FIND (the preview finder), tmp, fail
# and note.
# PREVIEW_TRIES (a quarter second each) bounds how long a preview may take.

dialog=""
wait_dialog() { # waits for the next dialog to open; sets $dialog
  local n
  for n in $(seq 1 600); do
    dialog=$(xdotool search --onlyvisible --name '^Fenwire$' 2>/dev/null | head -1)
    [ -n "$dialog" ] && return 0
    kill -0 "$GIMP_PID" 2>/dev/null || break
    sleep 0.2
  done
  return 1
}
wait_closed() {
  local n
  for n in $(seq 1 600); do
    xdotool search --onlyvisible --name '^Fenwire$' >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}
# Real key events (XTEST) into the focused dialog; events sent straight to a
# window confuse the dialog that opens next.
keys() { xdotool windowfocus --sync "$dialog" key "$@"; sleep 0.3; }
shot() { import -window root "$ART/$1.png"; }
step() { # TITLE: waits for the dialog of the next interactive call
  note "$1"
  wait_dialog || { fail "no dialog for: $1"; return 1; }
  sleep 0.5
}
done_dialog() { wait_closed || fail "dialog did not close"; }
found=""
# Waits until the screen shows EXPECTED (a result image) as the preview;
# keeps the screenshot as NAME.png and sets $found to "X Y".
expect_preview() { # NAME EXPECTED
  local n
  convert "$2" -depth 8 "pam:$tmp/needle.pam"
  for n in $(seq 1 "${PREVIEW_TRIES:-40}"); do
    shot "$1"
    convert "$ART/$1.png" -depth 8 "pam:$tmp/screen.pam"
    if found=$("$FIND" "$tmp/screen.pam" "$tmp/needle.pam"); then
      return 0
    fi
    sleep 0.25
  done
  step() { # TITLE: waits for the dialog of the next interactive call
  note "$1"
  wait_dialog || { fail "no dialog for: $1"; return 1; }
  sleep 0.5
}
done_dialog() { wait_closed || fail "dialog did not close"; }
found=""
  fail "$1: the preview does not show $(basename "$2")"
  return 1
}
