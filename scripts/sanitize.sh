#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs every tier (native, QML and GUI) under them, the
# native tier with leak detection too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
BUILD_DIR="$build" BUILD_TYPE=Debug "$root/scripts/build.sh" -DTESSALINE_SANITIZE=ON -DTESSALINE_BENCH=OFF
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt"
status=0

# The native tier with leak detection: a block of ours still unreachable at
# exit fails its test.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  "$root/scripts/ctest-isolated.sh" "$build" --output-on-failure -j"${JOBS:-8}" -L native "$@" || status=1

# The QML and GUI tiers without it. Every QML and GUI test program ends with
# leaks inside Qt: the textures of Qt Quick's software renderer and data of
# the QML engine (property captures, compilation units, type caches), in the
# GUI tier also a block of libdbus, and under load the folder model of
# QtQuick.Dialogs' own file dialog. LeakSanitizer records an allocation's
# stack only as far as the first Qt frame (Qt is built without frame
# pointers), so suppressions that matched these would name Qt's general
# allocators (QHashData, QArrayData, QObject) and hide leaks of ours too;
# recording whole stacks instead (fast_unwind_on_malloc=0) makes the GUI
# tests overrun their 600 s time-out.
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
  "$root/scripts/ctest-isolated.sh" "$build" --output-on-failure -j"${JOBS:-8}" -LE native "$@" || status=1
exit $status
