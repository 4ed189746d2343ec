#!/usr/bin/env bash
# Inside the Debian 13 tree: runs one case table through the real
# gimp-console-3.0 with a fresh profile and compares each result byte for
# byte with the engine's own answer (fenwire3-ref).
#
#   run-cases.sh TABLE
#
# A table line: NAME BPP W H RUN  MODE THR AMT STEPS DESAT INV THIN ISO COLOR [opts]
#   RUN      script (non-interactive, the nine values are the arguments) or
#            last (with last values; the nine values are not passed)
#   opts     sel=X,Y,W,H    rectangle selection in image coordinates
#            offset=X,Y     layer offset inside a larger image
#            rect=X,Y,W,H   part of the layer the filter must change
#                           (drawable coordinates; default: all of it)
#            rect=none      the layer must stay as it was
#            expect=9 values the settings the engine must have run with
#                           (default: the nine values of the line)
#            extra=NAME:VALUE;...  named arguments past the nine (clean-up
#                           and photo stages), VALUE an integer, true/false
#                           or a nick (threshold-method:otsu|edge|local,
#                           lines:classic|white|black)
#            unlike=NAME:VALUE;...  with these named arguments on top of extra
#                           the engine's result must differ (they matter here)
#            like=NAME:VALUE;...    ... must be the same (they change nothing)
#            plain          the result must also be the one of the nine
#                           settings alone (the named ones change nothing)
#            changes        ... and must not be that one
set -euo pipefail
table="$1"
bin=/build/cmake/bin
here="$(cd "$(dirname "$0")" && pwd)"
name="$(basename "$table" .cases)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
work="$tmp/work"; mkdir -p "$work"
mkdir -p "$tmp/profile/plug-ins/fenwire-gimp3"
cp "$bin/fenwire-gimp3" "$tmp/profile/plug-ins/fenwire-gimp3/"

# The engine's trailing arguments for named ones (NAME:VALUE;...); unnamed
# arguments keep their defaults.
engine_args() {
  local d=0 p=0 a=0 sm=0 ce=0 nm=0 hy=0 ha=0 tm=0 ml=0 li=0 lr=20 it items
  IFS=';' read -r -a items <<<"$1"
  for it in "${items[@]}"; do
    case "$it" in
      despeckle:*) d="${it#*:}" ;;
      prune:*) p="${it#*:}" ;;
      auto-threshold:true) a=1 ;;
      auto-threshold:false) a=0 ;;
      smooth:*) sm="${it#*:}" ;;
      color-edges:true) ce=1 ;;
      color-edges:false) ce=0 ;;
      nms:true) nm=1 ;;
      nms:false) nm=0 ;;
      hysteresis:*) hy="${it#*:}" ;;
      hysteresis-auto:true) ha=1 ;;
      hysteresis-auto:false) ha=0 ;;
      threshold-method:otsu) tm=0 ;;
      threshold-method:edge) tm=1 ;;
      threshold-method:local) tm=2 ;;
      min-length:*) ml="${it#*:}" ;;
      lines:classic) li=0 ;;
      lines:white) li=1 ;;
      lines:black) li=2 ;;
      local-radius:*) lr="${it#*:}" ;;
      *) echo "run-cases: $n: unknown named argument $it" >&2; exit 2 ;;
    esac
  done
  echo "$d $p $a $sm $ce $nm $hy $ha $tm $ml $li $lr"
}

# Fixtures and expected images.
seed=1
while read -r -a f; do
  [ ${#f[@]} -eq 0 ] && continue
  case "${f[0]}" in \#*) continue ;; esac
  n="${f[0]}" bpp="${f[1]}" w="${f[2]}" h="${f[3]}"
  vals=("${f[@]:5:9}")
  rect="0,0,$w,$h"
  cleanup=()
  compare="" extra="" unlike="" like=""
  for o in "${f[@]:14}"; do
    case "$o" in
      rect=*) rect="${o#rect=}" ;;
      expect=*) IFS=, read -r -a vals <<<"${o#expect=}" ;;
      plain|changes) compare="$o" ;;
      extra=*) extra="${o#extra=}" ;;
      unlike=*) unlike="${o#unlike=}" ;;
      like=*) like="${o#like=}" ;;
    esac
  done
  if [ -n "$extra" ]; then
    named="$(engine_args "$extra")" || exit 2
    read -r -a cleanup <<<"$named"
  fi
  "$bin/fenwire3-ref" gen "$w" "$h" "$bpp" "$seed" "$work/$n.in"
  seed=$((seed + 1))
  if [ "$rect" = none ]; then
    cp "$work/$n.in" "$work/$n.want"
  else
    IFS=, read -r rx ry rw rh <<<"$rect"
    "$bin/fenwire3-ref" apply "$work/$n.in" "$w" "$h" "$bpp" "$rx" "$ry" "$rw" "$rh" \
      "${vals[@]}" "$work/$n.want" "${cleanup[@]}"
    if [ -n "$compare" ]; then
      "$bin/fenwire3-ref" apply "$work/$n.in" "$w" "$h" "$bpp" "$rx" "$ry" "$rw" "$rh" \
        "${vals[@]}" "$work/$n.plain"
      if cmp -s "$work/$n.want" "$work/$n.plain"; then same=plain; else same=changes; fi
      if [ "$same" != "$compare" ]; then
        echo "case $n: the engine's result is not what the table says ($compare)" >&2
        exit 1
      fi
    fi
    # The named ones given last must matter on this fixture: a host that
    # ignored them could not match.
    for kind in unlike like; do
      items="${!kind}"
      [ -n "$items" ] || continue
      named="$(engine_args "$extra;$items")" || exit 2
      read -r -a other <<<"$named"
      "$bin/fenwire3-ref" apply "$work/$n.in" "$w" "$h" "$bpp" "$rx" "$ry" "$rw" "$rh" \
        "${vals[@]}" "$work/$n.$kind" "${other[@]}"
      if cmp -s "$work/$n.want" "$work/$n.$kind"; then same=like; else same=unlike; fi
      if [ "$same" != "$kind" ]; then
        echo "case $n: the engine's result with $items is not what the table says ($kind)" >&2
        exit 1
      fi
    done
  fi
done < <(sed 's/#.*//' "$table")

cp "$table" "$work/cases"
export GIMP3_DIRECTORY="$tmp/profile" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
export FENWIRE_CASES="$work/cases" FENWIRE_WORK="$work"
log="$tmp/gimp.log"
if ! timeout 300 gimp-console-3.0 -i -d -f --quit \
      --batch-interpreter python-fu-eval \
      -b "exec(open('$here/gimp_cases.py').read())" >"$log" 2>&1; then
  echo "gimp-console-3.0 failed:"; cat "$log"; exit 1
fi

fail=0 total=0
while read -r -a f; do
  [ ${#f[@]} -eq 0 ] && continue
  n="${f[0]}"; total=$((total + 1))
  status="$(head -n1 "$work/$n.status" 2>/dev/null || echo 'no result')"
  if [ "$status" != success ]; then
    echo "FAIL $n: status $status"; cat "$work/$n.status" 2>/dev/null || true
    fail=$((fail + 1))
  elif ! cmp -s "$work/$n.out" "$work/$n.want"; then
    echo "FAIL $n: $(cmp -l "$work/$n.out" "$work/$n.want" | wc -l) bytes differ from the engine's result"
    fail=$((fail + 1))
  else
    echo "ok   $n"
  fi
done < <(sed 's/#.*//' "$table")

if [ "$fail" -ne 0 ]; then
  # Keep what differed for a look.
  keep="/build/artifacts/$name"
  mkdir -p /build/artifacts; rm -rf "$keep.$$"
  cp -r "$work" "$keep.$$"; cp "$log" "$keep.$$/"
  rm -rf "$keep"; mv "$keep.$$" "$keep"
  echo "$fail of $total cases failed; inputs and outputs kept in build-gimp3/artifacts/$name"
  exit 1
fi
[ "$total" -gt 0 ] || { echo "no cases in $table"; exit 1; }
# For cross-checks against other hosts: fixtures and GIMP 3's results.
if [ -n "${FENWIRE_KEEP:-}" ]; then
  mkdir -p "$FENWIRE_KEEP"
  cp "$work"/*.in "$work"/*.out "$FENWIRE_KEEP/"
fi
