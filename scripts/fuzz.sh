#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# the given number of seconds (default 60) from its seed corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="$root/build-fuzz"
CC=clang CXX=clang++ BUILD_DIR="$build" BUILD_TYPE=RelWithDebInfo "$root/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSALINE_FUZZ=ON -DTESSALINE_SANITIZE=ON -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF
status=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer")"
  work="$build/corpus-work/$name"
  mkdir -p "$work"
  echo "== $name ($seconds s)"
  # A leak found while fuzzing is reported like a crash, with its input.
  if ! LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/$name-" "$work" "$root/fuzz/corpus/$name" 2>"$build/$name.log"; then
    echo "$name FAILED; see $build/$name.log" >&2
    tail -40 "$build/$name.log" >&2
    status=1
  else
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$build/$name.log" || true
  fi
done
exit $status
