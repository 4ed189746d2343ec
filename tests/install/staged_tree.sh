#!/usr/bin/env bash
# The two projects built in the Debian 13 tree, the GIMP 3 plug-in
# (build-gimp3/cmake) and the GEGL module (build-gimp3/gegl3), staged there
# with `cmake --install` under DESTDIR and --prefix /usr: exactly their files
# (the plug-in with its help pages beside it), in gimp-3.0's plug-in folder
# and GEGL's module folder, and nothing in the home folder.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$top/scripts/gimp3-test" ready || exit $?
build="${FENWIRE_GIMP3_BUILD:-$top/build-gimp3}"
[ -f "$build/gegl3/build-error" ] && { cat "$build/gegl3/build-error"; exit 1; }
[ -f "$build/gegl3/gegl/fenwire-lines.so" ] || { echo "SKIPPED: the Debian 13 GEGL module is not built"; exit 77; }
exec "$top/scripts/gimp3-chroot" bash -c '
  set -u
  fails=0
  t=$(mktemp -d) && export HOME=$t/home && mkdir -p "$HOME"
  unset GIMP3_DIRECTORY XDG_DATA_HOME
  rel() { local d p; d=$(pkg-config --variable="$2" "$1"); p=$(pkg-config --variable=prefix "$1"); echo "${d#"$p"/}"; }
  gimp=$(rel gimp-3.0 gimplibdir) gegl=$(rel gegl-0.4 pluginsdir)
  for part in "cmake:/usr/$gimp/plug-ins/fenwire-gimp3/fenwire-gimp3" "gegl3:/usr/$gegl/fenwire-lines.so"; do
    dir=/build/${part%%:*} main=${part#*:}
    DESTDIR=$t/stage cmake --install "$dir" --prefix /usr >"$t/log" 2>&1 || { cat "$t/log"; echo "FAIL: install $dir"; fails=$((fails+1)); continue; }
    got=$(cd "$t/stage" && find . ! -type d | sed "s|^\.||" | sort)
    want=$main
    # The plug-in takes its help domain along, as the build made it.
    if [ "${part%%:*}" = cmake ]; then
      help=$(dirname "$main")/help
      want=$( (echo "$main"; cd "$dir/bin/help" && find . -type f | sed "s|^\.|$help|") | sort)
      grep -q plug-in-fenwire-path "$t/stage$help/en/gimp-help.xml" 2>/dev/null ||
        { echo "FAIL: the staged help domain does not map the path procedure"; fails=$((fails+1)); }
    fi
    [ "$got" = "$want" ] || { echo "FAIL: $dir staged: $got (want $want)"; fails=$((fails+1)); }
    [ -x "$t/stage$main" ] || [ "${main##*.}" = so ] || { echo "FAIL: $main is not executable"; fails=$((fails+1)); }
    rm -rf "$t/stage"
  done
  left=$(cd "$HOME" && find . -mindepth 1)
  [ -z "$left" ] || { echo "FAIL: cmake --install wrote into the home folder: $left"; fails=$((fails+1)); }
  rm -rf "$t"
  [ $fails -eq 0 ] && echo "ok   staged installs of the GIMP 3 plug-in and the Debian 13 GEGL module"
  exit $((fails > 0))'
