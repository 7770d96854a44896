#!/usr/bin/env bash
# Checks that every C++ file changed since the commit named in
# scripts/format-base (committed, uncommitted or new) is as clang-format
# leaves it under the root .clang-format; lists those that are not and
# fails. Files older than the base are not looked at: moving the base on
# after a formatting commit widens the check.
# Usage: scripts/format-check.sh [base commit]   (CLANG_FORMAT picks the binary)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
base=${1:-$(grep -v '^#' scripts/format-base | head -n 1)}
version=$("$clang_format" --version)
if [[ "$version" != *" 14."* ]]; then
  echo "format-check: the project formats with clang-format 14; this is: $version" >&2
fi
list=$(mktemp)
trap 'rm -f "$list"' EXIT
rc=0; bash scripts/changed-files.sh "$base" >"$list" || rc=$?
if ((rc == 2)); then echo "format-check: cannot tell which files changed" >&2; exit 2; fi
((rc == 0)) || exit "$rc"
files=()
while IFS= read -r -d '' file; do files+=("$file"); done <"$list"
if ((${#files[@]} == 0)); then
  echo "format-check: no C++ file changed since $base"
  exit 0
fi
failed=()
for file in "${files[@]}"; do
  "$clang_format" --dry-run --Werror --style=file "$file" >/dev/null 2>&1 || failed+=("$file")
done
if ((${#failed[@]})); then
  echo "format-check: ${#failed[@]} of ${#files[@]} files changed since $base are not formatted" \
       "(clang-format -i <file>):" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files changed since $base are formatted"
