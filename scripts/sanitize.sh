#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs every tier (native, QML and GUI) under them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
BUILD_DIR="$build" BUILD_TYPE=Debug "$root/scripts/build.sh" -DTESSALINE_SANITIZE=ON -DTESSALINE_BENCH=OFF
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$root/scripts/ctest-isolated.sh" "$build" --output-on-failure -j"${JOBS:-8}" "$@"
