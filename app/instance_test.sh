#!/usr/bin/env bash
# The program as a user meets it around its start: one instance per user (a
# second start hands over and ends, quit ends the running one, quit alone
# makes nothing), a kill that ends it as a close does, the log level line, a
# missing application database reported instead of built empty, a
# folder whose path the program cannot name refused before anything is made,
# a restart that ends, saying so, when the running one stays, and starts
# beside a running one that accepts nothing.
set -uo pipefail
program=$1
base=$(mktemp -d "$(dirname "$program")/instance_test.XXXXXX")
source "$(dirname "${BASH_SOURCE[0]}")/test_support.sh"
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$base"' EXIT

# run <folder> <exit-after-start 0|1> [switches...]: the program in the
# foreground, its output in <folder>.out.
run() {
  local dir=$1 exitAfter=$2
  shift 2
  as_user "$dir" RV_EXIT_AFTER_START=$exitAfter timeout 120 ./PelmarViva "$@" >"$dir.out" 2>&1
}
# background <folder>: the program left running, its output in <folder>.first.
background() {
  as_user_bg "$1.first" "$1" timeout 300 ./PelmarViva
  first=$bg_pid
  pids+=("$first")
}

# Waits until the instance just started answers on its socket and has
# written its own start line (the log holds those of earlier starts, and the
# socket is made before the start line: a slow start is not mistaken for one
# that has begun).
starts() {
  local n
  n=$(grep -c "Start: " "$1" 2>/dev/null)
  echo "${n:-0}"
}
listens() { [ -S "$base/run/TFPelmarViva" ] && [ "$(starts "$1")" -gt "$2" ]; }
wait_socket() {
  wait_for 120 listens "$1" "$2" ||
    fail "the instance never listened (socket: $(ls "$base/run"), start lines: $(starts "$1") after $2)"
}

# quit with nothing running ends at once and makes nothing.
a=$base/a
program_folder "$a"
run "$a" 1 quit || fail "quit alone ended with $?"
[ -d "$a/Log" ] || [ -d "$a/Data" ] && fail "quit alone made folders"

# The first start, with a level switch that chooses no sink.
run "$a" 1 LogLevel=3 || fail "the first start ended with $?: $(cat "$a.out")"
log=$a/Log/PelmarViva.log
grep -q "Loglevel: 6 - Debug Connections: mem(maxsize=2048)" "$log" || fail "no level line"
[ -f "$a/Ini/PelmarViva.ini" ] || fail "the first start kept no settings"

# A running instance: a second start hands over and ends, it goes on running.
before=$(starts "$log")
background "$a"
wait_socket "$log" "$before"
started=$(starts "$log")
run "$a" 0 || fail "the second start ended with $?"
kill -0 "$first" 2>/dev/null || fail "the second start ended the first"
[ "$(starts "$log")" -eq "$started" ] || fail "the second start ran beside the first"
# quit ends the running one, which closes as it always does.
run "$a" 0 quit || fail "quit ended with $?"
wait_gone "$first"
[ "$(tail -n 2 "$log" | grep -c "Stop:  PelmarViva")" -eq 1 ] || fail "no stop line after quit"
# The window's close disconnected the databases and kept their copies.
for name in Torvane Dalvorin; do
  cmp -s "$a/Data/$name.adb" "$a/Backup/DB/Last/$name.adb" || fail "no backup of $name after quit"
done

# SIGTERM (a session ending, kill) is a close without a question.
before=$(starts "$log")
background "$a"
wait_socket "$log" "$before"
rm -f "$a/Ini/PelmarViva.ini"
kill -TERM "$first"
wait_gone "$first"
wait "$first" || fail "SIGTERM ended the program with $?"
tail -n 2 "$log" | grep -q "Stop:  PelmarViva" || fail "no stop line after SIGTERM"
[ -f "$a/Ini/PelmarViva.ini" ] || fail "SIGTERM lost the settings"

# A missing application database on a later start is reported, not built.
rm "$a/Data/Torvane.adb"
run "$a" 1 || fail "the start without Torvane.adb ended with $?"
[ -e "$a/Data/Torvane.adb" ] && fail "Torvane.adb was built again empty"
grep -q "Chyba připojení databáze" "$a.out" || fail "no connection error: $(cat "$a.out")"
grep -q "Soubor databáze \"$a/Data/Torvane.adb\" nebyl nalezen" "$a.out" ||
  fail "the missing file was not named: $(cat "$a.out")"

# With a window, the same start shows the warning; SIGTERM while it is open
# (or while the window is still being set up) ends the dialog and the program.
before=$(starts "$log")
background "$a"
wait_socket "$log" "$before"
wait_for 30 grep -q "Chyba připojení databáze" "$a.first"
sleep 2
kill -TERM "$first"
wait_gone "$first"
wait "$first" || fail "SIGTERM over the warning ended the program with $?"
tail -n 2 "$log" | grep -q "Stop:  PelmarViva" || fail "no stop line after SIGTERM over the warning"

# A damaged application database is reported too.
b=$base/b
program_folder "$b"
run "$b" 1 || fail "the first start in b ended with $?"
truncate -s 5000 "$b/Data/Torvane.adb"
run "$b" 1 || fail "the start with a damaged file ended with $?"
grep -q "Chyba připojení databáze" "$b.out" || fail "a damaged file was not reported: $(cat "$b.out")"

# A folder whose path holds letters outside Windows-1250 is refused and
# nothing is written anywhere.
c="$base/Пример"
program_folder "$c"
touch "$c.out"
before=$(find "$base" -maxdepth 1 | sort)
run "$c" 1 && fail "the program ran from a Cyrillic folder"
grep -q "Windows-1250" "$c.out" || fail "no refusal message: $(cat "$c.out")"
[ -z "$(find "$c" -mindepth 1 -not -name PelmarViva -not -path "$c/Ini*")" ] || fail "the refused start made files"
[ "$(find "$base" -maxdepth 1 | sort)" = "$before" ] || fail "the refused start wrote beside it"

# A running instance that is still there 20 s after it was asked to quit
# (here one that only answers): restart says so and ends with 1, and no
# second instance opens the same folder.
d=$base/d
program_folder "$d"
user_env "$d"
/usr/bin/python3 - "$base/run/TFPelmarViva" "$base/asked" <<'PY' &
import socket, sys, threading
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(128)
def answer(c):
    with c:
        line = c.makefile('rb').readline()
        if line:
            with open(sys.argv[2], 'ab') as f: f.write(line)
            c.sendall(b'ok\n')
while True:
    threading.Thread(target=answer, args=(server.accept()[0],), daemon=True).start()
PY
pids+=("$!")
wait_for 30 test -S "$base/run/TFPelmarViva" || fail "the answering instance never listened"
asked=$(date +%s)
run "$d" 1 restart && fail "restart beside an instance that stays ended with 0"
(($(date +%s) - asked >= 19)) || fail "restart did not wait for the running instance"
grep -q "Aplikace je stále spuštěna" "$d.out" || fail "no word of the running instance: $(cat "$d.out")"
grep -qx "quit" "$base/asked" || fail "the running instance was not asked to quit"
[ -e "$d/Log" ] || [ -e "$d/Data" ] && fail "a second instance started beside the first"
kill -9 "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
rm -f "$base/run/TFPelmarViva"

# A running instance that accepts nothing (a stopped one; its queue of
# waiting connections, here one long, fills and a connect cannot complete)
# is still there: quit, restart and servis each wait for it, say so and end
# with 1, a plain start says that it does not answer and ends with 1, and no
# second instance opens its folder.
/usr/bin/python3 - "$base/run/TFPelmarViva" <<'PY' &
import socket, sys, time
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(0)
while True:
    time.sleep(60)
PY
pids+=("$!")
wait_for 30 test -S "$base/run/TFPelmarViva" || fail "the instance that accepts nothing never listened"
asked=$(date +%s)
runs=()
for switch in quit restart servis; do
  program_folder "$base/e-$switch"
  run "$base/e-$switch" 1 "$switch" &
  runs+=("$!")
done
for i in 0 1 2; do
  switch=$(echo quit restart servis | cut -d' ' -f$((i + 1)))
  out=$base/e-$switch.out
  wait "${runs[$i]}"
  rc=$?
  [ "$rc" -eq 1 ] || fail "$switch beside an instance that accepts nothing ended with $rc"
  (($(date +%s) - asked >= 19)) || fail "$switch did not wait for the instance that accepts nothing"
  grep -q "Spuštěná aplikace se do 20 s neukončila" "$out" || fail "$switch said nothing of it"
  [ -e "$base/e-$switch/Log" ] || [ -e "$base/e-$switch/Data" ] &&
    fail "$switch started a second instance"
done
e=$base/e
program_folder "$e"
out=$e.out
run "$e" 1
rc=$?
[ "$rc" -eq 1 ] || fail "a start beside an instance that accepts nothing ended with $rc"
grep -q "Spuštěná aplikace neodpovídá" "$out" || fail "a start said nothing of the instance"
[ -e "$e/Log" ] || [ -e "$e/Data" ] && fail "a start ran beside an instance that accepts nothing"
# Killed, it leaves its socket, which refuses: the start runs.
kill -9 "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
[ -S "$base/run/TFPelmarViva" ] || fail "the killed instance's socket is gone"
run "$e" 1 || fail "the start after a killed instance ended with $?: $(cat "$out")"
[ -f "$e/Log/PelmarViva.log" ] || fail "the start after a killed instance did not run"
echo "ok"
