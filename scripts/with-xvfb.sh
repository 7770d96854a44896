#!/usr/bin/env bash
# with-xvfb.sh program [args...]: runs the program on a virtual X display of
# its own. The server picks a free display number itself (-displayfd), so
# tests started side by side never race for one, as they could with
# xvfb-run -a.
#
# By hand, to look at windows as a user meets them: RV_XVFB_SCREEN gives the
# screen (e.g. 1600x1000x24; 1280x1024x24 when not set) and RV_XVFB_WM a
# window manager started on it first (e.g. openbox).
set -uo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "${RV_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.out" &
server=$!
wm=
trap 'if [ -n "$wm" ]; then kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; fi
      kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "with-xvfb.sh: the virtual display did not start:" >&2
  cat "$dir/xvfb.out" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
if [ -n "${RV_XVFB_WM:-}" ]; then
  "$RV_XVFB_WM" >"$dir/wm.out" 2>&1 &
  wm=$!
  # Running once it has taken the screen (the root window names its check
  # window); without xprop to ask, after a second.
  if command -v xprop >/dev/null; then
    for _ in $(seq 1 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.05
    done
  else
    sleep 1
  fi
fi
"$@"
