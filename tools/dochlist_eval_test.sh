#!/usr/bin/env bash
# The evaluation tool end to end: a few fixtures through the real database
# print what the in-memory run prints, --today replaces the fixture's day,
# and bad arguments or fixtures end with a message and a non-zero exit.
set -uo pipefail
tool=$1
testdata=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in ds_monday_0800_1600 save_creates_row_and_loads_back corr_manual_balance_minus30; do
  "$tool" "$testdata/$f.json" >"$dir/db.json" 2>"$dir/err" || fail "$f: $(cat "$dir/err")"
  "$tool" --memory "$testdata/$f.json" >"$dir/mem.json" || fail "$f in memory"
  grep -q '"load": {"result": true' "$dir/db.json" || fail "$f: not loaded"
  cmp -s "$dir/db.json" "$dir/mem.json" || fail "$f: $(diff "$dir/db.json" "$dir/mem.json" | head)"
done

# The Monday 8:00-16:00 worked 480 minutes (DS column 12 of day 1).
"$tool" "$testdata/ds_monday_0800_1600.json" | grep -o '"DS": "[^\\]*\(\\t[^\\]*\)\{12\}' |
  grep -q '\\t480$' || fail "the Monday is not 480 minutes worked"

# A month that is still running shows its row up to yesterday: the day moves it.
"$tool" "$testdata/ms_current_month_15th.json" --today 2010-03-15 >"$dir/a.json" || fail "--today"
"$tool" "$testdata/ms_current_month_15th.json" --today 2010-03-20 >"$dir/b.json" || fail "--today"
cmp -s "$dir/a.json" "$dir/b.json" && fail "--today changed nothing"

"$tool" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no arguments"
"$tool" "$testdata/ds_monday_0800_1600.json" --today 15.3.2010 >/dev/null 2>&1
[ $? -eq 2 ] || fail "a bad day"
"$tool" "$dir/missing.json" >/dev/null 2>"$dir/err"; [ $? -eq 1 ] || fail "a missing file"
grep -q "missing.json" "$dir/err" || fail "no message for a missing file"
echo '{"year": 2010, "month": 3, "steps": [{"op": "fly"}]}' >"$dir/bad.json"
"$tool" "$dir/bad.json" >/dev/null 2>"$dir/err"; [ $? -eq 1 ] || fail "an unknown step"
grep -q "fly" "$dir/err" || fail "no message for an unknown step"
# A hostile nesting ends with the parser's message, not a stack overflow.
head -c 100000 /dev/zero | tr '\0' '[' >"$dir/deep.json"
"$tool" "$dir/deep.json" >/dev/null 2>"$dir/err"; [ $? -eq 1 ] || fail "a deep nesting"
grep -q "nesting deeper than 200 levels" "$dir/err" || fail "no message for a deep nesting"
echo "ok"
