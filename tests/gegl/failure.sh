#!/usr/bin/env bash
# A failed fenwire:lines run in the real gegl tool: the tool goes on and
# exits 0, the image comes out unchanged, and one GLib warning says why.
# With the test hook FENWIRE_GEGL_FAULT (a failed allocation, an unexpected
# exception) on small images of every layout, and for real: 60000 x 20000
# under ulimit -v 2000000, where gegl:invert runs.
#
#   failure.sh MODULE_DIR PNG_TOOL
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 MODULE_DIR PNG_TOOL" >&2; exit 2; }
module_dir=$(realpath "$1") png_tool=$(realpath "$2")
command -v gegl >/dev/null 2>&1 || { echo "SKIP: the gegl tool is not installed"; exit 77; }
[ -x "$png_tool" ] || { echo "SKIP: $png_tool not built"; exit 77; }
tmp=$(mktemp -d /tmp/fenwire-gegl-failure.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export GEGL_PATH=$module_dir XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache HOME=$tmp
cd "$tmp" || exit 1
fail=0

# LABEL WANT_WARNING IN -- ENV...: runs the chain, checks exit, pixels, warning.
check() {
  local label=$1 want=$2 in=$3; shift 4
  rm -f out.png
  env "$@" gegl "$in" -o out.png -- fenwire:lines mode=sobel >out.txt 2>err.txt
  local rc=$?
  local warned
  warned=$(grep -c "WARNING.*fenwire:lines: $want; the image is passed through unchanged" err.txt)
  if [ $rc -ne 0 ]; then
    echo "FAIL $label: gegl exit $rc"; tail -n 5 err.txt; fail=1
  elif [ "$warned" -ne 1 ]; then
    echo "FAIL $label: $warned warnings \"$want\", not one"; cat err.txt; fail=1
  elif ! same=$("$png_tool" same16 out.png "$in" 2>&1); then
    echo "FAIL $label: the output is not the input: $same"; fail=1
  else
    echo "ok   $label"
  fi
}

for ch in 1 2 3 4; do
  "$png_tool" gen 150 97 "$ch" 3 "in$ch.png" || { echo "FAIL: fixture"; exit 1; }
  check "failed allocation, layout $ch" "not enough memory for 150x97 pixels" "in$ch.png" \
    -- FENWIRE_GEGL_FAULT=alloc
  check "unexpected exception, layout $ch" "injected fault" "in$ch.png" \
    -- FENWIRE_GEGL_FAULT=error
done
check "small tiles and chunks" "not enough memory for 150x97 pixels" in3.png \
  -- FENWIRE_GEGL_FAULT=alloc GEGL_TILE_SIZE=16x16 GEGL_CHUNK_SIZE=4096

# The real thing: more than the limit leaves for the engine's copy.
if command -v vips >/dev/null 2>&1 && vips black b.v 60000 20000 &&
   vips linear b.v g.v 1 200 --uchar && vips pngsave g.v huge.png; then
  rm -f b.v g.v
  # The expected output, as the gegl tool writes it: 200 x 257.
  (ulimit -v 2000000; gegl huge.png -o out.png -- fenwire:lines >out.txt 2>err.txt)
  rc=$?
  warned=$(grep -c "fenwire:lines: not enough memory for 60000x20000 pixels; the image is passed through unchanged" err.txt)
  range=$(vips min out.png 2>&1)/$(vips max out.png 2>&1)
  if [ $rc -ne 0 ] || [ "$warned" -ne 1 ] || [ "$range" != "51400.000000/51400.000000" ]; then
    echo "FAIL 60000x20000 under ulimit -v 2000000: exit $rc, $warned warnings, values $range"
    tail -n 5 err.txt; fail=1
  else
    echo "ok   60000x20000 under ulimit -v 2000000: passed through, one warning"
  fi
else
  echo "not run: 60000x20000 under ulimit -v 2000000 (needs the vips tool, libvips-tools)"
fi
[ $fail -eq 0 ] && echo "all cases ok"
exit $fail
