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
# A first start fills the system's file caches; the measured starts come after it.
# JIT=true runs the page's scripts with JavaScriptCore's compilers, which the launcher
# otherwise switches off.
run() {
  rm -rf "$work/home"
  mkdir -p "$work/home"
  local jit=()
  [ "${JIT:-}" = true ] && jit=(JSC_useJIT=true)
  (cd "$work" && env -u XDG_DATA_HOME -u JSC_useJIT "${jit[@]}" HOME="$work/home" \
    DISPLAY=":$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
    "$bin/velmor-bench-window" "$@" "$bin/velmorlauncher")
}
run >/dev/null 2>&1
if [ "${VELMOR_BENCH_SOAK:-0}" = 1 ]; then
  run --idle-soak "${VELMOR_BENCH_IDLE_SOAK_S:-600}"
  exit 0
fi

# Five starts as the launcher runs (compilers off), five with them on, taken in turns so that
# a slow moment of the machine falls on both; the results are the medians of the first five.
starts="${VELMOR_BENCH_WINDOW_STARTS:-5}"
figure() { sed -n "s/^RESULT $1 \([0-9.]*\) .*/\1/p" <<<"$2"; }
declare -A got
for i in $(seq 1 "$starts"); do
  for mode in off on; do
    if [ "$mode" = on ]; then out="$(JIT=true run)"; else out="$(run)"; fi
    for name in start_to_first_paint backend_rss_idle total_rss_idle total_pss_idle; do
      got[$mode.$name]+="$(figure "$name" "$out") "
    done
  done
done
# shellcheck source=lib/stats.bash
source "$(dirname "$0")/lib/stats.bash"
{
  echo "window starts, $starts each (first paint s; idle MB: launcher RSS, total RSS, total PSS):"
  for mode in off on; do
    printf '  JIT %-3s paint %s| launcher %s| total RSS %s| total PSS %s\n' "$mode" \
      "${got[$mode.start_to_first_paint]}" "${got[$mode.backend_rss_idle]}" \
      "${got[$mode.total_rss_idle]}" "${got[$mode.total_pss_idle]}"
    # shellcheck disable=SC2086
    printf '  JIT %-3s medians: paint %s s, launcher %s MB, total RSS %s MB, total PSS %s MB\n' \
      "$mode" "$(median ${got[$mode.start_to_first_paint]})" \
      "$(median ${got[$mode.backend_rss_idle]})" "$(median ${got[$mode.total_rss_idle]})" \
      "$(median ${got[$mode.total_pss_idle]})"
  done
} >&2
# shellcheck disable=SC2086
{
  echo "RESULT start_to_first_paint $(median ${got[off.start_to_first_paint]}) s"
  echo "RESULT backend_rss_idle $(median ${got[off.backend_rss_idle]}) MB"
  echo "RESULT total_rss_idle $(median ${got[off.total_rss_idle]}) MB"
  echo "RESULT total_pss_idle $(median ${got[off.total_pss_idle]}) MB"
}
