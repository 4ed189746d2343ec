#!/usr/bin/env bash
# Stages `cmake --install` under DESTDIR with --prefix /usr (and once more
# with another prefix) and checks the exact list of files it puts there, that
# it writes nothing else (no home folder, no second DESTDIR), that bash takes
# the completion, and that every option the parser takes has an entry in
# --help, the man page and each shell's completion.
#
#   install_test.sh BUILD_DIR HAVE_GIMP HAVE_GEGL
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR HAVE_GIMP HAVE_GEGL" >&2; exit 2; }
build=$1 have_gimp=$2 have_gegl=$3
tmp=$(mktemp -d /tmp/fenwire-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# A home of its own, so that a copy into a profile would show.
mkdir -p "$tmp/home"
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/data XDG_CONFIG_HOME=$tmp/home/config
unset GIMP2_DIRECTORY GIMP3_DIRECTORY DESTDIR

# pkg-config's folder for VARIABLE of MODULE, relative to its own prefix.
pkg_rel() {
  local dir prefix
  dir=$(pkg-config --variable="$2" "$1") && prefix=$(pkg-config --variable=prefix "$1") || return 1
  [ -n "$dir" ] && [ "${dir#"$prefix"/}" != "$dir" ] || return 1
  printf '%s\n' "${dir#"$prefix"/}"
}

expected() {  # PREFIX
  printf '%s\n' "$1/bin/fenwire" "$1/share/man/man1/fenwire.1" \
    "$1/share/bash-completion/completions/fenwire" \
    "$1/share/zsh/vendor-completions/_fenwire" \
    "$1/share/fish/vendor_completions.d/fenwire.fish"
  [ "$have_gimp" = 1 ] && printf '%s\n' "$1/$gimp_rel/plug-ins/fenwire-gimp/fenwire-gimp"
  # Its help domain beside it, as the build made it.
  [ "$have_gimp" = 1 ] && (cd "$build/bin/help" && find . -type f) |
    sed "s|^\.|$1/$gimp_rel/plug-ins/fenwire-gimp/help|"
  [ "$have_gegl" = 1 ] && printf '%s\n' "$1/$gegl_rel/fenwire-lines.so"
  true
}
if [ "$have_gimp" = 1 ]; then
  gimp_rel=$(pkg_rel gimp-2.0 gimplibdir) || { echo "FAIL: no gimplibdir from pkg-config"; exit 1; }
fi
if [ "$have_gegl" = 1 ]; then
  gegl_rel=$(pkg_rel gegl-0.4 pluginsdir) || { echo "FAIL: no pluginsdir from pkg-config"; exit 1; }
fi

stage() {  # DESTDIR PREFIX
  local dest=$1 prefix=$2
  if ! DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$tmp/log" 2>&1; then
    cat "$tmp/log"; fail "cmake --install --prefix $prefix failed"; return
  fi
  # Every file once, where it belongs, and nothing else (a second DESTDIR
  # would show as $dest$dest/..., a profile copy as $dest/root/... or in $HOME).
  local got want
  got=$(cd "$dest" && find . ! -type d | sed 's|^\.||' | sort)
  want=$(expected "$prefix" | sort)
  [ "$got" = "$want" ] || { fail "prefix $prefix, files under DESTDIR differ (- want, + got)"
                            diff <(echo "$want") <(echo "$got"); }
  # What cmake itself lists as installed (it leaves DESTDIR out): the same.
  want=$(expected "$prefix" | sort)
  got=$(sort "$build/install_manifest.txt")
  [ "$got" = "$want" ] || { fail "prefix $prefix, install_manifest.txt differs"
                            diff <(echo "$want") <(echo "$got"); }
  [ -x "$dest$prefix/bin/fenwire" ] || fail "$prefix/bin/fenwire is not executable"
  if [ "$have_gimp" = 1 ]; then
    [ -x "$dest$prefix/$gimp_rel/plug-ins/fenwire-gimp/fenwire-gimp" ] || fail "the GIMP plug-in is not executable"
    grep -q 'id="plug_in_fenwire" ref="filter.html"' \
      "$dest$prefix/$gimp_rel/plug-ins/fenwire-gimp/help/en/gimp-help.xml" ||
      fail "the help domain does not map the filter's help id"
  fi
}

stage "$tmp/stage" /usr
stage "$tmp/opt" /opt/fenwire
leftover=$(cd "$HOME" && find . -mindepth 1)
[ -z "$leftover" ] || fail "cmake --install wrote into the home folder: $leftover"
root=$tmp/stage/usr

# The installed tool runs.
version=$(cat "$(dirname "$0")/../../VERSION")
[ "$("$root/bin/fenwire" --version)" = "fenwire $version" ] || fail "installed fenwire --version"

# Bash takes the completion and completes names and choices.
comp() {  # WORD... (the last is the one being completed)
  bash --norc --noprofile -c '. "$1" || exit 3; shift
    COMP_WORDS=(fenwire "$@"); COMP_CWORD=$#; _fenwire; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$root/share/bash-completion/completions/fenwire" "$@"
}
reg=$(bash --norc --noprofile -c '. "$1" && complete -p fenwire' _ "$root/share/bash-completion/completions/fenwire" 2>&1)
[ "$reg" = "complete -o filenames -F _fenwire fenwire" ] || fail "bash completion registers: $reg"
check_comp() {  # WANT WORD...
  local want=$1; shift
  local got; got=$(comp "$@" | tr '\n' ' ')
  [ "$got" = "$want " ] || fail "completing '$*': got '$got', want '$want'"
}
check_comp "--mode" --mo
check_comp "none prewitt gradient roberts differential laplace sobel" --mode ""
check_comp "sobel" -m so
check_comp "otsu auto local" --threshold ""
check_comp "local" -t l
check_comp "white black" --target ""
check_comp "white black" --lines ""
check_comp "photo line-art" --preset ""
check_comp "auto" --hysteresis ""
check_comp "--help --hysteresis" --h

# Every option the parser takes (its own table) has an entry in --help, the
# man page and the three completions: an option added to the parser but not
# to --help fails here.
opts=$("$build/bin/fenwire-completions" names | sort -u)
[ "$(echo "$opts" | grep -c -- '^--')" -ge 30 ] || fail "too few options in the parser's table: $opts"
tags() {  # option names on entry lines ("  -m, --mode MODE   text"), one a line
  grep -E "^ {$1,$2}-" | sed -E 's/^ +//; s/  .*//' | tr ', |' '\n\n\n' | grep -E '^--?[a-zA-Z]' \
    | sed 's/[^a-zA-Z0-9-].*//' | sort -u
}
missing_from() {  # WHAT NAMES
  local m; m=$(comm -23 <(echo "$opts") <(echo "$2"))
  [ -z "$m" ] || fail "$1 lacks: $(echo $m)"
}
help=$("$build/bin/fenwire" --help)
missing_from "--help" "$(tags 1 10 <<<"$help")"
wide=$(awk 'length($0) > 80' <<<"$help")
[ -z "$wide" ] || fail "--help is wider than 80 columns: $wide"
missing_from "bash completion" "$( (comp --x; comp -) | sort -u)"
zsh_file=$root/share/zsh/vendor-completions/_fenwire
missing_from "zsh completion" "$(grep -oE -- "(^|[{,' (])--?[a-zA-Z][a-zA-Z0-9-]*" "$zsh_file" | sed -E "s/^[{,' (]//" | sort -u)"
fish_file=$root/share/fish/vendor_completions.d/fenwire.fish
missing_from "fish completion" "$(grep -oE -- ' -[sl] [a-zA-Z0-9-]+' "$fish_file" \
  | sed -E 's/^ -s /-/; s/^ -l /--/' | sort -u)"
bash -n "$root/share/bash-completion/completions/fenwire" || fail "the bash completion does not parse"
if command -v zsh >/dev/null 2>&1; then zsh -n "$zsh_file" || fail "the zsh completion does not parse"; fi
if command -v fish >/dev/null 2>&1; then
  fish -n "$fish_file" || fail "the fish completion does not parse"
  # fish itself completes names and choices from the file.
  got=$(fish --no-config -c "source $fish_file; complete -C 'fenwire --mo'; complete -C 'fenwire --target '" \
        | cut -f1 | tr '\n' ' ')
  [ "$got" = "--mode black white " ] || fail "fish completes: '$got'"
fi

if command -v man >/dev/null 2>&1; then
  page=$(MANWIDTH=200 man -l "$root/share/man/man1/fenwire.1" 2>"$tmp/man.err" | col -b)
  [ -s "$tmp/man.err" ] && { fail "man -l warned:"; cat "$tmp/man.err"; }
  for s in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES "SEE ALSO"; do
    grep -qx "$s" <<<"$page" || fail "man page has no $s section"
  done
  grep -q "^   Exit status:" <<<"$page" || fail "man page tells no exit status"
  grep -q "fenwire $version" <<<"$page" || fail "man page does not carry version $version"
  # Entries are the tag lines, indented seven columns: "-m, --mode MODE".
  missing_from "the man page" "$(tags 7 7 <<<"$page")"
else
  fail "man is not installed (Debian: man-db)"
fi

# The per-user GEGL install, staged, puts DESTDIR in front once.
if [ "$have_gegl" = 1 ]; then
  DESTDIR=$tmp/user HOME=/home/u XDG_DATA_HOME= \
    cmake --install "$build" --component gegl-module-user >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "per-user GEGL install failed"; }
  got=$(cd "$tmp/user" 2>/dev/null && find . ! -type d)
  [ "$got" = "./home/u/.local/share/gegl-0.4/plug-ins/fenwire-lines.so" ] || fail "per-user GEGL install with DESTDIR wrote: $got"
fi

[ $fails -eq 0 ] || exit 1
echo "ok   staged install"
