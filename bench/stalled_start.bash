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
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done' EXIT

# Starts a program, waits for its first stdout line and stores it in VAR.
#   first_line VAR PROGRAM ARGS...
first_line() {
  local var=$1 out
  shift
  out="$work/out-$RANDOM"
  HOME="$work/home" TMPDIR="$work" "$@" >"$out" 2>>"$work/stderr.log" &
  pids+=($!)
  for _ in $(seq 1 200); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  printf -v "$var" '%s' "$(head -n1 "$out")"
}

launch() {
  local line=$1 base token
  base="$(sed -n 's|.* listening on \(http://[^/]*\)/#token=.*|\1|p' <<<"$line")"
  token="$(sed -n 's|.*#token=\(.*\)|\1|p' <<<"$line")"
  curl -sS --max-time 300 -H "X-Velmor-Token: $token" -H 'Content-Type: application/json' \
    -d '{"name":"App.LaunchMc","args":["demo",["--quickPlayMultiplayer","127.0.0.1:25565"],"bench-credential",""]}' \
    "$base/bridge/call" >>"$work/calls.log"
}

first_line sandbox "$bin/velmor-sandbox" --port 0 --deployment-out "$work/deployment.json" \
  --game-seconds 1 --game-exit 0
first_line shell "$bin/velmor-devshell" --port 0 --deployment "$work/deployment.json"
launch "$shell"
sleep 4  # the game plays its second and ends
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
pids=()

sandbox_base="$(sed -n 's|.* listening on \(http://127.0.0.1:[0-9]*\).*|\1|p' <<<"$sandbox")"
first_line silent "$bin/velmor-bench-server" --silent
silent_base="http://127.0.0.1:$(awk '{print $2}' <<<"$silent")"
sed "s|$sandbox_base|$silent_base|g" "$work/deployment.json" >"$work/silent.json"
first_line shell "$bin/velmor-devshell" --port 0 --deployment "$work/silent.json"
t0="$(date +%s%N)"
launch "$shell"
t1="$(date +%s%N)"
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", (b - a) / 1e9 }'
