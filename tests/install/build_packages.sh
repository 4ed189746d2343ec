#!/usr/bin/env bash
# Builds the Debian packages with scripts/package into OUT (lintian errors
# fail it) for the fresh-root tests, and checks that every package carries
# the project's VERSION. Without root or debootstrap only the Debian 12
# packages are built, and OUT/debian13/skip-reason says why.
#
#   build_packages.sh OUT
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$(realpath -m "$1")
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export PATH="$PATH:/usr/sbin:/sbin"
args=()
reason=""
if [ "$(id -u)" -ne 0 ]; then
  reason="the Debian 13 packages are built in the Debian 13 tree, which needs root"
elif ! command -v debootstrap >/dev/null; then
  reason="debootstrap is not installed"
fi
[ -n "$reason" ] && args=(--debian12-only)
rm -rf "$out"
"$top/scripts/package" "${args[@]}" "$out" || { echo "FAIL: scripts/package"; exit 1; }
if [ -n "$reason" ]; then mkdir -p "$out/debian13"; echo "$reason" > "$out/debian13/skip-reason"; fi

version=$(cat "$top/VERSION")
fails=0
check() {  # DIR SUFFIX PACKAGE...
  local dir=$1 suffix=$2; shift 2
  local got want
  got=$(for f in "$dir"/*.deb; do dpkg-deb -f "$f" Package; done | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || { echo "FAIL: $dir holds $got, want $want"; fails=$((fails + 1)); }
  for f in "$dir"/*.deb; do
    local v; v=$(dpkg-deb -f "$f" Version)
    [ "$v" = "$version$suffix" ] || { echo "FAIL: ${f##*/} has version $v, want $version$suffix"; fails=$((fails + 1)); }
  done
}
check "$out/debian12" +deb12 fenwire gimp-fenwire gegl-fenwire
[ -z "$reason" ] && check "$out/debian13" +deb13 gimp-fenwire gegl-fenwire
[ $fails -eq 0 ] || exit 1
echo "ok   packages built, lintian reports no errors"
