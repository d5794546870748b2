#!/usr/bin/env bash
# The desktop window under a private Xvfb: time to the first paint and idle memory; with
# VELMOR_BENCH_SOAK=1 the measured window then idles VELMOR_BENCH_IDLE_SOAK_S more seconds
# (default 600) for the growth of its memory.
set -euo pipefail
bin=${VELMOR_BENCH_BIN:?}
if [ ! -x "$bin/velmor-bench-window" ] || [ ! -x "$bin/velmorlauncher" ] || ! command -v Xvfb >/dev/null; then
  echo "window benchmark skipped (needs velmorlauncher, Xvfb and libx11)" >&2
  exit 0
fi
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=$(head -n1 "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
# A first start fills the system's file caches; the measured start is the second one.
run() {
  rm -rf "$work/home"
  mkdir -p "$work/home"
  (cd "$work" && env -u XDG_DATA_HOME HOME="$work/home" DISPLAY=":$display" GDK_BACKEND=x11 \
    NO_AT_BRIDGE=1 "$bin/velmor-bench-window" "$@" "$bin/velmorlauncher")
}
run >/dev/null 2>&1
if [ "${VELMOR_BENCH_SOAK:-0}" = 1 ]; then
  run --idle-soak "${VELMOR_BENCH_IDLE_SOAK_S:-600}"
else
  run
fi
