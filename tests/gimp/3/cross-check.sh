#!/usr/bin/env bash
# On the host: runs tests/gimp/3/cross.cases through GIMP 3 (in the Debian 13
# tree, checked there against the engine), then the same fixtures through
# the other host, and compares byte for byte.
#
#   cross-check.sh cli FENWIRE          the fenwire tool
#   cross-check.sh gimp210 PLUG-IN      the GIMP 2.10 plug-in in gimp-console-2.10
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${FENWIRE_GIMP3_BUILD:-$root/build-gimp3}"
kind="$1" tool="$2"
table="$root/tests/gimp/3/cross.cases"
. "$root/tests/gimp/2.10/console.sh"

case "$kind" in
  cli) [ -x "$tool" ] || { echo "SKIPPED: no fenwire tool at $tool"; exit 77; } ;;
  gimp210)
    [ -x "$tool" ] || { echo "SKIPPED: no GIMP 2.10 plug-in at $tool"; exit 77; }
    command -v gimp-console-2.10 >/dev/null || { echo "SKIPPED: gimp-console-2.10 not installed"; exit 77; } ;;
  *) echo "usage: cross-check.sh cli|gimp210 TOOL" >&2; exit 2 ;;
esac

# GIMP 3 side; skips (77) the same way as the other GIMP 3 tests.
mkdir -p "$build"
work="$(mktemp -d "$build/cross.XXXXXX")"
gtmp=""
trap 'rm -rf "$work" ${gtmp:+"$gtmp"}' EXIT
guest="/build/${work#"$build"/}"
rc=0
"$root/scripts/gimp3-test" cases "$table" "$work" || rc=$?
[ "$rc" -eq 0 ] || exit "$rc"

ref() { "$root/scripts/gimp3-chroot" /build/cmake/bin/fenwire3-ref "$@"; }
names=(mode threshold amount steps desat invert thinning iso color)
modes=(none prewitt gradient roberts differential laplace sobel)

mapfile -t lines < <(sed 's/#.*//' "$table" | awk 'NF')
if [ "$kind" = gimp210 ]; then
  # The 2.10 procedure has no clean-up arguments.
  mapfile -t lines < <(printf '%s\n' "${lines[@]}" | grep -v 'extra=')
fi
# PNG fixtures for the file-based host.
for l in "${lines[@]}"; do
  read -r -a f <<<"$l"
  ref topng "$guest/${f[0]}.in" "${f[2]}" "${f[3]}" "${f[1]}" "$guest/${f[0]}.in.png"
done

opt() {  # name value -> value of key=... in the case's options, or default
  local key="$1" def="$2"; shift 2
  for o in "$@"; do case "$o" in "$key="*) echo "${o#"$key="}"; return ;; esac; done
  echo "$def"
}

if [ "$kind" = cli ]; then
  for l in "${lines[@]}"; do
    read -r -a f <<<"$l"
    n="${f[0]}" v=("${f[@]:5:9}")
    args=(-q -m "${modes[${v[0]}]}" -t "${v[1]}" -a "${v[2]}" -s "${v[3]}")
    [ "${v[4]}" -ne 0 ] && args+=(--desaturate) || args+=(--no-desaturate)
    [ "${v[5]}" -ne 0 ] && args+=(--invert)
    [ "${v[6]}" -ne 0 ] || args+=(--no-thinning)
    [ "${v[8]}" -ne 0 ] && args+=(--target white) || args+=(--target black)
    r="$(opt rect "" "${f[@]:14}")"
    [ -n "$r" ] && args+=(--region "$r")
    IFS=';' read -r -a extra <<<"$(opt extra "" "${f[@]:14}")"
    auto=0 rule=otsu radius=""
    for e in "${extra[@]}"; do
      case "$e" in
        despeckle:*) args+=(--despeckle "${e#*:}") ;;
        prune:*) args+=(--prune "${e#*:}") ;;
        auto-threshold:true) auto=1 ;;
        threshold-method:*) rule="${e#*:}" ;;
        # GIMP takes tenths of a pixel, the tool pixels.
        smooth:*) t="${e#*:}"; args+=(--smooth "$((t / 10)).$((t % 10))") ;;
        color-edges:true) args+=(--color-edges) ;;
        nms:true) args+=(--nms) ;;
        hysteresis:*) args+=(--hysteresis "${e#*:}") ;;
        hysteresis-auto:true) args+=(--hysteresis auto) ;;
        min-length:*) args+=(--min-length "${e#*:}") ;;
        lines:classic) ;;
        lines:*) args+=(--lines "${e#*:}") ;;
        local-radius:*) radius="${e#*:}" ;;
        *) echo "cross-check: $n: no tool option for $e" >&2; exit 2 ;;
      esac
    done
    # The tool's "auto" is the automatic threshold by the edge rule.
    if [ "$auto" -eq 1 ]; then
      case "$rule" in
        edge) args+=(-t auto) ;;
        local) args+=(-t "local${radius:+:$radius}") ;;
        *) args+=(-t otsu) ;;
      esac
    fi
    "$tool" "${args[@]}" "$work/$n.in.png" "$work/$n.other.png"
  done
else
  gtmp="$(mktemp -d)"
  mkdir -p "$gtmp/profile/plug-ins/fenwire-gimp"
  cp "$tool" "$gtmp/profile/plug-ins/fenwire-gimp/fenwire-gimp"
  batch=()
  for l in "${lines[@]}"; do
    read -r -a f <<<"$l"
    n="${f[0]}" v=("${f[@]:5:9}")
    sel="$(opt sel "" "${f[@]:14}")"
    select=""
    [ -n "$sel" ] && select="(gimp-image-select-rectangle i CHANNEL-OP-REPLACE ${sel//,/ })"
    batch+=(-b "(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$work/$n.in.png\" \"$n\")))
                       (d (car (gimp-image-get-active-drawable i))))
                  $select
                  (plug-in-fenwire RUN-NONINTERACTIVE i d ${v[*]})
                  (file-png-save2 RUN-NONINTERACTIVE i d \"$work/$n.other.png\" \"$n\" 0 9 0 0 0 0 0 0 1))")
  done
  gimp_console "$gtmp" "$gtmp/gimp.log" "${batch[@]}" ||
    { echo "gimp-console-2.10 failed:"; cat "$gtmp/gimp.log"; exit 1; }
fi

fail=0
for l in "${lines[@]}"; do
  read -r -a f <<<"$l"
  n="${f[0]}"
  if [ ! -e "$work/$n.other.png" ]; then
    echo "FAIL $n: $kind wrote no result"; fail=1; continue
  fi
  if ! ref frompng "$guest/$n.other.png" "${f[2]}" "${f[3]}" "${f[1]}" "$guest/$n.other"; then
    echo "FAIL $n: $kind's result has another size or layout"; fail=1
  elif ! cmp -s "$work/$n.other" "$work/$n.out"; then
    echo "FAIL $n: GIMP 3 and $kind differ in $(cmp -l "$work/$n.other" "$work/$n.out" | wc -l) bytes"; fail=1
  else
    echo "ok   $n (GIMP 3 = $kind)"
  fi
done
exit "$fail"
