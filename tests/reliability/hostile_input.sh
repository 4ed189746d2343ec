#!/usr/bin/env bash
# Hostile input: damaged files of every format, a decompression bomb, things
# that are not image files, and names that look like options or hold
# newlines. Each must give its exit code and a one-line message, leave no
# output and change no input; good files next to them still come out right.
#   hostile_input.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools

in_work_dir hostile

# Good fixtures and what the tool makes of them, made before anything else.
for f in png:4 jpg:3 tif:2 webp:4; do
  ext=${f%:*} bands=${f#*:}
  "$tool" gen "good.$ext" 96 80 "$bands" 3 || exit 1
done
"$tool" gen small.png 10 10 1 1 || exit 1

# Cut and corrupt copies: 60 % kept; a run of bytes overwritten 3/4 in (PNG,
# TIFF and JPEG notice it there) or, for WebP, which has no checksum, where
# its pixel stream starts, so that the damage breaks the stream.
for ext in png jpg tif webp; do
  size=$(stat -c %s "good.$ext")
  head -c $((size * 60 / 100)) "good.$ext" >"cut.$ext"
  cp "good.$ext" "corrupt.$ext"
  at=$((size * 3 / 4))
  [ "$ext" = webp ] && at=100
  printf '\377\000\377\000\377\000\377\000\377\000\377\000\377\000\377\000\377\000' |
    dd of="corrupt.$ext" bs=1 seek=$at conv=notrunc status=none
done
"$tool" bomb bomb.png 100000 100000 || exit 1
"$tool" bomb bomb-3000.png 3000 3000 || exit 1
: >empty.png
printf 'P5\n0 4\n255\nabcdabcdabcdabcd' >zero-width.pgm
mkdir folder.png
ln -s loop-b.png loop-a.png
ln -s loop-a.png loop-b.png
ln -s missing-target.png dangling.png
echo "not an image" >text.png
head -c 4096 /dev/urandom >random.jpg
cp "$(command -v bash)" program.tif
mkfifo pipe.png
cp good.png "my photo.png"
cp good.png "$(printf 'new\nline.png')"
cp -- good.png -dash.png
cp -- good.png --double-dash.png
cp good.png linked.png
ln -s linked.png link.png
sums=$(mktemp)
find . -type f ! -name linked.png -print0 | sort -z | xargs -0 md5sum >"$sums"

for ext in png jpg tif webp; do
  run_case "truncated $ext" 1 "fenwire: cut.$ext: cannot decode" cut.$ext o-cut-$ext.png
  run_case "corrupt $ext" 1 "fenwire: corrupt.$ext: cannot decode" corrupt.$ext o-bad-$ext.png
done
run_case "bomb refused from its header" 1 \
  "fenwire: bomb.png: 100000x100000 is 10000000000 pixels, more than the 1073741824 allowed (--max-pixels raises it)" \
  bomb.png o-bomb.png
run_case "lower limit refuses" 1 "fenwire: bomb-3000.png: 3000x3000 is 9000000 pixels, more than the 8999999 allowed" \
  --max-pixels 8999999 bomb-3000.png o-bomb2.png
run_case "raised limit decodes, finds the data missing" 1 "fenwire: bomb-3000.png: cannot decode" \
  --max-pixels 9000000 bomb-3000.png o-bomb3.png
run_case "limit at the image size" 0 "" --max-pixels 100 small.png o-limit.png
# An allowed size the machine cannot hold: 1.08 GB under a 600 MB address
# space limit must fail with a message, not abort.
"$tool" bomb bomb-big.png 20000 18000 || exit 1
case_name="allocation fails"
(ulimit -v 600000 && run_case "allocation fails" 1 \
  "fenwire: bomb-big.png: not enough memory for 20000x18000 pixels" -j 2 bomb-big.png o-alloc.png
 exit "$fails") || fails=$((fails + 1))
cases=$((cases + 1))
run_case "limit one below" 1 "10x10 is 100 pixels, more than the 99 allowed" \
  --max-pixels 99 small.png o-limit2.png
run_case "limit zero" 2 "fenwire: --max-pixels: 0 is out of range (>= 1)" --max-pixels 0 small.png o-l3.png
run_case "limit not a number" 2 "fenwire: --max-pixels: '1e9' is not a whole number" --max-pixels 1e9 small.png o-l4.png
run_case "header with a zero width" 1 \
  "fenwire: zero-width.pgm: cannot decode: bad header: a width or height of 0" \
  zero-width.pgm o-zero-width.png
run_case "zero-byte file" 1 "fenwire: empty.png: not an image format libvips can read" empty.png o-empty.png
run_case "directory" 1 "fenwire: folder.png: is a directory" folder.png o-dir.png
run_case "symlink loop" 1 "fenwire: loop-a.png: Too many levels of symbolic links" loop-a.png o-loop.png
run_case "dangling symlink" 1 "fenwire: dangling.png: No such file or directory" dangling.png o-dangling.png
run_case "text file" 1 "fenwire: text.png: not an image format libvips can read" text.png o-text.png
run_case "random bytes" 1 "fenwire: random.jpg: not an image format libvips can read" random.jpg o-random.png
run_case "a program" 1 "fenwire: program.tif: not an image format libvips can read" program.tif o-prog.png
run_case "named pipe" 1 "fenwire: pipe.png: is not a regular file" pipe.png o-pipe.png
run_case "device" 1 "fenwire: /dev/zero: is not a regular file" /dev/zero o-zero.png
run_case "output is a symlink loop" 1 "fenwire: loop-a.png: Too many levels of symbolic links" good.png loop-a.png
run_case "output is a dangling symlink" 1 "fenwire: dangling.png: is a symbolic link to a missing file" good.png dangling.png
run_case "output is a symlink" 0 "" small.png link.png
run_case "leading dash is an option" 2 "fenwire: The following argument was not expected: -dash.png" \
  -dash.png o-dash.png
run_case "missing name with a newline" 1 'fenwire: miss\ning.png: No such file or directory' \
  "$(printf 'miss\ning.png')" o-nl.png
run_case "space in the name" 0 "" "my photo.png" "o space.png"
run_case "newline in the name" 0 "" "$(printf 'new\nline.png')" "$(printf 'o\nnl.png')"
run_case "-- ends the options" 0 "" -q -- -dash.png --o-dash.png
run_case "-- with a double dash name" 0 "" -- --double-dash.png -o2.png
run_case "batch over all of it" 1 "" --output-dir "batch out" good.png cut.png bomb.png \
  empty.png folder.png loop-a.png pipe.png "my photo.png" good.webp -- -dash.png

# Every run that succeeded wrote exactly what the good file gives.
"$fenwire" -q good.png want.png || bad "good.png failed"
"$fenwire" -q good.webp want.webp || bad "good.webp failed"
case_name="outputs equal a plain run"
for f in "o space.png" "$(printf 'o\nnl.png')" --o-dash.png -o2.png "batch out/good.png" \
         "batch out/my photo.png" "batch out/-dash.png"; do
  "$tool" same "$f" want.png || bad "$f differs from a plain run"
done
"$tool" same "batch out/good.webp" want.webp || bad "batch webp differs"
case_name="batch wrote only the good files"
got=$(cd "batch out" && ls -A | sort | tr '\n' ' ')
[ "$got" = "-dash.png good.png good.webp my photo.png " ] || bad "batch folder holds: $got"
case_name="failed runs wrote nothing"
left=$(ls -A | grep '^o-' | grep -v '^o-limit.png$')
[ -z "$left" ] || bad "outputs of failed runs: $left"
no_leftovers "$t"
case_name="inputs untouched"
(cd "$t" && md5sum --quiet -c "$sums") || bad "an input changed"
[ -L loop-a.png ] && [ "$(readlink loop-a.png)" = loop-b.png ] || bad "symlink replaced"
case_name="a symlinked output keeps its link"
[ -L link.png ] && [ "$(readlink link.png)" = linked.png ] || bad "link.png replaced"
"$fenwire" -q small.png want-small.png || bad "small.png failed"
"$tool" same linked.png want-small.png || bad "link target not written"
finish
