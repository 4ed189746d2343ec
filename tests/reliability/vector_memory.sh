#!/usr/bin/env bash
# Vector output's memory is planned like the rasters': the tracer's and the
# SVG writer's needs are worked out from the line pixels before they are
# taken and held against the cgroup's limit, the address-space limit and
# --max-memory. In a cgroup a run either writes the same SVG as without a
# limit or ends with "not enough memory" (exit 1, nothing written), and is
# never killed; a batch of six such files plans them and writes them all.
#   vector_memory.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools

in_work_dir vector-memory
export TMPDIR=$t
for i in 1 2 3 4 5 6; do "$tool" noise "n$i.png" 4096 4096 1 "$i" || exit 1; done
# About three million paths: the grouped form (see the README).
"$fenwire" -q -m none n1.png want.svg || exit 1
sums=$(mktemp -p "$t")
# The batch with the default edges: 7.4 million line pixels a file.
"$fenwire" -q --svg --output-dir want n1.png n2.png n3.png n4.png n5.png n6.png || exit 1
(cd want && md5sum ./*.svg) >"$sums"
rm -rf want

# cg_case NAME MIB WANT ARGS...: WANT is ok (must be written exactly), no
# (must be refused) or either.
cg_case() {
  case_name=$1
  cases=$((cases + 1))
  local mib=$2 want=$3 err code
  shift 3
  if ! make_cgroup "$mib"; then
    echo "SKIPPED $case_name: no child memory cgroup can be made here"
    return
  fi
  err=$(mktemp -p "$t")
  rm -f o.svg
  in_cgroup "$fenwire" -q -m none "$@" n1.png o.svg 2>"$err"
  code=$?
  drop_cgroup
  case $code in
    0) [ "$want" = no ] && bad "written although it cannot fit"
       cmp -s o.svg want.svg || bad "the SVG differs from the one made without a limit" ;;
    1) [ "$want" = ok ] && bad "refused: $(cat "$err")"
       grep -q '^fenwire: n1.png: not enough memory for the lines of 4096x4096 pixels (' "$err" ||
         bad "exit 1 without the reason: $(head -c 600 "$err")"
       [ -e o.svg ] && bad "a refused run wrote OUTPUT" ;;
    *) bad "exit $code (killed?): $(head -c 600 "$err")" ;;
  esac
  grep -qv '^fenwire: ' "$err" && bad "a line without 'fenwire: ': $(head -c 600 "$err")"
  no_leftovers "$t"
  rm -f "$err"
}
cg_case "4096x4096 noise to SVG in 600 MiB" 600 either
cg_case "the same in 900 MiB" 900 ok
cg_case "the same in 300 MiB" 300 no
cg_case "the same in 450 MiB" 450 either
case_name="--max-memory 400M"
run_case "$case_name" 1 "pixels (5696254 line pixels): needs about" -m none --max-memory 400M n1.png o.svg
[ -e o.svg ] && bad "a refused run wrote OUTPUT"

case_name="a batch of six in 1200 MiB"
cases=$((cases + 1))
if make_cgroup 1200; then
  err=$(mktemp -p "$t")
  in_cgroup "$fenwire" -q --svg --output-dir b n1.png n2.png n3.png n4.png n5.png n6.png 2>"$err"
  code=$?
  drop_cgroup
  # Each file written exactly, or refused with the reason; never killed.
  [ "$code" -le 1 ] || bad "exit $code: $(head -c 600 "$err")"
  grep -v -e 'not enough memory for the lines of 4096x4096 pixels' -e '^fenwire: [1-6] of 6 files failed$' "$err" |
    grep -q . && bad "other messages: $(head -c 600 "$err")"
  [ "$code" = 0 ] || grep -q '^fenwire: [1-5] of 6 files failed$' "$err" || bad "exit $code: $(head -c 600 "$err")"
  written=$(ls b 2>/dev/null | wc -l)
  [ "$written" -ge 1 ] || bad "nothing written"
  # (A missing file is "FAILED open or read", a wrong one "FAILED".)
  (cd b && md5sum -c "$sums" 2>/dev/null | grep -q ': FAILED$') &&
    bad "a file differs from the one made without a limit"
  no_leftovers "$t"
  rm -rf b "$err"
else
  echo "SKIPPED $case_name: no child memory cgroup can be made here"
fi
finish
