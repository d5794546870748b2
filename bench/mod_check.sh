#!/usr/bin/env bash
# The own-mod check of the mods screen over 100 own mods (50 KB to 8 MB, ten with nested
# jars), 40 server mods and a loader jar (velmor-bench-modcheck writes the fixture once):
#   mod_check_cold_ms   no index file: every jar is read (page cache warm), target <= 1000;
#   mod_check_warm_ms   the index of the run before present: one stat a jar, target <= 20.
# Both the median of VELMOR_BENCH_MODCHECK_ROUNDS rounds (default 7), each a whole process's
# check as the program times it. Called by bench/run.
set -euo pipefail

bin="${VELMOR_BENCH_BIN:?run through bench/run}"
data="${VELMOR_BENCH_DATA:?run through bench/run}"
rounds="${VELMOR_BENCH_MODCHECK_ROUNDS:-7}"

root="$data/mod_check"
"$bin/velmor-bench-modcheck" fixture "$root" >&2
# The jars read from memory in every round: the index, not the disk, is measured.
find "$root" -name '*.jar' -exec cat {} + >/dev/null

run_ms() { "$bin/velmor-bench-modcheck" check "$root" | tee -a "$root/rounds.log" | awk '{ print $2 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$root/rounds.log"
cold=()
warm=()
for _ in $(seq 1 "$rounds"); do
  rm -f "$root/mod_index.json"
  cold+=("$(run_ms)")
  warm+=("$(run_ms)")
done
echo "mod check rounds (ms read issues):" >&2
sed 's/^/  /' "$root/rounds.log" >&2
echo "RESULT mod_check_cold_ms $(median "${cold[@]}") ms"
echo "RESULT mod_check_warm_ms $(median "${warm[@]}") ms"
