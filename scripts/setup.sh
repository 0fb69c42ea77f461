#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the window need and the
# machine lacks. Runs apt-get as root, through sudo otherwise, and names the packages where it
# can do neither.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libxcb1-dev libpugixml-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  ca-certificates openssl
  fonts-liberation2
  # the validators of the desktop metadata; dpkg-shlibdeps and file(1) for the package's
  # library dependencies
  desktop-file-utils appstream dpkg-dev file
  # libxml2: the core's check of a DOCTYPE's internal subset, and the fuzz targets' reference
  libxml2-dev
  # the curl program, which the window tests run on the commands that Copy as curl makes
  curl
  # clang and its sanitizer and libFuzzer runtimes, for the fuzz targets that the tests run
  clang libclang-rt-14-dev
  # pelmatic-sandbox: its options (CLI11), its TLS (OpenSSL) and its manual page (help2man)
  libcli11-dev libssl-dev help2man
  # pelmatic-verify: CSV for its batches (libcsv; options through CLI11 as above)
  libcsv-dev parallel libtext-csv-perl  # GNU parallel, CSV-aware, for the split-run recipe
)
# Optional extras: a virtual X server for screenshots. Their absence only skips what needs them.
extras=(xvfb xauth)

missing=()
for p in "${packages[@]}" ${PELMATIC_WITH_EXTRAS:+"${extras[@]}"}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt_get=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
  apt_get=(sudo apt-get)
else
  echo "Pelmatic setup: please install these Debian packages as root: ${missing[*]}" >&2
  exit 1
fi

echo "Pelmatic setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
