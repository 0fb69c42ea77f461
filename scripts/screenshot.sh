#!/usr/bin/env bash
# Draws the window, filled in with a sample record and answer, into docs/screenshot.png (or the
# file given). Uses Qt's offscreen platform, so no display is needed; with --xvfb it draws on a
# virtual X server instead, as the xcb platform of a desktop does. PELMATIC_BUILD_DIR names the
# build directory (default build/screenshot).
set -euo pipefail
cd "$(dirname "$0")/.."

use_xvfb=
if [ "${1:-}" = "--xvfb" ]; then
  use_xvfb=1
  shift
fi
out=${1:-docs/screenshot.png}

if [ -n "$use_xvfb" ]; then PELMATIC_WITH_EXTRAS=1 ./scripts/setup.sh test; else ./scripts/setup.sh test; fi
build=${PELMATIC_BUILD_DIR:-build/screenshot}
cmake --preset screenshot -B "$build"
cmake --build "$build" --target window_screenshot
tool=$build/tests/window/window_screenshot

mkdir -p "$(dirname "$out")"
if [ -n "$use_xvfb" ]; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$tool" "$out"
else
  QT_QPA_PLATFORM=offscreen "$tool" "$out"
fi
