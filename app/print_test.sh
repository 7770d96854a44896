#!/usr/bin/env bash
# The month list printed as a user prints it on a machine without a
# printer: the program runs on the attendance tab with one person, the
# person's print form is opened with "Tisk docházky", its "Tisk" opens the
# print dialog on a PDF file in the user's folder, which is accepted as it
# stands; the PDF's text is the person's month list.
#
# usage: print_test.sh PelmarViva rvMakeDatabases adbsql
set -uo pipefail
program=$1 makedb=$2 adbsql=$3
base=$(cd "$(mktemp -d "$(dirname "$program")/print_test.XXXXXX")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/test_support.sh"
dir=$base/program
log=$dir/Log/PelmarViva.log
out=$base/out
pid=
cleanup() {
  for p in $(program_pids); do kill -9 "$p" 2>/dev/null; done
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  [ -n "${E2E_KEEP:-}" ] || rm -rf "$base"
}
trap cleanup EXIT

program_folder "$dir"
printf '[Params]\r\nPagerPage=3\r\n' >"$dir/Ini/PelmarViva.ini"
"$makedb" "$dir/Data" >/dev/null || fail "rvMakeDatabases"
"$adbsql" --app "$dir/Data/Torvane.adb" \
  "INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI, PLNE_JMENO) VALUES (7, 'Jan', 'Novák', 'Novák Jan')" \
  >/dev/null ||
  fail "preparing the database"

# No printer here: nothing but a PDF file can take the print.
as_user_bg "$out" "$dir" RV_TEST_SKRIPT="$base/skript" timeout 240 ./PelmarViva LogToPipe=1 LogLevel=4
pid=$bg_pid
running() { kill -0 "$pid" 2>/dev/null || fail "the program ended early"; "$@"; }
wait_for 120 running grep -q "DoCompute_Osoby: Celkem=" "$out" || fail "the month list never got ready"

# The print form's "Tisk", the print dialog accepted as offered, the form closed.
# Written whole, then put where the program looks.
cat >"$base/skript.new" <<'SKRIPT'
dialog klik Tisk | klik Zavřít
dialog prijmout
akce Tisk docházky
SKRIPT
mv "$base/skript.new" "$base/skript"
wait_for 60 running grep -q "RV_TEST_SKRIPT: hotovo" "$out" || fail "the script was not carried out"
grep -q "RV_TEST_SKRIPT: hotovo 0" "$out" || fail "a dialog was not answered: $(grep RV_TEST_SKRIPT "$out")"

pdfs=("$dir"/Docházkový\ list*.pdf)
[ -f "${pdfs[0]}" ] || fail "no PDF in the user's folder: $(ls "$dir")"
text=$(pdftotext -layout "${pdfs[0]}" -) || fail "pdftotext"
for expected in "DOCHÁZKOVÝ LIST" "Novák Jan" "Os. číslo: 7" "Vytištěno: $(date +%-d.%-m.%Y)" \
  "Podpis pracovníka:" "Podpis vedoucího:"; do
  grep -qF "$expected" <<<"$text" || fail "the PDF lacks \"$expected\": $text"
done

as_user "$dir" timeout 60 ./PelmarViva quit >"$base/quit.out" 2>&1 || fail "quit: $(cat "$base/quit.out")"
wait_for 120 gone "$pid" || fail "the program did not end after quit"
[ -z "$(program_pids)" ] || fail "a PelmarViva process is left"
pid=
[ -s "$dir/Log/PelmarVivaError.log" ] && fail "errors: $(cat "$dir/Log/PelmarVivaError.log")"
echo "ok"
