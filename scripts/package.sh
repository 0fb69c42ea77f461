#!/usr/bin/env bash
# Installs what is missing, builds a Release and makes the Debian package in build/package.
# Arguments go to CMake, so a deployment builds in its own service:
#   scripts/package.sh -DPELMATIC_PRIMARY_HOST=verify.example.com \
#                      -DPELMATIC_SECONDARY_HOST=verify2.example.com
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
cmake --preset package "$@"
cmake --build --preset package
(cd build/package && cpack -G DEB)
ls -1 build/package/*.deb
