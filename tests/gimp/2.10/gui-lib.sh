# Shared by the GUI tests: sourced inside xvfb-run, with $plugin, $png_tool
# and $here set. Starts a real GIMP 2.10 on a fresh profile holding the
# plug-in, with its Script-Fu server on a free port, and cleans up on exit.
tmp=$(mktemp -d /tmp/fenwire-gui.XXXXXX)
gimp_pid=""
cleanup() {
  # GIMP leads its own process group: its plug-ins (the Script-Fu server
  # among them) go with it.
  # GIMP sometimes hangs in its own SIGTERM handling: give it five seconds.
  if [ -n "$gimp_pid" ] && kill -- "-$gimp_pid" 2>/dev/null; then
    local n
    for n in $(seq 1 50); do
      kill -0 "$gimp_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$gimp_pid" 2>/dev/null
    wait "$gimp_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/profile/plug-ins/fenwire-gimp"
cp "$plugin" "$tmp/profile/plug-ins/fenwire-gimp/fenwire-gimp"
export GIMP2_DIRECTORY=$tmp/profile HOME=$tmp XDG_CONFIG_HOME=$tmp/config \
       XDG_CACHE_HOME=$tmp/cache XDG_DATA_HOME=$tmp/data

fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

start_gimp() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  setsid gimp -n -d -f -s --no-splash \
    -b "(plug-in-script-fu-server RUN-NONINTERACTIVE \"127.0.0.1\" $port \"\")" \
    >"$tmp/gimp.log" 2>&1 &
  gimp_pid=$!
  # The port was free a moment ago; make sure it is this GIMP that answers.
  local dir
  dir=$(sf 'gimp-directory' 2>"$tmp/connect.log" | tail -1)
  if [ "$dir" != "\"$tmp/profile\"" ]; then
    echo "FAIL: the Script-Fu server on port $port is not this GIMP's (profile: ${dir:-none})"
    cat "$tmp/connect.log" "$tmp/gimp.log"
    exit 1
  fi
}
# Evaluates each argument in GIMP, printing the results.
sf() { python3 "$here/sf_client.py" "$port" "$@"; }
save() { sf "(file-png-save2 RUN-NONINTERACTIVE i d \"$1\" \"$1\" 0 9 0 0 0 0 0 0 1)" >/dev/null; }
# Saves image i until it equals WANT: keys are handled asynchronously.
wait_for() { # WANT LABEL
  local n
  for n in $(seq 1 40); do
    save "$tmp/now.png" && "$png_tool" same "$tmp/now.png" "$1" >/dev/null && return 0
    sleep 0.5
  done
  fail "$2: $("$png_tool" same "$tmp/now.png" "$1")"
  return 1
}
# Waits for a window whose title matches the regular expression; sets $win.
wait_window() {
  local n
  win=""
  for n in $(seq 1 100); do
    win=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$win" ] && return 0
    kill -0 "$gimp_pid" 2>/dev/null || break
    sleep 0.3
  done
  return 1
}
# What is stored under plug_in_fenwire: "none" or the bytes.
stored() {
  sf '(catch "none" (cadr (gimp-procedural-db-get-data "plug_in_fenwire")))' 2>/dev/null |
    tail -1 | tr -d '"'
}
. "$here/record.sh"
