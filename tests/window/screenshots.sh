#!/usr/bin/env bash
# Fetchpane under Xvfb against the throttled demo server: a screenshot in the
# middle of the download and one at completion with the window left open.
#   screenshots.sh FETCHPANE DLREG LIBRARY DEMOSERVE ARTIFACTS
set -euo pipefail
fetchpane="$1" dlreg="$2" library="$3" demoserve="$4" artifacts="$5"

for tool in Xvfb xdotool import; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (Debian xvfb, xdotool, imagemagick): no screenshots taken"
        exit 77
    fi
done

work="$(mktemp -d)"
demo_pid=
cleanup() {
    [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../support/own_folders.sh" "$work"

mkdir -p "$artifacts" "$work/program"
cp "$fetchpane" "$work/program/Fetchpane" # its folder is where the files live
export DL_REGISTRY_FILE="$work/registry.ini"
"$dlreg" "$library" >/dev/null

coproc DEMO { exec "$demoserve" --size 3000000 --delay 2 --name sample.zip; }
demo_pid=$DEMO_PID
read -r url <&"${DEMO[0]}"
printf 'launcher\r\nURL:%s\r\nFLE:sample archive.zip\r\nUSR:screenshot\r\n' "$url" > "$work/program/DINFO.tmp"

cat > "$work/inside.sh" <<'INSIDE'
set -euo pipefail
program="$1" artifacts="$2"
folder="$(dirname "$program")"
"$program" &
pid=$!
# Bounded waits: a window that never gets there fails the test.
wait_for() { # seconds, command...
    local n=$(( $1 * 10 )); shift
    until "$@" >/dev/null 2>&1; do
        n=$((n - 1)); [ $n -gt 0 ] || { echo "timed out waiting for: $*"; kill $pid; exit 1; }
        sleep 0.1
    done
}
wait_for 30 xdotool search --name '^[1-9][0-9]?% Downloaded: '
wid=$(xdotool search --name ' Downloaded: ' | head -1)
import -window "$wid" "$artifacts/fetchpane.png"
wait_for 60 test -f "$folder/DSETT.ini"
wait_for 10 xdotool search --name "^100% Downloaded: " # a tick has drawn the final figures
import -window "$wid" "$artifacts/fetchpane-done.png"
# The window stayed open; its Close button ends the program.
xdotool mousemove --window "$wid" 328 223 click 1
wait_for 10 bash -c "! kill -0 $pid"
wait $pid
INSIDE

bash "$(dirname "$0")/../support/with_xvfb.sh" 640x480x24 bash "$work/inside.sh" "$work/program/Fetchpane" "$artifacts"

size=$(stat -c %s "$work/program/My Downloaded Files/sample archive.zip")
[ "$size" -eq 3000000 ] || { echo "downloaded $size bytes, not 3000000"; exit 1; }
[ ! -e "$work/program/DINFO.tmp" ] || { echo "DINFO.tmp was not consumed"; exit 1; }
echo "screenshots: $artifacts/fetchpane.png $artifacts/fetchpane-done.png"
