#!/usr/bin/env bash
# A damaged database file through the SQL shell: cut to half its length, a
# header page count past its length, a zeroed system page, the zeroed session
# slots (page 4), the zeroed first page of the table list or of the table's
# definitions or most-updated file (pages 5, 6 and 7), and a zeroed page of
# the table's row data. Each is
# refused with the engine's error naming the damage (its code on standard
# error, a non-zero exit; for the row data the storage error that stopped the
# read, not the dataset's 10026 alone) about as fast as the same query on the
# sound file is answered (the shell's own start counts in both, and a loaded
# machine slows either), never a wait.
set -uo pipefail
adbsql=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

fresh() {
  rm -f "$dir/d.adb" "$dir/d.adb-journal"
  "$adbsql" --create "$dir/d.adb" "CREATE TABLE T (A INTEGER, B VARCHAR(10))" || fail "create"
  for i in 1 2 3 4; do
    "$adbsql" "$dir/d.adb" "INSERT INTO T (A, B) VALUES ($i, 'row $i')" || fail "insert $i"
  done
}
# The page size (header offset 14) and where page N starts (after the 294-byte
# header and the 4 bytes of the lock area).
page_size() { od -An -tu2 -j14 -N2 "$dir/d.adb" | tr -d ' '; }
zero_page() {
  local size; size=$(page_size)
  dd if=/dev/zero of="$dir/d.adb" bs=1 seek=$((298 + $1 * size)) count="$size" conv=notrunc 2>/dev/null
}
raise_count() {
  local count; count=$(od -An -tu4 -j18 -N4 "$dir/d.adb" | tr -d ' ')
  /usr/bin/python3 -c "import struct,sys; f=open(sys.argv[1],'r+b'); f.seek(18); f.write(struct.pack('<i', int(sys.argv[2])))" \
    "$dir/d.adb" $((count + 40))
}
half() { truncate -s $(($(stat -c %s "$dir/d.adb") / 2)) "$dir/d.adb"; }
# The first page whose header (page type at byte 8) has the type given.
zero_type() {
  local size; size=$(page_size)
  local page
  page=$(/usr/bin/python3 -c "
import struct,sys
b=open(sys.argv[1],'rb').read(); size=int(sys.argv[2])
for n in range((len(b)-298)//size):
    if struct.unpack_from('<H', b, 298+n*size+8)[0]==int(sys.argv[3]): print(n); break" \
    "$dir/d.adb" "$size" "$1")
  [ -n "$page" ] || fail "no page of type $1"
  zero_page "$page"
}

# Each damage and the native error that must name it.
for case in "half|10482" "raise_count|10482" "zero_page 0|10482" "zero_page 3|10482" \
            "zero_page 4|10482" "zero_page 5|10482" "zero_page 6|10482" "zero_page 7|10482" "zero_type 10|10519"; do
  damage=${case%|*}
  code_wanted=${case#*|}
  fresh
  start=$(date +%s%N)
  "$adbsql" "$dir/d.adb" "SELECT A, B FROM T" >/dev/null || fail "the sound file: SELECT"
  sound=$((($(date +%s%N) - start) / 1000000))
  $damage
  start=$(date +%s%N)
  timeout 20 "$adbsql" "$dir/d.adb" "SELECT A, B FROM T" >"$dir/out" 2>"$dir/err"
  code=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  [ $code -ne 0 ] || fail "$damage: the damaged file was read"
  [ $code -ne 124 ] || fail "$damage: still waiting after 20 s"
  grep -q "Native error: $code_wanted" "$dir/err" || fail "$damage: $(cat "$dir/err")"
  [ $ms -lt $((2 * sound + 1000)) ] || fail "$damage: refused after $ms ms (the sound file: $sound ms)"
  echo "$damage: refused in $ms ms (the sound file read in $sound ms)"
done
echo "adbsql damaged files: all checks passed"
