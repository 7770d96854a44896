#!/usr/bin/env bash
# Every tool given: --help and -h print a usage on standard output, exit with
# 0 and leave nothing behind (no folder named "-h", no benchmark run).
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$dir" || exit 1
for tool in "$@"; do
  name=$(basename "$tool")
  for flag in --help -h; do
    timeout 30 "$tool" "$flag" >out 2>err
    code=$?
    [ $code -eq 0 ] || fail "$name $flag exited with $code: $(head -3 err)"
    grep -q "^usage: $name" out || fail "$name $flag printed no usage: $(head -3 out)"
    left=$(ls -A | grep -v -x -e out -e err)
    [ -z "$left" ] || fail "$name $flag left: $left"
  done
done
echo "help of $# tools: ok"
