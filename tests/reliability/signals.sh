#!/usr/bin/env bash
# Fatal signals during a long run: while the engine works and while the
# output is being written, in single and in batch mode, every catchable one
# and SIGKILL; a file-size limit; an interrupt while libvips decodes
# through a temporary file. The tool must die of the signal, leave no
# temporary or partial file (in the output folder or in TMPDIR), keep an
# existing OUTPUT and the input as they were, and keep what a batch wrote
# before complete.
#   signals.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools

in_work_dir signals

# Raw Sobel magnitudes of a 3000 x 3000 photo-like pattern: a second or so,
# most of it spent writing a 5 MB PNG.
opts=(-q -m sobel --no-thinning)
"$tool" gen in.png 3000 3000 3 5 || exit 1
"$tool" gen small1.png 40 30 3 1 || exit 1
"$tool" gen small2.png 30 40 1 2 || exit 1
cp in.png in2.png
mkdir want
for f in small1 small2; do "$fenwire" "${opts[@]}" "$f.png" "want/$f.png" || exit 1; done
sums=$(mktemp)
md5sum ./*.png >"$sums"

# wait_for WHAT PID: polls until WHAT holds or the tool ends; 0 if it held.
wait_for() {
  local i
  for i in $(seq 1 20000); do
    eval "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 1
  done
  return 1
}
# The output being written: a named temporary file, or an unnamed one
# (O_TMPFILE) that only shows among the tool's open files.
has_temp() {
  compgen -G "out/.fenwire-*" >/dev/null ||
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "$t/out/#"
}

# signal_case NAME SIGNAL PHASE MODE: PHASE engine (before any file is
# made) or write (a temporary file exists); MODE single or batch.
signal_case() {
  case_name="$1 ($3, $4)"
  cases=$((cases + 1))
  local sig=$2 phase=$3 mode=$4 try pid code caught=0 err
  err=$(mktemp)
  for try in 1 2 3 4 5; do
    rm -rf out && mkdir out
    echo previous >out/in.png
    if [ "$mode" = single ]; then
      "$fenwire" "${opts[@]}" in.png out/in.png 2>"$err" &
    else
      "$fenwire" "${opts[@]}" --output-dir out small1.png small2.png in2.png 2>"$err" &
    fi
    pid=$!
    if [ "$mode" = batch ]; then
      # Files in flight together may finish in either order: wait for both.
      wait_for '[ -e out/small1.png ] && [ -e out/small2.png ]' "$pid" || { wait "$pid"; continue; }
    fi
    if [ "$phase" = write ]; then
      wait_for has_temp "$pid" || { wait "$pid"; continue; }
    else
      sleep 0.2
      has_temp && { wait "$pid"; continue; }
    fi
    kill "-$sig" "$pid"
    wait "$pid"
    code=$?
    caught=1
    break
  done
  if [ "$caught" = 0 ]; then
    bad "could not catch the tool in that phase in 5 tries"
    return
  fi
  [ "$code" = $((128 + $(kill -l "$sig"))) ] || bad "exit $code, want death by SIG$sig: $(cat "$err")"
  [ -s "$err" ] && bad "unexpected messages: $(cat "$err")"
  no_leftovers out
  [ "$(cat out/in.png)" = previous ] || bad "the previous output changed"
  if [ "$mode" = batch ]; then
    for f in small1 small2; do
      "$tool" same "out/$f.png" "want/$f.png" || bad "out/$f.png is not complete"
    done
    [ -e out/in2.png ] && bad "a partial in2.png was left"
  fi
  rm -f "$err"
}

for sig in INT TERM HUP; do
  signal_case "SIG$sig" "$sig" engine single
  signal_case "SIG$sig" "$sig" write single
  signal_case "SIG$sig" "$sig" write batch
done
# Every other signal that ends the process by default, during the write.
for sig in QUIT PIPE ALRM USR1 USR2 XCPU VTALRM PROF; do
  signal_case "SIG$sig" "$sig" write single
done
signal_case "SIGRTMIN" RTMIN write single

# Crash signals: the same clean-up, and one line saying what happened.
crash_case() {
  case_name="SIG$1 (crash message)"
  cases=$((cases + 1))
  local err pid code
  err=$(mktemp)
  rm -rf out && mkdir out
  echo previous >out/in.png
  "$fenwire" "${opts[@]}" in.png out/in.png 2>"$err" &
  pid=$!
  wait_for has_temp "$pid" || { bad "never saw the write"; wait "$pid"; return; }
  kill "-$1" "$pid"
  wait "$pid"
  code=$?
  [ "$code" = $((128 + $(kill -l "$1"))) ] || bad "exit $code, want death by SIG$1"
  grep -q "^fenwire: $2" "$err" || bad "no message: $(cat "$err")"
  [ "$(wc -l <"$err")" = 1 ] || bad "more than one line: $(cat "$err")"
  no_leftovers out
  [ "$(cat out/in.png)" = previous ] || bad "the previous output changed"
  rm -f "$err"
}
crash_case SEGV "crashed"
crash_case ABRT "a library gave up (SIGABRT)"

# SIGKILL cannot be caught: the output is an unnamed file until it is
# complete, so nothing is left where the filesystem has O_TMPFILE.
case_name="SIGKILL during the write"
cases=$((cases + 1))
rm -rf out && mkdir out
"$fenwire" "${opts[@]}" in.png out/in.png 2>/dev/null &
pid=$!
if wait_for 'ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "$t/out/#"' "$pid"; then
  kill -KILL "$pid"
  wait "$pid"
  left=$(ls -A out)
  [ -z "$left" ] || bad "left behind: $left"
else
  wait "$pid"
  echo "note: no O_TMPFILE write seen here; SIGKILL case not checked"
fi

# A file-size limit (ulimit -f): a clear message, exit 1, nothing left.
case_name="file-size limit"
rm -rf out && mkdir out
echo previous >out/in.png
(ulimit -f 200 && run_case "file-size limit" 1   "fenwire: out/in.png: cannot write: File too large (the file-size limit, ulimit -f, was reached)"   "${opts[@]}" in.png out/in.png
 exit "$fails") || fails=$((fails + 1))
cases=$((cases + 1))
[ "$(cat out/in.png)" = previous ] || bad "the previous output changed"
no_leftovers out

# An interrupt while a turned photo is decoded through a libvips temporary
# file: TMPDIR is left as it was.
"$tool" orient rot.jpg 3000 2000 3 1 6 || exit 1
for sig in INT TERM; do
  case_name="SIG$sig while decoding through TMPDIR"
  cases=$((cases + 1))
  rm -rf tmp out && mkdir tmp out
  TMPDIR=$t/tmp VIPS_DISC_THRESHOLD=1k "$fenwire" -q rot.jpg out/rot.png 2>/dev/null &
  pid=$!
  if wait_for '[ -n "$(find tmp -type f -name "vips-*")" ]' "$pid"; then
    kill "-$sig" "$pid"
    wait "$pid"
    left=$(find tmp out -mindepth 1)
    [ -z "$left" ] || bad "left behind: $left"
  else
    wait "$pid"
    bad "never saw the libvips temporary file"
  fi
done
case_name="TMPDIR after a normal run"
cases=$((cases + 1))
rm -rf tmp && mkdir tmp
TMPDIR=$t/tmp VIPS_DISC_THRESHOLD=1k "$fenwire" -q rot.jpg out/rot.png || bad "the turned photo failed"
[ -z "$(ls -A tmp)" ] || bad "left in TMPDIR: $(ls -A tmp)"

case_name="inputs untouched"
md5sum --quiet -c "$sums" || bad "an input changed"
finish
