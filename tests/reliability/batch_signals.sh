#!/usr/bin/env bash
# Signals while a -j 15 batch of 300 small files runs: wherever the signal
# falls (a worker creating its temporary file, linking it in, renaming it),
# no temporary name of the run may remain and every output left must be
# complete. On tmpfs (unnamed O_TMPFILE files, linked in at the end) and on
# exFAT through FUSE (named temporary files from the start), SIGINT and
# SIGTERM in turn at varied moments, 30 runs each.
#   batch_signals.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools

in_work_dir batch-signals
mkdir in want
for s in $(seq 0 9); do "$tool" gen "want/s$s.png" $((20 + s)) $((16 + s)) $((s % 4 + 1)) "$s" || exit 1; done
for i in $(seq 1 300); do cp "want/s$((i % 10)).png" "in/f$i.png"; done
for s in $(seq 0 9); do "$fenwire" -q "want/s$s.png" "want/o$s.png" || exit 1; done

# interrupt_runs DIR RUNS
interrupt_runs() {
  local dir=$1 runs=$2 r pid code sig i f n left=0 broken=0 missed=0
  for r in $(seq 1 "$runs"); do
    rm -rf "$dir/o"
    mkdir "$dir/o"
    "$fenwire" -q -j 15 --output-dir "$dir/o" in/*.png 2>"$t/err" &
    pid=$!
    # Once the first outputs appear, at one of several moments after.
    for i in $(seq 1 5000); do
      [ -n "$(ls -A "$dir/o")" ] && break
      kill -0 "$pid" 2>/dev/null || break
    done
    sleep "0.0$((r % 6))"
    sig=$([ $((r % 2)) = 0 ] && echo INT || echo TERM)
    kill "-$sig" "$pid" 2>/dev/null
    wait "$pid"
    code=$?
    if [ "$code" = 0 ]; then
      missed=$((missed + 1))
    elif [ "$code" != $((128 + $(kill -l "$sig"))) ] || [ -s "$t/err" ]; then
      bad "run $r: exit $code after SIG$sig: $(head -c 300 "$t/err")"
    fi
    n=$(find "$dir/o" -name '.fenwire-*' | wc -l)
    [ "$n" -gt 0 ] && left=$((left + 1))
    for f in "$dir"/o/*.png; do
      [ -e "$f" ] || continue
      i=${f##*/f}
      cmp -s "$f" "want/o$(( ${i%.png} % 10 )).png" || { broken=$((broken + 1)); break; }
    done
  done
  [ "$left" = 0 ] || bad "temporary files left in $left of $runs runs"
  [ "$broken" = 0 ] || bad "an incomplete or wrong output in $broken of $runs runs"
  [ "$missed" -lt $((runs / 2)) ] || bad "the batch ended before the signal in $missed of $runs runs"
}

for kind in tmpfs exfat; do
  case_name="SIGINT/SIGTERM during a -j 15 batch on $kind"
  cases=$((cases + 1))
  if make_fs "$kind" "$t/$kind" >"$t/why"; then
    interrupt_runs "$t/$kind" 30
  else
    echo "SKIPPED $case_name: $(cat "$t/why")"
  fi
done
finish
