# Shared by the checks of the GIMP 2.10 plug-in in gimp-console-2.10
# (gimp_calls.sh, gimp_limits.sh): sourced with their arguments PLUGIN
# REL_TOOL and `name` set (the scratch folder's). Reports SKIPPED (77) when
# GIMP or a built file is missing; gives $plugin, $tool, $tmp (the profile
# folder's parent, removed on exit), $w (the work folder), $log, the
# Script-Fu $helpers, fail and the functions below.
plugin=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/../gimp/2.10/console.sh"
command -v gimp-console-2.10 >/dev/null 2>&1 || { echo "SKIPPED: gimp-console-2.10 not found"; exit 77; }
for f in "$plugin" "$tool"; do [ -x "$f" ] || { echo "SKIPPED: $f not built"; exit 77; }; done

tmp=$(mktemp -d "/tmp/fenwire-$name.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
w=$tmp/work
mkdir -p "$w" "$tmp/profile/plug-ins/fenwire-gimp"
log=$tmp/gimp.log

helpers="(define (fw-write name ext text)
  (let ((p (open-output-file (string-append \"$w/\" name \".\" ext))))
    (display text p) (close-output-port p)))
(define (fw-save i d f) (file-png-save2 RUN-NONINTERACTIVE i d f f 0 1 0 0 0 0 0 0 1))"

fails=0
fail() { echo "FAIL $1: $2"; fails=$((fails + 1)); }

# Runs the -b commands of the array batch in one start, then one that
# writes gimp.alive; GIMP must exit 0, get that far, and no plug-in crash.
run_gimp() {
  batch+=(-b "(begin $helpers (fw-write \"gimp\" \"alive\" \"yes\"))")
  gimp_console "$tmp" "$log" "${batch[@]}"
  local rc=$?
  [ $rc = 0 ] || fail gimp "gimp-console-2.10 exited with $rc"
  [ "$(cat "$w/gimp.alive" 2>/dev/null)" = yes ] || fail gimp "GIMP did not reach the last command"
  grep -qi 'crash' "$log" && fail gimp "a plug-in crashed: $(grep -i crash "$log" | head -n 3)"
}

# After the checks: with a failure, GIMP's log and exit 1.
log_on_failure() {
  if [ $fails -ne 0 ]; then
    echo "--- GIMP's log"; cat "$log"
    exit 1
  fi
}
