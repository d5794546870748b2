#!/usr/bin/env bash
# The installer and the launch on a bad link, on loopback:
#   flaky_install_completes      1 when a cold Prepare of the download fixture with large
#                                files added (a 25-30 MB client jar, four 5-10 MB libraries)
#                                completes with no user action while every transfer is cut
#                                after 1 to 8 MB and 5 % of requests are dropped, else 0;
#   flaky_bytes_ratio            bytes the flaky server sent for it over the bytes a clean
#                                server sent for the same cold Prepare (target <= 1.05);
#   flaky_cut_transfers          transfers the flaky server cut inside their body; the ratio
#                                only means something when this is above 0;
#   java_archive_cut_bytes_ratio bytes sent for a 200 MB archive cut every 20 MB, fetched as
#                                the launcher fetches its Java archive (each failed press
#                                followed by another), over 200 MB (target <= 1.02);
#   stalled_services_start_s     seconds from LaunchMc to the game's process, with everything
#                                installed and every service taking connections and never
#                                answering (target <= 5 s).
# Called by bench/run.
set -euo pipefail

bin="${VELMOR_BENCH_BIN:?run through bench/run}"
data="${VELMOR_BENCH_DATA:?run through bench/run}"
seed="${VELMOR_BENCH_FLAKY_SEED:-7}"

# The download fixture plus files larger than the 1 MB a cut comes after at the soonest.
fixture="$data/flaky-fixture"
work="$data/flaky"
"$bin/velmor-bench-fixture" --large "$fixture" >&2
rm -rf "$work"
mkdir -p "$work/site-clean" "$work/site-flaky" "$work/archive"

# shellcheck source=lib/common.bash
source "$(dirname "$0")/lib/common.bash"

# One figure of a bench server's /__stats: sent (body bytes), cut or dropped (transfers).
#   server_stat BASE NAME
server_stat() { curl -sS "$1/__stats" | awk -v name="$2" '$1 == name { print $2 }'; }

# --- a cold Prepare over a flaky link
start_server "$work/site-clean" 0 clean
start_server_with "$work/site-flaky" flaky --flaky "$seed"
"$bin/velmor-bench-prepare" stage "$fixture" "$work/site-clean" "$clean"
"$bin/velmor-bench-prepare" stage "$fixture" "$work/site-flaky" "$flaky"
expected="$(wc -l <"$fixture/paths.txt")"

"$bin/velmor-bench-prepare" run "$clean" "$work/clean" full >"$work/clean.out"
payload="$(server_stat "$clean" sent)"
completes=0
if "$bin/velmor-bench-prepare" run "$flaky" "$work/flaky" full >"$work/flaky.out" 2>"$work/flaky.err" &&
  [ "$(count_files "$work/flaky/assets/objects" "$work/flaky/libraries")" = "$expected" ]; then
  completes=1
else
  echo "flaky prepare did not complete: $(tail -n 3 "$work/flaky.err")" >&2
fi
flaky_sent="$(server_stat "$flaky" sent)"
flaky_cut="$(server_stat "$flaky" cut)"
flaky_dropped="$(server_stat "$flaky" dropped)"
echo "cold prepare of $expected files: clean link sent $payload bytes, flaky link (seed $seed)" \
  "$flaky_sent bytes, cut $flaky_cut transfers inside their body and dropped $flaky_dropped" \
  "before it" >&2

# --- a 200 MB archive cut every 20 MB
archive_mb=200
head -c "$((archive_mb * 1024 * 1024))" /dev/urandom >"$work/archive/jdk.tar.gz"
archive_sha="$(sha256sum "$work/archive/jdk.tar.gz" | cut -d' ' -f1)"
start_server_with "$work/archive" cut --cut-every "$((20 * 1024 * 1024))"
presses=0
mkdir -p "$work/java"
until "$bin/velmor-bench-archive" "$cut/jdk.tar.gz" "$work/java/jdk.tar.gz" "$archive_sha" \
  >>"$work/archive.out" 2>&1; do
  presses=$((presses + 1))
  if [ "$presses" -ge 30 ]; then
    echo "archive download did not complete after $presses presses" >&2
    break
  fi
done
archive_sent="$(server_stat "$cut" sent)"
echo "200 MB archive cut every 20 MB: $archive_sent bytes sent over $((presses + 1)) presses" >&2

# --- a start with every service silent
stalled_s="$(bash "$(dirname "$0")/stalled_start.bash" "$bin" "$work/stalled")"

# The ratio stands for resuming only when cuts landed inside files and the Prepare finished.
if [ "$flaky_cut" -eq 0 ]; then
  echo "flaky_bytes_ratio does not count: the flaky server cut no transfer inside its body" >&2
fi
if [ "$completes" -eq 0 ]; then
  echo "flaky_bytes_ratio does not count: the Prepare over the flaky link did not complete" >&2
fi
echo "RESULT flaky_install_completes $completes flag"
awk -v a="$flaky_sent" -v b="$payload" 'BEGIN { printf "RESULT flaky_bytes_ratio %.3f ratio\n", a / b }'
echo "RESULT flaky_cut_transfers $flaky_cut count"
awk -v a="$archive_sent" -v b="$((archive_mb * 1024 * 1024))" \
  'BEGIN { printf "RESULT java_archive_cut_bytes_ratio %.3f ratio\n", a / b }'
echo "RESULT stalled_services_start_s $stalled_s s"
