#!/usr/bin/env bash
# The GIMP 2.10 plug-in where it cannot do its work, in one start of the
# real gimp-console-2.10 (fresh profile): a layer too big for the memory the
# plug-in process may have (an address-space limit set for the plug-in
# alone), and an interactive call without a display. Each must end in an
# execution error that says why, never in "Plug-in crashed", with GIMP up
# and the layer as it was; a layer that fits still works under the limit.
#   gimp_limits.sh PLUGIN REL_TOOL
set -uo pipefail
name=gimplimits
. "$(dirname "$0")/gimp_lib.sh"
mkdir -p "$tmp/real"
cp "$plugin" "$tmp/real/fenwire-gimp"
# 1 GiB of address space: plenty for the plug-in and a small layer, not for
# the 1.6 GB block of a 20000 x 20000 RGBA layer.
limit_kb=1048576
cat >"$tmp/profile/plug-ins/fenwire-gimp/fenwire-gimp" <<EOF
#!/bin/sh
ulimit -v $limit_kb || exit 1
exec "$tmp/real/fenwire-gimp" "\$@"
EOF
chmod +x "$tmp/profile/plug-ins/fenwire-gimp/fenwire-gimp"

"$tool" gen "$w/small.in.png" 40 30 4 7 || exit 1
"$tool" engine "$w/small.in.png" "$w/small.want.png" 6 100 128 1024 1 0 1 0 255 || exit 1
"$tool" gen "$w/nodisplay.in.png" 40 30 3 8 || exit 1

# Each failing call ends its command and GIMP logs the error; the status
# file says how far the command got.
batch=(
  -b "(begin $helpers
    (define i (car (gimp-image-new 20000 20000 RGB)))
    (define d (car (gimp-layer-new i 20000 20000 RGBA-IMAGE \"big\" 100 LAYER-MODE-NORMAL)))
    (gimp-image-insert-layer i d 0 -1)
    (gimp-image-select-rectangle i CHANNEL-OP-REPLACE 9990 9990 20 20)
    (gimp-drawable-edit-fill d FILL-WHITE)
    (gimp-selection-none i)
    (fw-write \"big\" \"status\" \"started\")
    (plug-in-fenwire RUN-NONINTERACTIVE i d 6 100 128 1024 1 0 1 0 255)
    (fw-write \"big\" \"status\" \"success\"))"
  -b "(begin $helpers
    (define i (vector-ref (cadr (gimp-image-list)) 0))
    (define d (car (gimp-image-get-active-layer i)))
    (fw-write \"big\" \"pixel\"
      (number->string (vector-ref (cadr (gimp-drawable-get-pixel d 9990 9990)) 0)))
    (gimp-image-delete i))"
  -b "(begin $helpers
    (define i (car (gimp-file-load RUN-NONINTERACTIVE \"$w/small.in.png\" \"$w/small.in.png\")))
    (define d (car (gimp-image-get-active-layer i)))
    (plug-in-fenwire RUN-NONINTERACTIVE i d 6 100 128 1024 1 0 1 0 255)
    (fw-save i d \"$w/small.out.png\") (gimp-image-delete i))"
  -b "(begin $helpers
    (define i (car (gimp-file-load RUN-NONINTERACTIVE \"$w/nodisplay.in.png\" \"$w/nodisplay.in.png\")))
    (define d (car (gimp-image-get-active-layer i)))
    (fw-write \"nodisplay\" \"status\" \"started\")
    (plug-in-fenwire RUN-INTERACTIVE i d 6 100 128 1024 1 0 1 0 255)
    (fw-write \"nodisplay\" \"status\" \"success\"))"
  -b "(begin $helpers
    (define i (vector-ref (cadr (gimp-image-list)) 0))
    (define d (car (gimp-image-get-active-layer i)))
    (fw-save i d \"$w/nodisplay.out.png\") (gimp-image-delete i))"
)

# The interactive call must find no display.
unset DISPLAY WAYLAND_DISPLAY
run_gimp
check_error() {  # NAME TEXT: the call failed with an execution error saying TEXT
  local st; st=$(cat "$w/$1.status" 2>/dev/null || echo "not run")
  if [ "$st" != started ]; then
    fail "$1" "status $st, want an execution error"
  elif ! grep -q "Procedure execution of plug-in-fenwire failed: .*$2" "$log"; then
    fail "$1" "no execution error saying '$2' in GIMP's log"
  else
    echo "ok   $1 (execution error: $(grep -o "Fenwire: .*$2[^)]*" "$log" | head -n 1))"
  fi
}
check_error big "not enough memory to filter a 20000 x 20000 pixel selection"
[ "$(cat "$w/big.pixel" 2>/dev/null)" = 255 ] || fail big "layer changed (pixel $(cat "$w/big.pixel" 2>/dev/null))"
if diff=$("$tool" same "$w/small.out.png" "$w/small.want.png" 2>&1); then
  echo "ok   small layer under the same limit"
else
  fail small "result: $diff"
fi
check_error nodisplay "no display"
if ! diff=$("$tool" same "$w/nodisplay.out.png" "$w/nodisplay.in.png" 2>&1); then
  fail nodisplay "layer changed: $diff"
fi
log_on_failure
echo "every refusal came as an execution error with its reason; GIMP stayed up"
