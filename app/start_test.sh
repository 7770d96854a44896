#!/usr/bin/env bash
# The start command as a new user meets it: the program copied alone into a
# fresh folder and started headless. The first start creates the program's
# folders and both database files in Data, and the log says it connected to
# each with its version; a second start opens the same files again instead
# of building new ones, and builds only a file that went missing. A third
# start opens the application database that the installation settings
# (Ini/ZRQ_Viva.ini) name. The folder holds the readers' settings only, which
# keep their discovery on loopback.
set -uo pipefail
program=$1
# Beside the build, so the copy can be a hard link instead of a copy.
dir=$(mktemp -d "$(dirname "$program")/start_test.XXXXXX")
base=$dir
source "$(dirname "${BASH_SOURCE[0]}")/test_support.sh"
trap 'rm -rf "$dir"' EXIT
program_folder "$dir"
log=$dir/Log/PelmarViva.log

start() {
  as_user "$dir" RV_EXIT_AFTER_START=1 timeout 120 ./PelmarViva >"$dir/out" 2>&1 ||
    fail "the program ended with $?: $(cat "$dir/out")"
}

start
for folder in Backup/Update Backup/DB Backup/DL Data Doc Ini Log; do
  [ -d "$dir/$folder" ] || fail "no folder $folder"
done
for name in Torvane Dalvorin; do
  [ -s "$dir/Data/$name.adb" ] || fail "no Data/$name.adb"
  grep -qE "Database \[$name\]  \"$dir/Data/$name.adb\" connected\. Density: [0-9]+ Version: [0-9]+[.,][0-9]{2}" "$log" ||
    fail "no connection line for $name"
done
grep -qE "Start: PelmarViva [0-9.]+ OS: " "$log" || fail "no start line"
[ "$(grep -c 'Database \[Torvane\]  VERZE_DB: 102' "$log")" -ge 1 ] || fail "no version line"
grep -q "Stop:  PelmarViva" "$log" || fail "no stop line"
[ -s "$dir/Log/PelmarVivaError.log" ] && fail "errors: $(cat "$dir/Log/PelmarVivaError.log")"
week=$(date +%u)
for name in Torvane Dalvorin; do
  for backup in Last "Week/$week"; do
    cmp -s "$dir/Data/$name.adb" "$dir/Backup/DB/$backup/$name.adb" || fail "no backup $backup/$name.adb"
  done
done

inode=$(stat -c %i "$dir/Data/Torvane.adb")
rm "$dir/Data/Dalvorin.adb"
start
[ "$(stat -c %i "$dir/Data/Torvane.adb")" = "$inode" ] || fail "Torvane.adb was built again"
[ -s "$dir/Data/Dalvorin.adb" ] || fail "a missing Dalvorin.adb was not built"
[ "$(grep -c "Database \[Dalvorin\]  \"$dir/Data/Dalvorin.adb\" connected" "$log")" -eq 2 ] ||
  fail "the second start did not connect"
[ -s "$dir/Log/PelmarVivaError.log" ] && fail "errors: $(cat "$dir/Log/PelmarVivaError.log")"

mkdir "$dir/Jinde"
cp "$dir/Data/Torvane.adb" "$dir/Jinde/Torvane.adb"
printf '[Params]\r\nDB_Torvane=%s\r\n' "$dir/Jinde/Torvane.adb" >"$dir/Ini/ZRQ_Viva.ini"
start
[ "$(grep -c "Database \[Torvane\]  \"$dir/Jinde/Torvane.adb\" connected" "$log")" -eq 1 ] ||
  fail "the installation settings' database was not opened"
[ -s "$dir/Log/PelmarVivaError.log" ] && fail "errors: $(cat "$dir/Log/PelmarVivaError.log")"
echo "ok"
