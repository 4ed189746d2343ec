#!/usr/bin/env bash
# Builds the GEGL operation module inside the Debian 13 tree (GIMP 3 and
# its GEGL), next to the GIMP 3 adapter, into build-gimp3/gegl3. Without a
# tree the GIMP 3 GEGL tests report SKIPPED with the reason left here; a
# failed build makes them fail. Either way the rest of the test run goes on.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
exec "$root/scripts/tree-build" gegl3 "$build/gegl3" /src/gegl /build/gegl3 \
  "the GEGL module" "$build/gegl3/gegl/fenwire-lines.so"
