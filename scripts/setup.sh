#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the machine lacks of one set:
#
#   scripts/setup.sh [window | test]
#
#   window  building the window, pelmatic-sandbox and the verifier (what scripts/start.sh needs)
#   test    all of the above, and the tests, benchmarks, fuzzing, the format and script checks
#           and the package (the default)
#
# Runs apt-get as root, through sudo otherwise, and names the packages where it can do
# neither. apt's own output goes to build/setup.log, which a failure names.
set -euo pipefail
cd "$(dirname "$0")/.."

window=(
  cmake ninja-build g++ pkg-config
  # the window; libxcb keeps it out of the task bar under X11
  qt6-base-dev libxcb1-dev fonts-liberation2
  # the XML reader (libxml2) and the transfer (libcurl, verifying certificates against
  # ca-certificates)
  libxml2-dev libcurl4-openssl-dev ca-certificates
  # pelmatic-sandbox: its HTTP (cpp-httplib), its TLS and certificates (OpenSSL), its options
  # (CLI11, also the verifier's)
  libcpp-httplib-dev libssl-dev openssl libcli11-dev
  # pelmatic-verify's CSV, which every configuration of the build finds, and its allocator
  libcsv-dev libjemalloc-dev
)
test=(
  "${window[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev
  # the benchmarks' yardstick and the fuzz targets' second and third readers
  libpugixml-dev libexpat1-dev
  # the curl program, which the window tests run on the commands that Copy as curl makes
  curl
  # clang and its sanitizer and libFuzzer runtimes, for the fuzz targets that the tests run
  clang libclang-rt-14-dev
  # the programs' manual pages
  help2man
  # the validators of the desktop metadata; dpkg-shlibdeps and file(1) for the package's
  # library dependencies; lintian, Debian's checker of the package
  desktop-file-utils appstream dpkg-dev file lintian
  # the habits the test command holds the sources to
  clang-format shellcheck
  parallel libtext-csv-perl  # GNU parallel, CSV-aware: the verifier's split-run recipe
)
# Optional extras: a virtual X server for screenshots. Their absence only skips what needs them.
extras=(xvfb xauth)

case ${1:-test} in
  window) packages=("${window[@]}") ;;
  test) packages=("${test[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [window | test]" >&2
    exit 2
    ;;
esac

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

mkdir -p build
log=build/setup.log
echo "Pelmatic setup: installing ${#missing[@]} packages: ${missing[*]} (log: $log)"
export DEBIAN_FRONTEND=noninteractive
if ! { "${apt_get[@]}" update -qq && \
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "Pelmatic setup: installing failed; the whole output is in $log" >&2
  exit 1
fi
