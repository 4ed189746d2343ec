# Little-endian bytes of nine 32-bit values, cut or zero-padded to $1 bytes,
# as a Script-Fu byte vector.
record() {
  local n=$1; shift
  local bytes=() v i
  for v in "$@"; do
    v=$(( v & 0xffffffff ))
    for i in 0 8 16 24; do bytes+=($(( (v >> i) & 255 ))); done
  done
  while [ ${#bytes[@]} -lt "$n" ]; do bytes+=(0); done
  echo "#(${bytes[*]:0:$n})"
}
