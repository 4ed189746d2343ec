#!/usr/bin/env bash
# The GIMP 2.10 dialog's later settings and its zoom, driven by keyboard in a
# real GIMP under Xvfb: the clean-up controls and the automatic threshold
# change the preview and the result; what OK stores beside the 36-byte
# record is taken up by the next interactive run and by last values, while
# a script's twelve arguments still run with the clean-up off and
# plug-in-fenwire-ex takes every setting; the whole selection fitted into
# the preview is the filtered selection reduced (line pixels win their
# cells).
#
#   dialog_more_test.sh PLUGIN CLI FIND_PREVIEW PNG_TOOL IMAGE ARTIFACT_DIR
#
# Exit 77 when the machine lacks what it takes.
set -uo pipefail

if [ "${1:-}" != "--inner" ]; then
  [ $# -eq 6 ] || { echo "usage: $0 PLUGIN CLI FIND_PREVIEW PNG_TOOL IMAGE ARTIFACT_DIR" >&2; exit 2; }
  for tool in xvfb-run xauth gimp xdotool import convert compare; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not found"; exit 77; }
  done
  for f in "$1" "$2" "$3" "$4"; do
    [ -x "$f" ] || { echo "SKIP: $f not built"; exit 77; }
  done
  mkdir -p "$6"
  for attempt in 1 2 3; do
    rm -f "$6/.started"
    xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24" \
      bash "$0" --inner "$@"
    rc=$?
    [ -f "$6/.started" ] && exit $rc
    sleep 1
  done
  echo "FAIL: Xvfb did not start"
  exit 1
fi
shift
touch "$6/.started"
PLUGIN=$1 CLI=$2 FIND=$3 PNG=$4 IMAGE=$5 ART=$(cd "$6" && pwd)

fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
note() { echo "-- $*"; }

tmp=$(mktemp -d /tmp/fenwire-gui.XXXXXX)
GIMP_PID=""
cleanup() {
  [ -n "$GIMP_PID" ] && kill "$GIMP_PID" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Fresh profile with only this plug-in; no Help button (its Alt+H is
# T_hinning's).
profile=$tmp/profile
mkdir -p "$profile/plug-ins/fenwire-gimp"
cp "$PLUGIN" "$profile/plug-ins/fenwire-gimp/fenwire-gimp"
echo '(show-help-button no)' >"$profile/gimprc"
export GIMP2_DIRECTORY=$profile HOME=$tmp

in=$ART/input
rm -rf "$ART"/more-*.png "$in"
mkdir -p "$in"
cp "$IMAGE" "$in/rgb.png"
# Larger than the preview both ways, and not square.
convert "$in/rgb.png" -filter point -resize 250%x200% -define png:color-type=2 "$in/large.png"

exp=$ART/expected-more
rm -rf "$exp"
mkdir -p "$exp"
ref() { # NAME INPUT [fenwire options...]
  local name=$1 src=$2
  shift 2
  "$CLI" -q "$@" "$src" "$exp/$name.png" || fail "fenwire $* $src"
}
clean=(-m sobel -t otsu --despeckle 10 --prune 8)
ref sobel       "$in/rgb.png" -m sobel
ref clean       "$in/rgb.png" "${clean[@]}"
ref large_clean "$in/large.png" "${clean[@]}"
# At 1:1 the window is filtered with the threshold the whole selection gives.
large_t=$("$CLI" "${clean[@]}" "$in/large.png" "$tmp/large.png" 2>&1 |
          sed -n 's/.*automatic threshold \([0-9]*\).*/\1/p')
[ -n "$large_t" ] || fail "no automatic threshold from fenwire"
convert "$in/large.png" -crop 384x384+0+0 +repage -define png:color-type=2 "$in/large_crop.png"
ref large_window "$in/large_crop.png" -m sobel -t "${large_t:-0}" --despeckle 10 --prune 8
ref script      "$in/rgb.png" -m sobel -t 100
ref ex          "$in/rgb.png" -m sobel -t 100 --despeckle 6 --prune 5 --lines black
ref hyst        "$in/rgb.png" "${clean[@]}" --hysteresis 60
ref photo       "$in/rgb.png" "${clean[@]}" --hysteresis auto
# The fitted view: the filtered selection reduced as the preview does.
"$PNG" fit "$exp/large_clean.png" "$exp/large_clean_fit.png" 384 384 255 ||
  fail "png_tool fit"
read -r FW FH < <(identify -format '%w %h\n' "$exp/large_clean_fit.png")
[ "$FW x $FH" = "384 x 307" ] || fail "the fitted view is $FW x $FH, want 384 x 307"

out=$ART/result-more
rm -rf "$out"
mkdir -p "$out"
sf_defs='
(define (fw-open f)
  (car (gimp-file-load RUN-NONINTERACTIVE f f)))
(define (fw-save img out)
  (let ((d (car (gimp-image-get-active-drawable img))))
    (file-png-save2 RUN-NONINTERACTIVE img d out out 0 9 0 0 0 0 0 0 1)
    (gimp-image-clean-all img)))
(define (fw-interactive f out)
  (let* ((img (fw-open f))
         (d (car (gimp-image-get-active-drawable img)))
         (disp (car (gimp-display-new img))))
    (plug-in-fenwire RUN-INTERACTIVE img d 0 0 0 0 0 0 0 0 0)
    (fw-save img out)
    (gimp-display-delete disp)))
(define (fw-last f out)
  (let* ((img (fw-open f))
         (d (car (gimp-image-get-active-drawable img))))
    (plug-in-fenwire RUN-WITH-LAST-VALS img d 0 0 0 0 0 0 0 0 0)
    (fw-save img out)
    (gimp-image-delete img)))
(define (fw-script f out)
  (let* ((img (fw-open f))
         (d (car (gimp-image-get-active-drawable img))))
    (plug-in-fenwire RUN-NONINTERACTIVE img d 6 100 128 1024 1 0 1 0 255)
    (fw-save img out)
    (gimp-image-delete img)))
(define (fw-ex f out)
  (let* ((img (fw-open f))
         (d (car (gimp-image-get-active-drawable img))))
    (plug-in-fenwire-ex RUN-NONINTERACTIVE img d 6 100 128 1024 1 0 1 0 255
                        6 5 0 0 0 0 0 0 0 0 2 20)
    (fw-save img out)
    (gimp-image-delete img)))
(define (fw-sizes out)
  (let ((p (open-output-file out)))
    (write (list (car (gimp-procedural-db-get-data-size "plug_in_fenwire"))
                 (car (gimp-procedural-db-get-data-size "plug-in-fenwire-ex"))) p)
    (close-output-port p)))'
batch=()
b() { batch+=(-b "(begin $sf_defs $1)"); }
b "(fw-interactive \"$in/rgb.png\" \"$out/1_clean.png\")"   # Sobel, clean-up, automatic
b "(fw-sizes \"$out/sizes.txt\")"
b "(fw-last \"$in/rgb.png\" \"$out/2_last.png\")"
b "(fw-script \"$in/rgb.png\" \"$out/3_script.png\")"
b "(fw-ex \"$in/rgb.png\" \"$out/4_ex.png\")"
b "(fw-interactive \"$in/large.png\" \"$out/5_large.png\")" # starts as stored; fit
b "(fw-last \"$in/rgb.png\" \"$out/6_last_again.png\")"
b "(fw-interactive \"$in/rgb.png\" \"$out/7_photo.png\")"   # hysteresis, then automatic
b "(fw-last \"$in/rgb.png\" \"$out/8_last_photo.png\")"
batch+=(-b '(gimp-quit 1)')

gimp -n -d -f -s --no-splash --console-messages "${batch[@]}" >"$ART/gimp-more.log" 2>&1 &
GIMP_PID=$!

PREVIEW_TRIES=60
. "$(dirname "$0")/dialog-lib.sh"
# A scale entry's value by its Alt key.
set_value() { # KEY VALUE
  keys "$1" ctrl+a
  xdotool type --delay 50 "$2"
  keys Tab
}

if step "1: Sobel, then despeckle, prune and the automatic threshold"; then
  keys alt+s
  expect_preview more-1a_sobel "$exp/sobel.png"
  set_value alt+k 10
  set_value alt+i 8
  keys alt+m
  expect_preview more-1b_clean "$exp/clean.png"
  keys Return
  done_dialog
fi
if step "5: a large image starts from the stored settings; the whole selection fitted"; then
  keys alt+f
  expect_preview more-5a_fitted "$exp/large_clean_fit.png"
  # Back at 1:1: the first 384 x 384 window, filtered with the whole
  # selection's threshold.
  keys alt+f
  expect_preview more-5b_one_to_one "$exp/large_window.png"
  # Fitted again for the picture in the README.
  keys alt+f
  expect_preview more-5c_fitted_again "$exp/large_clean_fit.png"
  keys Return
  done_dialog
fi

if step "7: photo stages: hysteresis, then automatic hysteresis"; then
  # The photo group's keys are the ones the other controls left free:
  # H_ysteresis keeps its own. Tab then reaches Automatic hysteresis.
  set_value alt+y 60
  expect_preview more-7a_hysteresis "$exp/hyst.png"
  keys space
  expect_preview more-7b_hysteresis_auto "$exp/photo.png"
  keys Return
  done_dialog
fi

for n in $(seq 1 300); do
  kill -0 "$GIMP_PID" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$GIMP_PID" 2>/dev/null; then
  fail "GIMP did not quit"
  kill "$GIMP_PID"
fi
wait "$GIMP_PID" 2>/dev/null
GIMP_PID=""

same() { # RESULT EXPECTED WHY
  local r=$out/$1.png
  if [ ! -f "$r" ]; then
    fail "$1: no result ($3)"
    return
  fi
  local ae
  ae=$(compare -metric AE "$r" "$2" null: 2>&1)
  [ "$ae" = "0" ] || fail "$1: $ae pixels differ from $(basename "$2") ($3)"
}
same 1_clean      "$exp/clean.png"       "the clean-up controls and the automatic threshold are bound"
same 2_last       "$exp/clean.png"       "last values take the stored extras"
same 3_script     "$exp/script.png"      "twelve arguments run with the clean-up off"
same 4_ex         "$exp/ex.png"          "plug-in-fenwire-ex takes every setting"
same 5_large      "$exp/large_clean.png" "the next dialog starts from the stored extras"
same 6_last_again "$exp/clean.png"       "scripts stored nothing"
same 7_photo      "$exp/photo.png"       "the photo controls are bound"
same 8_last_photo "$exp/photo.png"       "and stored"
[ "$(cat "$out/sizes.txt" 2>/dev/null)" = "(36 48)" ] ||
  fail "stored sizes $(cat "$out/sizes.txt" 2>/dev/null), want (36 48): the record stays 36 bytes"

if grep -E '(plug_in_fenwire|fenwire-gimp)[^:]*:[0-9]+\).*(WARNING|CRITICAL)|Plug-in crashed|fenwire-gimp terminated' "$ART/gimp-more.log"; then
  fail "the plug-in printed warnings (see gimp-more.log)"
fi

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed; screenshots and results in $ART"
  exit 1
fi
echo "all checks of the later settings and the zoom passed; screenshots in $ART"
