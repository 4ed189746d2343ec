#!/usr/bin/env bash
# fenwire:lines in the real gegl tool prints nothing that GEGL's own
# gegl:invert does not print on the same command line: no GEGL warnings on
# stderr, no "GeglBuffers leaked" (which GEGL prints on stdout). Chains, an XML graph, small tiles and chunks,
# every layout.
#
#   stderr.sh MODULE_DIR PNG_TOOL
#
# Exit 0 all passed, 1 a case failed, 77 the gegl tool or a helper is missing.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 MODULE_DIR PNG_TOOL" >&2; exit 2; }
module_dir=$(realpath "$1") png_tool=$(realpath "$2")
command -v gegl >/dev/null 2>&1 || { echo "SKIP: the gegl tool is not installed"; exit 77; }
[ -x "$png_tool" ] || { echo "SKIP: $png_tool not built"; exit 77; }
tmp=$(mktemp -d /tmp/fenwire-gegl-stderr.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export GEGL_PATH=$module_dir XDG_DATA_HOME=$tmp/data HOME=$tmp
cd "$tmp" || exit 1

for spec in 150x97:1 150x97:2 301x203:3 64x48:4; do
  wh=${spec%:*} ch=${spec#*:}
  "$png_tool" gen "${wh%x*}" "${wh#*x}" "$ch" 7 "in$ch.png" || { echo "FAIL: fixture $spec"; exit 1; }
done

# stderr without process ids and times, which differ between runs.
clean() { sed -E 's/\(gegl:[0-9]+\)/(gegl)/; s/[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]+/T/' "$1"; }

fail=0
# LABEL ENV... -- ARGS: OP where the operation goes, P:key=value for its
# properties (left out for gegl:invert)
check() {
  local label=$1; shift
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local mine=() theirs=() a
  for a in "$@"; do
    case $a in
      P:*) mine+=("${a#P:}") ;;
      *) mine+=("${a//OP/fenwire:lines}"); theirs+=("${a//OP/gegl:invert}") ;;
    esac
  done
  rm -f out.png
  env "${envs[@]}" gegl "${mine[@]}" >mine.out 2>mine.err
  local rc=$?
  if [ $rc -ne 0 ] || [ ! -s out.png ]; then
    echo "FAIL $label: gegl exit $rc, output $(stat -c %s out.png 2>/dev/null || echo missing)"
    cat mine.err; fail=1; return
  fi
  env "${envs[@]}" gegl "${theirs[@]}" >theirs.out 2>theirs.err
  local stream
  for stream in err out; do
    if ! diff <(clean theirs.$stream) <(clean mine.$stream) >diff.txt; then
      echo "FAIL $label: std$stream differs from gegl:invert's (< invert, > fenwire:lines)"
      cat diff.txt; fail=1; return
    fi
  done
  echo "ok   $label"
}

for ch in 1 2 3 4; do
  check "chain, layout $ch" -- "in$ch.png" -o out.png -- OP
done
check "chain with properties" -- in3.png -o out.png -- OP P:mode=sobel P:threshold=90 P:despeckle=3 P:prune=4
check "op between two of GEGL's" -- in4.png -o out.png -- gegl:invert OP gegl:opacity value=0.5
check "two in one chain" -- in1.png -o out.png -- OP P:mode=none OP P:thinning=false
check "small tiles and chunks" GEGL_TILE_SIZE=16x16 GEGL_CHUNK_SIZE=4096 -- in3.png -o out.png -- OP
check "scaled output" -- in3.png -o out.png -s 0.5 -- OP
check "XML graph" -- -x "<gegl><node operation='OP'/><node operation='gegl:load'><params><param name='path'>in2.png</param></params></node></gegl>" -o out.png

# The comparison sees a leak where GEGL's own operations have one: an
# operation that keeps a cache, in a chain.
gegl in3.png -o out.png -- gegl:stretch-contrast >probe.out 2>probe.err
if grep -q leaked probe.out && grep -q GEGL-WARNING probe.err; then
  echo "ok   (gegl:stretch-contrast in a chain leaks here, as the check would see)"
fi
[ $fail -eq 0 ] && echo "all cases ok"
exit $fail
