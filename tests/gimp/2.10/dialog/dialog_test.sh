#!/usr/bin/env bash
# Drives the Fenwire dialog in a real GIMP under Xvfb, by keyboard (and the
# mouse for the scrollbars), and checks both what the preview shows on screen
# and what OK, Cancel and "repeat last" do to the image and the stored settings.
#
#   dialog_test.sh PLUGIN CLI FIND_PREVIEW IMAGE ARTIFACT_DIR
#
# PLUGIN is the built plug-in, CLI the fenwire tool (the reference for every
# result), FIND_PREVIEW the helper that locates a rendered preview in a
# screenshot, IMAGE an RGB photo. Screenshots and results stay in
# ARTIFACT_DIR. Exit 77 when the machine lacks what it takes.
set -uo pipefail

if [ "${1:-}" != "--inner" ]; then
  [ $# -eq 5 ] || { echo "usage: $0 PLUGIN CLI FIND_PREVIEW IMAGE ARTIFACT_DIR" >&2; exit 2; }
  for tool in xvfb-run xauth gimp xdotool import convert compare; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not found"; exit 77; }
  done
  for f in "$1" "$2" "$3"; do
    [ -x "$f" ] || { echo "SKIP: $f not built"; exit 77; }
  done
  mkdir -p "$5"
  # -a takes the first free display from -n on; two servers starting at once
  # can still pick the same one, so start from a random number and try again
  # when the server never came up.
  for attempt in 1 2 3; do
    rm -f "$5/.started"
    xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24" \
      bash "$0" --inner "$@"
    rc=$?
    [ -f "$5/.started" ] && exit $rc
    sleep 1
  done
  echo "FAIL: Xvfb did not start"
  exit 1
fi
shift
touch "$5/.started"
PLUGIN=$1 CLI=$2 FIND=$3 IMAGE=$4 ART=$(cd "$5" && pwd)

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

# Fresh profile with only this plug-in. The Help button is hidden: its "_Help"
# mnemonic would otherwise share Alt+H with "T_hinning".
profile=$tmp/profile
mkdir -p "$profile/plug-ins/fenwire-gimp"
cp "$PLUGIN" "$profile/plug-ins/fenwire-gimp/fenwire-gimp"
echo '(show-help-button no)' >"$profile/gimprc"
export GIMP2_DIRECTORY=$profile HOME=$tmp

# Inputs: the photo, a gray copy, an RGBA copy with a transparent and a half
# transparent band, and a double-size copy that needs scrolling.
in=$ART/input
rm -rf "$ART"/*.png "$in"
mkdir -p "$in"
cp "$IMAGE" "$in/rgb.png"
convert "$in/rgb.png" -colorspace Gray -define png:color-type=0 "$in/gray.png"
convert "$in/rgb.png" -alpha set -channel A -fx 'j<60 ? 0 : (j<120 ? 0.5 : 1)' \
  +channel -define png:color-type=6 "$in/rgba.png"
convert "$in/rgb.png" -filter point -resize 200% -define png:color-type=2 "$in/large.png"
read -r LW LH < <(identify -format '%w %h\n' "$in/large.png")

# Expected results, from the command-line tool on the same engine.
exp=$ART/expected
rm -rf "$exp"
mkdir -p "$exp"
ref() { # NAME INPUT [fenwire options...]
  local name=$1 src=$2
  shift 2
  "$CLI" -q "$@" "$src" "$exp/$name.png" || fail "fenwire $* $src"
}
ref default     "$in/rgb.png"
ref sobel       "$in/rgb.png" -m sobel
ref gradient    "$in/rgb.png" -m gradient
ref sobel_nt    "$in/rgb.png" -m sobel --no-thinning
ref gray_sobel  "$in/gray.png" -m sobel
ref gray_nt     "$in/gray.png" -m sobel --no-thinning
ref sobel_w     "$in/rgb.png" -m sobel
ref sobel_bk    "$in/rgb.png" -m sobel --target black --no-desaturate
ref rgba_bk     "$in/rgba.png" -m sobel --target black --no-desaturate
ref tiny1       "$in/rgb.png" -m sobel --target black --no-desaturate --region 5,7,1,1
ref tiny2       "$in/rgb.png" -m sobel --target black --no-desaturate --region 11,3,1,9
convert "$in/large.png" -crop 384x384+0+0 +repage "$in/large_first.png"
convert "$in/large.png" -crop "384x384+$((LW - 384))+$((LH - 384))" +repage "$in/large_last.png"
ref large_first "$in/large_first.png" -m sobel --target black --no-desaturate
ref large_last  "$in/large_last.png" -m sobel --target black --no-desaturate
ref large       "$in/large.png" -m sobel --target black --no-desaturate
ref edited      "$in/rgb.png" -m laplace -t 100 -a 200 --invert --target black --no-desaturate

# One GIMP start for every case: stored settings only live that long. Each
# interactive call blocks the batch until its dialog answers.
out=$ART/result
rm -rf "$out"
mkdir -p "$out"
sf_defs='
(define (fw-open f x y w h)
  (let ((img (car (gimp-file-load RUN-NONINTERACTIVE f f))))
    (if (> w 0) (gimp-image-select-rectangle img CHANNEL-OP-REPLACE x y w h))
    img))
(define (fw-save img out)
  (let ((d (car (gimp-image-get-active-drawable img))))
    (file-png-save2 RUN-NONINTERACTIVE img d out out 0 9 0 0 0 0 0 0 1)
    (gimp-image-clean-all img)))
(define (fw-interactive f out x y w h)
  (let* ((img (fw-open f x y w h))
         (d (car (gimp-image-get-active-drawable img)))
         (disp (car (gimp-display-new img))))
    (plug-in-fenwire RUN-INTERACTIVE img d 0 0 0 0 0 0 0 0 0)
    (fw-save img out)
    (gimp-display-delete disp)))
(define (fw-last f out)
  (let* ((img (fw-open f 0 0 0 0))
         (d (car (gimp-image-get-active-drawable img))))
    (plug-in-fenwire RUN-WITH-LAST-VALS img d 0 0 0 0 0 0 0 0 0)
    (fw-save img out)
    (gimp-image-delete img)))'
# Each -b runs on its own, so every command carries the helpers.
batch=()
i() { batch+=(-b "(begin $sf_defs (fw-interactive \"$in/$1.png\" \"$out/$2.png\" ${3:-0} ${4:-0} ${5:-0} ${6:-0}))"); }
l() { batch+=(-b "(begin $sf_defs (fw-last \"$in/$1.png\" \"$out/$2.png\"))"); }
i rgb      1_sobel          # Alt+S, OK
l rgb      2_last_sobel
i rgb      3_cancelled      # manual preview, Alt+G, Alt+R, Escape
l rgb      4_last_after_cancel
i gray     5_gray_nt        # Alt+U (greyed out), Alt+H, OK
l rgb      6_last_gray_nt
i rgb      7_nt             # starts without thinning; Alt+B (greyed out), OK
i rgb      8_thinning_on    # Alt+H, OK
i rgb      9_black_nodesat  # Alt+B, Alt+U, OK
i rgb      10_reopened      # OK
i rgba     11_rgba          # OK
i rgb      12_tiny1 5 7 1 1 # OK
i rgb      13_tiny2 11 3 1 9 # OK
i large    14_large         # scroll to the far corner, OK
i rgb      15_edited        # threshold, amount, invert, Laplace; OK
l rgb      16_last_edited
batch+=(-b '(gimp-quit 1)')

gimp -n -d -f -s --no-splash --console-messages "${batch[@]}" >"$ART/gimp.log" 2>&1 &
GIMP_PID=$!

. "$(dirname "$0")/dialog-lib.sh"

if step "1: defaults, then Sobel, OK"; then
  expect_preview 1a_defaults "$exp/default.png"
  keys alt+s
  expect_preview 1b_sobel "$exp/sobel.png"
  keys Return
  done_dialog
fi
if step "3: manual preview, Gradient, then Escape"; then
  expect_preview 3a_sobel "$exp/sobel.png"
  keys alt+v              # automatic preview off
  keys alt+g
  sleep 1
  expect_preview 3b_still_sobel "$exp/sobel.png"
  if [ -n "$found" ]; then
    read -r px py <<<"$found"
    # Held down, the preview button shows the image as it is; let go, the
    # filtered one.
    xdotool mousemove $((px + 100)) $((py + 100)) mousedown 1
    expect_preview 3c_pressed "$in/rgb.png"
    # Away again, so the button's tip covers no later preview.
    xdotool mouseup 1 mousemove 1279 1023
    expect_preview 3d_released "$exp/gradient.png"
    keys alt+r            # automatic preview is still off
    sleep 1
    expect_preview 3e_still_gradient "$exp/gradient.png"
  fi
  keys Escape
  done_dialog
fi
if step "5: gray image"; then
  # Automatic preview is on again in a new dialog.
  expect_preview 5a_gray "$exp/gray_sobel.png"
  keys alt+u
  keys alt+h
  expect_preview 5b_gray_no_thinning "$exp/gray_nt.png"
  keys Return
  done_dialog
fi
if step "7: starts without thinning"; then
  expect_preview 7a_no_thinning "$exp/sobel_nt.png"
  keys alt+b
  keys Return
  done_dialog
fi
if step "8: thinning back on"; then
  keys alt+h
  expect_preview 8a_thinning "$exp/sobel_w.png"
  keys Return
  done_dialog
fi
if step "9: black target, desaturate off"; then
  keys alt+b
  keys alt+u
  expect_preview 9a_black "$exp/sobel_bk.png"
  keys Return
  done_dialog
fi
if step "10: reopened"; then
  expect_preview 10a_reopened "$exp/sobel_bk.png"
  keys Return
  done_dialog
fi
if step "11: RGBA over the checkerboard"; then
  expect_preview 11a_rgba "$exp/rgba_bk.png"
  keys Return
  done_dialog
fi
if step "12: 1x1 selection"; then
  shot 12a_tiny1
  keys Return
  done_dialog
fi
if step "13: 1x9 selection"; then
  shot 13a_tiny2
  keys Return
  done_dialog
fi
if step "14: scrolling to the far corner"; then
  if expect_preview 14a_large_first "$exp/large_first.png"; then
    read -r px py <<<"$found"
    # Middle button on a trough puts the slider's centre there; at the far
    # end that is as far as the scrollbar goes.
    xdotool mousemove $((px + 382)) $((py + 384 + 12)) click 2
    sleep 0.3
    xdotool mousemove $((px + 384 + 12)) $((py + 382)) click 2 mousemove 1279 1023
    sleep 0.3
    expect_preview 14b_large_last "$exp/large_last.png"
  fi
  keys Return
  done_dialog
fi

if step "15: threshold, amount, invert and Laplace"; then
  keys alt+t ctrl+a
  xdotool type --delay 50 100
  keys Tab alt+a ctrl+a
  xdotool type --delay 50 200
  keys Tab alt+n alt+l
  expect_preview 15a_edited "$exp/edited.png"
  keys Return
  done_dialog
fi

# The batch ends with quitting GIMP.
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
same 1_sobel             "$exp/sobel.png"    "OK processes with the dialog's settings"
same 2_last_sobel        "$exp/sobel.png"    "repeat uses what OK stored"
same 3_cancelled         "$in/rgb.png"       "Cancel leaves the image alone"
same 4_last_after_cancel "$exp/sobel.png"    "Cancel stores nothing"
same 5_gray_nt           "$exp/gray_nt.png"  "gray image, thinning off"
same 6_last_gray_nt      "$exp/sobel_nt.png" "Desaturate was greyed out: Alt+U kept it on"
same 7_nt                "$exp/sobel_nt.png" "thinning stays off"
same 8_thinning_on       "$exp/sobel_w.png"  "Black was greyed out: Alt+B kept White"
same 9_black_nodesat     "$exp/sobel_bk.png" "Black and Desaturate are live with thinning on"
same 10_reopened         "$exp/sobel_bk.png" "a new dialog starts from the stored settings"
same 11_rgba             "$exp/rgba_bk.png"  "RGBA"
same 12_tiny1            "$exp/tiny1.png"    "1x1 selection"
same 13_tiny2            "$exp/tiny2.png"    "1x9 selection"
same 14_large            "$exp/large.png"    "large image"
same 15_edited           "$exp/edited.png"   "every scale and switch is bound"
same 16_last_edited      "$exp/edited.png"   "and stored"

# The plug-in must not complain, least of all for the tiny selections.
if grep -E '(plug_in_fenwire|fenwire-gimp)[^:]*:[0-9]+\).*(WARNING|CRITICAL)|Plug-in crashed|fenwire-gimp terminated' "$ART/gimp.log"; then
  fail "the plug-in printed warnings (see gimp.log)"
fi

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed; screenshots and results in $ART"
  exit 1
fi
echo "all dialog checks passed; screenshots in $ART"
