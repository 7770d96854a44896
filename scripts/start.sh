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
# A new program folder looks for readers on this machine only: the network's
# broadcast address goes into Ini/TorvaneKM.ini ([Parametry] AdresaHledani).
if [[ ! -f "$home/Ini/TorvaneKM.ini" ]]; then
  mkdir -p "$home/Ini"
  printf '[Parametry]\r\nAdresaHledani=127.255.255.255\r\n' >"$home/Ini/TorvaneKM.ini"
fi
# The start page's documents are installation data: the program's own copy wins.
mkdir -p "$home/Doc"
cp -r "$root/app/doc/1" "$home/Doc/"
exec "$home/PelmarViva" "$@"
