# Sourced first by the GUI tests, with their arguments PLUGIN FENWIRE
# PNG_TOOL: reports SKIPPED (77) when a tool or a built file is missing,
# otherwise runs the calling script again inside xvfb-run; there it drops
# the --inner marker and returns.
if [ "${1:-}" != "--inner" ]; then
  [ $# -eq 3 ] || { echo "usage: $0 PLUGIN FENWIRE PNG_TOOL" >&2; exit 2; }
  for tool in gimp xvfb-run xauth xdotool python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not found"; exit 77; }
  done
  for f in "$@"; do [ -x "$f" ] || { echo "SKIP: $f not built"; exit 77; }; done
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inner "$@"
fi
shift
