#!/usr/bin/env bash
# Builds the GIMP 3 adapter inside the Debian 13 tree (made on first use,
# then reused). Without a tree (no route to the mirror, no root) the GIMP 3
# tests report SKIPPED with the reason left here; a failed build of the
# adapter makes them fail. Either way the rest of the test run goes on.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
mkdir -p "$build"
rm -f "$build/skip-reason" "$build/build-error"

skip() { echo "$*" > "$build/skip-reason"; echo "gimp3: skipped: $*" >&2; exit 0; }

[ "$(id -u)" -eq 0 ] || skip "the Debian 13 tree needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || command -v /usr/sbin/debootstrap >/dev/null \
  || skip "debootstrap is not installed"
export PATH="$PATH:/usr/sbin:/sbin"

if ! "$root/scripts/gimp3-tree" >"$build/tree.log" 2>&1; then
  tail -n 20 "$build/tree.log" >&2
  skip "the Debian 13 tree with GIMP 3 could not be built: $(grep -m1 'not reachable' "$build/tree.log" || tail -n1 "$build/tree.log")"
fi

# A build folder configured from another source folder (the adapter once
# lived elsewhere) cannot be reused.
cache="$build/cmake/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qx 'CMAKE_HOME_DIRECTORY:INTERNAL=/src/gimp/3' "$cache"; then
  rm -rf "$build/cmake"
fi
jobs="$(nproc)"
if ! "$root/scripts/gimp3-chroot" bash -c "
      cmake -S /src/gimp/3 -B /build/cmake -DCMAKE_BUILD_TYPE=Release &&
      cmake --build /build/cmake -j $jobs" >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  { echo "the GIMP 3 adapter did not build in the Debian 13 tree:"; tail -n 40 "$build/build.log"; } \
    > "$build/build-error"
  echo "gimp3: build failed (see $build/build.log)" >&2
  exit 0
fi
echo "gimp3: built $build/cmake/bin/fenwire-gimp3" >&2
