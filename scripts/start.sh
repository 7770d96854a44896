#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRV_TESTS=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}"
program="$build/app/PelmarViva"
# The program keeps its databases, settings and logs beside itself: it runs
# from a folder of its own outside the build, so a clean rebuild never
# deletes the user's data.
home=${PELMAR_VIVA_HOME:-$HOME/PelmarViva}
mkdir -p "$home"
install -m 755 "$program" "$home/PelmarViva.new"
mv -f "$home/PelmarViva.new" "$home/PelmarViva"
exec "$home/PelmarViva" "$@"
