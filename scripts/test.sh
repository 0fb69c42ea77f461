#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test: the format and script
# checks, the suite, the fuzz targets, the suite under the sanitizers, and lintian on the
# package. The configurations are CMake's presets (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh test
jobs=$(nproc)

# The habits: every C++ file as clang-format lays it out, no shellcheck warning in a script.
./scripts/lint.sh

cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

# The fuzz targets: every seed replayed, then each fuzzed for PELMATIC_FUZZ_SECONDS (60).
./scripts/fuzz.sh "${PELMATIC_FUZZ_SECONDS:-60}"

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer; any finding
# fails its test. Leaks count too, less what cmake/lsan.supp names.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# The package, held to Debian's own checker: no error and no warning.
./scripts/package.sh
lintian --fail-on error,warning --no-tag-display-limit build/package/*.deb
echo "lintian: the package passes with no error or warning"
