#!/usr/bin/env bash
# Sets up the machine, builds the benchmarks (Release, in build/bench), runs them and prints the
# table of performance targets: each target's ratio, measured against its yardstick in the same
# run, its limit and whether it was kept. Exits non-zero when a target failed or was not
# measured. The full benchmark output goes to build/bench/*.log.
set -euo pipefail
cd "$(dirname "$0")/.."

# The extras bring Xvfb, for the start-up benchmark under a virtual X server.
PELMATIC_WITH_EXTRAS=1 ./scripts/setup.sh test

build=build/bench
cmake --preset bench >/dev/null
cmake --build "$build" -j "$(nproc)"

# The benchmarks talk to 127.0.0.1 only; no proxy from the environment may be asked.
export NO_PROXY='*' no_proxy='*'
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
export QT_QPA_PLATFORM=offscreen

table="$build/targets.tsv"
rm -f "$table"
status=0
for bench in pelmatic_bench pelmatic_bench_decoding pelmatic_bench_sandbox pelmatic_bench_cli pelmatic_bench_window; do
  [ -x "$build/bench/$bench" ] || { echo "($bench was not built: the window is missing)"; continue; }
  echo "== $bench"
  "$build/bench/$bench" --benchmark_color=false --pelmatic_table="$table" \
    >"$build/$bench.log" 2>&1 || status=1
  grep -vE '^(target|[0-9] )' "$build/$bench.log" | grep -E '^[a-zA-Z]' | grep -vE '_(mean|median|stddev|cv) ' || true
done

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
printf '%-26s %10s %7s  %-12s %s\n' target ratio limit result measures
awk -F'\t' '{ printf "%-26s %10s %7s  %-12s %s\n", $1, $2, $3, $4, $5 }' "$table"
grep -qvP '\tpass\t' "$table" && status=1
exit $status
