#!/usr/bin/env bash
# The SQL shell end to end: a new file, statements as arguments and from
# standard input, rows printed with "|" and NULL as nothing, an engine error
# with its code on standard error and a non-zero exit, an existing file never
# replaced, the password neither printed nor left in the arguments, text
# that Windows-1250 cannot hold refused, and a hint of --app for the
# program's own databases.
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
# The terminal's UTF-8 goes in and comes out as letters, not as bytes.
"$adbsql" "$db" "SELECT UPPER('Žluťoučký kůň'), LENGTH('Žluťoučký kůň'), LOWER('ĚŠČŘ') FROM T WHERE A = 1" \
  >"$dir/out" 2>"$dir/err" || fail "Czech text: $(cat "$dir/err")"
[ "$(cat "$dir/out")" = "ŽLUŤOUČKÝ KŮŇ|13|ěščř" ] || fail "Czech text: $(cat "$dir/out")"
"$adbsql" "$db" "INSERT INTO T (A, B) VALUES (3, 'kůň')" || fail "a Czech value"
[ "$("$adbsql" "$db" "SELECT B FROM T WHERE A = 3")" = "kůň" ] || fail "a Czech value read back"

# A character Windows-1250 lacks, or a script saved in Windows-1250 (bytes
# that are not UTF-8), refuses the whole run before anything runs: the
# statement, the line and the character are named and nothing is stored.
count() { "$adbsql" "$db" "SELECT COUNT(*) FROM T"; }
rows=$(count)
printf "INSERT INTO T (A, B) VALUES (10, 'ok');\nINSERT INTO T (A, B)\n  VALUES (11, 'Nguyễn');\n" |
  "$adbsql" "$db" >"$dir/out" 2>"$dir/err" && fail "a character Windows-1250 lacks was taken"
grep -qF 'Error: statement 2 (INSERT INTO T (A, B) VALUES ...), line 3: "ễ" (U+1EC5) is not a character of Windows-1250' "$dir/err" ||
  fail "the refused character: $(cat "$dir/err")"
printf "INSERT INTO T (A, B) VALUES (12, 'k\xf9\xf2');\n" | "$adbsql" "$db" >"$dir/out" 2>"$dir/err" &&
  fail "a script in Windows-1250 was taken"
grep -qF 'line 1: the byte 0xF9 is not UTF-8' "$dir/err" || fail "the refused byte: $(cat "$dir/err")"
"$adbsql" "$db" "SELECT A FROM T" "INSERT INTO T (A, B) VALUES (13, '日本')" >"$dir/out" 2>"$dir/err" &&
  fail "a character Windows-1250 lacks was taken from an argument"
grep -qF 'statement 2 (INSERT INTO T (A, B) VALUES ...), argument 2, line 1: "日" (U+65E5)' "$dir/err" ||
  fail "the refused argument: $(cat "$dir/err")"
[ -s "$dir/out" ] && fail "a statement ran before the refused one: $(cat "$dir/out")"
[ "$(count)" = "$rows" ] || fail "rows stored by a refused run: $(count)"
"$adbsql" --create "$dir/refused.adb" "CREATE TABLE R (X VARCHAR(5))" "INSERT INTO R (X) VALUES ('→')" \
  2>/dev/null && fail "--create with a refused character"
[ -e "$dir/refused.adb" ] && fail "a refused run made its file"

# One statement of several fails: its number and first words, in one line;
# an unknown table is the engine's one-line message.
printf "SELECT A FROM T WHERE A = 1;\nINSERT INTO NOSUCH (A, B, C, D, E) VALUES (1, 2, 3, 4, 5);\nSELECT A FROM T;\n" |
  "$adbsql" "$db" >"$dir/out" 2>"$dir/err" && fail "a failing script exited with 0"
[ "$(cat "$dir/out")" = "1" ] || fail "the statements before the failing one: $(cat "$dir/out")"
[ "$(wc -l <"$dir/err")" -eq 1 ] || fail "more than one line of error: $(cat "$dir/err")"
grep -q "^Error: statement 2 (INSERT INTO NOSUCH (A, B, C, ...): .*Native error: " "$dir/err" ||
  fail "the failing statement is not named: $(cat "$dir/err")"
"$adbsql" "$db" "SELECT X FROM NOSUCH" >"$dir/out" 2>"$dir/err" && fail "an unknown table"
[ "$(wc -l <"$dir/err")" -eq 1 ] || fail "an unknown table in more than one line: $(cat "$dir/err")"
grep -q "NOSUCH" "$dir/err" || fail "an unknown table not named: $(cat "$dir/err")"

# The program's own databases open with --app, as the program opens them.
makedb=${2:-}
if [ -n "$makedb" ]; then
  "$makedb" "$dir/Data" >/dev/null || fail "rvMakeDatabases"
  "$adbsql" --app "$dir/Data/Torvane.adb" "SELECT COUNT(*) FROM OSOBA" >"$dir/out" 2>"$dir/err" ||
    fail "--app: $(cat "$dir/err")"
  [ "$(cat "$dir/out")" = "0" ] || fail "--app: $(cat "$dir/out")"
  "$adbsql" --app "$dir/Data/Dalvorin.adb" "SELECT COUNT(*) FROM TEXTY" | grep -q "^[1-9]" ||
    fail "--app Dalvorin"
  "$adbsql" "$dir/Data/Torvane.adb" "SELECT COUNT(*) FROM OSOBA" >/dev/null 2>"$dir/err" &&
    fail "an application database opened without its password"
  grep -q "Native error: 10712.*opens with --app" "$dir/err" || fail "no hint of --app: $(cat "$dir/err")"
  "$adbsql" --app --password x "$dir/Data/Torvane.adb" "SELECT COUNT(*) FROM OSOBA" >/dev/null 2>&1
  [ $? -eq 2 ] || fail "--app with --password"
fi
echo "adbsql shell: all checks passed"
