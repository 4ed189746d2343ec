#!/usr/bin/env bash
# Memory running out inside the engine, the clean-up, the tracer or a
# writer, past the checks made before decoding: under address-space limits
# around what a noisy 4096 x 4096 run needs, every run either succeeds
# exactly or ends with the tool's "not enough memory" message and exit 1,
# no OUTPUT, and nothing left in $TMPDIR (no crash: a failed allocation on
# a worker thread used to end the process with std::terminate).
#   engine_memory.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools

in_work_dir engine-memory
"$tool" noise noise4096.png 4096 4096 1 1 || exit 1
mkdir tmp
export TMPDIR=$t/tmp

# mem_case NAME LIMIT WANT OUTPUT ARGS...: WANT is the file a successful
# run must equal ("" for SVG, checked against want.svg); a refusal must
# name the cause.
mem_case() {
  case_name=$1
  cases=$((cases + 1))
  local limit=$2 want=$3 out=$4 err code
  shift 4
  err=$(mktemp -p "$t")
  rm -f "$out"
  (ulimit -v "$limit" && exec "$fenwire" -q "$@" noise4096.png "$out") 2>"$err"
  code=$?
  if [ "$code" = 0 ]; then
    if [ -n "$want" ]; then
      "$tool" same "$out" "$want" || bad "the result is wrong"
    else
      cmp -s "$out" want.svg || bad "the SVG differs from the one made without a limit"
    fi
  elif [ "$code" = 1 ]; then
    grep -q '^fenwire: .*not enough memory' "$err" || bad "exit 1 without the reason: $(head -c 600 "$err")"
    [ -e "$out" ] && bad "a refused run wrote OUTPUT"
    refused=$((refused + 1))
  else
    bad "exit $code: $(head -c 600 "$err")"
  fi
  grep -qv '^fenwire: ' "$err" && bad "a line without 'fenwire: ': $(head -c 600 "$err")"
  [ -z "$(ls -A "$TMPDIR")" ] || bad "left in TMPDIR: $(ls -A "$TMPDIR")"
  rm -rf "${TMPDIR:?}"/* "$err"
  no_leftovers "$t"
}

# 1. SVG of the thinned noise: the tracer's working memory is the biggest
# part. 800000 KB used to abort.
"$fenwire" -q -m none noise4096.png want.svg || exit 1
refused=0
for v in 700000 750000 800000 850000 900000 950000 1000000; do
  mem_case "SVG under ulimit -v $v" "$v" "" o.svg -m none
  mem_case "SVG under ulimit -v $v, 8 threads" "$v" "" o.svg -m none -j 8
done
case_name="SVG: the limits tried include refusals"
[ "$refused" -gt 0 ] || bad "no limit was tight enough to refuse: the cases test nothing"
# The one the tool used to die of: the lines' memory is now planned, so
# the run writes the same SVG or is refused, word for word, from the line
# count before the tracer takes its memory.
case_name="SVG under ulimit -v 800000: planned"
cases=$((cases + 1))
rm -f o.svg
msg=$( (ulimit -v 800000 && exec "$fenwire" -m none noise4096.png o.svg) 2>&1)
code=$?
if [ "$code" = 0 ]; then
  cmp -s o.svg want.svg || bad "the SVG differs from the one made without a limit"
else
  [ "$code" = 1 ] || bad "exit $code: $msg"
  grep -q "^fenwire: noise4096.png: not enough memory for the lines of 4096x4096 pixels (5696254 line pixels): " <<<"$msg" ||
    bad "message: $msg"
fi
case_name="SVG under ulimit -v 650000: the message"
cases=$((cases + 1))
rm -f o.svg
msg=$( (ulimit -v 650000 && exec "$fenwire" -m none noise4096.png o.svg) 2>&1)
code=$?
[ "$code" = 1 ] || bad "exit $code, want 1: $msg"
grep -qx "fenwire: noise4096.png: not enough memory for the lines of 4096x4096 pixels (5696254 line pixels): needs about [0-9]* MiB more, [0-9]* MiB left under the address-space limit (ulimit -v)" <<<"$msg" ||
  bad "message: $msg"
[ -e o.svg ] && bad "o.svg written"
[ -z "$(ls -A "$TMPDIR")" ] || bad "left in TMPDIR: $(ls -A "$TMPDIR")"

# 2. PNG with every clean-up stage: the engine's buffers, despeckle, prune
# and the PNG writer's bands.
"$fenwire" -q -m sobel --despeckle 10 --prune 8 -t otsu noise4096.png want.png || exit 1
refused=0
for v in 150000 200000 250000 300000 350000 400000 500000; do
  mem_case "PNG with clean-up under ulimit -v $v" "$v" want.png o.png \
    -m sobel --despeckle 10 --prune 8 -t otsu
  mem_case "PNG with clean-up under ulimit -v $v, 8 threads" "$v" want.png o.png \
    -m sobel --despeckle 10 --prune 8 -t otsu -j 8
done
case_name="PNG: the limits tried include refusals"
[ "$refused" -gt 0 ] || bad "no limit was tight enough to refuse: the cases test nothing"
finish
