# The dev shell and the stand-in services for benchmark scripts (sourced, not run by
# bench/run). Needs $work (a scratch folder with home/ in it).

devshell_pids=()
stop_devshell_programs() {
  for p in "${devshell_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  devshell_pids=()
}
trap stop_devshell_programs EXIT

# Starts a program, waits for its first stdout line and stores it in VAR; the program's
# process id is the last of devshell_pids.
#   first_line VAR PROGRAM ARGS...
first_line() {
  local var=$1 out
  shift
  out="$work/out-$RANDOM"
  HOME="$work/home" TMPDIR="$work" "$@" >"$out" 2>>"$work/stderr.log" &
  devshell_pids+=($!)
  for _ in $(seq 1 200); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  printf -v "$var" '%s' "$(head -n1 "$out")"
}

# The address and the token of a dev shell from its first line.
devshell_base() { sed -n 's|.* listening on \(http://[^/]*\)/#token=.*|\1|p' <<<"$1"; }
devshell_token() { sed -n 's|.*#token=\(.*\)|\1|p' <<<"$1"; }

# Launches the game through the dev shell whose first line is LINE; the answer goes to
# $work/calls.log.
#   launch LINE
launch() {
  curl -sS --max-time 300 -H "X-Velmor-Token: $(devshell_token "$1")" \
    -H 'Content-Type: application/json' \
    -d '{"name":"App.LaunchMc","args":["demo",["--quickPlayMultiplayer","127.0.0.1:25565"],"bench-credential",""]}' \
    "$(devshell_base "$1")/bridge/call" >>"$work/calls.log"
}

# Follows the event stream of the dev shell whose first line is LINE into $work/events.log and
# waits until it is open; fails the script (saying NAME) when it never opens.
#   follow_events LINE NAME
follow_events() {
  curl -sN "$(devshell_base "$1")/bridge/events?token=$(devshell_token "$1")" \
    >"$work/events.log" &
  devshell_pids+=($!)
  for _ in $(seq 1 100); do
    grep -q '^: open' "$work/events.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^: open' "$work/events.log" || { echo "$2: the event stream never opened" >&2; exit 1; }
}

# How many games the followed event stream has seen end.
games_ended() { grep -cE '"name": ?"game-(exited|crashed)"' "$work/events.log" || true; }
