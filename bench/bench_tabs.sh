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
# kind, over N-1. Boxes, TQ monitors and WZ monitors (whose page is another)
# are also measured on their own.
#
# Windows: in the one-box run, the box tab's waveform, vector and capture
# windows are opened with their keys and closed again with their close
# buttons; resident memory and the program's threads before, with the three
# open, and after closing them.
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

bench=bench_tabs
. "$root/bench/wholeprogram.sh"

# One simulated device per tab, each on its own loopback address: boxes on
# the odd ones, TQ monitors on the even ones, and WZ monitors on a range of
# their own.
max_tabs=50
wz_tabs=10
box_addrs=(); monitor_addrs=(); wz_addrs=(); mixed=(); all_addrs=()
mkdir -p "$work/sim"
start_sim() { # KIND ADDRESS ARGS...
  local kind="$1" addr="$2"; shift 2
  "$sim" --device "$kind" --listen "$addr:18181" "$@" --log "$work/sim/$addr.log" >"$work/sim/$addr.out" 2>&1 &
  sim_pids+=($!)
  all_addrs+=("$addr")
}
for i in $(seq 1 "$max_tabs"); do
  addr="127.88.0.$i"
  if (( i % 2 == 1 )); then
    box_addrs+=("$addr"); mixed+=("QUORBEL:$addr")
    start_sim box "$addr" --model "Quorbel" --version "2.4.1" --serial "QB-$i"
  else
    monitor_addrs+=("$addr"); mixed+=("MONITOR:$addr")
    start_sim monitor "$addr" --model "TQ293" --version "1.8.0" --serial "TQ-$i"
  fi
done
for i in $(seq 1 "$wz_tabs"); do
  addr="127.88.1.$i"
  wz_addrs+=("$addr")
  start_sim monitor "$addr" --model "WZ784" --version "1.8.0" --serial "WZ-$i"
done
for addr in "${all_addrs[@]}"; do
  out="$work/sim/$addr.out"
  for _ in $(seq 1 100); do grep -q "mncp-sim:" "$out" 2>/dev/null && break; sleep 0.1; done
  grep -q " on $addr:18181" "$out" || { echo "bench_tabs: simulator $addr did not start" >&2; cat "$out" >&2; exit 1; }
done
boxes=(); for a in "${box_addrs[@]}"; do boxes+=("QUORBEL:$a"); done
monitors=(); for a in "${monitor_addrs[@]}"; do monitors+=("MONITOR:$a"); done
wzs=(); for a in "${wz_addrs[@]}"; do wzs+=("MONITOR:$a"); done

# run_app CONNECT RECORD... : one start of the program with the given saved
# tabs (TYPE:ADDRESS each) in a fresh home and on a fresh display; CONNECT=1
# visits and connects every tab, CONNECT=windows then also opens and closes
# the last tab's windows. Leaves the driver's lines in $work/result.
run_app() {
  local connect="$1"; shift
  local home="$work/home"
  fresh_home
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
  if [ "$connect" != 0 ] && [ "$#" -gt 0 ]; then
    connect_args=(--connect "$(IFS=,; echo "${logs[*]}")")
    [ "$connect" = windows ] && connect_args+=(--windows)
  fi
  start_xvfb 1600x1000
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
measure() { # NAME CONNECT RECORD...
  local name="$1" connect="$2"; shift 2
  run_app "$connect" "$@"
  rss[$name]="$(field rss_kb)"
}
measure box1 windows "${boxes[@]:0:1}"
box_threads="$(field threads)"
box_open="$(field rss_open_kb)"; box_threads_open="$(field threads_open)"
box_closed="$(field rss_closed_kb)"; box_threads_closed="$(field threads_closed)"
measure box10 1 "${boxes[@]:0:10}"
measure monitor1 1 "${monitors[@]:0:1}"
measure monitor10 1 "${monitors[@]:0:10}"
measure wz1 1 "${wzs[@]:0:1}"
measure wz10 1 "${wzs[@]:0:10}"
measure mixed10 1 "${mixed[@]:0:10}"
measure mixed50 1 "${mixed[@]:0:50}"

echo
echo "start-up with 0 saved tabs: window mapped ${best_mapped[0]} ms, first frame ${best_frame[0]} ms (fastest of $repeat)"
for n in 1 10 50; do
  echo "ratio start-up window mapped, $n/0 saved tabs: $(ratio "${best_mapped[$n]}" "${best_mapped[0]}")"
  echo "ratio start-up first frame, $n/0 saved tabs: $(ratio "${best_frame[$n]}" "${best_frame[0]}")"
done
echo "resident memory at start, 0 saved tabs: $(mb "$rss_none") MB"
echo "resident memory, 50 tabs connected: $(mb "${rss[mixed50]}") MB (ratio to 0 saved tabs: $(ratio "${rss[mixed50]}" "$rss_none"))"
echo "memory per connected tab, box (10 vs 1 tab): $(per_tab "${rss[box10]}" "${rss[box1]}" 10) MB"
tq_tab="$(per_tab "${rss[monitor10]}" "${rss[monitor1]}" 10)"
wz_tab="$(per_tab "${rss[wz10]}" "${rss[wz1]}" 10)"
echo "memory per connected tab, TQ monitor (10 vs 1 tab): $tq_tab MB"
echo "memory per connected tab, WZ monitor (10 vs 1 tab): $wz_tab MB (ratio to a TQ monitor tab: $(ratio "$wz_tab" "$tq_tab"))"
echo "memory per connected tab, mixed (10 vs 1 tab): $(per_tab "${rss[mixed10]}" "${rss[box1]}" 10) MB"
echo "memory per connected tab, mixed (50 vs 1 tab): $(per_tab "${rss[mixed50]}" "${rss[box1]}" 50) MB"
echo "box tab, before its windows open: $(mb "${rss[box1]}") MB, $box_threads threads"
echo "box tab, waveform, vector and capture windows open: $(mb "$box_open") MB (+$(mb $((box_open - rss[box1]))) MB), $box_threads_open threads"
echo "box tab, the three windows closed: $(mb "$box_closed") MB (+$(mb $((box_closed - rss[box1]))) MB), $box_threads_closed threads"
echo "ratio box tab windows closed/open, growth over the tab before they opened: $(ratio $((box_closed - rss[box1])) $((box_open - rss[box1])))"
