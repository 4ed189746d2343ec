#!/usr/bin/env bash
# On the host: "Fenwire to Path..." in GIMP 3 (in the Debian 13 tree) on the
# cases of tests/gimp/path/path.cases, the path's control points compared
# with the fenwire tool's SVG of the same pixels.
#
#   path-check.sh FENWIRE PNG_TOOL
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
fenwire="$1" png_tool="$2"
table="$root/tests/gimp/path/path.cases"
cases="$root/tests/gimp/path/path_cases.py"

"$root/scripts/gimp3-test" ready || exit $?
for f in "$fenwire" "$png_tool"; do [ -x "$f" ] || { echo "SKIPPED: $f not built"; exit 77; }; done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "SKIPPED: python3-pil not installed"; exit 77; }

work="$(mktemp -d "$build/path.XXXXXX")"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$cases" prepare "$table" "$work" "$png_tool" "$fenwire" 2>"$work/prepare.log" ||
  { cat "$work/prepare.log"; exit 1; }
"$root/scripts/gimp3-chroot" FENWIRE_PATH_WORK="/build/${work#"$build"/}" \
  FENWIRE_PATH_TABLE=/src/tests/gimp/path/path.cases \
  bash /src/tests/gimp/3/run-python.sh path || true
rc=0
/usr/bin/python3 "$cases" check "$table" "$work" gimp-3 || rc=1
# The photo stages by name, in a folder of their own.
photo="$root/tests/gimp/3/path_photo.cases"
pwork="$work/photo"; mkdir -p "$pwork"
/usr/bin/python3 "$cases" prepare "$photo" "$pwork" "$png_tool" "$fenwire" 2>"$pwork/prepare.log" ||
  { cat "$pwork/prepare.log"; exit 1; }
"$root/scripts/gimp3-chroot" FENWIRE_PATH_WORK="/build/${pwork#"$build"/}" \
  FENWIRE_PATH_TABLE=/src/tests/gimp/3/path_photo.cases FENWIRE_PATH_CASES_ONLY=1 \
  bash /src/tests/gimp/3/run-python.sh path || true
/usr/bin/python3 "$cases" check "$photo" "$pwork" gimp-3 || rc=1
# path.py's run with raw last values, against the settings they mean.
"$fenwire" -q -m sobel -t 100 --invert --target white --despeckle 3 --prune 2 \
  --simplify 1.5 "$work/gray_sobel.png" "$work/last-values.svg"
if why=$(/usr/bin/python3 "$cases" compare "$work/last-values.got" "$work/last-values.svg"); then
  echo "ok   gimp-3 with raw last values"
else
  echo "FAIL gimp-3 with raw last values: $why"; rc=1
fi
exit $rc
