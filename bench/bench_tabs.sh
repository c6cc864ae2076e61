#!/usr/bin/env bash
# What a tab costs: the application as it ships (its own logging and
# defaults), started under a private Xvfb with 0, 1, 10 and 50 saved tabs that
# point at simulated devices on loopback, every tab visited and connected with
# the keys a user would press ("Ctrl+1", "Ctrl+-", "Ctrl+C"; build/bench/tabs-driver).
#
#   bench/bench_tabs.sh [BUILD_DIR]      (default build/; needs the tabs-driver target)
#
# Start-up: the time until the main window is mapped and until its first
# picture is drawn, the fastest of BENCH_TABS_REPEAT starts (default 5) per
# count, as ratios against 0 saved tabs. Saved tabs are a mix of boxes and
# monitors, a box first.
#
# Memory: the program cannot show no tab at all (without saved tabs it opens
# two default tabs and builds the first), so the cost of a tab is the growth
# of resident memory from one connected tab to N connected tabs of the same
# kind, over N-1. Boxes and monitors are also measured on their own.
#
# Runs inside a private network namespace with only loopback up where root
# allows; every home (HOME, XDG_*) is thrown away afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)"
app="$build/app/tessaline"
sim="$build/tools/mncp-sim/mncp-sim"
driver="$build/bench/tabs-driver"
repeat="${BENCH_TABS_REPEAT:-5}"
for f in "$app" "$sim" "$driver"; do
  if [ ! -x "$f" ]; then
    echo "bench_tabs: $f is missing (build first; the driver needs libxtst-dev and libxdamage-dev)" >&2
    exit 1
  fi
done

if [ -z "${BENCH_TABS_ISOLATED:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null \
    && unshare -n true 2>/dev/null; then
  export BENCH_TABS_ISOLATED=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$1"' "$root/bench/bench_tabs.sh" "$build"
fi
[ -n "${BENCH_TABS_ISOLATED:-}" ] || echo "bench_tabs: network namespace refused; running without it" >&2

work="$(mktemp -d /tmp/bench-tabs.XXXXXX)"
sim_pids=()
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${sim_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# One simulated device per tab, each on its own loopback address: boxes on
# the odd ones, monitors on the even ones.
max_tabs=50
box_addrs=(); monitor_addrs=(); mixed=()
mkdir -p "$work/sim"
for i in $(seq 1 "$max_tabs"); do
  addr="127.88.0.$i"
  if (( i % 2 == 1 )); then
    kind=box; type=QUORBEL; box_addrs+=("$addr")
    args=(--model "Quorbel" --version "2.4.1" --serial "QB-$i")
  else
    kind=monitor; type=MONITOR; monitor_addrs+=("$addr")
    args=(--model "TQ293" --version "1.8.0" --serial "TQ-$i")
  fi
  mixed+=("$type:$addr")
  "$sim" --device "$kind" --listen "$addr:18181" "${args[@]}" --log "$work/sim/$addr.log" \
    >"$work/sim/$addr.out" 2>&1 &
  sim_pids+=($!)
done
for i in $(seq 1 "$max_tabs"); do
  out="$work/sim/127.88.0.$i.out"
  for _ in $(seq 1 100); do grep -q "mncp-sim:" "$out" 2>/dev/null && break; sleep 0.1; done
  grep -q " on 127.88.0.$i:18181" "$out" || { echo "bench_tabs: simulator 127.88.0.$i did not start" >&2; cat "$out" >&2; exit 1; }
done
boxes=(); for a in "${box_addrs[@]}"; do boxes+=("QUORBEL:$a"); done
monitors=(); for a in "${monitor_addrs[@]}"; do monitors+=("MONITOR:$a"); done

start_xvfb() {
  rm -f "$work/displayfd"
  exec 3>"$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
  [ -s "$work/displayfd" ] || { echo "bench_tabs: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  display=":$(head -n1 "$work/displayfd")"
}

stop_xvfb() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

# run_app CONNECT RECORD... : one start of the program with the given saved
# tabs (TYPE:ADDRESS each) in a fresh home and on a fresh display; CONNECT=1
# visits and connects every tab. Leaves the driver's lines in $work/result.
run_app() {
  local connect="$1"; shift
  local home="$work/home"
  rm -rf "$home"
  mkdir -p "$home/home" "$home/data/Kestrabel" "$home/config/Kestrabel" "$home/runtime"
  chmod 700 "$home/runtime"
  # New tabs offer the last address used: keep even that on the simulators.
  printf '[General]\nstate_quorbel=%s\nstate_mon=%s\n' "${box_addrs[0]}" "${monitor_addrs[0]}" \
    >"$home/config/Kestrabel/Tessaline.conf"
  local i=0 logs=() rec
  for rec in "$@"; do
    printf '%d,%s,%s,Tab %d,dark\n' "$i" "${rec%%:*}" "${rec#*:}" "$((i + 1))" \
      >>"$home/data/Kestrabel/TessalinesavedTabs.conf"
    logs+=("$work/sim/${rec#*:}.log")
    i=$((i + 1))
  done
  local connect_args=()
  if [ "$connect" = 1 ] && [ "$#" -gt 0 ]; then
    connect_args=(--connect "$(IFS=,; echo "${logs[*]}")")
  fi
  start_xvfb
  if ! env -u QT_LOGGING_RULES -u QT_QUICK_BACKEND -u QSG_RHI -u QSG_RHI_BACKEND \
      DISPLAY="$display" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 \
      HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
      "$driver" "${connect_args[@]}" --output "$work/app.log" -- "$app" >"$work/result"; then
    echo "bench_tabs: run with $# saved tabs failed; the program's last lines:" >&2
    tail -n 20 "$work/app.log" >&2
    exit 1
  fi
  stop_xvfb
}

field() { awk -v k="$1" '$1 == k { print $2 }' "$work/result"; }
fastest() { printf '%s\n' "$@" | sort -g | head -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
per_tab() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (a - b) / 1024 / (n - 1) }'; }

# Start-up, the counts interleaved so that a burst of load elsewhere on the
# machine does not fall on one count only.
counts=(0 1 10 50)
declare -A mapped frame
for _ in $(seq 1 "$repeat"); do
  for n in "${counts[@]}"; do
    run_app 0 "${mixed[@]:0:$n}"
    mapped[$n]+="$(field mapped_ms) "
    frame[$n]+="$(field frame_ms) "
    [ "$n" = 0 ] && rss_none="$(field rss_start_kb)"
  done
done
declare -A best_mapped best_frame
for n in "${counts[@]}"; do
  best_mapped[$n]="$(fastest ${mapped[$n]})"
  best_frame[$n]="$(fastest ${frame[$n]})"
done

# Memory, every tab visited and connected.
declare -A rss
measure() { # NAME RECORD...
  local name="$1"; shift
  run_app 1 "$@"
  rss[$name]="$(field rss_kb)"
}
measure box1 "${boxes[@]:0:1}"
measure box10 "${boxes[@]:0:10}"
measure monitor1 "${monitors[@]:0:1}"
measure monitor10 "${monitors[@]:0:10}"
measure mixed10 "${mixed[@]:0:10}"
measure mixed50 "${mixed[@]:0:50}"

echo
echo "start-up with 0 saved tabs: window mapped ${best_mapped[0]} ms, first frame ${best_frame[0]} ms (fastest of $repeat)"
for n in 1 10 50; do
  echo "ratio start-up window mapped, $n/0 saved tabs: $(ratio "${best_mapped[$n]}" "${best_mapped[0]}")"
  echo "ratio start-up first frame, $n/0 saved tabs: $(ratio "${best_frame[$n]}" "${best_frame[0]}")"
done
echo "resident memory at start, 0 saved tabs: $(mb "$rss_none") MB"
echo "resident memory, 50 tabs connected: $(mb "${rss[mixed50]}") MB (ratio to 0 saved tabs: $(ratio "${rss[mixed50]}" "$rss_none"))"
echo "memory per connected tab, box (10 vs 1 tab): $(per_tab "${rss[box10]}" "${rss[box1]}" 10) MB"
echo "memory per connected tab, monitor (10 vs 1 tab): $(per_tab "${rss[monitor10]}" "${rss[monitor1]}" 10) MB"
echo "memory per connected tab, mixed (10 vs 1 tab): $(per_tab "${rss[mixed10]}" "${rss[box1]}" 10) MB"
echo "memory per connected tab, mixed (50 vs 1 tab): $(per_tab "${rss[mixed50]}" "${rss[box1]}" 50) MB"
