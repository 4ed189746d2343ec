#!/usr/bin/env bash
# CTest entry: the GIMP 3 check of fenwire:lines, inside the Debian 13 tree
# where scripts/prebuild.d/gegl3.sh built the module and gimp3.sh the GIMP 3
# plug-in. Exit 77 (SKIPPED) when the tree or a build is missing, with the
# reason.
#
#   gimp3.sh [SCRIPT [VAR=value ...]]   a check script of tests/gegl
#                                       (gimp3_filter.py), its environment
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
script=${1:-gimp3_filter.py}
[ $# -gt 0 ] && shift
exec "$root/scripts/gimp3-chroot" "$@" bash /src/tests/gegl/gimp3-run.sh \
  /build/gegl3/gegl/fenwire-lines.so /build/cmake/bin/fenwire-gimp3 "$script"
