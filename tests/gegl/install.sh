#!/usr/bin/env bash
# The per-user install (component gegl-module-user) puts fenwire-lines.so
# where GEGL itself looks for a user's operations:
# $XDG_DATA_HOME/gegl-0.4/plug-ins, and ~/.local/share/gegl-0.4/plug-ins when
# XDG_DATA_HOME is unset; GEGL (without GEGL_PATH) then knows fenwire:lines.
#
#   install.sh BUILD_DIR
set -uo pipefail
build=$1
command -v gegl >/dev/null 2>&1 || { echo "SKIP: the gegl tool is not installed"; exit 77; }
tmp=$(mktemp -d /tmp/fenwire-gegl-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
unset GEGL_PATH
fail=0

check() {  # LABEL DATA_DIR ENV...
  local label=$1 data=$2; shift 2
  if ! env "$@" cmake --install "$build" --component gegl-module-user >"$tmp/log" 2>&1; then
    echo "FAIL $label: install failed"; cat "$tmp/log"; fail=1; return
  fi
  if [ ! -f "$data/gegl-0.4/plug-ins/fenwire-lines.so" ]; then
    echo "FAIL $label: no $data/gegl-0.4/plug-ins/fenwire-lines.so"; fail=1; return
  fi
  if ! env "$@" gegl --exists fenwire:lines >/dev/null 2>&1; then
    echo "FAIL $label: gegl does not find the installed operation"; fail=1; return
  fi
  echo "ok   $label"
}

check "XDG_DATA_HOME" "$tmp/xdg" HOME="$tmp/home1" XDG_DATA_HOME="$tmp/xdg"
check "default" "$tmp/home2/.local/share" HOME="$tmp/home2" XDG_DATA_HOME=
# And not found before it is installed.
if env HOME="$tmp/home3" XDG_DATA_HOME="$tmp/home3/data" gegl --exists fenwire:lines >/dev/null 2>&1; then
  echo "FAIL: gegl knows fenwire:lines without it installed (a system copy?)"; fail=1
fi
exit $fail
