#!/usr/bin/env bash
# The installer's Prepare of a 1.21.4-sized plain instance (the download benchmark's
# fixture served as a publisher), against public tools on the same files in the same run:
#   cold_prepare_vs_curl         Prepare into an empty root (20 ms per reply) over
#                                curl --parallel --parallel-max 6 fetching the same files;
#   warm_prepare_vs_openssl      Prepare with everything present (page cache warm, no added
#                                latency) over openssl dgst -sha1 on the same files split
#                                over 2 processes;
#   cold_prepare_peak_rss_full   peak resident size of a cold Prepare of the whole fixture,
#   cold_prepare_peak_rss_quarter   and of a quarter of it (libraries and assets).
# Ratios are wall times of whole processes, ours over the reference. Called by bench/run.
set -euo pipefail

bin="${VELMOR_BENCH_BIN:?run through bench/run}"
data="${VELMOR_BENCH_DATA:?run through bench/run}"
latency_ms="${VELMOR_BENCH_LATENCY_MS:-20}"
fetch_rounds="${VELMOR_BENCH_FETCH_ROUNDS:-2}"
verify_rounds="${VELMOR_BENCH_VERIFY_ROUNDS:-5}"

fixture="$data/download/fixture"
work="$data/prepare"
"$bin/velmor-bench-fixture" "$fixture" >&2
rm -rf "$work"
mkdir -p "$work/site"

# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"
start_server "$work/site" "$latency_ms" slow
start_server "$work/site" 0 fast
"$bin/velmor-bench-prepare" stage "$fixture" "$work/site" "$slow"
"$bin/velmor-bench-prepare" stage "$fixture" "$work/site" "$fast"

expected="$(wc -l <"$fixture/paths.txt")"
write_curl_config "$slow" "$work/curl" "$fixture/paths.txt" "$work/curl.cfg"

peak_mb() { sed -n 's/.*peak_rss_kb \([0-9]*\).*/\1/p' "$1" | awk '{ printf "%.1f", $1 / 1024 }'; }

ours_cold() { "$bin/velmor-bench-prepare" run "$slow" "$work/ours" full >"$work/ours-full.out"; }
curl_cold() { curl_fetch; }

ours_times=()
curl_times=()
for _ in $(seq 1 "$fetch_rounds"); do
  rm -rf "$work/ours" "$work/curl"
  sync
  ours_times+=("$(timed ours_cold)")
  sync
  curl_times+=("$(timed curl_cold)")
done
got_ours="$(count_files "$work/ours/assets/objects" "$work/ours/libraries")"
got_curl="$(count_files "$work/curl")"
if [ "$got_ours" != "$expected" ] || [ "$got_curl" != "$expected" ]; then
  echo "cold prepare incomplete: ours $got_ours, curl $got_curl, expected $expected" >&2
  exit 1
fi
ours_cold_s="$(min "${ours_times[@]}")"
curl_cold_s="$(min "${curl_times[@]}")"
echo "cold prepare of $expected files, ${latency_ms} ms per reply: ours ${ours_cold_s}s" \
  "(rounds: ${ours_times[*]}), curl ${curl_cold_s}s (rounds: ${curl_times[*]})" >&2
full_mb="$(peak_mb "$work/ours-full.out")"

rm -rf "$work/quarter"
"$bin/velmor-bench-prepare" run "$slow" "$work/quarter" quarter >"$work/ours-quarter.out"
quarter_mb="$(peak_mb "$work/ours-quarter.out")"
echo "cold prepare peak RSS: full $(cat "$work/ours-full.out"); quarter $(cat "$work/ours-quarter.out")" >&2

# Warm: everything the cold run fetched is present; page cache warmed first.
find "$work/ours/assets/objects" "$work/ours/libraries" -type f >"$work/files.txt"
awk 'NR % 2 == 1' "$work/files.txt" >"$work/files.1"
awk 'NR % 2 == 0' "$work/files.txt" >"$work/files.2"
ours_warm() { "$bin/velmor-bench-prepare" run "$fast" "$work/ours" full; }
openssl_warm() {
  xargs -a "$work/files.1" openssl dgst -sha1 >/dev/null &
  local first=$!
  xargs -a "$work/files.2" openssl dgst -sha1 >/dev/null
  wait "$first"
}
ours_warm >/dev/null
openssl_warm
ours_times=()
openssl_times=()
for _ in $(seq 1 "$verify_rounds"); do
  ours_times+=("$(timed ours_warm)")
  openssl_times+=("$(timed openssl_warm)")
done
ours_warm_s="$(median "${ours_times[@]}")"
openssl_warm_s="$(median "${openssl_times[@]}")"
echo "warm prepare of $expected files: ours ${ours_warm_s}s (rounds: ${ours_times[*]})," \
  "openssl ${openssl_warm_s}s (rounds: ${openssl_times[*]})" >&2

awk -v a="$ours_warm_s" -v b="$openssl_warm_s" \
  'BEGIN { printf "RESULT warm_prepare_vs_openssl %.3f ratio\n", a / b }'
awk -v a="$ours_cold_s" -v b="$curl_cold_s" \
  'BEGIN { printf "RESULT cold_prepare_vs_curl %.3f ratio\n", a / b }'
echo "RESULT cold_prepare_peak_rss_full $full_mb MB"
echo "RESULT cold_prepare_peak_rss_quarter $quarter_mb MB"
