#!/usr/bin/env bash
# Runs one test program under a private Xvfb (one server per test: a shared
# server stalls on window activation when GUI tests run in parallel), with its
# own temporary HOME and XDG folders.
set -u
prog="$1"; shift
tmp=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
# Xvfb writes its display number to the pipe once it accepts clients; the
# read returns then, or at once when Xvfb exits without one (the pipe
# closes), and gives up after 30 s.
# Servers started in the same instant can fail to compile their keymap (they
# share xkbcomp's output file); such a start is tried again.
display=
for attempt in 1 2 3; do
  rm -f "$tmp/displayfd"
  mkfifo "$tmp/displayfd"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$tmp/displayfd" >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r -t 30 display <"$tmp/displayfd" || true
  [ -n "$display" ] && break
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=
  sleep "0.$((RANDOM % 5 + 1))"
done
if [ -z "$display" ]; then
  echo "xvfb-run-one: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
unset QT_QUICK_BACKEND QSG_RHI QSG_RHI_BACKEND
"$prog" "$@"
