#!/usr/bin/env bash
# Faults while writing: a full disk, a disk that fills up during a batch, a
# read-only target (tmpfs remounted read-only and a read-only bind mount:
# root ignores permission bits), and the output folder removed or moved
# away in the middle of a batch. Each must fail with a clear message and a
# non-zero exit, leave no partial or temporary file, keep an existing
# OUTPUT and every input as they were, and keep the files a batch already
# wrote intact. Needs root (mount); reports SKIPPED otherwise.
#   write_faults.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools
[ "$(id -u)" = 0 ] || { echo "SKIPPED: mounting test filesystems needs root"; exit 77; }

t=$(mktemp -d /tmp/fenwire-faults.XXXXXX)
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$t"
}
trap cleanup EXIT
cd "$t" || exit 1
probe=$t/probe
mkdir "$probe"
mount -t tmpfs -o size=64k tmpfs "$probe" 2>/dev/null ||
  { echo "SKIPPED: cannot mount a tmpfs here"; exit 77; }
umount "$probe"

# A fresh tmpfs of SIZE at DIR.
small_disk() {
  mkdir -p "$2"
  mount -t tmpfs -o "size=$1" tmpfs "$2" || { echo "mount failed"; exit 1; }
  mounts+=("$2")
}

# Raw Sobel magnitudes of noise hardly compress: big.png's result needs
# about 370 kB, small.png's a few hundred bytes.
"$tool" gen big.png 800 800 3 5 || exit 1
"$tool" gen small.png 16 12 1 2 || exit 1
"$tool" gen small2.png 20 9 4 3 || exit 1
for i in 1 2 3 4 5 6; do "$tool" gen "batch$i.png" 1200 1200 3 "$i" || exit 1; done
opts=(-q -m sobel --no-thinning)
mkdir want
for f in big small small2 batch1; do "$fenwire" "${opts[@]}" "$f.png" "want/$f.png" || exit 1; done
sums=$(mktemp)
md5sum ./*.png >"$sums"

# 1. Full disk: not a byte free; the previous OUTPUT must survive.
small_disk 256k full
echo previous >full/out.png
dd if=/dev/zero of=full/filler bs=4k status=none 2>/dev/null
run_case "full disk" 1 "fenwire: full/out.png: cannot write: No space left on device" "${opts[@]}" big.png full/out.png
[ "$(cat full/out.png)" = previous ] || bad "the previous output changed"
no_leftovers full

# 2. The disk fills up during a batch: what fitted is complete, the rest is
# reported and absent.
small_disk 256k fills
run_case "disk fills during a batch" 1 "fenwire: fills/b/big.png: cannot write: No space left on device" \
  "${opts[@]}" --output-dir fills/b small.png big.png small2.png
for f in small small2; do
  "$tool" same "fills/b/$f.png" "want/$f.png" || bad "fills/b/$f.png is not the full result"
done
[ -e fills/b/big.png ] && bad "a partial big.png was left"
no_leftovers fills

# 3. Read-only targets.
small_disk 256k ro
echo previous >ro/out.png
mount -o remount,ro ro || { echo "remount failed"; exit 1; }
run_case "read-only tmpfs" 1 \
  "fenwire: ro/out.png: cannot create a file in ro: Read-only file system" \
  "${opts[@]}" small.png ro/out.png
[ "$(cat ro/out.png)" = previous ] || bad "the previous output changed"
run_case "read-only batch folder" 1 \
  "fenwire: ro/small.png: cannot create a file in ro: Read-only file system" \
  "${opts[@]}" --output-dir ro small.png small2.png
grep -q . <<<"$(ls ro)" && [ "$(ls ro)" = out.png ] || bad "ro holds: $(ls ro)"
mkdir bound
echo previous >bound/out.png
mount --bind bound bound && mounts+=("$t/bound") &&
  mount -o remount,bind,ro bound || { echo "bind mount failed"; exit 1; }
run_case "read-only bind mount" 1 \
  "fenwire: bound/out.png: cannot create a file in bound: Read-only file system" \
  "${opts[@]}" small.png bound/out.png
[ "$(cat bound/out.png)" = previous ] || bad "the previous output changed"

# SVG output goes through the same temporary file and rename.
small_disk 64k svgfull
echo previous >svgfull/out.svg
dd if=/dev/zero of=svgfull/filler bs=4k status=none 2>/dev/null
run_case "full disk, SVG" 1 "fenwire: svgfull/out.svg: cannot write: No space left on device" \
  -q -m sobel big.png svgfull/out.svg
[ "$(cat svgfull/out.svg)" = previous ] || bad "the previous SVG changed"
no_leftovers svgfull
run_case "read-only tmpfs, SVG" 1 \
  "fenwire: ro/out.svg: cannot create a file in ro: Read-only file system" \
  -q small.png ro/out.svg
[ -e ro/out.svg ] && bad "an SVG appeared on a read-only disk"

# 4. The output folder vanishes mid-batch. The tool is held still as soon as
# the first file is in place, the folder is removed (or moved away), and it
# goes on: the batch must stop with a message, and what it wrote before
# stays complete where the folder went.
vanish() {  # vanish NAME HOW
  case_name=$1
  cases=$((cases + 1))
  local err pid code
  err=$(mktemp)
  rm -rf out moved
  # One file at a time, so that the folder goes while files are left.
  "$fenwire" "${opts[@]}" -j 1 --output-dir out batch1.png batch2.png batch3.png \
    batch4.png batch5.png batch6.png 2>"$err" &
  pid=$!
  for _ in $(seq 1 3000); do [ -e out/batch1.png ] && break; sleep 0.01; done
  kill -STOP "$pid"
  if [ "$2" = remove ]; then rm -rf out; else mv out moved; fi
  kill -CONT "$pid"
  wait "$pid"
  code=$?
  [ "$code" = 1 ] || bad "exit $code, want 1: $(cat "$err")"
  grep -q '^fenwire: out: the output folder is gone; stopping with [0-9]* files\? not processed$' "$err" ||
    bad "no clear stop message: $(cat "$err")"
  if grep -v '^fenwire: out' "$err" | grep -v '^fenwire: [0-9]* of 6 files failed$' |
    grep -q .; then bad "odd messages: $(cat "$err")"; fi
  if [ "$2" = move ]; then
    "$tool" same moved/batch1.png want/batch1.png || bad "the first file is not complete"
    no_leftovers moved
  fi
  [ -e out ] && bad "the output folder came back: $(ls -A out)"
  rm -f "$err"
}
vanish "output folder removed mid-batch" remove
vanish "output folder moved away mid-batch" move

case_name="inputs untouched"
md5sum --quiet -c "$sums" || bad "an input changed"
no_leftovers "$t"
finish
