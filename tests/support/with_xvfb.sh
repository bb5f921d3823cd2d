#!/usr/bin/env bash
# Runs a command on an X server of its own: Xvfb picks a free display and
# reports it (-displayfd), so two tests started at once never share one, as
# they can with `xvfb-run -a`, which guesses a number and may lose the race.
#   with_xvfb.sh WxHxD COMMAND...
set -uo pipefail
screen="$1"
shift
dir="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 200); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
[ -s "$dir/display" ] || { cat "$dir/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(cat "$dir/display")" "$@"
