#!/usr/bin/env bash
# Runs every case of a table through fenwire:lines in the real gegl tool and
# through the fenwire tool, on generated fixtures of every layout, and
# compares the results sample by sample (the gegl tool writes 16-bit PNGs:
# an 8-bit v must come out as v x 257).
#
#   cli-match.sh MODULE_DIR FENWIRE PNG_TOOL TABLE
#
# Exit 0 all passed, 1 a case failed, 77 the gegl tool or a helper is missing.
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: $0 MODULE_DIR FENWIRE PNG_TOOL TABLE" >&2; exit 2; }
module_dir=$1 fenwire=$2 png_tool=$3 table=$4

command -v gegl >/dev/null 2>&1 || { echo "SKIP: the gegl tool is not installed"; exit 77; }
for f in "$fenwire" "$png_tool"; do
  [ -x "$f" ] || { echo "SKIP: $f not built"; exit 77; }
done
[ -e "$module_dir/fenwire-lines.so" ] || { echo "FAIL: no $module_dir/fenwire-lines.so"; exit 1; }

tmp=$(mktemp -d /tmp/fenwire-gegl.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# Nothing from the user's own GEGL folders.
export GEGL_PATH=$module_dir XDG_DATA_HOME=$tmp/data HOME=$tmp

gegl --exists fenwire:lines >/dev/null 2>&1 || { echo "FAIL: gegl does not know fenwire:lines (GEGL_PATH=$module_dir)"; exit 1; }

# Fixtures: name:size list per group; every size in all four layouts.
declare -A sizes=([big]="150x97" [small]="1x1 17x1 1x13 3x2" [tiles]="301x203")
fixtures() {
  case $1 in
    all) echo "${sizes[big]} ${sizes[small]}" ;;
    *) echo "${sizes[$1]}" ;;
  esac
}
for group in big small tiles; do
  for wh in ${sizes[$group]}; do
    for ch in 1 2 3 4; do
      "$png_tool" gen "${wh%x*}" "${wh#*x}" "$ch" "$((ch * 17 + ${#wh}))" \
        "$tmp/in-$wh-$ch.png" || { echo "FAIL: cannot make fixture $wh/$ch"; exit 1; }
    done
  done
done

help_text=$("$fenwire" --help 2>&1)
layout_names=(- gray graya rgb rgba)
trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; echo "${s%"${s##*[![:space:]]}"}"; }
# One job per case and fixture; four at a time (each gegl start loads every
# GEGL module, which is most of its time).
run_one() {  # N LABEL INPUT PROPS OPTS TILES
  local n=$1 label=$2 in=$3 props=$4 opts=$5 tiles=$6 out
  local g=$tmp/g-$n.png c=$tmp/c-$n.png
  local env_extra=()
  [ "$tiles" = 1 ] && env_extra=(GEGL_TILE_SIZE=16x16 GEGL_CHUNK_SIZE=4096)
  # shellcheck disable=SC2086
  if ! env "${env_extra[@]}" gegl "$in" -o "$g" -- fenwire:lines $props \
         >"$tmp/gegl-$n.log" 2>&1 || [ ! -s "$g" ]; then
    { echo "FAIL $label: gegl failed"; cat "$tmp/gegl-$n.log"; } > "$tmp/res-$n"; return
  fi
  # shellcheck disable=SC2086
  if ! "$fenwire" -q $opts "$in" "$c" >"$tmp/cli-$n.log" 2>&1; then
    { echo "FAIL $label: fenwire failed"; cat "$tmp/cli-$n.log"; } > "$tmp/res-$n"; return
  fi
  if out=$("$png_tool" same16 "$g" "$c"); then
    echo ok > "$tmp/res-$n"
  else
    echo "FAIL $label ($props): $out" > "$tmp/res-$n"
  fi
  rm -f "$g" "$c"
}

jobs_run=0
while IFS='|' read -r name group props opts; do
  name=$(trim "$name")
  [ -z "$name" ] || [ "${name:0:1}" = "#" ] && continue
  group=$(trim "$group") props=$(trim "$props") opts=$(trim "$opts")
  [ "$props" = "-" ] && props=""
  [ "$opts" = "-" ] && opts=""
  missing=""
  for o in $opts; do
    case $o in --*) grep -q -- "${o}\b" <<<"$help_text" || missing=$o ;; esac
  done
  if [ -n "$missing" ]; then
    echo "not run $name: the fenwire tool has no $missing yet"
    continue
  fi
  tiles=0
  [ "$group" = tiles ] && tiles=1
  for wh in $(fixtures "$group"); do
    for ch in 1 2 3 4; do
      while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n; done
      jobs_run=$((jobs_run + 1))
      run_one "$jobs_run" "$name ${layout_names[$ch]} $wh" "$tmp/in-$wh-$ch.png" \
        "$props" "$opts" "$tiles" &
    done
  done
done < "$table"
wait
failed=0 passed=0
for ((n = 1; n <= jobs_run; n++)); do
  if [ "$(cat "$tmp/res-$n" 2>/dev/null)" = ok ]; then
    passed=$((passed + 1))
  else
    cat "$tmp/res-$n" 2>/dev/null || echo "FAIL job $n: no result"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
