#!/usr/bin/env bash
# Installs the Debian packages of one release into a fresh minimal Debian
# root as a user would (`apt-get install ./*.deb`), checks them there and
# purges them again:
#   - fenwire --version and a real run, man -w fenwire        (fenwire)
#   - GIMP in batch mode, with a profile of its own making, finds
#     plug-in-fenwire and plug-in-fenwire-path                 (gimp-fenwire)
#   - gegl --exists fenwire:lines with no GEGL_PATH            (gegl-fenwire)
#   - apt-get remove --purge leaves none of the packages' files
# The root is a debootstrap minbase cached under /var/cache/fenwire
# (scripts/lib/debian-root.sh) and used through an overlay, so every run
# starts from the same fresh root and the cache stays as made. Downloaded
# archives are kept in /var/cache/fenwire/apt-SUITE for the next run.
#
#   fresh_root.sh DEBS SUITE IMAGE      (SUITE bookworm or trixie)
#
# SKIPPED (77) without root or debootstrap, or when DEBS holds no package
# (scripts/package could not build that release; its reason is in DEBS/../).
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 DEBS SUITE IMAGE" >&2; exit 2; }
debs=$(realpath -m "$1") suite=$2 image=$(realpath -m "$3")
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
export PATH="$PATH:/usr/sbin:/sbin"
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: a fresh Debian root needs root (debootstrap, chroot)"; exit 77; }
command -v debootstrap >/dev/null || { echo "SKIPPED: debootstrap is not installed"; exit 77; }
if [ -s "$debs/skip-reason" ]; then echo "SKIPPED: $(cat "$debs/skip-reason")"; exit 77; fi
compgen -G "$debs/*.deb" >/dev/null || { echo "FAIL: no packages in $debs (scripts/package)"; exit 1; }

. "$top/scripts/lib/debian-root.sh"
base=/var/cache/fenwire/$suite-minbase
if ! debian_root_make "$base" "$suite" >"$debs/../root-$suite.log" 2>&1; then
  tail -n 20 "$debs/../root-$suite.log"; echo "FAIL: no fresh $suite root"; exit 1
fi
cache=/var/cache/fenwire/apt-$suite
mkdir -p "$cache/partial"

tmp=$(mktemp -d /var/tmp/fenwire-root.XXXXXX)
trap 'rm -rf --one-file-system "$tmp"' EXIT
mkdir -p "$tmp/upper" "$tmp/work" "$tmp/root" "$tmp/in"
cp "$debs"/*.deb "$tmp/in/"
cp "$image" "$tmp/in/input.png"
cp "$top/VERSION" "$tmp/in/VERSION"
case $suite in
  bookworm) gimp_check=gimp2 ;;
  *) gimp_check=gimp3 ;;
esac

# What runs inside the root.
cat > "$tmp/in/check.sh" <<'CHECK'
set -u
cd /in
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
version=$(cat VERSION)
apt-get update -qq || { echo "FAIL: apt-get update"; exit 1; }
pkgs=$(for f in ./*.deb; do dpkg-deb -f "$f" Package; done | sort)
echo "installing $(echo $pkgs)"
apt-get install -y -qq ./*.deb >/tmp/install.log 2>&1 || { tail -n 30 /tmp/install.log; echo "FAIL: apt-get install ./*.deb"; exit 1; }
# The packages' own files, before anything else is installed.
for p in $pkgs; do dpkg -L "$p"; done | sort -u > /tmp/files
has() { grep -qx "$1" <<<"$pkgs"; }

if has fenwire; then
  got=$(fenwire --version 2>&1); [ "$got" = "fenwire $version" ] || fail "fenwire --version: $got"
  fenwire -q --mode sobel --threshold 100 input.png /tmp/lines.png 2>/tmp/run.err \
    || fail "fenwire run: $(cat /tmp/run.err)"
  [ "$(head -c 8 /tmp/lines.png 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
    || fail "fenwire wrote no PNG"
  fenwire -q --preset photo --lines black input.png /tmp/lines.svg 2>/tmp/run.err \
    || fail "fenwire SVG run: $(cat /tmp/run.err)"
  grep -q '<path' /tmp/lines.svg 2>/dev/null || fail "the SVG has no path"
fi
# Tools the checks need beyond the packages.
tools=(man-db)
has gegl-fenwire && tools+=(gegl)
apt-get install -y -qq --no-install-recommends "${tools[@]}" >/tmp/tools.log 2>&1 \
  || { tail -n 20 /tmp/tools.log; fail "installing ${tools[*]}"; }
if has fenwire; then
  page=$(man -w fenwire 2>&1); [ "$page" = /usr/share/man/man1/fenwire.1.gz ] || fail "man -w fenwire: $page"
  bash -c '. /usr/share/bash-completion/completions/fenwire && complete -p fenwire' >/dev/null 2>&1 \
    || fail "the bash completion does not load"
fi
if has gegl-fenwire; then
  env -u GEGL_PATH gegl --exists fenwire:lines >/tmp/gegl.log 2>&1 \
    || fail "gegl --exists fenwire:lines: $(cat /tmp/gegl.log)"
fi
if has gimp-fenwire; then
  # A home of its own: GIMP makes its profile there on its first start.
  home=$(mktemp -d)
  case $GIMP_CHECK in
    gimp2)
      HOME=$home timeout 300 gimp-console-2.10 -i -d -f \
        -b '(let ((p (open-output-file "/tmp/procs")))
              (display (car (gimp-procedural-db-proc-exists "plug-in-fenwire")) p)
              (display " " p)
              (display (car (gimp-procedural-db-proc-exists "plug-in-fenwire-path")) p)
              (close-output-port p))' \
        -b '(gimp-quit 0)' >/tmp/gimp.log 2>&1 ;;
    gimp3)
      HOME=$home XDG_CONFIG_HOME=$home/.config timeout 300 gimp-console-3.0 -i -d -f --quit \
        --batch-interpreter plug-in-script-fu-eval \
        -b '(let ((p (open-output-file "/tmp/procs")))
              (display (car (gimp-pdb-procedure-exists "plug-in-fenwire")) p)
              (display " " p)
              (display (car (gimp-pdb-procedure-exists "plug-in-fenwire-path")) p)
              (close-output-port p))' >/tmp/gimp.log 2>&1 ;;
  esac
  got=$(cat /tmp/procs 2>/dev/null)
  case $got in
    "1 1"|"#t #t"|"TRUE TRUE") ;;
    *) tail -n 20 /tmp/gimp.log; fail "GIMP found plug-in-fenwire and plug-in-fenwire-path: '$got' (want both)" ;;
  esac
  echo "GIMP ($GIMP_CHECK) found plug-in-fenwire and plug-in-fenwire-path: $got"
  rm -rf "$home"
fi

apt-get remove --purge -y -qq $pkgs >/tmp/remove.log 2>&1 || { tail -n 20 /tmp/remove.log; fail "apt-get remove --purge"; }
for p in $pkgs; do
  st=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)
  [ -z "$st" ] || [ "${st:0:2}" = "un" ] || fail "$p is still known to dpkg: $st"
done
# Every file left is a failure, and so is a folder of the packages' own
# (one that names fenwire).
while IFS= read -r f; do
  if [ -d "$f" ] && [ ! -L "$f" ]; then
    case $f in *fenwire*) fail "left behind: $f/" ;; esac
  elif [ -e "$f" ] || [ -L "$f" ]; then
    fail "left behind: $f"
  fi
done < /tmp/files
# (The root's own stamps, /.fenwire-*, say how the cached root was made.)
left=$(find / -xdev -name '*fenwire*' ! -path '/in/*' ! -path '/.fenwire-*' 2>/dev/null)
[ -z "$left" ] || fail "files named fenwire after the purge: $left"
[ $fails -eq 0 ] && echo "ok   $(echo $pkgs) on $(. /etc/os-release; echo "$PRETTY_NAME")"
exit $((fails > 0))
CHECK

cp /etc/resolv.conf "$tmp/resolv.conf" 2>/dev/null || : > "$tmp/resolv.conf"
# One run of a release at a time: their apt-get calls share the archives
# folder and its lock.
exec 8>"$cache.lock"
flock 8
unshare --mount --propagation private bash -c '
  set -e
  b=$1 t=$2 cache=$3 check=$4
  r=$t/root
  mount -t overlay overlay -o "lowerdir=$b,upperdir=$t/upper,workdir=$t/work" "$r"
  mount -t proc proc "$r/proc"
  mount --rbind /dev "$r/dev"
  mount --rbind /sys "$r/sys"
  mkdir -p "$r/in"
  mount --bind "$t/in" "$r/in"
  mount --bind "$cache" "$r/var/cache/apt/archives"
  cp "$t/resolv.conf" "$r/etc/resolv.conf"
  chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive GIMP_CHECK="$check" bash /in/check.sh
' fresh-root "$base" "$tmp" "$cache" "$gimp_check"
