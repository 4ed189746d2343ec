#!/usr/bin/env bash
# CTest entry: the GIMP 3 menu check of fenwire:lines (gimp3-menu.sh), in
# the Debian 13 tree with the module scripts/prebuild.d/gegl3.sh built.
# Exit 77 (SKIPPED) when the tree or the build is missing, with the reason.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
"$root/scripts/gimp3-test" ready || exit $?
gegl="$build/gegl3"
if [ -f "$gegl/skip-reason" ]; then echo "SKIPPED: $(cat "$gegl/skip-reason")"; exit 77; fi
if [ -f "$gegl/build-error" ]; then cat "$gegl/build-error"; exit 1; fi
if [ ! -f "$gegl/gegl/fenwire-lines.so" ]; then
  echo "SKIPPED: the GEGL module is not built in the Debian 13 tree; run scripts/prebuild.d/gegl3.sh"
  exit 77
fi
exec "$root/scripts/gimp3-chroot" bash /src/tests/gegl/gimp3-menu.sh /build/gegl3/gegl/fenwire-lines.so
