# Sourced by the whole-program benchmarks (bench_tabs.sh, stress_scopes.sh):
# their scratch folder, simulators and private Xvfb, and the clean-up that
# takes them all away however the script ends. The sourcing script sets
# `bench` to its name (for its messages) before sourcing.

work="$(mktemp -d "/tmp/$bench.XXXXXX")"
sim_pids=()
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${sim_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_xvfb WxH: a private Xvfb of that size on a display number it picks
# itself (never a fixed one another program may hold); sets `display`.
start_xvfb() {
  rm -f "$work/displayfd"
  exec 3>"$work/displayfd"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
  [ -s "$work/displayfd" ] || { echo "$bench: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  display=":$(head -n1 "$work/displayfd")"
}

stop_xvfb() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

# fresh_home: an empty home, data, settings and runtime folder in $work/home.
fresh_home() {
  rm -rf "$work/home"
  mkdir -p "$work/home/home" "$work/home/data/Kestrabel" "$work/home/config/Kestrabel" "$work/home/runtime"
  chmod 700 "$work/home/runtime"
}
