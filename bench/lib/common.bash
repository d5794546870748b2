# Shared pieces of the benchmark scripts (sourced, not run by bench/run).
# Needs $bin (the benchmark programs) and $work (a scratch folder) to be set.

bench_server_pids=()
trap 'for p in "${bench_server_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done' EXIT

# Starts a bench server over a folder with a fixed latency and stores its base URL in VAR.
# Runs in the calling shell (not in $(...)) so the exit trap knows the server.
#   start_server FOLDER LATENCY_MS VAR
start_server() {
  start_server_with "$1" "$3" --latency-ms "$2"
}

# The same with the server's own options (--flaky SEED, --cut-every BYTES, ...).
#   start_server_with FOLDER VAR [OPTIONS...]
start_server_with() {
  local folder=$1 var=$2
  shift 2
  local out="$work/server-$RANDOM.out"
  "$bin/velmor-bench-server" "$folder" "$@" >"$out" &
  bench_server_pids+=($!)
  for _ in $(seq 1 100); do
    grep -q '^PORT ' "$out" 2>/dev/null && break
    sleep 0.1
  done
  local port
  port="$(awk '/^PORT /{print $2}' "$out")"
  [ -n "$port" ] || { echo "bench server did not start" >&2; exit 1; }
  printf -v "$var" 'http://127.0.0.1:%s' "$port"
}

# A curl config that fetches every path of the fixture from BASE into OUT.
#   write_curl_config BASE OUT PATHS_FILE CONFIG
write_curl_config() {
  awk -v base="$1" -v out="$2" \
    '{ printf "url = \"%s/%s\"\noutput = \"%s/%s\"\n", base, $0, out, $0 }' "$3" >"$4"
}
curl_fetch() {
  curl -sS --no-progress-meter --fail --parallel --parallel-max 6 --create-dirs -K "$work/curl.cfg"
}

now_ns() { date +%s%N; }
# Seconds of a command's wall time, printed with millisecond precision.
timed() {
  local t0 t1
  t0="$(now_ns)"
  "$@" >/dev/null
  t1="$(now_ns)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
# shellcheck source=stats.bash
source "$(dirname "${BASH_SOURCE[0]}")/stats.bash"
count_files() { find "$@" -type f | wc -l; }
