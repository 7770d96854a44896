#!/usr/bin/env bash
# The program told to end while a new person's record is typed in its detail
# form and nobody answers: Osoby, "Nový záznam", "Novák" typed, the form left
# open in its own modal loop. SIGTERM ends the program within 5 s (on a
# machine so busy that a plain SIGTERM close takes over 2 s, within that
# close's time and 3 s): the record is discarded with a log line naming the
# form, the settings are written (so the next start is no first start) and
# the close runs as it always does (stop line, backups). A later start's quit
# over the same form ends it too, once the question has waited its 10 s.
# SIGTERM while the month list's own question about a correction is open:
# the question waits as the close's own, the deadline closes it, and the
# dropped correction is logged naming the month list.
#
# usage: close_test.sh PelmarViva rvMakeDatabases adbsql
set -uo pipefail
program=$1 makedb=$2 adbsql=$3
base=$(cd "$(mktemp -d "$(dirname "$program")/close_test.XXXXXX")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/test_support.sh"
dir=$base/program
log=$dir/Log/PelmarViva.log
out=$base/out
cleanup() {
  for p in $(program_pids); do kill -9 "$p" 2>/dev/null; done
  [ -n "${E2E_KEEP:-}" ] || rm -rf "$base"
}
trap cleanup EXIT
sql() { "$adbsql" --app "$@"; }
# The application log is Windows-1250 text.
log_count() { iconv -f WINDOWS-1250 -t UTF-8 "$log" | grep -c "$1"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

program_folder "$dir"
printf '[Params]\r\nAppColors=5\r\n' >"$dir/Ini/PelmarViva.ini"
"$makedb" "$dir/Data" >/dev/null || fail "rvMakeDatabases"
sql "$dir/Data/Torvane.adb" \
  "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI) VALUES (1, 'Jan', 'Dvořák')" >/dev/null ||
  fail "preparing the database"

# edit_person: the program started, the person list's "Nová osoba", "Novák"
# typed, the form left open as a user leaves it.
edit_person() {
  : >"$out"
  as_user_bg "$out" "$dir" RV_TEST_SKRIPT="$base/skript" timeout 240 ./PelmarViva
  pid=$bg_pid
  running() { kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$out")"; "$@"; }
  wait_for 120 running grep -qs "Start: " "$log" || fail "the program never started"
  cat >"$base/skript.new" <<'SKRIPT'
zalozka 2
dialog psat Novák | cekat
akce Nová osoba
SKRIPT
  mv "$base/skript.new" "$base/skript"
  wait_for 60 running grep -q "RV_TEST_SKRIPT: ceka" "$out" || fail "the detail form never opened"
  # The program's own process: the one timeout started.
  prog_pid=$(pgrep -P "$pid" | head -n 1)
  [ -n "$prog_pid" ] || fail "no program process"
  # The typed text reaches the record from the loop.
  sleep 1
}
# ended_within <ms> <since-ms>: the program gone within the time.
ended_within() {
  wait_for 60 gone "$prog_pid" || fail "the program still runs a minute later"
  local took=$(($(now_ms) - $2))
  echo "ended after $took ms"
  ((took < $1)) || fail "the program took $took ms to end, not under $1 ms"
  wait_for 60 gone "$pid" || fail "the program's timeout still runs"
}
# discarded <n>: the n-th run's record discarded with its log line, asked about once.
discarded() {
  [ "$(log_count "Ukončení aplikace: formulář FOsobaDetail (.* - neuložené změny zahozeny (bez odpovědi)")" = "$1" ] ||
    fail "no log line of the discarded record"
  [ "$(log_count "Ukončení aplikace: okno \"Dotaz\" zavřeno bez odpovědi")" = "$1" ] ||
    fail "the question was not asked once"
  grep -q "RV_TEST_SKRIPT: hotovo 0" "$out" || fail "the script did not end cleanly: $(cat "$out")"
  tail -n 2 "$log" | grep -q "Stop:  PelmarViva" || fail "no stop line"
  [ "$(sql "$dir/Data/Torvane.adb" "SELECT COUNT(*) AS N FROM OSOBA WHERE PRIJMENI = 'Novák'" | tail -n 1)" = "0" ] ||
    fail "the discarded record was stored"
}

# A plain SIGTERM close, for the time a close takes on this machine.
as_user_bg "$out" "$dir" timeout 240 ./PelmarViva
pid=$bg_pid
wait_for 120 grep -qs "Database \[TorvaneKM\]" "$log" || fail "the program never started"
prog_pid=$(pgrep -P "$pid" | head -n 1)
sleep 1
since=$(now_ms)
kill -TERM "$prog_pid" || fail "no signal sent to $prog_pid"
ended_within 60000 "$since"
plain=$(($(now_ms) - since))
# Over within 5 s; on a machine so busy that a close without a dialog takes
# over 2 s, within that time and 3 s (the question's 2 s and its closing).
limit=$(((plain + 3000) > 5000 ? plain + 3000 : 5000))
# A quit's question waits 10 s; the later start waits 20 s for the program to go.
limit_quit=$(((plain + 11000) > 20000 ? plain + 11000 : 20000))

# SIGTERM while the record is typed: over in time, the settings written.
edit_person
rm -f "$dir/Ini/PelmarViva.ini" "$dir/Backup/DB/Last/Torvane.adb"
since=$(now_ms)
kill -TERM "$prog_pid" || fail "no signal sent to $prog_pid"
ended_within "$limit" "$since"
discarded 1
grep -q "^FPelmarViva.State=" "$dir/Ini/PelmarViva.ini" 2>/dev/null ||
  fail "the settings were not written: $(cat "$dir/Ini/PelmarViva.ini" 2>/dev/null)"
cmp -s "$dir/Data/Torvane.adb" "$dir/Backup/DB/Last/Torvane.adb" || fail "no backup after SIGTERM"

# A later start's quit while the record is typed: over once the question has
# waited, within the 20 s the later start waits.
edit_person
since=$(now_ms)
as_user "$dir" timeout 60 ./PelmarViva quit >"$base/quit.out" 2>&1 || fail "quit ended with $?: $(cat "$base/quit.out")"
ended_within "$limit_quit" "$since"
discarded 2

# The month list on the attendance tab, a day with an interval 7:00-15:00 of
# the month it opens on (yesterday's): its end corrected to 16:00 in the
# grid, then "Obnovit zobrazení" asks about the correction, and nobody answers.
year=$(date -d yesterday +%Y) month=$(date -d yesterday +%-m)
sql "$dir/Data/Torvane.adb" \
  "INSERT INTO PRUCHOD (DATUM, CAS, OSOBA, JE_POVOLENO, JE_ODCHOD) VALUES ('1.$month.$year', '7:00:00', 1, TRUE, FALSE)" \
  "INSERT INTO PRUCHOD (DATUM, CAS, OSOBA, JE_POVOLENO, JE_ODCHOD) VALUES ('1.$month.$year', '15:00:00', 1, TRUE, TRUE)" \
  >/dev/null || fail "preparing the passages"
printf '[Params]\r\nAppColors=5\r\nPagerPage=3\r\n' >"$dir/Ini/PelmarViva.ini"
: >"$out"
as_user_bg "$out" "$dir" RV_TEST_SKRIPT="$base/skript" timeout 240 ./PelmarViva LogToPipe=1 LogLevel=4
pid=$bg_pid
running() { kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$out")"; "$@"; }
wait_for 120 running grep -q "DoCompute_Osoby: Celkem=" "$out" || fail "the month list never got ready"
# Day 1 is the grid's second row; its interval's end the eighth column.
cat >"$base/skript.new" <<'SKRIPT'
mrizka 7 2
klavesa Enter
psat 1600
klavesa Enter
dialog cekat
akce Obnovit zobrazení
SKRIPT
mv "$base/skript.new" "$base/skript"
wait_for 60 running grep -q "RV_TEST_SKRIPT: ceka" "$out" ||
  fail "the month list's question never opened: $(grep RV_TEST_SKRIPT "$out")"
prog_pid=$(pgrep -P "$pid" | head -n 1)
[ -n "$prog_pid" ] || fail "no program process"
sleep 1
since=$(now_ms)
kill -TERM "$prog_pid" || fail "no signal sent to $prog_pid"
# The question waits: a second later it is still open, nothing dropped yet.
sleep 1
kill -0 "$prog_pid" 2>/dev/null || fail "the program ended at once, not after the question's 2 s"
grep -q "RV_TEST_SKRIPT: hotovo" "$out" && fail "the question was closed at once"
dropped="Ukončení aplikace: docházkový list osoby 1 ($month/$year) - neuložené změny zahozeny (bez odpovědi)"
[ "$(log_count "$dropped")" = "0" ] || fail "the correction was dropped before the deadline"
ended_within "$limit" "$since"
[ "$(log_count "$dropped")" = "1" ] || fail "the dropped correction was not logged once by name"
grep -q "RV_TEST_SKRIPT: hotovo 0" "$out" || fail "the script did not end cleanly: $(cat "$out")"
tail -n 2 "$log" | grep -q "Stop:  PelmarViva" || fail "no stop line"
[ -s "$dir/Log/PelmarVivaError.log" ] && fail "errors: $(cat "$dir/Log/PelmarVivaError.log")"
echo "ok"
