#!/usr/bin/env bash
# Inside the Debian 13 tree: runs one check script (tests/gimp/3/NAME.py) in
# a fresh gimp-console-3.0. The script writes "ok" or what it found wrong to
# FENWIRE_RESULT. With LIMIT_KB the plug-in process (and only it) runs under
# that address-space limit.
#
#   run-python.sh NAME [LIMIT_KB]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
name="$1" limit="${2:-}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/profile/plug-ins/fenwire-gimp3"
if [ -n "$limit" ]; then
  mkdir -p "$tmp/real"
  cp /build/cmake/bin/fenwire-gimp3 "$tmp/real/"
  printf '#!/bin/sh\nulimit -v %s || exit 1\nexec %s "$@"\n' "$limit" "$tmp/real/fenwire-gimp3" \
    > "$tmp/profile/plug-ins/fenwire-gimp3/fenwire-gimp3"
  chmod +x "$tmp/profile/plug-ins/fenwire-gimp3/fenwire-gimp3"
else
  cp /build/cmake/bin/fenwire-gimp3 "$tmp/profile/plug-ins/fenwire-gimp3/"
fi
export GIMP3_DIRECTORY="$tmp/profile" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" FENWIRE_RESULT="$tmp/result"
timeout 300 gimp-console-3.0 -i -d -f --quit --batch-interpreter python-fu-eval \
  -b "exec(open('$here/$name.py').read())" >"$tmp/log" 2>&1 || true
if [ "$(cat "$tmp/result" 2>/dev/null)" = ok ]; then echo "ok   $name"; exit 0; fi
echo "FAIL $name:"; cat "$tmp/result" 2>/dev/null || tail -n 30 "$tmp/log"
exit 1
