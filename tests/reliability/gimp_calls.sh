#!/usr/bin/env bash
# The plug-in called in odd ways in one start of the real gimp-console-2.10
# (fresh profile): settings no dialog would give, tiny layers, a layer with
# an offset under a selection partly outside it, a layer group, repeated
# calls, calls with undo off. Every call must return a status (success, or
# an execution error where one is due), GIMP must stay up to the end, no
# plug-in may crash, and each result must equal the engine run directly
# with the values the plug-in is documented to use.
#   gimp_calls.sh PLUGIN REL_TOOL
set -uo pipefail
name=gimpcalls
. "$(dirname "$0")/gimp_lib.sh"
cp "$plugin" "$tmp/profile/plug-ins/fenwire-gimp/fenwire-gimp"

# NAME  W H BANDS  PREP  M T A S D I TH ISO C  EXPECT
#   PREP    -            the loaded image as it is
#           at=X,Y:SX,SY,SW,SH  layer moved to X,Y in a larger canvas, then
#                        the rectangle SX,SY,SW,SH (image coordinates) selected
#           group        the call goes to a layer group holding the layer
#           locked       the layer's pixels locked
#           in-group     the layer inside a layer group (pixels not locked)
#           locked-group the layer inside a layer group whose pixels are locked
#           locked-outer the layer two groups deep, the outer one locked
#           locked-group-mask  the call goes to the layer's mask, the layer
#                        inside a group whose pixels are locked
#           twice        two calls in a row
#           undo-off     undo disabled on the image for the call
#           undo-group   the call inside an undo group
#   EXPECT  engine[:X,Y,W,H]  the engine with the nine values (as the
#                        plug-in normalises them) on the layer or a rectangle
#           unchanged    success, layer as it was
#           error        an execution error, layer as it was
cases='
mode_7            40 30 3  -           7 128 128 1024 1 0 1 0 255  engine
mode_minus_1      40 30 4  -          -1 128 128 1024 0 0 1 0 255  engine
mode_int_max      40 30 1  -  2147483647 100 128 1024 1 1 0 0 0    engine
amount_minus_5    40 30 3  -           6 128  -5 1024 1 0 1 0 255  engine
amount_int_min    40 30 2  -           1 128 -2147483648 1024 1 0 0 0 255  engine
amount_300        40 30 3  -           2 128 300 1024 0 0 1 0 0    engine
steps_0           40 30 3  -           1 128 128    0 1 0 1 0 255  engine
steps_int_max     60 50 4  -           0 128 128 2147483647 0 0 1 0 255  engine
steps_negative    40 30 1  -           5 128 128   -7 1 0 1 0 0    engine
one_by_one_gray    1  1 1  -           1 128 128 1024 1 0 1 0 255  engine
one_by_one_rgba    1  1 4  -           6 128 128 1024 0 1 1 0 0    engine
offset_sel_partly 40 30 3  at=50,40:70,55,60,60  1 128 128 1024 1 0 1 0 255  engine:20,15,20,15
offset_sel_outside 40 30 4 at=50,40:0,0,30,30    1 128 128 1024 1 0 1 0 255  unchanged
layer_group       40 30 3  group       1 128 128 1024 1 0 1 0 255  error
locked_pixels     40 30 4  locked      1 128 128 1024 1 0 1 0 255  error
in_group          40 30 3  in-group    6 128 128 1024 1 0 1 0 255  engine
locked_parent     40 30 3  locked-group 1 128 128 1024 1 0 1 0 255 error
locked_ancestor   40 30 4  locked-outer 1 128 128 1024 1 0 1 0 255 error
locked_parent_mask 40 30 3 locked-group-mask 1 128 128 1024 1 0 1 0 255 error
twice             40 30 3  twice       3 128 128 1024 1 0 1 0 255  twice
undo_off          40 30 4  undo-off    6 100 128 1024 1 0 1 0 255  engine
undo_group        40 30 1  undo-group  4 128 128 1024 1 0 1 0 0    engine
'

batch=()
names=()
declare -A expect
seed=1
while read -r n cw ch cb prep m t a s d i th iso c ex; do
  [ -z "$n" ] && continue
  names+=("$n")
  expect[$n]=$ex
  in=$w/$n.in.png
  "$tool" gen "$in" "$cw" "$ch" "$cb" "$seed" || exit 1
  seed=$((seed + 1))
  # What the plug-in runs with: threshold clamped, flags 0/1, colour 0/255.
  tt=$(( t < 0 ? 0 : (t > 255 ? 255 : t) ))
  vals=("$m" "$tt" "$a" "$s" $(( d != 0 )) $(( i != 0 )) $(( th != 0 )) $(( iso != 0 )) \
        $(( c != 0 ? 255 : 0 )))
  case "$ex" in
    engine) "$tool" engine "$in" "$w/$n.want.png" "${vals[@]}" || exit 1 ;;
    engine:*) "$tool" engine "$in" "$w/$n.want.png" "${vals[@]}" "${ex#engine:}" || exit 1 ;;
    twice) "$tool" engine "$in" "$w/$n.once.png" "${vals[@]}" &&
           "$tool" engine "$w/$n.once.png" "$w/$n.want.png" "${vals[@]}" || exit 1 ;;
    unchanged|error) cp "$in" "$w/$n.want.png" ;;
  esac
  call="(plug-in-fenwire RUN-NONINTERACTIVE i d $m $t $a $s $d $i $th $iso $c)"
  status="(fw-write \"$n\" \"status\" (catch \"error\" (begin $call \"success\")))"
  target=d before="" after=""
  case "$prep" in
    at=*)
      IFS=, read -r ox oy sx sy sw sh <<<"${prep#at=}"
      oy=${oy%%:*}
      IFS=, read -r sx sy sw sh <<<"${prep#*:}"
      before="(gimp-image-resize i $((cw + 2 * ox)) $((ch + 2 * oy)) $ox $oy)
              (gimp-image-select-rectangle i CHANNEL-OP-REPLACE $sx $sy $sw $sh)" ;;
    group)
      before="(define g (car (gimp-layer-group-new i)))
              (gimp-image-insert-layer i g 0 -1)
              (gimp-image-reorder-item i d g 0)"
      status=${status//RUN-NONINTERACTIVE i d/RUN-NONINTERACTIVE i g} ;;
    locked) before="(gimp-item-set-lock-content d TRUE)" ;;
    in-group|locked-group|locked-group-mask)
      before="(define g (car (gimp-layer-group-new i)))
              (gimp-image-insert-layer i g 0 -1)
              (gimp-image-reorder-item i d g 0)"
      [ "$prep" != in-group ] && before+="(gimp-item-set-lock-content g TRUE)"
      if [ "$prep" = locked-group-mask ]; then
        before+="(define m (car (gimp-layer-create-mask d ADD-MASK-WHITE)))
                 (gimp-layer-add-mask d m)"
        status=${status//RUN-NONINTERACTIVE i d/RUN-NONINTERACTIVE i m}
        # The white mask would not stay white through the filter.
        after="(if (< (vector-ref (cadr (gimp-drawable-get-pixel m 10 10)) 0) 255)
                 (fw-write \"$n\" \"status\" \"mask changed\"))"
      fi ;;
    locked-outer)
      before="(define g (car (gimp-layer-group-new i)))
              (define h (car (gimp-layer-group-new i)))
              (gimp-image-insert-layer i g 0 -1)
              (gimp-image-insert-layer i h g 0)
              (gimp-image-reorder-item i d h 0)
              (gimp-item-set-lock-content g TRUE)" ;;
    twice) status="(fw-write \"$n\" \"status\" (catch \"error\" (begin $call $call \"success\")))" ;;
    undo-off) before="(gimp-image-undo-disable i)" ;;
    undo-group) before="(gimp-image-undo-group-start i)" after="(gimp-image-undo-group-end i)" ;;
    -) ;;
    *) echo "bad prep $prep" >&2; exit 2 ;;
  esac
  batch+=(-b "(begin $helpers
    (define i (car (gimp-file-load RUN-NONINTERACTIVE \"$in\" \"$in\")))
    (define d (car (gimp-image-get-active-layer i)))
    $before (fw-write \"$n\" \"status\" \"started\") $status $after
    (fw-save i d \"$w/$n.out.png\") (gimp-image-delete i))")
done <<<"$cases"
run_gimp
for n in "${names[@]}"; do
  st=$(cat "$w/$n.status" 2>/dev/null || echo "not run")
  want=success
  [ "${expect[$n]}" = error ] && want=error
  if [ "$st" != "$want" ]; then
    fail "$n" "status $st, want $want"
  elif ! diff=$("$tool" same "$w/$n.out.png" "$w/$n.want.png" 2>&1); then
    fail "$n" "result: $diff"
  else
    echo "ok   $n ($st)"
  fi
done
log_on_failure
echo "all ${#names[@]} calls returned their status; GIMP stayed up"
