#!/usr/bin/env bash
# Lists, NUL-separated and relative to the project, the C++ files changed
# since the commit named in scripts/format-base (committed, uncommitted or
# new): the files the format check and the compile-alone check look at.
# Exits 2 when the base commit is not in this clone (a shallow one).
# Usage: scripts/changed-files.sh [base commit]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
base=${1:-$(grep -v '^#' scripts/format-base | head -n 1)}
if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  echo "changed-files: the base commit $base is not in this clone (a shallow clone: git fetch --unshallow)" >&2
  exit 2
fi
{ git diff -z --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'
  git ls-files -z --others --exclude-standard -- '*.cpp' '*.h'; } | sort -zu |
  while IFS= read -r -d '' file; do
    [[ -f "$file" ]] && printf '%s\0' "$file"
  done
