#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300

# The fuzz targets: every seed replayed, then each fuzzed for PELMATIC_FUZZ_SECONDS (60).
./scripts/fuzz.sh "${PELMATIC_FUZZ_SECONDS:-60}"

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer; any finding
# fails its test. Leaks count too, less what cmake/lsan.supp names.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMATIC_SANITIZE=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp" \
  QT_QPA_PLATFORM=offscreen \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
