#!/usr/bin/env bash
# Installs the plug-in per user with `cmake --install --component
# gimp-plugin-user` (into GIMP2_DIRECTORY, and into
# ~/.config/GIMP/2.10 when that is unset), then starts the real
# gimp-console-2.10 on the installed copy and checks what it registered:
# procedure texts, the twelve parameters (fifteen for the path procedure,
# seventeen for its form with curves),
# menu entries and image types, with no warning at start-up.
#
#   register.sh BUILD_DIR AUTHOR COPYRIGHT
#
# Exit 0 passed, 1 failed, 77 GIMP missing.
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR AUTHOR COPYRIGHT" >&2; exit 2; }
build=$1 author=$2 copyright=$3
command -v gimp-console-2.10 >/dev/null 2>&1 || { echo "SKIP: gimp-console-2.10 not found"; exit 77; }

tmp=$(mktemp -d /tmp/fenwire-register.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
. "$(dirname "$0")/console.sh"

install_to() { # what GIMP2_DIRECTORY is set to ("" for unset), HOME
  if [ -n "$1" ]; then
    env GIMP2_DIRECTORY="$1" HOME="$2" cmake --install "$build" --component gimp-plugin-user >"$tmp/install.log" 2>&1
  else
    env -u GIMP2_DIRECTORY HOME="$2" cmake --install "$build" --component gimp-plugin-user >"$tmp/install.log" 2>&1
  fi || { cat "$tmp/install.log"; fail "cmake --install failed"; }
}
plugin_in() { [ -x "$1/plug-ins/fenwire-gimp/fenwire-gimp" ] || fail "not installed in $1/plug-ins/fenwire-gimp/"; }

install_to "" "$tmp/home"
plugin_in "$tmp/home/.config/GIMP/2.10"
install_to "gimp-profile" "$tmp/home"          # relative: under the home folder
plugin_in "$tmp/home/gimp-profile"
profile=$tmp/profile
install_to "$profile" "$tmp/home"
plugin_in "$profile"
# A staged install (packaging) puts the profile path under DESTDIR, once.
env -u GIMP2_DIRECTORY DESTDIR="$tmp/stage" HOME=/home/u \
  cmake --install "$build" --component gimp-plugin-user >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install with DESTDIR failed"; }
# The plug-in and its help pages beside it, as the build made them.
want_files() { # PREFIX
  { echo "$1/plug-ins/fenwire-gimp/fenwire-gimp"
    (cd "$build/bin/help" && find . -type f) | sed "s|^\.|$1/plug-ins/fenwire-gimp/help|"
  } | sort
}
staged=$(cd "$tmp/stage" 2>/dev/null && find . -type f | sort)
[ "$staged" = "$(want_files ./home/u/.config/GIMP/2.10)" ] ||
  fail "with DESTDIR the files went to: $staged"
[ $fails -eq 0 ] || exit 1
# Only those files.
found=$(cd "$profile" && find . -type f | sort)
[ "$found" = "$(want_files .)" ] || fail "installed files: $found"
[ -f "$profile/plug-ins/fenwire-gimp/help/en/gimp-help.xml" ] || fail "no help domain installed"

out=$tmp/registration.txt
gimp_console "$tmp" "$tmp/gimp.log" -b "
(let* ((p (open-output-file \"$out\"))
       (show (lambda (x p) (write x p) (newline p)))
       (proc-to (lambda (name n p)  ; its texts, then its N parameters
                  (show (gimp-procedural-db-proc-info name) p)
                  (let loop ((k 0))
                    (if (< k n)
                        (begin (show (gimp-procedural-db-proc-arg name k) p)
                               (loop (+ k 1)))))))
       (proc (lambda (name n) (proc-to name n p))))
  (proc \"plug-in-fenwire\" 12)
  (proc \"plug-in-fenwire-path\" 15)
  (proc \"plug-in-fenwire-path2\" 17)
  (let ((e (open-output-file \"$tmp/ex.txt\")))
    (proc-to \"plug-in-fenwire-ex\" 24 e)
    (close-output-port e))
  (let ((q (gimp-plugins-query \"fenwire\")))
    (show (list (car q) (cadr q) (list-ref q 5) (list-ref q 7)) p))
  (close-output-port p))" ||
  { cat "$tmp/gimp.log"; fail "gimp-console-2.10 failed"; exit 1; }

q() { printf '"%s"' "$1"; }
path_help="Runs the Fenwire filter on a copy of the selection's pixels, leaving the layer as it is, and adds the centerlines of the thinned lines to the image as one path, one stroke per line: for plotters, cutters and path tools."
path2_help="plug-in-fenwire-path with two arguments more: curves (1: each stroke fitted with Bezier curves within simplify of every line pixel) and join (1: strokes go on through junctions along the line that turns least). With both 0 it is plug-in-fenwire-path."
despeckle_tip="Remove specks and fill holes smaller than this many pixels before thinning (0: off)"
prune_tip="Remove end branches shorter than this many pixels after thinning (0: off)"
# The nine settings, parameters 3 to 11 of both procedures.
nine='(0 "mode" "Edge detect mode")
(0 "threshold" "Threshold (0 <= threshold <= 255)")
(0 "amount" "Amount fot Edge detect")
(0 "steps" "Number of Steps for thinning")
(0 "desaturate" "Desaturete all color channel")
(0 "invert" "Invert Image")
(0 "thinning" "Apply Thinning filter")
(0 "isolation" "Remove isolation points")
(0 "color" "Color mode for line detection (0 or 255)")'
# Parameter types as Script-Fu shows them: 0 INT32, 3 FLOAT, 13 IMAGE,
# 16 DRAWABLE.
cat >"$tmp/want.txt" <<WANT
($(q "Convert image into fenwire image") $(q "Convert image into fenwire image") $(q "$author") $(q "$copyright") "v2.0 Mar 2004" 1 12 0)
(0 "run-mode" "Interactive, non-interactive")
(13 "image" "Input image (unused)")
(16 "drawable" "Input drawable")
$nine
($(q "Trace the lines Fenwire finds into a path") $(q "$path_help") $(q "$author") $(q "$copyright") "v2.0 Mar 2004" 1 15 0)
(0 "run-mode" "Interactive, non-interactive")
(13 "image" "Input image")
(16 "drawable" "Input drawable")
$nine
(0 "despeckle" "$despeckle_tip")
(0 "prune" "$prune_tip")
(3 "simplify" "Drop points while every line pixel stays within this many pixels of the path (0 keeps every pixel)")
($(q "Trace the lines Fenwire finds into a path, with curves and joined strokes") $(q "$path2_help") $(q "$author") $(q "$copyright") "v2.0 Mar 2004" 1 17 0)
(0 "run-mode" "Interactive, non-interactive")
(13 "image" "Input image")
(16 "drawable" "Input drawable")
$nine
(0 "despeckle" "$despeckle_tip")
(0 "prune" "$prune_tip")
(3 "simplify" "Drop points while every line pixel stays within this many pixels of the path (0 keeps every pixel)")
(0 "curves" "Fit each stroke with Bezier curves that stay within the simplify distance of every line pixel, keeping corners, junctions and ends (with simplify 0 the strokes stay polygons)")
(0 "join" "Continue strokes through junctions along the line that turns least, so connected lines take as few strokes as their branching allows")
(2 ("<Image>/Filters/Edge-Detect/Fenwire to Path..." "<Image>/Filters/Edge-Detect/Fenwire...") ("$profile/plug-ins/fenwire-gimp/fenwire-gimp" "$profile/plug-ins/fenwire-gimp/fenwire-gimp") ("RGB*, GRAY*" "RGB*, GRAY*"))
WANT
if ! diff -u "$tmp/want.txt" "$out"; then fail "registration differs (- want, + GIMP)"; fi
# plug-in-fenwire-ex: the twelve, then every later setting in GIMP 3's order
# (no menu entry: the query above lists two).
ex_help="plug_in_fenwire's twelve arguments, then the clean-up, photo and later settings, one argument each (later stages are only ever appended): despeckle, prune, auto-threshold, smooth, color-edges, nms, hysteresis, hysteresis-auto, threshold-method, min-length, lines, local-radius. Last values are the filter's own."
{ echo "($(q "Convert image into fenwire image, with every setting") $(q "$ex_help") $(q "$author") $(q "$copyright") \"v2.0 Mar 2004\" 1 24 0)"
  echo '(0 "run-mode" "Interactive, non-interactive")'
  echo '(13 "image" "Input image (unused)")'
  echo '(16 "drawable" "Input drawable")'
  echo "$nine"
} >"$tmp/want-ex.txt"
sed -n 1,13p "$tmp/ex.txt" >"$tmp/ex-head.txt"
diff -u "$tmp/want-ex.txt" "$tmp/ex-head.txt" || fail "plug-in-fenwire-ex's first twelve differ (- want, + GIMP)"
ex_names=$(sed -n '14,$p' "$tmp/ex.txt" | sed -E 's/^\(0 "([^"]*)".*/\1/' | tr '\n' ' ')
[ "$ex_names" = "despeckle prune auto-threshold smooth color-edges nms hysteresis hysteresis-auto threshold-method min-length lines local-radius " ] ||
  fail "plug-in-fenwire-ex's later arguments: $ex_names"
# A full menu path as the label would warn here at every start.
if grep -E "deprecat|Fenwire|plug.in.fenwire|fenwire-gimp" "$tmp/gimp.log"; then fail "GIMP warned at start-up"; fi
[ $fails -eq 0 ] || { cat "$tmp/gimp.log"; exit 1; }
echo "ok   installed and registered"
