#!/usr/bin/env bash
# The service package as a user asks for it from a running program: the
# restart with servis makes the running instance quit (closing as it always
# does), then builds Servis/Servis.zip before the databases open, holding
# the files of Ini, Log and Data; one that cannot be written is said to be
# missing.
set -uo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
base=$(mktemp -d "$(dirname "$program")/servis_test.XXXXXX")
source "$(dirname "${BASH_SOURCE[0]}")/test_support.sh"
pids=()
# timeout passes the end signal on to the program it runs.
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p"; done; rm -rf "$base"' EXIT

a=$base/a
program_folder "$a"
start() { as_user "$a" RV_EXIT_AFTER_START=$1 timeout 300 ./PelmarViva "${@:2}"; }
start 1 >"$a.out" 2>&1 || fail "the first start ended with $?: $(cat "$a.out")"
log=$a/Log/PelmarViva.log

as_user_bg "$a.first" "$a" RV_EXIT_AFTER_START=0 timeout 300 ./PelmarViva
first=$bg_pid
pids+=("$first")
# Up when its window runs the readers' communication, as when a user asks.
up() { [ -S "$base/run/TFPelmarViva" ] && [ -f "$a/Log/TorvaneKMMain.log" ]; }
wait_for 300 up || fail "the instance never came up"

start 1 servis >"$a.servis" 2>&1 || fail "the servis start ended with $?: $(cat "$a.servis")"
kill -0 "$first" 2>/dev/null && fail "the running instance did not quit"
zip=$a/Servis/Servis.zip
[ -f "$zip" ] || fail "no Servis.zip"
/usr/bin/python3 - "$zip" "$a" <<'PY' || fail "the package is not complete"
import sys, zipfile
archive, folder = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    names = set(z.namelist())
    need = {"Ini/PelmarViva.ini", "Log/PelmarViva.log", "Log/Bremvix.txt", "Log/Files.txt",
            "Data/Torvane.adb", "Data/Dalvorin.adb"}
    missing = need - names
    if missing:
        sys.exit("missing: %s" % sorted(missing))
    # The databases as the quitting instance closed them.
    for name in ("Torvane", "Dalvorin"):
        with open("%s/Backup/DB/Last/%s.adb" % (folder, name), "rb") as f:
            if z.read("Data/%s.adb" % name) != f.read():
                sys.exit("Data/%s.adb differs from the close's copy" % name)
PY

# A package that cannot be written is said to be missing, and why; what an
# earlier run killed while packing left is removed.
touch "$a/Servis/Servis.zip.part.Ab12Cd"
mkdir -p "$a/Servis/Servis.zip.part/blocked"
start 1 servis >"$a.failed" 2>&1 || fail "the failing servis start ended with $?: $(cat "$a.failed")"
grep -q "Servisní soubor se nepodařilo vytvořit: .*Servis.zip.part" "$a.failed" ||
  fail "no word of the missing package: $(cat "$a.failed")"
[ -e "$zip" ] && fail "an older package stayed to be sent"
[ -e "$a/Servis/Servis.zip.part.Ab12Cd" ] && fail "the leftover of an earlier run stayed"
echo "servis: ok"
