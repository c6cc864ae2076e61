#!/usr/bin/env bash
# Runs ctest in the given build folder inside a private network namespace with
# only loopback up, so nothing a test does can reach another host. Falls back
# to a plain run where namespaces are refused (not root, or no permission).
set -uo pipefail
build="$1"; shift
cd "$build"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec ctest "$@"' ctest-isolated "$@"
fi
echo "ctest-isolated: network namespace refused; running without it" >&2
exec ctest "$@"
