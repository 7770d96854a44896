#!/usr/bin/env bash
# Builds everything with ThreadSanitizer and runs the tests that use threads or
# processes (extra arguments go to ctest instead, for instance -L readers).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build/tsan"
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV_TSAN=ON \
      -DRV_CI="${RV_CI:-ON}" -DRV_GROUP_TESTS=OFF
cmake --build "$build" -j "$jobs"
# Races inside Qt's uninstrumented libraries are not ours (see the file).
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-qt.supp
if [[ $# -eq 0 ]]; then
  # Test names that run threads or more than one process.
  set -- -R 'Thread|Lock|Concurren|Parallel|Process|Random|Worker|Session|Scheduler|KMFrameBuffer|ReaderSim|MessageBus|GridExportTest|SeznamExportTest|UpdateTest|ServisTest|Tftp|Mapped'
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
