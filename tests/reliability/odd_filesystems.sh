#!/usr/bin/env bash
# Filesystems where one file has several names: on exFAT and FAT through
# FUSE every case of a name is the same file under its own inode number,
# so an output whose name differs from an input's (or another output's)
# only in case must be refused before anything is written, while a
# case-sensitive tmpfs keeps such names apart. Bind mounts of either give
# the same files under other paths. And output paths of 4086 bytes, whose
# temporary file must fit as well.
#   odd_filesystems.sh FENWIRE REL_TOOL
set -uo pipefail
fenwire=$(realpath -m "$1") tool=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
need_tools

in_work_dir odd-fs
"$tool" gen p.png 40 30 3 1 || exit 1
"$tool" gen q.png 30 40 1 2 || exit 1
"$fenwire" -q p.png want-p.png || exit 1
"$fenwire" -q q.png want-q.png || exit 1

# unchanged FILE COPY: the input is as it was.
unchanged() { cmp -s "$1" "$2" || bad "$1 was changed"; }

case_insensitive() {
  local kind=$1 m=$2
  mkdir -p "$m/D" "$m/d1" "$m/d2"
  cp p.png "$m/D/p.PNG"
  cp p.png "$m/d1/a.PNG"
  cp q.png "$m/d2/a.png"
  run_case "$kind: OUTPUT differs from INPUT in case" 1 \
    "refusing to write: it may be the input file $m/D/p.PNG (on " "$m/D/p.PNG" "$m/D/P.png"
  unchanged "$m/D/p.PNG" p.png
  run_case "$kind: OUTPUT's folder differs in case" 1 "it may be the input file" \
    "$m/D/p.PNG" "$m/d/P.PNG"
  unchanged "$m/D/p.PNG" p.png
  run_case "$kind: --output-format png over the input" 1 \
    "fenwire: $m/D/p.PNG: refusing to write $m/D/p.png: it may be the input file itself (on " \
    -q --output-format png --output-dir "$m/D" "$m/D/p.PNG"
  unchanged "$m/D/p.PNG" p.png
  run_case "$kind: two outputs differing in case" 1 \
    "fenwire: $m/d2/a.png: refusing to write $m/E/a.png: it may be $m/E/a.PNG, already written from $m/d1/a.PNG in this run (on " \
    -q --output-dir "$m/E" "$m/d1/a.PNG" "$m/d2/a.png"
  case_name="$kind: the first of the two kept"
  cases=$((cases + 1))
  [ "$(ls "$m/E")" = a.PNG ] || bad "E holds: $(ls -A "$m/E")"
  "$tool" same "$m/E/a.PNG" want-p.png || bad "E/a.PNG is not d1/a.PNG's result"
  unchanged "$m/d1/a.PNG" p.png
  unchanged "$m/d2/a.png" q.png
  run_case "$kind: a name that only differs in case from another input" 1 \
    "fenwire: $m/d2/a.png: refusing to write $m/d1/a.png: it may be $m/d1/a.PNG, an input of this run (on " \
    -q --output-format png --output-dir "$m/d1" "$m/d2/a.png" "$m/d1/a.PNG"
  unchanged "$m/d1/a.PNG" p.png
  # Names that differ in more than case are written as usual.
  run_case "$kind: another name" 0 "" -q "$m/D/p.PNG" "$m/D/other.png"
  "$tool" same "$m/D/other.png" want-p.png || bad "other.png is wrong"
  no_leftovers "$m"
}

for kind in exfat vfat; do
  if make_fs "$kind" "$t/$kind" >"$t/why"; then
    case_insensitive "$kind" "$t/$kind"
    # A bind mount of a folder in it: the same files under another path.
    mkdir -p "$t/bind-$kind"
    if mount --bind "$t/$kind/D" "$t/bind-$kind" 2>/dev/null; then
      mounts=("$t/bind-$kind" "${mounts[@]}")
      run_case "$kind: through a bind mount" 1 "it may be the input file" \
        "$t/$kind/D/p.PNG" "$t/bind-$kind/P.png"
      unchanged "$t/$kind/D/p.PNG" p.png
    else
      echo "SKIPPED $kind bind mount: mount --bind failed"
    fi
  else
    echo "SKIPPED $kind cases: $(cat "$t/why")"
  fi
done

# A case-sensitive filesystem keeps such names apart; a bind mount of it
# still reaches the input.
if make_fs tmpfs "$t/tmpfs" >"$t/why"; then
  m=$t/tmpfs
  mkdir "$m/D"
  cp p.png "$m/D/p.PNG"
  run_case "tmpfs: names differing in case are two files" 0 "" -q "$m/D/p.PNG" "$m/D/P.png"
  "$tool" same "$m/D/P.png" want-p.png || bad "P.png is wrong"
  unchanged "$m/D/p.PNG" p.png
  mkdir -p "$t/bind-tmpfs"
  if mount --bind "$m/D" "$t/bind-tmpfs" 2>/dev/null; then
    mounts=("$t/bind-tmpfs" "${mounts[@]}")
    run_case "tmpfs: through a bind mount" 1 "refusing to overwrite the input file" \
      "$m/D/p.PNG" "$t/bind-tmpfs/p.PNG"
    unchanged "$m/D/p.PNG" p.png
  fi
else
  echo "SKIPPED tmpfs cases: $(cat "$t/why")"
fi

# A casefold folder on ext4 (needs a kernel with CONFIG_UNICODE).
case_name="ext4 casefold folder"
truncate -s 64M cf.img && mkfs.ext4 -q -O casefold cf.img 2>/dev/null && mkdir -p cf &&
  if mount -o loop cf.img cf 2>/dev/null; then
    mounts+=("$t/cf")
    mkdir cf/D && chattr +F cf/D && cp p.png cf/D/p.PNG
    run_case "ext4 casefold folder" 1 "(on a casefold folder, names that differ only in case may name one file)" \
      cf/D/p.PNG cf/D/P.png
    unchanged cf/D/p.PNG p.png
  else
    echo "SKIPPED $case_name: this kernel cannot mount ext4 with casefold (no CONFIG_UNICODE)"
  fi

# Output paths of 4086 bytes (PATH_MAX is 4096 with its NUL): the folder
# takes all but "/o.png", so a temporary name beside it would not fit.
long_dir() {
  local base=$1 n parts=() k
  n=$((4086 - ${#base} - 1 - 6))
  while [ "$n" -gt 0 ]; do
    k=$((n > 250 ? 250 : n))
    [ $((n - k)) = 1 ] && k=$((k - 2))
    parts+=("$(printf '%*s' "$k" '' | tr ' ' d)")
    n=$((n - k - 1))
  done
  (IFS=/; echo "$base/${parts[*]}")
}
for where in "$t" "$t/tmpfs" "$t/exfat"; do
  [ -d "$where" ] || continue
  dir=$(long_dir "$where/long")
  mkdir -p "$dir" || { bad "cannot make the long folder"; continue; }
  out=$dir/o.png
  case_name="4086-byte OUTPUT in ${where#"$t"}"
  [ ${#out} = 4086 ] || bad "the path is ${#out} bytes"
  touch "$out" && rm "$out" || bad "touch cannot make it"
  run_case "$case_name" 0 "" -q p.png "$out"
  "$tool" same "$out" want-p.png || bad "the long OUTPUT is wrong"
  rm -f "$out"
  run_case "4086-byte OUTPUT in ${where#"$t"}, batch" 0 "" -q --output-format png --output-dir "$dir" q.png
  ln -s "$dir/q.png" o.png 2>/dev/null
  "$tool" same "$dir/q.png" want-q.png || bad "the long batch OUTPUT is wrong"
  rm -f o.png
  no_leftovers "$where/long"
  rm -rf "$where/long"
done
finish
