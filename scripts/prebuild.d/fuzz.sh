#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang tree (build-fuzz/). The ctest
# tests fuzz_engine and fuzz_cli run them; it skips when clang is missing and fails when
# this build failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$root/build-fuzz"
mkdir -p "$dir"
rm -f "$dir/BUILD_FAILED"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz target not built" >&2
  rm -f "$dir/bin/fuzz_engine" "$dir/bin/fuzz_cli"
  exit 0
fi
log="$dir/build.log"
if CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DFENWIRE_FUZZ=ON -DFENWIRE_CLI=OFF -DFENWIRE_GIMP=OFF \
     -DFENWIRE_BENCH=OFF -DFENWIRE_TESTS=OFF >"$log" 2>&1 &&
   cmake --build "$dir" -j "$(nproc)" --target fuzz_engine fuzz_cli >>"$log" 2>&1; then
  echo "fuzz: built $dir/bin/fuzz_engine and fuzz_cli"
else
  tail -n 40 "$log" >&2
  cp "$log" "$dir/BUILD_FAILED"
  rm -f "$dir/bin/fuzz_engine" "$dir/bin/fuzz_cli"
  echo "fuzz: build failed (log in $dir/BUILD_FAILED); the fuzz tests will fail" >&2
fi
exit 0
