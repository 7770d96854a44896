#!/usr/bin/env bash
# The program told to end while the month list recomputes every person
# ("Přepočítat osoby" on the Docházka page) over a few thousand of them
# (RV_CLOSE_OSOB, 3000 by default): SIGTERM, and in a second program folder
# a later start's quit, each once the first hundred persons are stored. The
# recomputation stops at its next person and the log says where; the close
# runs once it has returned to the loop: the program ends soon with exit
# status 0, no crash report and its stop line, and every person stored
# before the stop is still stored.
#
# usage: close_recompute_test.sh PelmarViva rvMakeDatabases adbsql
set -uo pipefail
program=$1 makedb=$2 adbsql=$3
persons=${RV_CLOSE_OSOB:-3000}
base=$(cd "$(mktemp -d "$(dirname "$program")/close_recompute_test.XXXXXX")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/test_support.sh"
# Each case's program folder; none yet.
dir=$base
cleanup() {
  for p in $(program_pids); do kill -9 "$p" 2>/dev/null; done
  [ -n "${E2E_KEEP:-}" ] || rm -rf "$base"
}
trap cleanup EXIT
sql() { "$adbsql" --app "$@"; }
# The application log is Windows-1250 text.
app_log() { iconv -f WINDOWS-1250 -t UTF-8 "$log"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The month before the one the list opens on (yesterday's): every list of
# this month is the requested recomputation's. The start-up recomputation,
# over the month the list opens on, evaluates the persons too, and waits
# while the requested one runs: none of its slices runs inside it (its
# transaction, its engine, the month cache on the month before), and the
# log holds no error ("CHYBA") of the month cache.
month_ago=$(date -d "$(date -d yesterday +%Y-%m-15) -1 month" +%Y-%-m)
year=${month_ago%-*} month=${month_ago#*-}
stored_months() {
  sql "$dir/Data/Torvane.adb" \
    "SELECT COUNT(*) AS N FROM OSOBA_DL WHERE ROK = $year AND MESIC = $month" | tail -n 1
}

# Both cases start from the same databases.
"$makedb" "$base/data" >/dev/null || fail "rvMakeDatabases"
# One person, doubled until there are enough, then cut to the number.
{
  echo "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI) VALUES (1, 'Jan', 'Novák');"
  for ((have = 1; have < persons; have *= 2)); do
    echo "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI) SELECT OS_CISLO + $have, JMENO, PRIJMENI FROM OSOBA;"
  done
  echo "DELETE FROM OSOBA WHERE OS_CISLO > $persons;"
} | sql "$base/data/Torvane.adb" >/dev/null || fail "storing the persons"
[ "$(sql "$base/data/Torvane.adb" "SELECT COUNT(*) AS N FROM OSOBA" | tail -n 1)" = "$persons" ] ||
  fail "not $persons persons stored"

# run_case <name> <how the end is asked for: signal | quit>
run_case() {
  local name=$1 how=$2
  echo "== $name"
  dir=$base/$how
  log=$dir/Log/PelmarViva.log
  out=$base/$how.out
  program_folder "$dir"
  printf '[Params]\r\nAppColors=5\r\nPagerPage=3\r\n' >"$dir/Ini/PelmarViva.ini"
  cp -r "$base/data" "$dir/Data" || fail "copying the databases"
  # The list opens on a person: a month back (its third left arrow after
  # those of the personal number and the name), then every person recomputed.
  cat >"$base/skript" <<'SKRIPT'
tlacitko 3 Predchozi
akce Přepočítat osoby
SKRIPT
  : >"$out"
  as_user_bg "$out" "$dir" RV_TEST_SKRIPT="$base/skript" timeout 240 ./PelmarViva LogToPipe=1 LogLevel=6
  pid=$bg_pid
  running() { kill -0 "$pid" 2>/dev/null || fail "the program ended early"; "$@"; }
  wait_for 180 running grep -q "DoCompute_Osoby: batch ended, stored [1-9]" "$out" ||
    fail "the recomputation never stored its first hundred persons"
  prog_pid=$(pgrep -P "$pid" | head -n 1)
  [ -n "$prog_pid" ] || fail "no program process"
  local since
  since=$(now_ms)
  if [ "$how" = signal ]; then
    kill -TERM "$prog_pid" || fail "no signal sent to $prog_pid"
  else
    as_user "$dir" timeout 60 ./PelmarViva quit >"$base/quit.out" 2>&1 ||
      fail "quit ended with $?: $(cat "$base/quit.out")"
  fi
  wait_for 60 gone "$prog_pid" || fail "the program still runs a minute later"
  wait "$pid"
  local status=$? took=$(($(now_ms) - since))
  echo "ended after $took ms with status $status"
  [ "$status" = 0 ] || fail "the program ended with status $status"
  [ -e "$dir/Crash" ] && fail "a crash report: $(ls "$dir/Crash")"
  tail -n 2 "$log" | grep -q "Stop:  PelmarViva" || fail "no stop line"
  # Where it stopped, and what it had stored by then.
  local line at total kept
  line=$(app_log | grep "Přepočet všech osob zastaven ukončením aplikace po ") ||
    fail "the log does not say where the recomputation stopped"
  echo "$line"
  at=$(sed -E 's/.* po ([0-9]+) z .*/\1/' <<<"$line")
  total=$(sed -E 's/.* z ([0-9]+) .*/\1/' <<<"$line")
  kept=$(sed -E 's/.*uloženo osob: ([0-9]+).*/\1/' <<<"$line")
  [ "$total" = "$persons" ] || fail "it went over $total persons, not $persons"
  ((at < persons)) || fail "it did not stop before its end: $line"
  ((kept >= 100)) || fail "fewer persons stored than the hundred seen: $line"
  # Stopped soon: the close did not wait for the rest of the persons.
  ((took < 20000)) || fail "the program took $took ms to end"
  [ "$(stored_months)" = "$kept" ] ||
    fail "$(stored_months) months stored, the log says $kept"
  # The program's log lines (LogToPipe) hold no error of the month cache.
  ! grep -m 3 "CHYBA" "$out" || fail "the log holds errors of the month cache"
}

run_case "SIGTERM during the recomputation" signal
run_case "a later start's quit during the recomputation" quit
echo "ok"
