#!/usr/bin/env bash
# Names, formats and loaders: file names are taken literally (no libvips
# "[options]" in INPUT or OUTPUT), formats that cannot be written as one
# file are refused, libvips's untrusted loaders stay off unless asked for,
# damaged PNM is refused, valid files with harmless warnings are read, and
# outputs are lossless, keep an old OUTPUT's permission bits and never
# replace a pipe or device.
#   names_formats.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools

in_work_dir names
umask 022

"$tool" gen good.png 48 40 3 3 || exit 1
"$tool" gen gray.png 30 20 1 4 || exit 1
"$fenwire" -q good.png want.png || exit 1
"$fenwire" -q gray.png want-gray.png || exit 1

# 1. Names are literal.
cp good.png 'b.png[foo]'
run_case "options in OUTPUT's name" 1 "fenwire: old.png[compression=1]: unknown output format '.png[compression=1]'" \
  good.png 'old.png[compression=1]'
[ -e old.png ] || [ -e 'old.png[compression=1]' ] && bad "an output was written"
run_case "DeepZoom output refused" 1 "fenwire: out.dz: the .dz format writes a pyramid of tiles, not one image file" \
  good.png out.dz
run_case "szi output refused" 1 "the .szi format writes a pyramid of tiles" good.png out.szi
run_case "format without a stream writer refused" 1 "fenwire: out.fits: the .fits format cannot be written as one stream" \
  good.png out.fits
case_name="refused outputs left nothing"
left=$(ls -A | grep -e '^out' -e '^old' -e '_files$')
[ -z "$left" ] && no_leftovers "$t" || bad "left: $left"
run_case "brackets in INPUT's name are part of it" 0 "" 'b.png[foo]' o-brackets.png
"$tool" same o-brackets.png want.png || bad "o-brackets.png differs from a plain run"
run_case "brackets naming a missing file" 1 "fenwire: good.png[page=1]: No such file or directory" \
  'good.png[page=1]' o-missing.png
run_case "batch: an input with brackets gives no output format" 1 \
  "fenwire: bo/b.png[foo]: unknown output format '.png[foo]'" --output-dir bo 'b.png[foo]' good.png
"$tool" same bo/good.png want.png || bad "bo/good.png differs from a plain run"

# 3. Untrusted loaders: off unless asked for; PNM stays (with its checks).
printf '<svg xmlns="http://www.w3.org/2000/svg" width="12" height="10"><rect x="2" y="2" width="6" height="5"/></svg>' >a.svg
run_case "SVG refused" 1 \
  "fenwire: a.svg: svg files are not read: libvips does not trust its loader with files from elsewhere (--untrusted reads them)" \
  a.svg o-svg.png
run_case "SVG with --untrusted" 0 "" --untrusted a.svg o-svg.png
# A 2 x 2 BMP: libvips reads BMP only through ImageMagick, by file name.
printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0\xff\0\0\0\xff\0\0\0\0\0\xff\xff\xff\xff\0\0' >tiny.bmp
cp tiny.bmp 'tiny.bmp[page=2]'
run_case "ImageMagick formats refused" 1 \
  "fenwire: tiny.bmp: magick files are not read: libvips does not trust its loader with files from elsewhere (--untrusted reads them)" \
  tiny.bmp o-bmp.png
run_case "ImageMagick formats with --untrusted" 0 "" --untrusted -m none --no-thinning tiny.bmp o-bmp.png
run_case "a name-only loader still takes the name literally" 0 "" --untrusted -m none --no-thinning \
  'tiny.bmp[page=2]' o-bmp2.png
"$tool" same o-bmp.png o-bmp2.png || bad "the bracketed copy read differently"
"$tool" gen good.pgm 30 20 1 4 || exit 1
run_case "PGM still read" 0 "" good.pgm o-pgm.png
"$tool" same o-pgm.png want-gray.png || bad "o-pgm.png differs from the PNG's result"

# 7. Damaged PNM.
printf 'P2\n4 4\n255\n1 2 3\n' >cut-ascii.pgm
printf 'P5\n4294967297 1\n255\nab' >wide.pgm
printf 'P5\n2 2\n0\nabcd' >maxval0.pgm
printf 'P5\n2 2\n70000\nabcdabcd' >maxval-big.pgm
printf 'P6\n4 4\n255\nabcdefabcdef' >cut-binary.ppm
printf 'P1\n3 2\n0 1 0\n1 0' >cut-bits.pbm
printf 'P2\n2 2\n9\n1 2 3 12\n' >over-maxval.pgm
run_case "truncated ASCII PGM" 1 "fenwire: cut-ascii.pgm: cannot decode: truncated: 16 samples declared, 3 present" \
  cut-ascii.pgm o-pnm1.png
run_case "width past 32 bits" 1 "fenwire: wide.pgm: cannot decode: bad header: the width or height is missing or larger than 10000000" \
  wide.pgm o-pnm2.png
run_case "maxval 0" 1 "fenwire: maxval0.pgm: cannot decode: bad header: the maximum value must be 1 to 65535" \
  maxval0.pgm o-pnm3.png
run_case "maxval past 16 bits" 1 "the maximum value must be 1 to 65535" maxval-big.pgm o-pnm4.png
run_case "truncated binary PPM" 1 "fenwire: cut-binary.ppm: cannot decode: truncated: 48 bytes of samples declared, 12 present" \
  cut-binary.ppm o-pnm5.png
run_case "truncated PBM" 1 "truncated: 6 samples declared, 5 present" cut-bits.pbm o-pnm6.png
run_case "sample above maxval" 1 "fenwire: over-maxval.pgm: cannot decode: bad sample" over-maxval.pgm o-pnm7.png
# Sound ASCII and binary files with the same samples give the same result.
printf 'P2\n# a comment\n3 2\n255\n10 200 30\n\n40 250 60\n' >ascii.pgm
printf 'P5\n3 2\n255\n\012\310\036\050\372\074' >binary.pgm
run_case "sound ASCII PGM" 0 "" -m none --no-thinning ascii.pgm o-ascii.png
run_case "sound binary PGM" 0 "" -m none --no-thinning binary.pgm o-binary.png
"$tool" same o-ascii.png o-binary.png || bad "ASCII and binary PGM differ"

# 8. Valid files whose warnings are harmless.
"$tool" tiff-tag tag.tif 48 40 3 3 || exit 1
"$tool" tiff-tag tag-gray.tif 30 20 1 4 || exit 1
"$tool" png-text text.png 48 40 3 3 || exit 1
"$tool" gen photo.jpg 64 48 3 5 || exit 1
size=$(stat -c %s photo.jpg)
head -c $((size - 2)) photo.jpg >no-end.jpg
head -c $((size * 70 / 100)) photo.jpg >cut-photo.jpg
"$fenwire" -q photo.jpg want-photo.png || exit 1
run_case "TIFF with an unknown private tag" 0 "fenwire: tag.tif: ignored: Unknown field with tag 65000" tag.tif o-tag.png
"$tool" same o-tag.png want.png || bad "o-tag.png differs from the PNG's result"
run_case "gray TIFF with an unknown private tag" 0 "" tag-gray.tif o-tag-gray.png
"$tool" same o-tag-gray.png want-gray.png || bad "o-tag-gray.png differs"
run_case "PNG with a bad CRC in a text chunk" 0 "fenwire: text.png: ignored: tEXt: CRC error" text.png o-text.png
"$tool" same o-text.png want.png || bad "o-text.png differs from the plain PNG's result"
run_case "JPEG missing only its end marker" 0 \
  "fenwire: no-end.jpg: the file does not end with a JPEG end marker; read with one supplied" no-end.jpg o-no-end.png
"$tool" same o-no-end.png want-photo.png || bad "o-no-end.png differs from the whole JPEG's result"
run_case "JPEG cut inside its data still refused" 1 "fenwire: cut-photo.jpg: cannot decode" cut-photo.jpg o-cut-photo.png
run_case "AVIF written by fenwire" 0 "" good.png own.avif
run_case "AVIF written by fenwire read back" 0 "" -m none --no-thinning own.avif o-own.png

# The same files side by side in one batch: a harmless warning of one file
# neither refuses it nor another, a damaged file is still refused.
run_case "batch of warned, damaged and good files" 1 "fenwire: cut-photo.jpg: cannot decode" \
  --output-dir pb tag.tif cut-photo.jpg text.png good.png no-end.jpg tag-gray.tif
# The JPEG's lines come out as PNG, as for every lossy input of a batch.
for pair in tag.tif:want.png text.png:want.png good.png:want.png no-end.png:want-photo.png \
            tag-gray.tif:want-gray.png; do
  "$tool" same "pb/${pair%%:*}" "${pair#*:}" || bad "pb/${pair%%:*} missing or wrong"
done
[ -e pb/cut-photo.jpg ] || [ -e pb/cut-photo.png ] && bad "the damaged file was written"
[ -e pb/no-end.jpg ] && bad "a lossy input was written as JPEG"

# 10. Outputs: lossless where the format can be, permission bits kept,
# pipes and devices never replaced.
for ext in webp avif heic jxl jp2 tif; do
  run_case "lossless .$ext" 0 "" good.png "lossless.$ext"
  "$tool" same "lossless.$ext" want.png || bad ".$ext output is not lossless"
done
echo previous >kept.png
chmod 640 kept.png
run_case "existing OUTPUT keeps its mode" 0 "" good.png kept.png
[ "$(stat -c %a kept.png)" = 640 ] || bad "kept.png now has mode $(stat -c %a kept.png)"
run_case "new OUTPUT follows the umask" 0 "" good.png fresh.png
[ "$(stat -c %a fresh.png)" = 644 ] || bad "fresh.png has mode $(stat -c %a fresh.png)"
mkfifo fifo.png
run_case "FIFO as OUTPUT" 1 "fenwire: fifo.png: is not a regular file; refusing to replace it" good.png fifo.png
[ -p fifo.png ] || bad "the FIFO was replaced"
if mknod dev.png c 1 3 2>/dev/null; then
  run_case "device as OUTPUT" 1 "fenwire: dev.png: is not a regular file; refusing to replace it" good.png dev.png
  [ -c dev.png ] || bad "the device node was replaced"
fi
for v in ' 5' '+5' "$(printf '\t5')" '5 ' '- 5'; do
  run_case "threshold '$v'" 2 "' is not a whole number" -t "$v" good.png o-num.png
done
run_case "max-pixels '+100'" 2 "is not a whole number" --max-pixels +100 good.png o-num.png
run_case "region ' 1'" 2 "fenwire: --region X: ' 1' is not a whole number" --region ' 1,2,3,4' good.png o-num.png
[ -e o-num.png ] && bad "a usage error wrote an output"
no_leftovers "$t"
finish
