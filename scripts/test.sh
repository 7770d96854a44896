#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
# The C++ files changed since scripts/format-base must be as clang-format leaves
# them; a clone without that commit (a shallow one) cannot tell, and says so.
rc=0; bash "$root/scripts/format-check.sh" || rc=$?
if ((rc == 2)); then echo "format check skipped" >&2; elif ((rc != 0)); then exit "$rc"; fi
build="$root/build/asan"
jobs=${JOBS:-$(nproc)}
# RV_CI=OFF keeps full debug information and optimised test code (for a debugger);
# RV_GROUP_TESTS=OFF makes each TEST a ctest test of its own instead of each suite.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV_SANITIZE=ON \
      -DRV_CI="${RV_CI:-ON}" -DRV_GROUP_TESTS="${RV_GROUP_TESTS:-ON}"
# The same changed files must each compile on their own (the continuous build
# compiles test sources in batches, which lends a file its neighbours'
# includes): checked with the configured build's flags before it builds.
rc=0; python3 "$root/scripts/alone-check.py" "$build" --jobs "$jobs" || rc=$?
if ((rc == 2)); then echo "compile-alone check skipped" >&2; elif ((rc != 0)); then exit "$rc"; fi
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks inside Qt's own libraries and the system libraries it loads; ours are never listed.
export LSAN_OPTIONS=suppressions=$root/scripts/lsan-qt.supp:print_suppressions=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
