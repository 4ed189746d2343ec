# Shared by the reliability scripts: sourced after fenwire= and tool= are set.
# shellcheck shell=bash
fails=0
cases=0

need_tools() {
  for f in "$fenwire" "$tool"; do
    [ -x "$f" ] || { echo "SKIPPED: $f not built"; exit 77; }
  done
}

# in_work_dir NAME: a fresh folder /tmp/fenwire-NAME.XXXXXX as $t and the
# current folder, removed on exit.
in_work_dir() {
  t=$(mktemp -d "/tmp/fenwire-$1.XXXXXX")
  trap 'rm -rf "$t"' EXIT
  cd "$t" || exit 1
}

bad() {
  echo "FAIL $case_name: $*"
  fails=$((fails + 1))
}

# run_case NAME CODE MESSAGE ARGS...: fenwire ARGS must exit with CODE and
# print MESSAGE (a fixed string) on its stderr, on one line per message,
# each starting "fenwire: ", and nothing on stdout.
run_case() {
  case_name=$1 want_code=$2 want_msg=$3
  shift 3
  cases=$((cases + 1))
  local out err code
  out=$(mktemp) err=$(mktemp)
  "$fenwire" "$@" >"$out" 2>"$err"
  code=$?
  [ "$code" = "$want_code" ] || bad "exit $code, want $want_code; stderr: $(cat "$err")"
  [ -n "$want_msg" ] && ! grep -qF -- "$want_msg" "$err" &&
    bad "wanted '$want_msg' in stderr: $(cat "$err")"
  if [ -s "$err" ] && grep -qv -e '^fenwire: ' -e "^Try 'fenwire --help'" "$err"; then
    bad "stderr line without 'fenwire: ': $(cat "$err")"
  fi
  [ -s "$out" ] && bad "stdout not empty: $(cat "$out")"
  rm -f "$out" "$err"
  return 0
}

# No temporary file of the tool left anywhere under DIR.
no_leftovers() {
  local left
  left=$(find "$1" -name '.fenwire-*' 2>/dev/null)
  [ -z "$left" ] || bad "temporary files left: $left"
}

finish() {
  if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s) in $cases case(s)"
    exit 1
  fi
  echo "all $cases case(s) passed"
  exit 0
}
