#!/usr/bin/env bash
# The whole program as a user runs it: a prepared program folder with three
# persons and their cards and three readers on 127.0.0.2-4 (reader
# simulators holding passages of today), the program started under a
# virtual X display, the passages the readers hold read and stored while it
# runs, then the program closed through its window (the quit of a second
# start is the window's forced close). Afterwards nothing of it runs,
# Backup/DB/Last holds both databases as they were closed, and both open
# with the stored passages. Started again on the passages tab, its list
# shows the day's nine passages; started on the attendance tab, the first
# person's month list shows the day's, and every person's month list of the
# month is evaluated and stored behind the window. The pictures of the tabs
# are kept beside the test for a person to look at.
#
# usage: e2e_test.sh PelmarViva rvReaderSim rvMakeDatabases adbsql rvScreenGrab [shots-folder]
set -uo pipefail
program=$1 readersim=$2 makedb=$3 adbsql=$4 grab=$5 shots=${6:-}
base=$(cd "$(mktemp -d "$(dirname "$program")/e2e_test.XXXXXX")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/test_support.sh"
pids=()
dir=$base/program
cleanup() {
  # The program first, then the readers and the display.
  for p in $(program_pids); do kill -9 "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  [ -n "${E2E_KEEP:-}" ] || rm -rf "$base"
}
trap cleanup EXIT
log=$dir/Log/PelmarViva.log
out=$base/out
sql() { "$adbsql" --app "$@"; }
lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# Free ports on loopback for the readers' TCP and the discovery.
read -r tcp udp < <(/usr/bin/python3 -c '
import socket
s = [socket.socket(socket.AF_INET, t) for t in (socket.SOCK_STREAM, socket.SOCK_DGRAM)]
for x in s: x.bind(("127.0.0.1", 0))
print(s[0].getsockname()[1], s[1].getsockname()[1])')

# The program folder: not a first start (settings exist, no welcome to
# answer), its databases built and filled before it starts.
program_folder "$dir" "PortHledani=$udp" "PortSnimace=$tcp"
mkdir -p "$dir/Doc"
cp -r "$root/app/doc/1" "$dir/Doc/1"
printf '[Params]\r\nAppColors=5\r\n' >"$dir/Ini/PelmarViva.ini"
"$makedb" "$dir/Data" >/dev/null || fail "rvMakeDatabases"
prepare=(
  # The shell's text is UTF-8, as the SQL tool reads it.
  "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI) VALUES (1, 'Jan', 'Novák')"
  "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI) VALUES (2, 'Eva', 'Dvořáková')"
  "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI) VALUES (3, 'Petr', 'Svoboda')"
)
for n in 1 2 3; do
  # The persons' OSOBA counts from 1 in a new file.
  prepare+=("INSERT INTO KARTA (KARTA, OSOBA) VALUES ($((999 + n)), $n)")
  prepare+=("INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV) VALUES ('127.0.0.$((n + 1))', 1, 'Vchod $n')")
done
sql "$dir/Data/Torvane.adb" "${prepare[@]}" >/dev/null || fail "preparing the database"

# Three readers, each holding one passage of each of the three cards.
for n in 2 3 4; do
  "$readersim" --host 127.0.0.$n --port "$tcp" --address 1 --records 3 --today \
    >"$base/sim$n.out" 2>&1 &
  pids+=("$!")
done
for n in 2 3 4; do
  wait_for 10 grep -q "reader simulator on" "$base/sim$n.out" || fail "reader 127.0.0.$n did not start"
done

# A display of its own, so the program shows its window as on a desktop.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$base/display" 2>"$base/xvfb.out" &
pids+=("$!")
wait_for 10 test -s "$base/display" || fail "no virtual display"
export DISPLAY=:$(head -n 1 "$base/display")

start() {
  rm -f "$base/rc"
  (QT_QPA_PLATFORM=xcb as_user "$dir" timeout 240 ./PelmarViva "$@"
   echo $? >"$base/rc") >"$out" 2>&1 &
  pids+=("$!")
}
# The window as the user sees it now.
picture() {
  [ -n "$shots" ] || return 0
  mkdir -p "$shots"
  XDG_RUNTIME_DIR="$base/run" "$grab" "$shots/$1" || fail "no picture of the window"
}
# Closed through the window: a second start with quit.
quit() {
  as_user "$dir" timeout 60 ./PelmarViva quit >"$base/quit.out" 2>&1 ||
    fail "quit ended with $?: $(cat "$base/quit.out")"
  wait_for 180 test -f "$base/rc" || fail "the program did not end after quit"
  [ -z "$(program_pids)" ] || fail "a PelmarViva process is left"
  [ "$(cat "$base/rc")" = "0" ] || fail "the program ended with $(cat "$base/rc")"
  tail -n 2 "$log" | grep -q "Stop:  PelmarViva" || fail "no stop line"
}
# running_until <seconds> <what> <command...>: waits for the command while the
# program runs; fails as soon as it has ended.
running() { "${@:2}" || { [ -f "$base/rc" ] && fail "$1 ended early with $(cat "$base/rc")"; false; }; }
running_until() { wait_for "$1" running "${@:2}"; }
start

# Each passage stored is written to the readers' backup file as well: the
# program holds the database file to itself while it runs, so the rows are
# read through the engine once it has closed.
stored() { [ "$(lines "$dir/Data/Pruchody.txt")" -ge 9 ]; }
running_until 60 "the program" stored
[ "$(lines "$dir/Data/Pruchody.txt")" -eq 9 ] ||
  fail "the readers' passages were not stored: $(cat "$dir/Data/Pruchody.txt" 2>/dev/null)"

sleep 1
picture e2e_start.png
quit

# The backups are the databases as closed, and they open.
for name in Torvane Dalvorin; do
  [ -s "$dir/Backup/DB/Last/$name.adb" ] || fail "no Backup/DB/Last/$name.adb"
  cmp -s "$dir/Data/$name.adb" "$dir/Backup/DB/Last/$name.adb" || fail "Last/$name.adb differs"
done
copy=$base/copy
mkdir "$copy"
cp "$dir/Backup/DB/Last/"*.adb "$copy/"
[ "$(sql "$copy/Torvane.adb" "SELECT COUNT(*) AS N FROM PRUCHOD" | tail -n 1)" = "9" ] ||
  fail "the backup of Torvane does not hold the passages"
# Each reader's three passages, each with its card's person.
rows=$(sql "$copy/Torvane.adb" "SELECT P.ADRESA_IP, O.OS_CISLO FROM PRUCHOD P, OSOBA O WHERE P.OSOBA = O.OSOBA ORDER BY P.ADRESA_IP, O.OS_CISLO")
expected=$(for n in 2 3 4; do for o in 1 2 3; do echo "127.0.0.$n|$o"; done; done)
[ "$rows" = "$expected" ] || fail "the passages stored: $rows"
[ -n "$(sql "$copy/Dalvorin.adb" "SELECT COUNT(*) AS N FROM VERZE_DB" | tail -n 1)" ] ||
  fail "the backup of Dalvorin does not open"

# Started again on a tab of the user's settings.
on_tab() {
  sed -i '/^PagerPage=/d' "$dir/Ini/PelmarViva.ini"
  sed -i "s/^\[Params\]\r\?\$/[Params]\r\nPagerPage=$1\r/" "$dir/Ini/PelmarViva.ini"
  grep -q "^PagerPage=$1" "$dir/Ini/PelmarViva.ini" || fail "no tab in the settings: $(cat "$dir/Ini/PelmarViva.ini")"
}
# The passages tab: the list's first view, the day, shows the nine.
# The recomputation's end on standard error comes after the pages are docked.
on_tab 2
start LogToPipe=1 LogLevel=4
running_until 120 "the start on the passages" grep -q "DoCompute_Osoby: Celkem=" "$out" || fail "the window on the passages never got ready"
sleep 1
picture e2e_pruchody.png
quit

# The attendance tab: the month list of the first person with the day's
# passages, and every person's month list of the month evaluated and stored
# behind the ready window.
on_tab 3
# Its messages on standard error tell when the recomputation is done.
start LogToPipe=1 LogLevel=4
running_until 120 "the second start" grep -q "DoCompute_Osoby: Celkem=" "$out"
grep -q "DoCompute_Osoby: Celkem=3 Prepocteno=3" "$out" ||
  fail "the month lists were not evaluated: $(grep "DoCompute_Osoby" "$out")"
sleep 1
picture e2e_dochazka.png
quit
cp "$dir/Data/"*.adb "$copy/"
# The month the list opens on: that of yesterday.
year=$(date -d yesterday +%Y) month=$(date -d yesterday +%-m)
[ "$(sql "$copy/Torvane.adb" "SELECT COUNT(*) AS N FROM OSOBA_DL WHERE ROK = $year AND MESIC = $month" | tail -n 1)" = "3" ] ||
  fail "the month lists of $month/$year were not stored"
[ -s "$dir/Log/PelmarVivaError.log" ] && fail "errors: $(cat "$dir/Log/PelmarVivaError.log")"
echo "ok"
