#!/usr/bin/env bash
# The habits every change keeps, as the test command checks them: each C++ file laid out as
# clang-format lays it out (the project's .clang-format), and no shellcheck warning in a shell
# script. Names each file that breaks one and exits non-zero; changes nothing.
#   scripts/lint.sh [tree]     the tree to check: the repository unless given
#   fix the layout with: clang-format -i <file>
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

for tool in clang-format shellcheck; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "lint: $tool is missing; scripts/setup.sh installs it" >&2
    exit 1
  }
done

status=0
mapfile -t sources < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: clang-format would change the files named above (clang-format -i <file>)" >&2
  status=1
fi

mapfile -t scripts < <(find scripts tests -type f -name '*.sh' | sort)
if ! shellcheck "${scripts[@]}" .ci/run; then
  echo "lint: shellcheck warns about the scripts above" >&2
  status=1
fi

[ "$status" -eq 0 ] && echo "lint: ${#sources[@]} C++ files formatted, ${#scripts[@]} scripts and .ci/run clean"
exit "$status"
