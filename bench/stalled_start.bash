#!/usr/bin/env bash
# Prints the seconds from LaunchMc to the game's process start when everything is installed
# and every service takes connections and never answers. The first launch installs the game
# from the stand-in services; the second runs against a silent port.
#   stalled_start.bash BIN_DIR WORK_DIR
set -euo pipefail
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work/home"
# shellcheck source=lib/devshell.bash
source "$(dirname "$0")/lib/devshell.bash"

first_line sandbox "$bin/velmor-sandbox" --port 0 --deployment-out "$work/deployment.json" \
  --game-seconds 1 --game-exit 0
first_line shell "$bin/velmor-devshell" --port 0 --deployment "$work/deployment.json"
launch "$shell"
sleep 4  # the game plays its second and ends
stop_devshell_programs

sandbox_base="$(sed -n 's|.* listening on \(http://127.0.0.1:[0-9]*\).*|\1|p' <<<"$sandbox")"
first_line silent "$bin/velmor-bench-server" --silent
silent_base="http://127.0.0.1:$(awk '{print $2}' <<<"$silent")"
sed "s|$sandbox_base|$silent_base|g" "$work/deployment.json" >"$work/silent.json"
first_line shell "$bin/velmor-devshell" --port 0 --deployment "$work/silent.json"
t0="$(date +%s%N)"
launch "$shell"
t1="$(date +%s%N)"
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", (b - a) / 1e9 }'
