#!/usr/bin/env bash
# Builds the libFuzzer target in its own clang tree (build-fuzz/). The ctest
# test fuzz_engine runs it; it skips when clang is missing and fails when
# this build failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$root/build-fuzz"
mkdir -p "$dir"
rm -f "$dir/BUILD_FAILED"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz target not built" >&2
  rm -f "$dir/bin/fuzz_engine"
  exit 0
fi
log="$dir/build.log"
if CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DFENWIRE_FUZZ=ON -DFENWIRE_CLI=OFF -DFENWIRE_GIMP=OFF \
     -DFENWIRE_BENCH=OFF -DFENWIRE_TESTS=OFF >"$log" 2>&1 &&
   cmake --build "$dir" -j "$(nproc)" --target fuzz_engine >>"$log" 2>&1; then
  echo "fuzz: built $dir/bin/fuzz_engine"
else
  tail -n 40 "$log" >&2
  cp "$log" "$dir/BUILD_FAILED"
  rm -f "$dir/bin/fuzz_engine"
  echo "fuzz: build failed (log in $dir/BUILD_FAILED); the fuzz_engine test will fail" >&2
fi
exit 0
