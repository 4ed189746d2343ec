#!/usr/bin/env bash
# Builds the GEGL operation module inside the Debian 13 tree (GIMP 3 and
# its GEGL), next to the GIMP 3 adapter, into build-gimp3/gegl3. Without a
# tree the GIMP 3 GEGL tests report SKIPPED with the reason left here; a
# failed build makes them fail. Either way the rest of the test run goes on.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
out="$build/gegl3"
mkdir -p "$out"
rm -f "$out/skip-reason" "$out/build-error"

skip() { echo "$*" > "$out/skip-reason"; echo "gegl3: skipped: $*" >&2; exit 0; }

[ "$(id -u)" -eq 0 ] || skip "the Debian 13 tree needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || command -v /usr/sbin/debootstrap >/dev/null \
  || skip "debootstrap is not installed"
export PATH="$PATH:/usr/sbin:/sbin"

if ! "$root/scripts/gimp3-tree" >"$out/tree.log" 2>&1; then
  tail -n 20 "$out/tree.log" >&2
  skip "the Debian 13 tree with GIMP 3 could not be built: $(grep -m1 'not reachable' "$out/tree.log" || tail -n1 "$out/tree.log")"
fi

jobs="$(nproc)"
if ! "$root/scripts/gimp3-chroot" bash -c "
      cmake -S /src/gegl -B /build/gegl3 -DCMAKE_BUILD_TYPE=Release &&
      cmake --build /build/gegl3 -j $jobs" >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  { echo "the GEGL module did not build in the Debian 13 tree:"; tail -n 40 "$out/build.log"; } \
    > "$out/build-error"
  echo "gegl3: build failed (see $out/build.log)" >&2
  exit 0
fi
echo "gegl3: built $out/gegl/fenwire-lines.so" >&2
