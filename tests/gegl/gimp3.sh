#!/usr/bin/env bash
# CTest entry: the GIMP 3 check of fenwire:lines, inside the Debian 13 tree
# where scripts/prebuild.d/gegl3.sh built the module and gimp3.sh the GIMP 3
# plug-in. Exit 77 (SKIPPED) when the tree or a build is missing, with the
# reason.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
for d in "$build" "$build/gegl3"; do
  if [ -f "$d/skip-reason" ]; then echo "SKIPPED: $(cat "$d/skip-reason")"; exit 77; fi
  if [ -f "$d/build-error" ]; then cat "$d/build-error"; exit 1; fi
done
if [ ! -f "$build/gegl3/gegl/fenwire-lines.so" ]; then
  echo "SKIPPED: the GEGL module is not built in the Debian 13 tree; run scripts/prebuild.d/gegl3.sh"
  exit 77
fi
# The GIMP 3 plug-in's build (scripts/prebuild.d/gimp3.sh).
plugin="$build/cmake/bin/fenwire-gimp3"
[ -x "$plugin" ] || plugin="$(find "$build" -maxdepth 4 -type f -name fenwire-gimp3 -perm -u+x | head -n1)"
if [ -z "$plugin" ]; then
  echo "SKIPPED: the GIMP 3 plug-in is not built; run scripts/prebuild.d/gimp3.sh"; exit 77
fi
exec "$root/scripts/gimp3-chroot" bash /src/tests/gegl/gimp3-run.sh \
  /build/gegl3/gegl/fenwire-lines.so "/build/${plugin#"$build"/}"
