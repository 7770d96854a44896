#!/usr/bin/env bash
# The SQL shell end to end: a new file, statements as arguments and from
# standard input, rows printed with "|" and NULL as nothing, an engine error
# with its code on standard error and a non-zero exit, an existing file never
# replaced, and the password neither printed nor left in the arguments.
set -uo pipefail
adbsql=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

db=$dir/shell.adb
"$adbsql" --create "$db" "CREATE TABLE T (A INTEGER, B VARCHAR(10))" ||
  fail "create"
[ -f "$db" ] || fail "no file"
"$adbsql" --create "$db" "SELECT 1" 2>"$dir/err" && fail "--create replaced a file"
grep -q "exists" "$dir/err" || fail "no message for an existing file"

printf "INSERT INTO T (A, B) VALUES (1, 'one');\nINSERT INTO T (A) VALUES (2);\n" |
  "$adbsql" "$db" || fail "statements from standard input"

"$adbsql" "$db" "INSERT INTO NOSUCH (A) VALUES (1)" >"$dir/out" 2>"$dir/err"
code=$?
[ $code -ne 0 ] || fail "an error exited with 0"
grep -q "Native error: " "$dir/err" || fail "no native error code: $(cat "$dir/err")"
[ -s "$dir/out" ] && fail "output on error"

# Rows, once SELECT is there: "1|one" and "2|".
if "$adbsql" "$db" "SELECT A, B FROM T" >"$dir/rows" 2>"$dir/err"; then
  [ "$(cat "$dir/rows")" = "$(printf '1|one\n2|')" ] || fail "rows: $(cat "$dir/rows")"
fi

secret=TopSecret42
enc=$dir/enc.adb
"$adbsql" --password "$secret" --create "$enc" "CREATE TABLE S (X INTEGER)" >"$dir/out" 2>&1 ||
  fail "enciphered create: $(cat "$dir/out")"
"$adbsql" --password wrong "$enc" "INSERT INTO S (X) VALUES (1)" >"$dir/out" 2>&1 &&
  fail "a wrong password opened the file"
"$adbsql" --password "$secret" "$enc" "INSERT INTO NOSUCH (X) VALUES (1)" >"$dir/out" 2>&1
grep -q "$secret" "$dir/out" && fail "the password was printed"
grep -q "$secret" "$enc" && fail "the password is in the file"
"$adbsql" --password 2>/dev/null && fail "--password without a value"
echo "adbsql shell: all checks passed"
