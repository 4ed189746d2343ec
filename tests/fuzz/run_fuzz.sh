#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time on a copy of its seed corpus,
# so the run never adds files to the repository.
# Usage: run_fuzz.sh FUZZ_BUILD_DIR TARGET CORPUS_DIR SECONDS ARTIFACT_DIR RSS_MB MAX_LEN
set -euo pipefail
dir="$1" target="$2" corpus="$3" seconds="$4" artifacts="$5" rss="$6" max_len="$7"
bin="$dir/bin/$target"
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
"$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb="$rss" \
  -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" "$work"
