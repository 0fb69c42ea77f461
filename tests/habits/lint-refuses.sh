#!/bin/sh
# scripts/lint.sh on a small tree with one badly laid out C++ file and one script with an
# unquoted variable: it must fail and name both, and pass once both are mended.
# Usage: lint-refuses.sh <repository> <scratch folder>
set -eu
repository=$1
tree=$2
rm -rf "$tree"
mkdir -p "$tree/src" "$tree/tests" "$tree/bench" "$tree/fuzz" "$tree/scripts" "$tree/.ci"
cp "$repository/.clang-format" "$tree/"
printf 'int  badlyLaidOut;\n' >"$tree/src/Layout.cpp"
# shellcheck disable=SC2016  # the script written must hold $1 itself
printf '#!/bin/sh\necho $1\n' >"$tree/scripts/unquoted.sh"
printf '#!/bin/sh\nexit 0\n' >"$tree/.ci/run"

if "$repository/scripts/lint.sh" "$tree" >"$tree/out" 2>&1; then
  echo "lint passed a tree it should refuse" >&2
  exit 1
fi
grep -q 'src/Layout.cpp' "$tree/out" || { cat "$tree/out"; echo "Layout.cpp not named" >&2; exit 1; }
grep -q 'scripts/unquoted.sh' "$tree/out" || { cat "$tree/out"; echo "unquoted.sh not named" >&2; exit 1; }

printf 'int badlyLaidOut;\n' >"$tree/src/Layout.cpp"
# shellcheck disable=SC2016
printf '#!/bin/sh\necho "$1"\n' >"$tree/scripts/unquoted.sh"
"$repository/scripts/lint.sh" "$tree"
