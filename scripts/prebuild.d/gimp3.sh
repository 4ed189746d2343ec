#!/usr/bin/env bash
# Builds the GIMP 3 adapter inside the Debian 13 tree (made on first use,
# then reused). Without a tree (no route to the mirror, no root) the GIMP 3
# tests report SKIPPED with the reason left here; a failed build of the
# adapter makes them fail. Either way the rest of the test run goes on.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
exec "$root/scripts/tree-build" gimp3 "$build" /src/gimp/3 /build/cmake \
  "the GIMP 3 adapter" "$build/cmake/bin/fenwire-gimp3"
