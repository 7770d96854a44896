# Sourced by the program's shell tests, after they set program (the program
# to run) and base (their temporary folder): the checkout's root, Qt's
# suppressions under ThreadSanitizer, the end of a failed test, a program
# folder of its own, the program run as its user, and the waits.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Under ThreadSanitizer, Qt's own libraries are not instrumented.
[ -n "${TSAN_OPTIONS:-}" ] && export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$root/scripts/tsan-qt.supp"

# fail <what>: ends the test, showing the program's log ($log) and the
# program's output ($out) when they are there.
fail() {
  echo "FAIL: $*" >&2
  [ -f "${log:-}" ] && cat "$log" >&2
  [ -f "${out:-}" ] && cat "$out" >&2
  exit 1
}

# program_folder <folder> [lines...]: the program linked into a folder of its
# own, the readers' discovery broadcast kept on loopback; each further line
# goes into the same section of the readers' settings.
program_folder() {
  local dir=$1 line
  shift
  mkdir -p "$dir/Ini"
  ln "$program" "$dir/PelmarViva" 2>/dev/null || cp "$program" "$dir/PelmarViva"
  printf '[Parametry]\r\nAdresaHledani=127.255.255.255\r\n' >"$dir/Ini/TorvaneKM.ini"
  for line in "$@"; do printf '%s\r\n' "$line" >>"$dir/Ini/TorvaneKM.ini"; done
}

# as_user <folder> <command...>: the command in the folder as the program's
# user meets it: the folder is the home, the runtime folder $base/run (made
# when missing); without a display unless QT_QPA_PLATFORM is xcb.
user_env() {
  [ -d "$base/run" ] || mkdir -m 700 "$base/run"
  env_args=(HOME="$1" XDG_RUNTIME_DIR="$base/run")
  [ "${QT_QPA_PLATFORM:-}" = xcb ] || env_args=(-u DISPLAY "${env_args[@]}" QT_QPA_PLATFORM=offscreen)
}
as_user() {
  local dir=$1
  shift
  user_env "$dir"
  (cd "$dir" && exec env "${env_args[@]}" "$@")
}
# as_user_bg <output> <folder> <command...>: the same left running, its output
# into a file; bg_pid is the command's own process, so a signal sent there
# reaches it.
as_user_bg() {
  local out=$1 dir=$2
  shift 2
  user_env "$dir"
  (cd "$dir" && exec env "${env_args[@]}" "$@") >"$out" 2>&1 &
  bg_pid=$!
}

# wait_for <seconds> <command...>: true as soon as the command succeeds, tried
# every tenth of a second; false when the time is up.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

gone() { ! kill -0 "$1" 2>/dev/null; }
# program_pids: the processes of the program linked into $dir, by the file
# they run (a timeout or a shell around it may have gone before it).
program_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$dir/PelmarViva" ] && echo "${p#/proc/}"
  done
}
# wait_gone <pid>: fails when the process has not ended within a minute.
wait_gone() { wait_for 60 gone "$1" || fail "process $1 did not end"; }
