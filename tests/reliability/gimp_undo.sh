#!/usr/bin/env bash
# The plug-in twice on one layer with an undo between, in the real GIMP 2.10
# GUI under Xvfb (the procedure database has no undo call, so Ctrl+Z is
# pressed in the image window). After the first run one undo must bring
# back the original pixels exactly; the second run must then give exactly
# the one-run result, and each call must return success.
#   gimp_undo.sh PLUGIN REL_TOOL
set -uo pipefail
if [ "${1:-}" != --inner ]; then
  [ $# -eq 2 ] || { echo "usage: $0 PLUGIN REL_TOOL" >&2; exit 2; }
  for t in xvfb-run xauth gimp xdotool; do
    command -v "$t" >/dev/null 2>&1 || { echo "SKIPPED: $t not found"; exit 77; }
  done
  for f in "$1" "$2"; do [ -x "$f" ] || { echo "SKIPPED: $f not built"; exit 77; }; done
  mark=$(mktemp)
  for attempt in 1 2 3; do
    rm -f "$mark"
    # Parallel tests could pick the same display: start at a random one.
    xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24" \
      bash "$0" --inner "$(realpath "$1")" "$(realpath "$2")" "$mark"
    rc=$?
    [ -e "$mark" ] && { rm -f "$mark"; exit $rc; }
    sleep 1
  done
  echo "FAIL: Xvfb did not start"
  exit 1
fi
plugin=$2 tool=$3
touch "$4"
tmp=$(mktemp -d /tmp/fenwire-undo.XXXXXX)
gimp_pid=""
trap '[ -n "$gimp_pid" ] && kill "$gimp_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
w=$tmp/work
mkdir -p "$w" "$tmp/profile/plug-ins/fenwire-gimp"
cp "$plugin" "$tmp/profile/plug-ins/fenwire-gimp/fenwire-gimp"
"$tool" gen "$w/undoin.png" 64 48 4 9 || exit 1
vals="6 100 128 1024 0 0 1 0 255"
"$tool" engine "$w/undoin.png" "$w/want.png" $vals || exit 1

# Script-Fu waits (busy, bounded) until the image is clean again, which
# only an undo of the filter's change can make it.
script="(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$w/undoin.png\" \"$w/undoin.png\")))
       (d (car (gimp-image-get-active-layer i)))
       (disp (car (gimp-display-new i)))
       (note (lambda (n t) (let ((p (open-output-file (string-append \"$w/\" n))))
                             (display t p) (close-output-port p))))
       (save (lambda (f) (file-png-save2 RUN-NONINTERACTIVE i d f f 0 1 0 0 0 0 0 0 1)))
       (n 0))
  (gimp-image-clean-all i)
  (note \"first\" (catch \"error\" (begin (plug-in-fenwire RUN-NONINTERACTIVE i d $vals) \"success\")))
  (gimp-displays-flush)
  (note \"ready\" (if (= (car (gimp-image-is-dirty i)) 0) \"clean\" \"dirty\"))
  (while (and (< n 20000000) (not (= (car (gimp-image-is-dirty i)) 0))) (set! n (+ n 1)))
  (note \"undone\" (if (= (car (gimp-image-is-dirty i)) 0) \"yes\" \"no\"))
  (save \"$w/after-undo.png\")
  (note \"second\" (catch \"error\" (begin (plug-in-fenwire RUN-NONINTERACTIVE i d $vals) \"success\")))
  (save \"$w/second.png\")
  (gimp-image-clean-all i)
  (gimp-quit 0))"
GIMP2_DIRECTORY=$tmp/profile HOME=$tmp XDG_CONFIG_HOME=$tmp/config \
XDG_CACHE_HOME=$tmp/cache XDG_DATA_HOME=$tmp/data \
  gimp -n -d -f -s --no-splash -b "$script" >"$tmp/gimp.log" 2>&1 &
gimp_pid=$!

fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
for _ in $(seq 1 1800); do [ -e "$w/ready" ] && break; sleep 0.1; done
[ "$(cat "$w/ready" 2>/dev/null)" = dirty ] || fail "the first run did not leave the image changed: $(cat "$w/ready" 2>/dev/null)"
win=""
for _ in $(seq 1 100); do
  win=$(xdotool search --onlyvisible --name 'undoin' 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no image window"
for _ in $(seq 1 20); do
  [ -e "$w/undone" ] && break
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key --clearmodifiers ctrl+z
  # Only one press counts: wait for GIMP to take it before trying again.
  for _ in $(seq 1 20); do [ -e "$w/undone" ] && break; sleep 0.1; done
done
for _ in $(seq 1 300); do kill -0 "$gimp_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gimp_pid" 2>/dev/null && fail "GIMP did not quit"
wait "$gimp_pid"
gimp_pid=""

[ "$(cat "$w/first" 2>/dev/null)" = success ] || fail "first call: $(cat "$w/first" 2>/dev/null)"
[ "$(cat "$w/undone" 2>/dev/null)" = yes ] || fail "Ctrl+Z did not undo the change"
"$tool" same "$w/after-undo.png" "$w/undoin.png" || fail "one undo did not restore the original"
[ "$(cat "$w/second" 2>/dev/null)" = success ] || fail "second call: $(cat "$w/second" 2>/dev/null)"
"$tool" same "$w/second.png" "$w/want.png" || fail "the run after the undo differs from one run"
if [ $fails -ne 0 ]; then echo "--- GIMP's log"; cat "$tmp/gimp.log"; exit 1; fi
echo "run, undo, run: each call succeeded, the undo restored the original, the rerun is exact"
