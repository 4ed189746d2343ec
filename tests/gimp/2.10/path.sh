#!/usr/bin/env bash
# "Fenwire to Path..." in the real gimp-console-2.10 (one start, a fresh
# profile holding only the built plug-in): every case of the table runs by
# Script-Fu, and the path's control points are compared with the fenwire
# tool's SVG of the same pixels (see ../path/path_cases.py).
#
#   path.sh PLUGIN FENWIRE PNG_TOOL TABLE
# Exit 0 all passed, 1 a case failed, 77 GIMP or a tool is missing.
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: $0 PLUGIN FENWIRE PNG_TOOL TABLE" >&2; exit 2; }
plugin=$1 fenwire=$2 png_tool=$3 table=$4
cases="$(dirname "$0")/../path/path_cases.py"
. "$(dirname "$0")/console.sh"
. "$(dirname "$0")/record.sh"

command -v gimp-console-2.10 >/dev/null 2>&1 || { echo "SKIP: gimp-console-2.10 not found"; exit 77; }
for f in "$plugin" "$fenwire" "$png_tool"; do
  [ -x "$f" ] || { echo "SKIP: $f not built"; exit 77; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "SKIP: python3-pil not installed"; exit 77; }

tmp=$(mktemp -d /tmp/fenwire-gimp-path.XXXXXX)
trap '[ -n "${FENWIRE_KEEP:-}" ] || rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir -p "$work" "$tmp/profile/plug-ins/fenwire-gimp"
cp "$plugin" "$tmp/profile/plug-ins/fenwire-gimp/fenwire-gimp"
/usr/bin/python3 "$cases" prepare "$table" "$work" "$png_tool" "$fenwire" 2>"$tmp/prepare.log" ||
  { cat "$tmp/prepare.log"; exit 1; }

# fw-report writes NAME.got: the status and the image's paths; whether the
# layer still equals the fixture is added below.
helpers="(load \"$(cd "$(dirname "$0")" && pwd)/path-report.scm\")"

batch=()
names=()
while read -r -a f; do
  [ ${#f[@]} -eq 0 ] && continue
  n=${f[0]} w=${f[2]} h=${f[3]}
  names+=("$n")
  prep=""
  more=""
  for o in "${f[@]:16}"; do
    case "$o" in
      curves=*|join=*) more=1 ;;
      offset=*) IFS=, read -r ox oy <<<"${o#offset=}"
                prep+="(gimp-image-resize i $((w + 2 * ox)) $((h + 2 * oy)) $ox $oy)" ;;
      sel=*) prep+="(gimp-image-select-rectangle i CHANNEL-OP-REPLACE ${o#sel=})" ;;
    esac
  done
  prep=${prep//,/ }
  in=$work/$n.png
  call="(plug-in-fenwire-path RUN-NONINTERACTIVE i d ${f[*]:4:12})"
  # Curves and join through the procedure that takes them.
  if [ -n "$more" ]; then
    curves=0 join=0
    for o in "${f[@]:16}"; do
      case "$o" in curves=1) curves=1 ;; join=1) join=1 ;; esac
    done
    call="(plug-in-fenwire-path2 RUN-NONINTERACTIVE i d ${f[*]:4:12} $curves $join)"
  fi
  open="(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$in\" \"$in\")))
              (d (car (gimp-image-get-active-drawable i))))"
  # A failing call ends its command with GIMP's error in the log; the next
  # command reports on the image it was given.
  batch+=(-b "(begin $helpers $open $prep
    (fw-report \"$work/$n.got\" \"execution\" i)
    $call
    (fw-report \"$work/$n.got\" \"success\" i)))")
  batch+=(-b "(let* ((i (vector-ref (cadr (gimp-image-list)) 0))
                     (d (car (gimp-image-get-active-drawable i))))
    (file-png-save2 RUN-NONINTERACTIVE i d \"$work/$n.after.png\" \"$n\" 0 9 0 0 0 0 0 0 1)
    (gimp-image-delete i))")
done < <(sed 's/#.*//' "$table")
# Interactive with a selection beside the layer: no dialog (gimp-console has
# no display, so one would fail), no path, a message, success.
first=${names[0]}
batch+=(-b "(begin $helpers
  (let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$work/$first.png\" \"x\")))
         (d (car (gimp-image-get-active-drawable i))))
    (gimp-layer-set-offsets d 20 20)
    (gimp-image-select-rectangle i CHANNEL-OP-REPLACE 0 0 10 10)
    (fw-report \"$tmp/beside.got\" \"execution\" i)
    (plug-in-fenwire-path RUN-INTERACTIVE i d 0 0 0 0 0 0 0 0 0 0 0 0)
    (fw-report \"$tmp/beside.got\" \"success\" i)
    (gimp-image-delete i)))")
# A negative simplify is a calling error that says what is wanted.
batch+=(-b "(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$work/$first.png\" \"x\")))
                   (d (car (gimp-image-get-active-drawable i))))
    (plug-in-fenwire-path RUN-NONINTERACTIVE i d 6 128 128 1024 1 0 1 0 255 0 0 -1))")

# With last values left raw in both records (as another plug-in or script
# may leave them): invert 2 is on and colour 7 white, as for a script, and
# the path record's despeckle, prune and simplify apply. Then a path record
# whose simplify is out of range: it is ignored whole.
path_record() { # DESPECKLE PRUNE SIMPLIFY: the path's 16 bytes
  /usr/bin/python3 -c 'import struct, sys
print("#(%s)" % " ".join(map(str, struct.pack("<iid", int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])))))' "$@"
}
fixture=$work/$first.png
"$fenwire" -q -m sobel -t 100 --invert --target white --despeckle 3 --prune 2 \
  --simplify 1.5 "$fixture" "$tmp/last-kept.svg" || exit 1
"$fenwire" -q -m sobel -t 100 --invert --target white "$fixture" "$tmp/last-ignored.svg" || exit 1
cmp -s "$tmp/last-kept.svg" "$tmp/last-ignored.svg" &&
  { echo "FAIL: the fixture draws the same with and without the path record"; exit 1; }
for run in kept:"3 2 1.5" ignored:"5 4 -1"; do
  batch+=(-b "(begin $helpers
    (gimp-procedural-db-set-data \"plug_in_fenwire\" 36 $(record 36 6 100 128 1024 0 2 0 0 7))
    (gimp-procedural-db-set-data \"plug-in-fenwire-path\" 16 $(path_record ${run#*:}))
    (let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$fixture\" \"x\")))
           (d (car (gimp-image-get-active-drawable i))))
      (fw-report \"$tmp/last-${run%%:*}.got\" \"execution\" i)
      (plug-in-fenwire-path RUN-WITH-LAST-VALS i d 0 0 0 0 0 0 0 0 0 0 0 0)
      (fw-report \"$tmp/last-${run%%:*}.got\" \"success\" i)
      (file-png-save2 RUN-NONINTERACTIVE i d \"$tmp/last-${run%%:*}.after.png\" \"x\" 0 9 0 0 0 0 0 0 1)
      (gimp-image-delete i)))")
done


log=$tmp/gimp.log
gimp_console "$tmp" "$log" "${batch[@]}"
rc=$?
if [ $rc -ne 0 ]; then echo "gimp-console-2.10 exited with $rc:"; cat "$log"; exit 1; fi

for n in "${names[@]}"; do
  same=0
  "$png_tool" same "$work/$n.after.png" "$work/$n.png" >/dev/null 2>&1 && same=1
  [ -f "$work/$n.got" ] && echo "unchanged $same" >>"$work/$n.got"
done
/usr/bin/python3 "$cases" check "$table" "$work" gimp-2.10 || { echo "--- GIMP's log"; cat "$log"; exit 1; }
printf 'status success\npaths 0\n' | cmp -s - "$tmp/beside.got" ||
  { echo "FAIL interactive beside the layer: $(cat "$tmp/beside.got" 2>/dev/null)"; cat "$log"; exit 1; }
grep -q "the selection does not meet the layer, no path added" "$log" ||
  { echo "FAIL interactive beside the layer: no message"; cat "$log"; exit 1; }
echo "ok   gimp-2.10 interactive beside the layer (message, no dialog)"
grep -Eq "plug-in-fenwire-path failed on invalid input arguments: .*simplify must be a number from 0 to 1000000" "$log" ||
  { echo "FAIL simplify -1: no calling error saying what simplify takes"; cat "$log"; exit 1; }
echo "ok   gimp-2.10 simplify -1 (calling error)"
for run in kept ignored; do
  "$png_tool" same "$tmp/last-$run.after.png" "$fixture" >/dev/null 2>&1 &&
    echo "unchanged 1" >>"$tmp/last-$run.got"
  why=$(/usr/bin/python3 "$cases" compare "$tmp/last-$run.got" "$tmp/last-$run.svg") ||
    { echo "FAIL with last values, path record $run: $why"; cat "$log"; exit 1; }
  echo "ok   gimp-2.10 with raw last values, path record $run"
done
# The refusals say why.
for want in "turn Thinning on" "on an RGB image, turn Desaturate on"; do
  grep -q "plug-in-fenwire-path failed: .*$want" "$log" ||
    { echo "FAIL: no execution error saying \"$want\" in GIMP's log"; cat "$log"; exit 1; }
done
