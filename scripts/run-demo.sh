#!/usr/bin/env bash
# Installs what is missing, builds, starts a simulated box and a simulated
# monitor on two loopback addresses and the application with a throw-away
# data and settings home whose tab list points at them. Your own saved tabs
# are never touched. Extra arguments go to the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

demo="$(mktemp -d /tmp/tessaline-demo.XXXXXX)"
box_addr="${DEMO_BOX_ADDRESS:-127.0.0.2}"
mon_addr="${DEMO_MONITOR_ADDRESS:-127.0.0.3}"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$demo"; }
trap cleanup EXIT

"$build/tools/mncp-sim/mncp-sim" --device box --listen "$box_addr:18181" --model "Quorbel" \
  --version "2.4.1" --serial "QB-000123" --log "$demo/box.log" &
pids+=($!)
"$build/tools/mncp-sim/mncp-sim" --device monitor --listen "$mon_addr:18181" --model "TQ293" \
  --version "1.8.0" --serial "TQ-004711" --log "$demo/monitor.log" &
pids+=($!)

mkdir -p "$demo/home" "$demo/data/Kestrabel" "$demo/config" "$demo/runtime"
chmod 700 "$demo/runtime"
# The tab list lies beside the application's data folder, named after it.
printf '0,QUORBEL,%s,Demo Quorbel,dark\n1,MONITOR,%s,Demo Monitor,dark\n' "$box_addr" "$mon_addr" \
  > "$demo/data/Kestrabel/TessalinesavedTabs.conf"

# New tabs offer the last address used; start them on the simulators too, so
# that no default address leads off this machine.
mkdir -p "$demo/config/Kestrabel"
printf '[General]\nstate_quorbel=%s\nstate_mon=%s\n' "$box_addr" "$mon_addr" > "$demo/config/Kestrabel/Tessaline.conf"

HOME="$demo/home" XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" XDG_RUNTIME_DIR="$demo/runtime" \
  "$build/app/tessaline" "$@"
