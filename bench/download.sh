#!/usr/bin/env bash
# Download engine against public tools, on one loopback fixture in the same run:
#   cold_fetch_vs_curl     our fetch of every asset and library (20 ms per reply) over
#                          curl --parallel --parallel-max 6 fetching the same URLs;
#   warm_verify_vs_openssl our check of every file already on disk over
#                          openssl dgst -sha1 on the same files split over 2 processes;
#   warm_verify_vs_limit   the same check over the least a check can do: a small C loop
#                          that reads and SHA-1s the same files on every core.
# Lower is better; 1.0 is parity. Called by bench/run.
set -euo pipefail

bin="${VELMOR_BENCH_BIN:?run through bench/run}"
data="${VELMOR_BENCH_DATA:?run through bench/run}/download"
latency_ms="${VELMOR_BENCH_LATENCY_MS:-20}"
fetch_rounds="${VELMOR_BENCH_FETCH_ROUNDS:-2}"
verify_rounds="${VELMOR_BENCH_VERIFY_ROUNDS:-5}"

fixture="$data/fixture"
work="$data/work"
"$bin/velmor-bench-fixture" "$fixture" >&2
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"

start_server "$fixture/files" "$latency_ms" base

expected="$(wc -l <"$fixture/paths.txt")"
write_curl_config "$base" "$work/curl" "$fixture/paths.txt" "$work/curl.cfg"


ours_fetch() { "$bin/velmor-bench-download" "$fixture" "$work/ours" "$base"; }

# Cold fetch: empty destination each round, dirty pages written back before timing.
ours_times=()
curl_times=()
for _ in $(seq 1 "$fetch_rounds"); do
  rm -rf "$work/ours" "$work/curl"
  sync
  ours_times+=("$(timed ours_fetch)")
  sync
  curl_times+=("$(timed curl_fetch)")
done
got_ours="$(count_files "$work/ours/assets/objects" "$work/ours/libraries")"
got_curl="$(count_files "$work/curl")"
if [ "$got_ours" != "$expected" ] || [ "$got_curl" != "$expected" ]; then
  echo "fetch incomplete: ours $got_ours, curl $got_curl, expected $expected" >&2
  exit 1
fi
ours_fetch_s="$(min "${ours_times[@]}")"
curl_fetch_s="$(min "${curl_times[@]}")"
echo "cold fetch of $expected files, ${latency_ms} ms per reply: ours ${ours_fetch_s}s" \
  "(rounds: ${ours_times[*]}), curl ${curl_fetch_s}s (rounds: ${curl_times[*]})" >&2

# Warm verification of the files we fetched: page cache warmed first.
find "$work/ours/assets/objects" "$work/ours/libraries" -type f >"$work/files.txt"
awk 'NR % 2 == 1' "$work/files.txt" >"$work/files.1"
awk 'NR % 2 == 0' "$work/files.txt" >"$work/files.2"
ours_verify() { "$bin/velmor-bench-verify" "$fixture" "$work/ours" "$base"; }
limit_verify() { "$bin/velmor-bench-sha1-limit" "$work/files.txt"; }
openssl_verify() {
  xargs -a "$work/files.1" openssl dgst -sha1 >/dev/null &
  local first=$!
  xargs -a "$work/files.2" openssl dgst -sha1 >/dev/null
  wait "$first"
}
ours_verify >/dev/null
openssl_verify
limit_verify >/dev/null
ours_times=()
openssl_times=()
limit_times=()
for _ in $(seq 1 "$verify_rounds"); do
  ours_times+=("$(timed ours_verify)")
  openssl_times+=("$(timed openssl_verify)")
  limit_times+=("$(timed limit_verify)")
done
ours_verify_s="$(median "${ours_times[@]}")"
openssl_verify_s="$(median "${openssl_times[@]}")"
limit_verify_s="$(median "${limit_times[@]}")"
echo "warm verify of $expected files: ours ${ours_verify_s}s (rounds: ${ours_times[*]})," \
  "openssl ${openssl_verify_s}s (rounds: ${openssl_times[*]})," \
  "read-and-hash loop ${limit_verify_s}s (rounds: ${limit_times[*]})" >&2

awk -v a="$ours_fetch_s" -v b="$curl_fetch_s" \
  'BEGIN { printf "RESULT cold_fetch_vs_curl %.3f ratio\n", a / b }'
awk -v a="$ours_verify_s" -v b="$openssl_verify_s" \
  'BEGIN { printf "RESULT warm_verify_vs_openssl %.3f ratio\n", a / b }'
awk -v a="$ours_verify_s" -v b="$limit_verify_s" \
  'BEGIN { printf "RESULT warm_verify_vs_limit %.3f ratio\n", a / b }'
