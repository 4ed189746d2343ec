# Shared by the reliability scripts: sourced after fenwire= and tool= are set.
# shellcheck shell=bash
fails=0
cases=0

need_tools() {
  for f in "$fenwire" "$tool"; do
    [ -x "$f" ] || { echo "SKIPPED: $f not built"; exit 77; }
  done
}

# in_work_dir NAME: a fresh folder /tmp/fenwire-NAME.XXXXXX as $t and the
# current folder, removed on exit.
in_work_dir() {
  t=$(mktemp -d "/tmp/fenwire-$1.XXXXXX")
  trap 'cd /; undo_mounts; rm -rf "$t"' EXIT
  cd "$t" || exit 1
}

bad() {
  echo "FAIL $case_name: $*"
  fails=$((fails + 1))
}

# run_case NAME CODE MESSAGE ARGS...: fenwire ARGS must exit with CODE and
# print MESSAGE (a fixed string) on its stderr, on one line per message,
# each starting "fenwire: ", and nothing on stdout.
run_case() {
  case_name=$1 want_code=$2 want_msg=$3
  shift 3
  cases=$((cases + 1))
  local out err code
  out=$(mktemp) err=$(mktemp)
  "$fenwire" "$@" >"$out" 2>"$err"
  code=$?
  [ "$code" = "$want_code" ] || bad "exit $code, want $want_code; stderr: $(cat "$err")"
  [ -n "$want_msg" ] && ! grep -qF -- "$want_msg" "$err" &&
    bad "wanted '$want_msg' in stderr: $(cat "$err")"
  if [ -s "$err" ] && grep -qv -e '^fenwire: ' -e "^Try 'fenwire --help'" "$err"; then
    bad "stderr line without 'fenwire: ': $(cat "$err")"
  fi
  [ -s "$out" ] && bad "stdout not empty: $(cat "$out")"
  rm -f "$out" "$err"
  return 0
}

# No temporary file of the tool left anywhere under DIR.
no_leftovers() {
  local left
  left=$(find "$1" -name '.fenwire-*' 2>/dev/null)
  [ -z "$left" ] || bad "temporary files left: $left"
}

finish() {
  if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s) in $cases case(s)"
    exit 1
  fi
  echo "all $cases case(s) passed"
  exit 0
}

# Mounts made by a test, undone on exit before the work folder goes.
mounts=()
loops=()
undo_mounts() {
  local m l
  for m in "${mounts[@]}"; do
    fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done
  mounts=() loops=()
}

# make_fs KIND DIR: a fresh filesystem of KIND mounted on DIR (created):
# exfat (an image on a loop device through exfat-fuse), vfat (an image
# through fusefat, FUSE as well: this kernel may have no vfat driver) or
# tmpfs. Prints why and returns 1 where it cannot be made here.
make_fs() {
  local kind=$1 dir=$2 img loop=""
  mkdir -p "$dir"
  case $kind in
    tmpfs)
      mount -t tmpfs -o size=256m tmpfs "$dir" 2>/dev/null || { echo "cannot mount a tmpfs (not root?)"; return 1; }
      ;;
    exfat)
      command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null ||
        { echo "exfatprogs or exfat-fuse missing (scripts/install-deps)"; return 1; }
      [ -e /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
      img=$dir.img
      truncate -s 256M "$img" && mkfs.exfat "$img" >/dev/null 2>&1 || { echo "mkfs.exfat failed"; return 1; }
      # Tests running side by side may race for the same free device.
      for _ in 1 2 3 4 5; do
        loop=$(losetup -f --show "$img" 2>/dev/null) && break
        sleep 0.2
      done
      [ -n "$loop" ] || { echo "no loop device (losetup failed)"; return 1; }
      loops+=("$loop")
      mount.exfat-fuse -o nonempty "$loop" "$dir" >/dev/null 2>&1 || { echo "mount.exfat-fuse failed"; return 1; }
      ;;
    vfat)
      command -v mkfs.vfat >/dev/null && command -v fusefat >/dev/null ||
        { echo "dosfstools or fusefat missing (scripts/install-deps)"; return 1; }
      [ -e /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
      img=$dir.img
      rm -f "$img"
      mkfs.vfat -C "$img" 262144 >/dev/null 2>&1 || { echo "mkfs.vfat failed"; return 1; }
      fusefat -o rw+ "$img" "$dir" >/dev/null 2>&1 || { echo "fusefat failed"; return 1; }
      ;;
  esac
  mounts+=("$dir")
  return 0
}

# make_cgroup MIB: a fresh child memory cgroup (v1 or v2) limited to MIB
# MiB, its folder in $cgroup; 1 where none can be made here.
make_cgroup() {
  local line path root file
  line=$(grep -E '^[0-9]+:(.*,)?memory(,.*)?:|^0::' /proc/self/cgroup | head -1)
  path=${line#*:*:}
  if grep -q ':memory' <<<"$line"; then root=/sys/fs/cgroup/memory file=memory.limit_in_bytes
  else root=/sys/fs/cgroup file=memory.max; fi
  cgroup=$root${path%/}/fenwire-test-$$-$RANDOM
  mkdir "$cgroup" 2>/dev/null && echo $(($1 << 20)) >"$cgroup/$file" 2>/dev/null && return 0
  rmdir "$cgroup" 2>/dev/null
  return 1
}
# in_cgroup CMD...: runs CMD inside $cgroup.
in_cgroup() { sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$cgroup" "$@"; }
drop_cgroup() { sleep 0.2; rmdir "$cgroup" 2>/dev/null; }
