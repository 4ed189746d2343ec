#!/usr/bin/env bash
# On the host: the "Fenwire to Path" dialog in GIMP 3 (gui-path.sh in the
# Debian 13 tree); the paths of its OK and of the run with last values must
# be the fenwire tool's SVG for the stored settings, with thinning on; the
# path must be visible and selected after OK, and one undo must remove it.
#
#   path-gui-check.sh FENWIRE PNG_TOOL
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
fenwire="$1" png_tool="$2"
cases="$root/tests/gimp/path/path_cases.py"

"$root/scripts/gimp3-test" ready || exit $?
for f in "$fenwire" "$png_tool"; do [ -x "$f" ] || { echo "SKIPPED: $f not built"; exit 77; }; done

work="$(mktemp -d "$build/pathgui.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$png_tool" gen 61 47 3 5 "$work/fixture.png"
"$fenwire" -q -m laplace -t 90 --target black --simplify 1 "$work/fixture.png" "$work/want.svg"
"$root/scripts/gimp3-chroot" FENWIRE_PATH_WORK="/build/${work#"$build"/}" \
  bash /src/tests/gimp/3/gui-path.sh
fails=0
for run in interactive last; do
  if why=$(/usr/bin/python3 "$cases" compare "$work/$run.got" "$work/want.svg"); then
    echo "ok   $run"
  else
    echo "FAIL $run: $why"; fails=$((fails + 1))
  fi
done
for want in "visible 1" "selected 1" "after-undo 0"; do
  if grep -qx "$want" "$work/interactive.state"; then echo "ok   $want"
  else echo "FAIL $want: $(tr '\n' ' ' < "$work/interactive.state")"; fails=$((fails + 1)); fi
done
grep -q '^(simplify 1' "$work/after.last" ||
  { echo "FAIL: simplify not kept: $(cat "$work/after.last")"; fails=$((fails + 1)); }
[ $fails -eq 0 ]
