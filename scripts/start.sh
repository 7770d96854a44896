#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRV_TESTS=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}"
program="$build/app/PelmarViva"
if [[ -x "$program" ]]; then
  exec "$program" "$@"
fi
echo "Everything is built; there is no program yet."
