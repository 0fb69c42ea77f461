#!/bin/sh
# Installs a build into a scratch root (prefix /usr) and checks that pelmatic-sandbox lands in
# /usr/bin, runs from there, and has its manual page where help2man made one.
#   check-installed-sandbox.sh CMAKE BUILD_DIR SCRATCH_ROOT WITH_MANUAL
set -eu
cmake=$1 build=$2 root=$3 manual=$4

rm -rf "$root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >/dev/null
bin=$root/usr/bin/pelmatic-sandbox
[ -x "$bin" ] || { echo "FAIL: no executable at /usr/bin/pelmatic-sandbox"; exit 1; }
ASAN_OPTIONS=detect_leaks=0 "$bin" --version | grep -q '^pelmatic-sandbox ' ||
  { echo "FAIL: the installed pelmatic-sandbox does not tell its version"; exit 1; }
if [ "$manual" = 1 ]; then
  page=$root/usr/share/man/man1/pelmatic-sandbox.1.gz
  [ -f "$page" ] || { echo "FAIL: no manual page at /usr/share/man/man1/pelmatic-sandbox.1.gz"; exit 1; }
  gzip -dc "$page" | grep -q 'verifies NOTHING' ||
    { echo "FAIL: the manual page lacks the sandbox's warning"; exit 1; }
fi
echo "pelmatic-sandbox installed"
