#!/usr/bin/env bash
# The dev shell over many launches (VELMOR_BENCH_SOAK=1 only; a few minutes): the real dev
# shell and stand-in services, a stand-in game that exits at once, VELMOR_BENCH_LAUNCHES
# launches (default 200), each after the previous game has ended. Prints the growth of the
# shell's resident memory from launch 20 to the last, and its threads and descriptors at both.
set -euo pipefail
bin=${VELMOR_BENCH_BIN:?}
if [ "${VELMOR_BENCH_SOAK:-0}" != 1 ]; then
  echo "launch soak skipped (VELMOR_BENCH_SOAK=1 runs it)" >&2
  exit 0
fi
launches=${VELMOR_BENCH_LAUNCHES:-200}
early=20
work=$(mktemp -d)
mkdir -p "$work/home"
# shellcheck source=lib/devshell.bash
source "$(dirname "$0")/lib/devshell.bash"
trap 'stop_devshell_programs; rm -rf "$work"' EXIT

first_line sandbox "$bin/velmor-sandbox" --port 0 --deployment-out "$work/deployment.json" \
  --game-seconds 0 --game-exit 0
first_line shell "$bin/velmor-devshell" --port 0 --deployment "$work/deployment.json"
shell_pid=${devshell_pids[-1]}
# The event stream tells when each game has ended.
follow_events "$shell" "launch soak"
# "RSS_MB THREADS DESCRIPTORS" of the shell now.
sample() {
  awk '/^VmRSS:/ { rss = $2 } /^Threads:/ { t = $2 } END { printf "%.1f %d ", rss / 1024, t }' \
    "/proc/$shell_pid/status"
  find "/proc/$shell_pid/fd" -mindepth 1 -maxdepth 1 | wc -l
}

t0=$(date +%s)
for i in $(seq 1 "$launches"); do
  launch "$shell"
  for _ in $(seq 1 600); do
    [ "$(games_ended)" -ge "$i" ] && break
    sleep 0.1
  done
  if [ "$(games_ended)" -lt "$i" ]; then
    echo "launch soak: game $i never ended; last answer: $(tail -c 300 "$work/calls.log")" >&2
    exit 1
  fi
  [ "$i" -eq "$early" ] && read -r rss_a threads_a fds_a <<<"$(sample)"
  if [ $((i % 20)) -eq 0 ]; then echo "launch soak: launch $i: RSS MB, threads, descriptors: $(sample)" >&2; fi
done
read -r rss_b threads_b fds_b <<<"$(sample)"
echo "launch soak: $launches launches in $(($(date +%s) - t0)) s; crashed: $(grep -c 'game-crashed' "$work/events.log" || true)" >&2

echo "RESULT launch_soak_rss_growth_mb $(awk -v a="$rss_a" -v b="$rss_b" 'BEGIN { printf "%.1f", b - a }') MB"
echo "RESULT launch_soak_rss_after_${early} $rss_a MB"
echo "RESULT launch_soak_rss_after_${launches} $rss_b MB"
echo "RESULT launch_soak_threads_after_${early} $threads_a threads"
echo "RESULT launch_soak_threads_after_${launches} $threads_b threads"
echo "RESULT launch_soak_descriptors_after_${early} $fds_a descriptors"
echo "RESULT launch_soak_descriptors_after_${launches} $fds_b descriptors"
