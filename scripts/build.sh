#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). Extra arguments go to cmake.
# TESSALINE_WERROR=ON (set by .ci/run) makes every compiler warning an error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DTESSALINE_WERROR="${TESSALINE_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$build" -j"${JOBS:-8}"
