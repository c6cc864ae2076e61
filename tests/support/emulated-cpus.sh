#!/usr/bin/env bash
# Runs the frame-conversion cases of tst_capture_frame and tst_colourbars (the
# two programs given) under qemu-user on two processors this machine is not:
# Haswell, with AVX2 and FMA but no AVX-512, and Nehalem, with neither. On
# each it checks which decoding paths the programs find, that the conversion
# rows ran on each of them, and that nothing ran an instruction the processor
# lacks: a vector path reached where it should not be ends the run with an
# illegal instruction here, as it would on such a machine, where on this one
# every test would pass. The slowest case, conversionMatchesReference, is left
# to the native run: emulated, it takes minutes.
set -uo pipefail
test="$1"
bars="$2"

# An AddressSanitizer program reserves terabytes of shadow memory at start;
# qemu-user backs that reservation with memory of its own and is killed for
# want of it (over 20 GB within half a minute) before the first test runs.
if grep -qa __asan_init "$test" || grep -qa __asan_init "$bars"; then
  echo "emulated-cpus: skipped: the tests are built with AddressSanitizer, which qemu-user cannot run"
  exit 77
fi
if ! qemu="$(command -v qemu-x86_64)"; then
  echo "emulated-cpus: qemu-x86_64 is missing; scripts/install-deps.sh installs it (Debian package qemu-user)" >&2
  exit 1
fi

# An illegal instruction is reported here; no core file is wanted.
ulimit -c 0
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0

# Runs a test program on the emulated processor; false if it failed.
emulated() {
  local cpu="$1" paths="$2" program="$3"; shift 3
  # The path the application takes must be the processor's fastest, not one
  # the caller's environment asks for. Qt Test's own crash handler, run on
  # the emulated processor after an illegal instruction, faults in turn and
  # would have the run end with a segmentation fault instead.
  env -u TESSALINE_DECODE_PATH TESSALINE_EXPECT_DECODE_PATHS="$paths" \
    "$qemu" -cpu "$cpu" "$program" -nocrashhandler "$@" >"$out" 2>&1
  local rc=$?
  # qemu's notes on model features it does not emulate (TSX and the like)
  # concern no instruction a decoding path uses.
  grep -v "TCG doesn't support requested feature" "$out"
  if [ $rc -eq 132 ]; then
    echo "FAIL: -cpu $cpu: $(basename "$program"): illegal instruction: a decoding path used a vector unit this processor lacks" >&2
  elif [ $rc -ne 0 ]; then
    echo "FAIL: -cpu $cpu: $(basename "$program"): exit status $rc" >&2
  fi
  return $rc
}

for cpu_paths in "Haswell portable,avx2" "Nehalem portable"; do
  read -r cpu paths <<<"$cpu_paths"
  echo "== -cpu $cpu: decoding paths $paths"
  # The colour bars are decoded on the path the item takes by itself, which
  # decodingPaths shows to be the processor's fastest.
  emulated "$cpu" "$paths" "$bars" decodesAsBars || status=1
  if ! emulated "$cpu" "$paths" "$test" decodingPaths conversionEdgeCases coloursJustBelowAStep \
         everyFormatFromTheSimulator; then
    status=1
    continue
  fi
  for path in ${paths//,/ }; do
    for c in conversionEdgeCases coloursJustBelowAStep everyFormatFromTheSimulator; do
      if ! grep -q "^PASS   : TestCaptureFrame::$c($path: " "$out"; then
        echo "FAIL: -cpu $cpu: no row of $c ran on the $path path" >&2
        status=1
      fi
    done
  done
done
exit $status
