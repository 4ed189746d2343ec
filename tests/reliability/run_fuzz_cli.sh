#!/usr/bin/env bash
# Runs the CLI input fuzzer for a bounded time on a copy of its seed corpus.
# Usage: run_fuzz_cli.sh FUZZ_BUILD_DIR CORPUS_DIR SECONDS ARTIFACT_DIR
set -euo pipefail
dir="$1" corpus="$2" seconds="$3" artifacts="$4"
bin="$dir/bin/fuzz_cli"
if [ -e "$dir/BUILD_FAILED" ]; then
  echo "the fuzz build failed:" >&2
  tail -n 40 "$dir/BUILD_FAILED" >&2
  exit 1
fi
if [ ! -x "$bin" ]; then
  echo "SKIPPED: $bin not built (scripts/prebuild.d/fuzz.sh builds it with clang)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$corpus/." "$work/"
mkdir -p "$artifacts"
"$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
  -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/" "$work"
