#!/usr/bin/env bash
# Inside the Debian 13 tree: runs a check script (gimp3_filter.py unless
# SCRIPT is given) in a fresh gimp-console-3.0 that has the GIMP 3 plug-in in
# its profile and fenwire:lines where the install step puts it,
# $XDG_DATA_HOME/gegl-0.4/plug-ins.
#
#   gimp3-run.sh MODULE PLUGIN [SCRIPT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
module=$1 plugin=$2 script=${3:-gimp3_filter.py}
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/profile/plug-ins/fenwire-gimp3"
cp "$plugin" "$tmp/profile/plug-ins/fenwire-gimp3/fenwire-gimp3"
mkdir -p "$tmp/data/gegl-0.4/plug-ins"
cp "$module" "$tmp/data/gegl-0.4/plug-ins/"
unset GEGL_PATH
export GIMP3_DIRECTORY="$tmp/profile" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
export FENWIRE_RESULT="$tmp/result" FENWIRE_LOG="$tmp/cases" FENWIRE_TMP="$tmp"
timeout 500 gimp-console-3.0 -i -d -f --quit --batch-interpreter python-fu-eval \
  -b "exec(open('$here/$script').read())" >"$tmp/log" 2>&1 || true
cat "$tmp/cases" 2>/dev/null || true
if [ "$(cat "$tmp/result" 2>/dev/null)" = ok ]; then echo "all cases ok"; exit 0; fi
echo "FAIL:"; cat "$tmp/result" 2>/dev/null || tail -n 30 "$tmp/log"
exit 1
