# Shared by the dialog checks (gui-*.sh), sourced inside the Debian 13 tree;
# runs the calling script again under Xvfb first. Before sourcing set
# `scenario` (the name of the artifact folder). Gives $bin, $here, $tmp,
# $work, $art, a fresh GIMP 3 profile with the plug-in, and the helpers below.
if [ -z "${FENWIRE_UNDER_XVFB:-}" ]; then
  export FENWIRE_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
bin=/build/cmake/bin
here="$(cd "$(dirname "$0")" && pwd)"
# Screenshots and logs collect here and replace /build/artifacts/$scenario at the
# end, so runs side by side do not mix their files.
keep="/build/artifacts/$scenario"
tmp="$(mktemp -d)"
art="$tmp/artifacts"; mkdir -p "$art"
gimp_pid=""
cleanup() {
  [ -n "$gimp_pid" ] && kill "$gimp_pid" 2>/dev/null || true
  mkdir -p /build/artifacts
  rm -rf "$keep.new"; cp -r "$art" "$keep.new" && rm -rf "$keep" && mv "$keep.new" "$keep"
  rm -rf "$tmp"
}
trap cleanup EXIT
work="$tmp/work"; mkdir -p "$work" "$tmp/profile/plug-ins/fenwire-gimp3"
cp "$bin/fenwire-gimp3" "$tmp/profile/plug-ins/fenwire-gimp3/"


export GIMP3_DIRECTORY="$tmp/profile" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" FENWIRE_WORK="$work"

start_gimp() {  # driver script
  gimp-3.0 -n -d -f -s --no-splash --quit --batch-interpreter python-fu-eval \
    -b "import sys; sys.path.insert(0, '$here'); exec(open('$here/$1').read())" \
    >"$art/gimp.log" 2>&1 &
  gimp_pid=$!
}

wait_dialog() {  # [title regex]
  local w=""
  for _ in $(seq 1 120); do
    w="$(xdotool search --onlyvisible --name "${1:-^Fenwire\$}" 2>/dev/null | head -n1 || true)"
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "$gimp_pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}
press() {  # window, keys...
  local w="$1"; shift
  # No window manager under Xvfb: focus the dialog and type into it. A key
  # that closes the dialog may leave the release without a window.
  xdotool windowfocus --sync "$w" 2>/dev/null || true
  xdotool key "$@" 2>/dev/null || true
}

fail() {
  echo "FAIL: $*"
  import -window root "$art/failure.png" 2>/dev/null || true
  echo "results so far: $(cd "$work" && ls ./*.status 2>/dev/null | tr '\n' ' ')"
  cp "$work"/* "$art/" 2>/dev/null || true
  tail -n 30 "$art/gimp.log"
  exit 1
}

# Sends a key that ends the dialog until the dialog is gone.
close_with() {  # window, key
  for _ in $(seq 1 10); do
    press "$1" "$2"
    for _ in $(seq 1 10); do
      xdotool search --onlyvisible --name '^Fenwire$' 2>/dev/null | grep -qx "$1" || return 0
      sleep 0.3
    done
  done
  return 1
}

# The preview draws the whole 120 x 90 layer at 1:1, so the engine's result
# must appear in a screenshot pixel for pixel. It is redrawn from an idle
# handler: look a few times.
preview_shows() {  # block, screenshot name [bpp]
  for _ in $(seq 1 20); do
    import -window root -depth 8 "$tmp/screen.ppm"
    if "$bin/fenwire3-ref" find "$tmp/screen.ppm" "$1" 120 90 "${3:-3}" >/dev/null; then
      convert "$tmp/screen.ppm" "$art/$2"; return 0
    fi
    sleep 0.5
  done
  convert "$tmp/screen.ppm" "$art/$2"
  return 1
}

# Waits up to a minute for a file the driver writes.
wait_file() {  # path
  for _ in $(seq 1 120); do [ -e "$1" ] && return 0; sleep 0.5; done
  [ -e "$1" ]
}

# GIMP 3's last values of a procedure, as its profile keeps them.
last_values() {  # procedure
  local f="$tmp/profile/plug-in-settings/GimpProcedureConfigRun-$1.last"
  mkdir -p "$(dirname "$f")"
  echo "$f"
}
write_last() {  # file, names array, values array
  local -n _names="$2" _values="$3"
  local i
  {
    echo "# settings"; echo
    for i in "${!_names[@]}"; do echo "(${_names[$i]} ${_values[$i]})"; done
    echo; echo "# end of settings"
  } >"$1"
}
# Prints a FAIL line for each setting FILE does not hold as wanted; returns 1
# if there was one.
check_last() {  # file, names array, values array
  local -n _names="$2" _values="$3"
  local i ok=0
  for i in "${!_names[@]}"; do
    grep -qx "(${_names[$i]} ${_values[$i]})" "$1" || {
      echo "FAIL stored ${_names[$i]}: $(grep "(${_names[$i]} " "$1" || echo missing), want ${_values[$i]}"; ok=1; }
  done
  return $ok
}

# Closes the last dialog with Return and waits for GIMP to end; `final` then
# names GIMP's stored last values and `settings` the first run's copy.
finish_runs() {  # window
  close_with "$1" Return || fail "Return did not close the second dialog"
  wait_file "$work/done" || fail "GIMP did not finish the third run"
  wait "$gimp_pid" 2>/dev/null || true
  gimp_pid=""
  cp "$settings" "$art/"
  final="$settings"
  settings="$tmp/first.last"
}

# Each run ended in success, changed its pixels, and gave the engine's
# result where the driver wrote one.
check_runs() {  # run names...
  local n s bad=0
  for n in "$@"; do
    s="$(cat "$work/$n.status")"
    if [ "$s" != success ]; then echo "FAIL $n: status $s"; bad=1
    elif cmp -s "$work/$n.out" "$work/$n.in"; then echo "FAIL $n: nothing changed"; bad=1
    elif [ -e "$work/$n.want" ] && ! cmp -s "$work/$n.out" "$work/$n.want"; then
      echo "FAIL $n: differs from the engine's result with the dialog's settings"; bad=1
      cp "$work/$n".* "$art/"
    else echo "ok   $n ($s)"; fi
  done
  return "$bad"
}
