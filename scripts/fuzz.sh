#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays their seeds, then fuzzes each for a while.
#
#   scripts/fuzz.sh [seconds per target]     default: $PELMATIC_FUZZ_SECONDS, else 60
#
# Any crash, leak, sanitizer finding, broken property or input that runs past its time-out
# stops the script with a non-zero status; libFuzzer leaves the input under
# <build>/artifacts/<target>/, where it is replayed with `<build>/fuzz/<target> <file>` and
# then becomes a regular test. The build directory is $PELMATIC_FUZZ_BUILD_DIR, else build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${PELMATIC_FUZZ_SECONDS:-60}}
build=${PELMATIC_FUZZ_BUILD_DIR:-build/fuzz}
targets=(fuzz_composition fuzz_answer fuzz_xml)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing; scripts/setup.sh installs it" >&2
  exit 1
fi

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

summary=()
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/$target
  work=$build/corpus/$target
  artifacts=$build/artifacts/$target/
  log=$build/$target.log
  mkdir -p "$work" "$artifacts"

  # An input may take at most 10 s; an answer up to 64 KiB reaches deep nesting and long text.
  options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  [ "$target" = fuzz_answer ] && options+=(-max_len=65536)
  [ "$target" = fuzz_xml ] && options+=(-max_len=4096)

  echo "fuzz: $target: replaying $(find "$seeds" -type f | wc -l) seeds"
  if ! "$build/fuzz/$target" "${options[@]}" -runs=0 "$seeds" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz: $target: a seed fails; see $log" >&2
    exit 1
  fi

  echo "fuzz: $target: fuzzing for $seconds s"
  # New inputs go to the build's own corpus; the seeds in the repository are only read.
  if ! "$build/fuzz/$target" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$work" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target: found a failing input in $artifacts; see $log" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  summary+=("$target: $runs executions in ${seconds} s ($rate/s), no failure")
done

printf 'fuzz: %s\n' "${summary[@]}"
