#!/usr/bin/env bash
# Memory: what an image needs is worked out from its header (progressive
# JPEG and interlaced PNG cost more) and held against --max-memory, the
# address-space and data limits and the cgroup's limit before anything is
# decoded; forged headers are refused cheaply; under tight limits every run
# either succeeds exactly or ends with a "fenwire:" message and exit 1,
# never a crash, and leaves nothing behind; a batch goes on past a refusal.
#   memory_limits.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools

in_work_dir memory

# 1. Forged headers: refused from the header and the file size.
"$tool" forged-jpeg forged.jpg 32767 32767 || exit 1
"$tool" bomb forged.png 30000 30000 || exit 1
run_case "forged progressive JPEG" 1 \
  "fenwire: forged.jpg: cannot decode: 844 bytes cannot hold the 32767x32767 image the header declares" \
  forged.jpg o-forged.png
(ulimit -v 3000000 && run_case "forged progressive JPEG under an address-space limit" 1 \
  "(a progressive JPEG holds all its coefficients)" forged.jpg o-forged.png
 exit "$fails") || fails=$((fails + 1))
run_case "forged PNG" 1 "fenwire: forged.png: cannot decode: " --max-pixels 900000000 forged.png o-forged.png
grep -q "truncated or forged" <<<"$("$fenwire" --max-pixels 900000000 forged.png o-forged.png 2>&1)" ||
  bad "forged PNG not called forged"

# 2. Per-format costs: with the same pixels, a progressive JPEG and an
# interlaced PNG need more than their plain forms, and --max-memory tells.
"$tool" gen plain.jpg 2000 2000 1 1 || exit 1
"$tool" interlaced progressive.jpg 2000 2000 1 1 || exit 1
"$tool" gen plain.png 2000 2000 3 1 || exit 1
"$tool" interlaced adam7.png 2000 2000 3 1 || exit 1
run_case "--max-memory fits a baseline JPEG" 0 "" -q --max-memory 44M plain.jpg o-plain-jpg.png
run_case "--max-memory refuses the progressive one" 1 \
  "fenwire: progressive.jpg: not enough memory for 2000x2000 pixels: needs about 48 MiB (a progressive JPEG holds all its coefficients), 44 MiB left under --max-memory" \
  --max-memory 44M progressive.jpg o-prog.png
run_case "--max-memory fits a plain PNG" 0 "" -q --max-memory 54M plain.png o-plain-png.png
run_case "--max-memory refuses the interlaced one" 1 \
  "(an interlaced PNG is decoded whole first), 54 MiB left under --max-memory" \
  --max-memory 54M adam7.png o-adam7.png
"$fenwire" -q plain.png plain.webp || exit 1
"$fenwire" -q plain.png plain.avif || exit 1
run_case "--max-memory refuses the same pixels as WebP" 1 \
  "(WebP is decoded whole first), 54 MiB left under --max-memory" --max-memory 54M plain.webp o-webp.png
run_case "--max-memory refuses the same pixels as AVIF" 1 \
  "(HEIF/AVIF is decoded whole first), 54 MiB left under --max-memory" --max-memory 54M plain.avif o-avif.png
run_case "--max-memory accepts G" 0 "" -q --max-memory 1G progressive.jpg o-prog.png
"$fenwire" -q plain.jpg want-jpg.png || exit 1
"$tool" same o-prog.png want-jpg.png || bad "progressive and baseline JPEG results differ"
run_case "--max-memory zero" 2 "fenwire: --max-memory: 0 is out of range (>= 1)" --max-memory 0 plain.jpg o.png
run_case "--max-memory with a bad unit" 2 "is not a whole number" --max-memory 5X plain.jpg o.png

# 3. Tight limits: each run succeeds exactly or is refused cleanly.
"$tool" gen rgba.png 2000 2000 4 7 || exit 1
"$fenwire" -q rgba.png want-rgba.png || exit 1
# limit_case NAME ULIMIT_FLAG VALUE ARGS...
limit_case() {
  case_name=$1
  cases=$((cases + 1))
  local flag=$2 value=$3 err code
  shift 3
  err=$(mktemp)
  rm -f o-limit.png
  (ulimit "$flag" "$value" && exec "$fenwire" -q "$@" rgba.png o-limit.png) 2>"$err"
  code=$?
  if [ "$code" = 0 ]; then
    "$tool" same o-limit.png want-rgba.png || bad "the result is wrong"
  elif [ "$code" = 1 ]; then
    grep -q '^fenwire: .*not enough memory' "$err" || bad "exit 1 without the reason: $(cat "$err")"
    [ -e o-limit.png ] && bad "a refused run wrote OUTPUT"
  else
    bad "exit $code: $(head -c 600 "$err")"
  fi
  grep -qv '^fenwire: ' "$err" && bad "a line without 'fenwire: ': $(head -c 600 "$err")"
  no_leftovers "$t"
  rm -f "$err"
}
for v in 120000 150000 175000 200000 225000 250000 300000 400000 600000; do
  limit_case "ulimit -v $v" -v "$v"
  limit_case "ulimit -v $v, 15 threads" -v "$v" -j 15
done
for d in 30000 60000 90000 120000 200000 400000; do
  limit_case "ulimit -d $d" -d "$d"
done
case_name="a limit that fits succeeds"
(ulimit -v 600000 && "$fenwire" -q rgba.png o-fits.png) || bad "600 MB was not enough"
"$tool" same o-fits.png want-rgba.png || bad "the result under 600 MB is wrong"

# 4. Batch: the file that does not fit is refused, the others are written;
# under an address-space limit every file is exact or refused cleanly.
"$tool" gen small.png 40 30 3 2 || exit 1
"$fenwire" -q small.png want-small.png || exit 1
"$fenwire" -q plain.png want-plain.png || exit 1
run_case "batch past a refusal" 1 "fenwire: adam7.png: not enough memory for 2000x2000 pixels" \
  -q --max-memory 54M --output-dir b small.png adam7.png plain.png
"$tool" same b/small.png want-small.png || bad "b/small.png missing or wrong"
"$tool" same b/plain.png want-plain.png || bad "b/plain.png missing or wrong"
[ -e b/adam7.png ] && bad "the refused file was written"
grep -q '^fenwire: 1 of 3 files failed$' <<<"$("$fenwire" -q --max-memory 54M --output-dir b2 small.png adam7.png plain.png 2>&1)" ||
  bad "no batch summary"
for v in 220000 300000 500000; do
  case_name="batch under ulimit -v $v"
  cases=$((cases + 1))
  err=$(mktemp)
  rm -rf bv
  (ulimit -v "$v" && exec "$fenwire" -q --output-dir bv small.png adam7.png rgba.png plain.png) 2>"$err"
  code=$?
  [ "$code" -le 1 ] || bad "exit $code: $(head -c 600 "$err")"
  grep -qv '^fenwire: ' "$err" && bad "a line without 'fenwire: ': $(head -c 600 "$err")"
  for f in small rgba plain; do
    if [ -e "bv/$f.png" ]; then "$tool" same "bv/$f.png" "want-$f.png" || bad "bv/$f.png wrong"; fi
  done
  [ "$code" = 0 ] || grep -q '^fenwire: [1-4] of 4 files failed$' "$err" ||
    bad "exit $code without the batch summary: $(head -c 600 "$err")"
  no_leftovers "$t"
  rm -f "$err"
done

# 5. The cgroup's limit, where a child group can be made (cgroup v1 or v2).
line=$(grep -E '^[0-9]+:(.*,)?memory(,.*)?:|^0::' /proc/self/cgroup | head -1)
path=${line#*:*:}
if grep -q ':memory' <<<"$line"; then root=/sys/fs/cgroup/memory file=memory.limit_in_bytes
else root=/sys/fs/cgroup file=memory.max; fi
group=$root${path%/}/fenwire-test-$$
if mkdir "$group" 2>/dev/null && echo $((40 << 20)) >"$group/$file" 2>/dev/null; then
  case_name="cgroup memory limit"
  cases=$((cases + 1))
  err=$(mktemp)
  sh -c 'echo $$ >"$1/cgroup.procs" && exec "$2" -q "$3" "$4"' sh "$group" "$fenwire" plain.png o-cg.png 2>"$err"
  code=$?
  [ "$code" = 1 ] || bad "exit $code, want 1: $(cat "$err")"
  grep -q "^fenwire: plain.png: not enough memory for 2000x2000 pixels: .* left under the cgroup's memory limit" "$err" ||
    bad "no cgroup message: $(cat "$err")"
  rm -f "$err"
  sleep 0.2
  rmdir "$group" 2>/dev/null
else
  rmdir "$group" 2>/dev/null
  echo "note: no child cgroup could be made here; cgroup case not checked"
fi

# 5b. Threads that cannot start (a pids cgroup, v1 or v2): with room for a
# few the run falls back to fewer and is exact; with none to spare it ends
# with a message, never a crash.
line=$(grep -E '^[0-9]+:(.*,)?pids(,.*)?:|^0::' /proc/self/cgroup | head -1)
path=${line#*:*:}
if grep -q ':pids' <<<"$line"; then root=/sys/fs/cgroup/pids; else root=/sys/fs/cgroup; fi
group=$root${path%/}/fenwire-pids-$$
if mkdir "$group" 2>/dev/null && [ -e "$group/pids.max" ]; then
  for n in 2 4 6; do
    case_name="pids.max $n with -j 15"
    cases=$((cases + 1))
    echo "$n" >"$group/pids.max"
    err=$(mktemp)
    rm -f o-pids.png
    sh -c 'echo $$ >"$1/cgroup.procs" && exec "$2" -q -j 15 "$3" "$4"' sh "$group" "$fenwire" \
      rgba.png o-pids.png 2>"$err"
    code=$?
    if [ "$code" = 0 ]; then
      "$tool" same o-pids.png want-rgba.png || bad "the result is wrong"
    elif [ "$code" = 1 ] && [ "$n" -lt 4 ]; then
      grep -q '^fenwire: ' "$err" || bad "exit 1 without a message"
    else
      bad "exit $code: $(cat "$err")"
    fi
    grep -qv '^fenwire: ' "$err" && bad "a line without 'fenwire: ': $(cat "$err")"
    no_leftovers "$t"
    rm -f "$err"
  done
  sleep 0.2
  rmdir "$group" 2>/dev/null
else
  rmdir "$group" 2>/dev/null
  echo "note: no pids cgroup could be made here; thread-limit cases not checked"
fi

# 6. --untrusted caps memory: an SVG declaring 10 x 10 with an 8000 x 8000
# image inside stays within its cap.
"$tool" tiles flat.png 8000 8000 3 8 || exit 1
{
  printf '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">'
  printf '<image width="10" height="10" xlink:href="data:image/png;base64,'
  base64 -w0 flat.png
  printf '"/></svg>'
} >bomb.svg
if [ -x /usr/bin/time ]; then
  case_name="--untrusted SVG within its cap"
  cases=$((cases + 1))
  /usr/bin/time -f '%M' -o peak "$fenwire" -q --untrusted --max-memory 100M bomb.svg o-svg.png 2>/dev/null
  code=$?
  [ "$code" -le 1 ] || bad "exit $code"
  [ "$(cat peak)" -lt $((250 * 1024)) ] || bad "peak $(cat peak) KB past a 100 MiB cap"
fi
no_leftovers "$t"
finish
