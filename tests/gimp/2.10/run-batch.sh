#!/usr/bin/env bash
# Runs one table of cases through the real gimp-console-2.10 (one start, a
# fresh profile holding only the built plug-in) by Script-Fu, and compares
# each result byte for byte with what the fenwire tool makes of the same
# input with the same settings.
#
#   run-batch.sh PLUGIN FENWIRE PNG_TOOL TABLE
#
# A table line: NAME CH W H RUN  MODE THR AMT STEPS DESAT INV THIN ISO COLOR [opts]
#   CH        1 gray, 2 gray+alpha, 3 RGB, 4 RGBA (the generated fixture)
#   RUN       script: non-interactive with the nine values as arguments;
#             last: with last values (write "-" for the nine values);
#             interactive: only where no dialog may open (gimp-console has
#             no display)
#   opts      sel=X,Y,W,H     rectangle selection, image coordinates
#             offset=X,Y      the layer sits at X,Y in a canvas 2X, 2Y larger
#             rect=X,Y,W,H    part of the layer that must change (layer
#                             coordinates; default all of it); rect=none:
#                             the layer must come back unchanged
#             expect=9 values settings the result must have been made with
#                             (default: the nine values of the line)
#             store=N:9 values  before the run, store N bytes under
#                             plug_in_fenwire: the record of the nine values
#                             (little-endian), cut or zero-padded to N
#             stored=none|N   size stored under plug_in_fenwire after the run
#             precision=u16|float  convert the image to that precision for
#                             the run and back to 8 bits before saving
#             indexed         convert to indexed first; the run must fail
#                             with an execution error and leave the image
#                             as it was
# Exit 0 all passed, 1 a case failed, 77 GIMP or a tool is missing.
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: $0 PLUGIN FENWIRE PNG_TOOL TABLE" >&2; exit 2; }
plugin=$1 fenwire=$2 png_tool=$3 table=$4

command -v gimp-console-2.10 >/dev/null 2>&1 || { echo "SKIP: gimp-console-2.10 not found"; exit 77; }
for f in "$plugin" "$fenwire" "$png_tool"; do
  [ -x "$f" ] || { echo "SKIP: $f not built"; exit 77; }
done

tmp=$(mktemp -d /tmp/fenwire-gimp.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir -p "$work" "$tmp/profile/plug-ins/fenwire-gimp"
cp "$plugin" "$tmp/profile/plug-ins/fenwire-gimp/fenwire-gimp"

modes=(none prewitt gradient roberts differential laplace sobel)

. "$(dirname "$0")/record.sh"
. "$(dirname "$0")/console.sh"

helpers="(define (fw-write name ext text)
  (let ((p (open-output-file (string-append \"$work/\" name \".\" ext))))
    (display text p) (close-output-port p)))
(define (fw-stored name)
  (fw-write name \"stored\"
    (catch \"none\" (number->string (car (gimp-procedural-db-get-data-size \"plug_in_fenwire\"))))))
(define (fw-save i d f) (file-png-save2 RUN-NONINTERACTIVE i d f f 0 9 0 0 0 0 0 0 1))"

batch=()
names=()
declare -A want_status want_stored
seed=1
while read -r -a f; do
  [ ${#f[@]} -eq 0 ] && continue
  n=${f[0]} ch=${f[1]} w=${f[2]} h=${f[3]} run=${f[4]}
  vals=("${f[@]:5:9}")
  expect=("${vals[@]}") rect="0,0,$w,$h" sel="" offset="" store="" prec="" indexed=0
  want_stored[$n]=""
  for o in "${f[@]:14}"; do
    case "$o" in
      sel=*) sel=${o#sel=} ;;
      offset=*) offset=${o#offset=} ;;
      rect=*) rect=${o#rect=} ;;
      expect=*) IFS=, read -r -a expect <<<"${o#expect=}" ;;
      store=*) store=${o#store=} ;;
      stored=*) want_stored[$n]=${o#stored=} ;;
      precision=*) prec=${o#precision=} ;;
      indexed) indexed=1 ;;
      *) echo "bad option $o in case $n" >&2; exit 2 ;;
    esac
  done
  names+=("$n")
  in=$work/$n.in.png out=$work/$n.out.png
  "$png_tool" gen "$w" "$h" "$ch" "$seed" "$in" || { echo "cannot make $in" >&2; exit 2; }
  seed=$((seed + 1))

  # What the result must be.
  if [ "$indexed" = 1 ]; then
    want_status[$n]=error
  else
    want_status[$n]=success
    if [ "$rect" = none ]; then
      cp "$in" "$work/$n.want.png"
    else
      read -r m t a s de iv th _ co <<<"${expect[*]}"
      opts=(-q -m "${modes[$m]}" -t "$t" -a "$a" -s "$s" --region "$rect")
      [ "$de" = 0 ] && opts+=(--no-desaturate)
      [ "$iv" = 1 ] && opts+=(--invert)
      [ "$th" = 0 ] && opts+=(--no-thinning)
      [ "$co" = 0 ] && opts+=(--target black)
      "$fenwire" "${opts[@]}" "$in" "$work/$n.want.png" ||
        { echo "fenwire failed on case $n" >&2; exit 1; }
    fi
  fi

  # The Script-Fu of the case.
  prep="" post=""
  if [ -n "$offset" ]; then
    IFS=, read -r ox oy <<<"$offset"
    prep+="(gimp-image-resize i $((w + 2 * ox)) $((h + 2 * oy)) $ox $oy)"
    post+="(gimp-image-resize-to-layers i)"
  fi
  if [ -n "$sel" ]; then
    IFS=, read -r sx sy sw sh <<<"$sel"
    prep+="(gimp-image-select-rectangle i CHANNEL-OP-REPLACE $sx $sy $sw $sh)"
  fi
  case "$prec" in
    "") ;;
    u16) prep+="(gimp-image-convert-precision i PRECISION-U16-GAMMA)" ;;
    float) prep+="(gimp-image-convert-precision i PRECISION-FLOAT-GAMMA)" ;;
    *) echo "bad precision $prec in case $n" >&2; exit 2 ;;
  esac
  [ -n "$prec" ] && post="(gimp-image-convert-precision i PRECISION-U8-GAMMA)$post"
  if [ -n "$store" ]; then
    IFS=, read -r -a sv <<<"${store#*:}"
    prep+="(gimp-procedural-db-set-data \"plug_in_fenwire\" ${store%%:*} $(record "${store%%:*}" "${sv[@]}"))"
  fi
  if [ "$run" = script ]; then
    call="(plug-in-fenwire RUN-NONINTERACTIVE i d ${vals[*]})"
  elif [ "$run" = last ]; then
    call="(plug-in-fenwire RUN-WITH-LAST-VALS i d 0 0 0 0 0 0 0 0 0)"
  elif [ "$run" = interactive ]; then
    call="(plug-in-fenwire RUN-INTERACTIVE i d 0 0 0 0 0 0 0 0 0)"
  else
    echo "bad run mode $run in case $n" >&2; exit 2
  fi
  open="(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$in\" \"$in\")))
              (d (car (gimp-image-get-active-drawable i))))"
  if [ "$indexed" = 1 ]; then
    # The failing call ends its command, and GIMP logs why; the next
    # command saves the image the call was given.
    batch+=(-b "(begin $helpers $open
      (gimp-image-convert-indexed i CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE \"\")
      (fw-save i d \"$work/$n.want.png\")
      (fw-write \"$n\" \"status\" \"started\") $call (fw-write \"$n\" \"status\" \"success\")))")
    batch+=(-b "(begin $helpers
      (let* ((i (vector-ref (cadr (gimp-image-list)) 0))
             (d (car (gimp-image-get-active-drawable i))))
        (fw-save i d \"$out\") (fw-stored \"$n\") (gimp-image-delete i)))")
  else
    batch+=(-b "(begin $helpers $open $prep
      (fw-write \"$n\" \"status\" \"started\") $call (fw-write \"$n\" \"status\" \"success\")
      $post (fw-save i d \"$out\") (fw-stored \"$n\") (gimp-image-delete i)))")
  fi
done < <(sed 's/#.*//' "$table")
[ ${#names[@]} -gt 0 ] || { echo "no cases in $table" >&2; exit 2; }

log=$tmp/gimp.log
gimp_console "$tmp" "$log" "${batch[@]}"
rc=$?
if [ $rc -ne 0 ]; then echo "gimp-console-2.10 exited with $rc:"; cat "$log"; exit 1; fi

fails=0
for n in "${names[@]}"; do
  status=$(cat "$work/$n.status" 2>/dev/null || echo "not run")
  stored=$(cat "$work/$n.stored" 2>/dev/null || echo "not checked")
  problem=""
  if [ "${want_status[$n]}" = error ]; then
    [ "$status" = started ] || problem="the run did not fail (status: $status)"
    grep -Eq '^Error: Procedure execution of plug-in-fenwire failed *$' "$log" ||
      problem="no execution error from plug-in-fenwire in GIMP's log"
  elif [ "$status" != success ]; then
    problem="status: $status"
  fi
  if [ -z "$problem" ] && [ -n "${want_stored[$n]}" ] && [ "$stored" != "${want_stored[$n]}" ]; then
    problem="stored record: $stored, want ${want_stored[$n]}"
  fi
  if [ -z "$problem" ]; then
    diff=$("$png_tool" same "$work/$n.out.png" "$work/$n.want.png" 2>&1) || problem="result: $diff"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $n: $problem"; fails=$((fails + 1))
  else
    echo "ok   $n"
  fi
done
if [ $fails -ne 0 ]; then
  echo "--- GIMP's log"; cat "$log"
  echo "$fails of ${#names[@]} cases failed"
  exit 1
fi
