# Debian roots made with debootstrap and cached outside the repository
# (under /var/cache/fenwire), shared by scripts/gimp3-tree (the Debian 13
# build and test tree) and tests/install/fresh_root.sh (the minimal roots the
# packages are installed into). Sourced; needs root.
#
#   debian_root_make DIR SUITE [PACKAGE...]
#       make DIR a Debian SUITE root (minbase) holding PACKAGEs, or check
#       that it still is one; one caller at a time, an unfinished root is
#       made anew
#   debian_root_mirror
#       the Debian mirror: FENWIRE_DEBIAN_MIRROR (or the older
#       FENWIRE_GIMP3_MIRROR), else the host's own apt source

debian_root_mirror() {
  local m="${FENWIRE_DEBIAN_MIRROR:-${FENWIRE_GIMP3_MIRROR:-}}"
  if [ -n "$m" ]; then
    echo "$m"; return
  fi
  local uri=""
  if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    # First URIs line of a stanza that carries the main archive (not security).
    uri="$(awk '/^URIs:/ {print $2}' /etc/apt/sources.list.d/debian.sources \
           | grep -v -- '-security' | head -n1 || true)"
  fi
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri="$(awk '$1 == "deb" && $2 !~ /^\[/ {print $2} $1 == "deb" && $2 ~ /^\[/ {print $3}' \
           /etc/apt/sources.list | grep -v -- '-security' | head -n1 || true)"
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# Runs a command chrooted into ROOT with /proc, /dev and /sys in a private
# mount namespace of its own (nothing stays mounted).
debian_root_run() {
  local root=$1; shift
  unshare --mount --propagation private bash -c '
    set -e; t=$1; shift
    mount -t proc proc "$t/proc"
    mount --rbind /dev "$t/dev"
    mount --rbind /sys "$t/sys"
    chroot "$t" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
  ' debian-root "$root" "$@"
}

debian_root_make() {
  local root=$1 suite=$2; shift 2
  local packages=("$@")
  mkdir -p "$(dirname "$root")"
  # One builder at a time (two test runs may start together on a fresh
  # machine); the lock is held until the subshell ends.
  (
    flock 9
    local base_stamp="$root/.fenwire-base-complete"
    local pkg_stamp="$root/.fenwire-packages"
    local want
    want="$(printf '%s\n' "${packages[@]}")"
    if [ ! -e "$base_stamp" ]; then
      # An unfinished root from an interrupted run is not trusted.
      rm -rf --one-file-system "$root"
      mkdir -p "$(dirname "$root")"
      local m
      m="$(debian_root_mirror)"
      # Fail fast without a route to the mirror instead of waiting out
      # debootstrap's retries.
      if ! timeout 30 wget -q -O /dev/null "$m/dists/$suite/Release"; then
        echo "fenwire: the Debian mirror $m is not reachable" >&2
        exit 1
      fi
      echo "fenwire: debootstrap $suite from $m into $root" >&2
      timeout 1200 debootstrap --variant=minbase "$suite" "$root" "$m" >&2 || exit 1
      # The root uses the same mirror for its own apt.
      printf 'deb %s %s main\n' "$m" "$suite" > "$root/etc/apt/sources.list"
      cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
      touch "$base_stamp"
    fi
    if [ ${#packages[@]} -gt 0 ] && { [ ! -e "$pkg_stamp" ] || [ "$(cat "$pkg_stamp")" != "$want" ]; }; then
      cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
      echo "fenwire: installing ${packages[*]} in $root" >&2
      debian_root_run "$root" timeout 600 apt-get update -qq >&2 || exit 1
      debian_root_run "$root" timeout 1800 apt-get install -y -qq --no-install-recommends \
        "${packages[@]}" >&2 || exit 1
      debian_root_run "$root" apt-get clean >&2
      printf '%s\n' "$want" > "$pkg_stamp"
    fi
  ) 9>"$root.lock"
}
