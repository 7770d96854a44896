#!/usr/bin/env bash
# The sqllogictest runner itself: a wrong result, a wrong hash and a statement
# that should fail are counted as failures with a non-zero exit; the sort
# modes, the hash of a result above the threshold, skipif/onlyif and halt are
# read as the format says; a gzip file reads as the plain one; --min-run fails
# a file whose records mostly did not run; nothing is left in the temporary
# folder.
set -uo pipefail
runner=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$dir/good.test" <<'EOF'
hash-threshold 4

statement ok
CREATE TABLE t(a INTEGER, b FLOAT, c TEXT)

statement ok
INSERT INTO t VALUES(3, 1.5, 'x y')

statement ok
INSERT INTO t VALUES(1, 2.25, 'w')

statement ok
INSERT INTO t VALUES(2, NULL, 'z')

statement error
INSERT INTO nosuch VALUES(1)

query IRT rowsort
SELECT a, b, c FROM t WHERE a < 3
----
1
2.250
w
2
NULL
z

query I valuesort
SELECT a FROM t
----
1
2
3

query I nosort
SELECT a FROM t ORDER BY a DESC
----
3
2
1

query II rowsort
SELECT a, a FROM t
----
6 values hashing to 45de3842a5fc5d2df5721ac6e8f43865

onlyif othersql
query I nosort
SELECT nothing FROM nowhere
----
1

skipif adb
statement ok
CREATE TABLE never(x INTEGER

onlyif adb
statement ok
DROP INDEX t.nosuch_index_anywhere

skipif othersql
halt

query I nosort
SELECT nothing FROM nowhere
----
EOF

"$runner" "$dir/good.test" >"$dir/out" 2>&1 || true
line=$(head -1 "$dir/out")
case "$line" in
  "good.test: 9 passed, 1 failed, 3 skipped"*) ;;
  *) fail "counts: $(cat "$dir/out")" ;;
esac
grep -q "skipped, onlyif othersql: 1" "$dir/out" || fail "onlyif reason: $(cat "$dir/out")"
grep -q "skipped, skipif adb: 1" "$dir/out" || fail "skipif reason: $(cat "$dir/out")"
grep -q "skipped, after halt: 1" "$dir/out" || fail "halt reason: $(cat "$dir/out")"
grep -A1 "FAILED line" "$dir/out" | grep -q "DROP INDEX t.nosuch" || fail "the failing record: $(cat "$dir/out")"

# Without the failing record everything passes, from a gzip file as well.
grep -v "nosuch_index_anywhere" "$dir/good.test" | sed 's/^onlyif adb$/onlyif othersql/' \
  >"$dir/pass.test"
gzip -c "$dir/pass.test" >"$dir/pass2.test.gz"
"$runner" "$dir/pass.test" "$dir/pass2.test.gz" >"$dir/out" 2>&1 || fail "pass: $(cat "$dir/out")"
grep -q "pass2.test.gz: 9 passed, 0 failed, 4 skipped" "$dir/out" || fail "gzip: $(cat "$dir/out")"

# A wrong value and a wrong hash fail.
sed -e 's/^2\.250$/2.251/' "$dir/pass.test" >"$dir/value.test"
"$runner" "$dir/value.test" >"$dir/out" 2>&1 && fail "a wrong value passed"
grep -q "1 failed" "$dir/out" || fail "wrong value: $(cat "$dir/out")"
sed -e 's/45de3842/0000000/' "$dir/pass.test" >"$dir/hash.test"
"$runner" "$dir/hash.test" >"$dir/out" 2>&1 && fail "a wrong hash passed"
grep -q "1 failed" "$dir/out" || fail "wrong hash: $(cat "$dir/out")"

# --min-run: 9 of 13 records ran.
"$runner" --min-run 95 "$dir/pass.test" >"$dir/out" 2>&1 && fail "--min-run passed"
"$runner" --min-run 60 "$dir/pass.test" >"$dir/out" 2>&1 || fail "--min-run 60: $(cat "$dir/out")"
# The runner's temporary folder goes, the files' journals with it, whether
# the files pass, fail or cannot be read.
mkdir "$dir/tmp"
TMPDIR=$dir/tmp "$runner" "$dir/pass.test" >"$dir/out" 2>&1 || fail "pass in TMPDIR: $(cat "$dir/out")"
TMPDIR=$dir/tmp "$runner" "$dir/value.test" "$dir/pass.test" "$dir/nosuch.test" >"$dir/out" 2>&1 &&
  fail "a failing file passed"
left=$(find "$dir/tmp" -mindepth 1)
[ -z "$left" ] || fail "left behind: $left"
echo "adbSqlLogicTest runner: all checks passed"
