#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (native, QML, GUI).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/ctest-isolated.sh" "${BUILD_DIR:-$root/build}" --output-on-failure -j"${JOBS:-8}" "$@"
