# Sourced by the batch tests of GIMP 2.10.
# gimp_console DIR LOG ARGS...: one start of gimp-console-2.10 on the
# profile DIR/profile, with HOME and the XDG folders in DIR too (nothing of
# the user's is read), running the -b commands ARGS and then quitting; its
# output goes to LOG. Returns GIMP's exit status (124 after 300 s).
gimp_console() {
  local dir=$1 log=$2
  shift 2
  GIMP2_DIRECTORY=$dir/profile HOME=$dir XDG_CONFIG_HOME=$dir/config \
  XDG_CACHE_HOME=$dir/cache XDG_DATA_HOME=$dir/data \
    timeout 300 gimp-console-2.10 -i -d -f "$@" -b '(gimp-quit 0)' >"$log" 2>&1
}
