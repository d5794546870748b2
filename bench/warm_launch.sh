#!/usr/bin/env bash
# A warm start as the player presses play: the real dev shell, the stand-in services
# answering at once and serving the download benchmark's fixture besides their own files, the
# stand-in Java. The first launch installs everything; each timed one is a LaunchMc through
# the bridge until the game's process has started, once the previous game has ended.
#   warm_launch_to_process_s   median seconds of VELMOR_BENCH_LAUNCH_ROUNDS (default 5)
# Standard error gives every round, and the launcher's own account of the median round's steps
# (from its log): each step's span from the press and what ran beside it. Called by bench/run.
set -euo pipefail

bin="${VELMOR_BENCH_BIN:?run through bench/run}"
data="${VELMOR_BENCH_DATA:?run through bench/run}"
rounds="${VELMOR_BENCH_LAUNCH_ROUNDS:-5}"
fixture="$data/download/fixture"
"$bin/velmor-bench-fixture" "$fixture" >&2
work="$data/warm_launch"
rm -rf "$work"
mkdir -p "$work/home"
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
# shellcheck source=lib/devshell.bash
source "$(dirname "$0")/lib/devshell.bash"

first_line sandbox "$bin/velmor-sandbox" --port 0 --deployment-out "$work/deployment.json" \
  --game-seconds 0 --game-exit 0 --publisher-fixture "$fixture"
first_line shell "$bin/velmor-devshell" --port 0 --deployment "$work/deployment.json"
[ -n "$shell" ] || { echo "warm launch: the dev shell did not start" >&2; exit 1; }
follow_events "$shell" "warm launch"
log="$work/home/.local/share/.velmorlauncher/app.log"
# Presses play once the previous game has ended; prints the seconds to the game's process.
press() {
  local before t0 t1
  before="$(games_ended)"
  t0="$(now_ns)"
  launch "$shell"
  t1="$(now_ns)"
  for _ in $(seq 1 300); do
    [ "$(games_ended)" -gt "$before" ] && break
    sleep 0.05
  done
  [ "$(games_ended)" -gt "$before" ] || { echo "warm launch: the game never ended" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

press >/dev/null  # installs
installed="$(grep -c '' < <(find "$work/home/.local/share/.velmorlauncher/assets/objects" \
  "$work/home/.local/share/.velmorlauncher/libraries" -type f))"
times=()
reports=()
for i in $(seq 1 "$rounds"); do
  times+=("$(press)")
  # The launcher's account of this start: the lines after its "start:" line.
  reports+=("$(awk '/launch.cpp:[0-9]+: start: /{block=""; on=1} on && /launch.cpp:[0-9]+: /{sub(/^.*launch.cpp:[0-9]+: /, "  "); block=block $0 "\n"} /process start: /{on=0} END{printf "%s", block}' "$log")")
  [ -n "${reports[-1]}" ] || { echo "warm launch $i: no step times in the log" >&2; exit 1; }
done
median_s="$(median "${times[@]}")"
for i in "${!times[@]}"; do
  if [ "${times[$i]}" = "$median_s" ]; then
    printf 'warm launch over %s installed files: %ss (rounds: %s); the median round:\n%s\n' \
      "$installed" "$median_s" "${times[*]}" "${reports[$i]}" >&2
    break
  fi
done
grep -q '"ok":true' "$work/calls.log" || { echo "warm launch: a launch call failed" >&2; exit 1; }
echo "RESULT warm_launch_to_process_s $median_s s"
