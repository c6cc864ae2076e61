#!/usr/bin/env bash
# Many scope windows playing at once, beside a load: the application as it
# ships (its own logging and defaults) under a private Xvfb, with saved tabs
# on simulated boxes and TQ monitors on loopback, driven by build/bench/tabs-driver
# as a user would: each tab connected, its waveform and vector windows opened
# ("Shift+W", "Shift+V"), laid side by side and started with a click on
# "Start"; then busy loops start beside it and the scopes play.
#
#   bench/stress_scopes.sh [--windows N] [--seconds S] [--load K] [--runs R] [--size WxH]
#                          [--baseline PROGRAM] [--slow-realloc US] [BUILD_DIR]
#
#   --windows N        scope windows playing at once (default 8), two to a tab
#   --seconds S        how long they play under the load in each run (default 180)
#   --load K           busy loops beside the program (default 16)
#   --runs R           runs of each program (default 1)
#   --size WxH         the windows resized to this before they start (default: as
#                      they open, 800x540); smaller ones draw more frames
#   --baseline PROGRAM another build of the program (for example main's), run as
#                      many times, its runs interleaved with this build's
#   --slow-realloc US  every realloc on a render thread waits US microseconds
#                      first (a preloaded library, build/bench/libslowrealloc.so):
#                      a program whose render threads share memory unguarded
#                      fails sooner; its frame rates are not the program's
#   BUILD_DIR          this build (default build/): its program, simulator and driver
#
# Per run: whether the program lived to the end (or how and when it ended, with
# the C library's last word on standard error), the frames each window put on
# the screen per second and the frames the devices were asked for. At the end,
# for each program: runs, runs that ended early, the mean and lowest frames per
# second per window of the runs that lived to the end; with a baseline, the
# ratio of the means.
#
# Runs inside a private network namespace with only loopback up where root
# allows; every home (HOME, XDG_*) is thrown away afterwards. No core files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
windows=8 seconds=180 load=16 runs=1 size="" baseline="" slow="" build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --windows) windows="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    --slow-realloc) slow="$2"; shift 2 ;;
    -h|--help) sed -n '2,33p' "$0"; exit 0 ;;
    -*) echo "stress_scopes: unknown option $1" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
build="$(cd "${build:-${BUILD_DIR:-$root/build}}" && pwd)"
app="$build/app/tessaline"
sim="$build/tools/mncp-sim/mncp-sim"
driver="$build/bench/tabs-driver"
shim="$build/bench/libslowrealloc.so"
for f in "$app" "$sim" "$driver" ${baseline:+"$baseline"}; do
  if [ ! -x "$f" ]; then
    echo "stress_scopes: $f is missing (build first; the driver needs libxtst-dev and libxdamage-dev)" >&2
    exit 1
  fi
done
if [ -n "$slow" ] && [ ! -f "$shim" ]; then
  echo "stress_scopes: $shim is missing (build first)" >&2
  exit 1
fi

if [ -z "${STRESS_SCOPES_ISOLATED:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null \
    && unshare -n true 2>/dev/null; then
  export STRESS_SCOPES_ISOLATED=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$root/bench/stress_scopes.sh" \
    --windows "$windows" --seconds "$seconds" --load "$load" --runs "$runs" ${size:+--size "$size"} \
    ${baseline:+--baseline "$baseline"} ${slow:+--slow-realloc "$slow"} "$build"
fi
[ -n "${STRESS_SCOPES_ISOLATED:-}" ] || echo "stress_scopes: network namespace refused; running without it" >&2
ulimit -c 0

bench=stress_scopes
. "$root/bench/wholeprogram.sh"

# Two scope windows to a tab: boxes on the odd tabs, TQ monitors on the even.
tabs=$(( (windows + 1) / 2 ))
records=(); logs=()
mkdir -p "$work/sim"
for i in $(seq 1 "$tabs"); do
  addr="127.89.0.$i"
  if (( i % 2 == 1 )); then
    kind=box; records+=("QUORBEL:$addr"); extra=(--model "Quorbel" --version "2.4.1" --serial "QB-$i")
  else
    kind=monitor; records+=("MONITOR:$addr"); extra=(--model "TQ293" --version "1.8.0" --serial "TQ-$i")
  fi
  "$sim" --device "$kind" --listen "$addr:18181" "${extra[@]}" --log "$work/sim/$addr.log" \
    >"$work/sim/$addr.out" 2>&1 &
  sim_pids+=($!)
  logs+=("$work/sim/$addr.log")
done
for i in $(seq 1 "$tabs"); do
  out="$work/sim/127.89.0.$i.out"
  for _ in $(seq 1 100); do grep -q "mncp-sim:" "$out" 2>/dev/null && break; sleep 0.1; done
  grep -q " on 127.89.0.$i:18181" "$out" || { echo "stress_scopes: simulator $i did not start" >&2; cat "$out" >&2; exit 1; }
done

# The windows (800 x 540 as they open) side by side, four to a row.
win_w=800 win_h=540
[ -n "$size" ] && { win_w="${size%x*}"; win_h="${size#*x}"; }
columns=$(( windows < 4 ? windows : 4 ))
rows=$(( (windows + columns - 1) / columns ))
screen_w=$(( columns * win_w > 1600 ? columns * win_w : 1600 ))
screen_h=$(( rows * win_h > 1000 ? rows * win_h : 1000 ))

# run_one PROGRAM: one run in a fresh home on a fresh display; the driver's
# lines in $work/result, the program's output in $work/app.log.
run_one() {
  local program="$1" home="$work/home"
  fresh_home
  printf '[General]\nstate_quorbel=127.89.0.1\nstate_mon=127.89.0.2\n' >"$home/config/Kestrabel/Tessaline.conf"
  local i=0 rec
  for rec in "${records[@]}"; do
    printf '%d,%s,%s,Tab %d,dark\n' "$i" "${rec%%:*}" "${rec#*:}" "$((i + 1))" \
      >>"$home/data/Kestrabel/TessalinesavedTabs.conf"
    i=$((i + 1))
  done
  local preload=()
  [ -n "$slow" ] && preload=(LD_PRELOAD="$shim" SLOW_REALLOC_US="$slow")
  start_xvfb "${screen_w}x${screen_h}"
  if ! env -u QT_LOGGING_RULES -u QT_QUICK_BACKEND -u QSG_RHI -u QSG_RHI_BACKEND \
      DISPLAY="$display" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 \
      HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
      "${preload[@]}" "$driver" --connect "$(IFS=,; echo "${logs[*]}")" --scopes "$windows" \
      --play "$seconds" --load "$load" ${size:+--size "$size"} --output "$work/app.log" --timeout 300 -- "$program" >"$work/result"; then
    echo "stress_scopes: the driver failed; the program's last lines:" >&2
    tail -n 20 "$work/app.log" >&2
    exit 1
  fi
  stop_xvfb
}

field() { awk -v k="$1" '$1 == k { $1 = ""; sub(/^ /, ""); print }' "$work/result"; }
mean() { awk 'NF { s += $1; n++ } END { if (n) printf "%.1f", s / n; else print "-" }'; }
lowest() { sort -g | head -n1; }

declare -A ran ended fps_all
names=(this); [ -n "$baseline" ] && names+=(baseline)
program_of() { [ "$1" = this ] && echo "$app" || echo "$baseline"; }
echo "stress_scopes: $windows scope windows on $tabs tabs, $seconds s each run beside $load busy loops," \
  "$runs run(s)${size:+, windows of $size}${baseline:+ of each program, interleaved}${slow:+, realloc on render threads slowed by $slow us}"
for r in $(seq 1 "$runs"); do
  order=("${names[@]}")
  # Alternate which program goes first, so that neither always meets the
  # same moment of the machine's other load.
  if (( r % 2 == 0 )) && [ ${#names[@]} -eq 2 ]; then order=(baseline this); fi
  for name in "${order[@]}"; do
    run_one "$(program_of "$name")"
    ran[$name]=$(( ${ran[$name]:-0} + 1 ))
    rates="$(field scope_fps | awk '{ print $4 }' | tr '\n' ' ')"
    fetched="$(field tab_fetched_fps | awk '{ print $2 }' | tr '\n' ' ')"
    if [ "$(field play_survived)" = 1 ]; then
      verdict="lived $(field play_seconds) s"
      # A run cut short counted its frames over a part of the time only
      # (often before the load had taken hold): only whole runs are compared.
      fps_all[$name]+="$rates"
    else
      ended[$name]=$(( ${ended[$name]:-0} + 1 ))
      last="$(grep -E 'realloc|free\(\)|corrupt|malloc|Aborted|Segmentation' "$work/app.log" | tail -n1 || true)"
      verdict="ENDED after $(field play_seconds) s ($(field play_end))${last:+: $last}"
    fi
    echo "run $r $name: $verdict; frames drawn per second per window: $rates; asked of the devices per tab: $fetched"
  done
done

echo
for name in "${names[@]}"; do
  m="$(printf '%s\n' ${fps_all[$name]:-} | mean)"
  lo="$(printf '%s\n' ${fps_all[$name]:-} | lowest)"
  echo "$name ($(program_of "$name")): ${ran[$name]} runs, ${ended[$name]:-0} ended early;" \
    "frames drawn per window per second in the runs that lived: mean $m, lowest ${lo:--}"
done
if [ -n "$baseline" ]; then
  a="$(printf '%s\n' ${fps_all[this]:-} | mean)"
  b="$(printf '%s\n' ${fps_all[baseline]:-} | mean)"
  echo "ratio frames drawn per window, this/baseline: $(awk -v a="$a" -v b="$b" 'BEGIN { if (a == "-" || b == "-" || b <= 0) print "-"; else printf "%.2f", a / b }')"
fi
