#!/usr/bin/env bash
# scripts/launch as a user meets it: a completed download is reported saved,
# one cancelled from the window is not, and its part stays on disk as NAME.part.
#   launch_test.sh LAUNCH FETCHPANE DLREG LIBRARY DEMOSERVE FETCHPANE_OPEN
set -euo pipefail
launch="$1" fetchpane="$2" dlreg="$3" library="$4" demoserve="$5" opener="$6"

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (Debian xvfb, xdotool): not run"
        exit 77
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/own_folders.sh" "$work"
mkdir -p "$work/program"
cp "$fetchpane" "$work/program/Fetchpane" # its folder is where the files live
cp "$opener" "$work/program/fetchpane-open" # the launcher starts the window beside it
export DL_REGISTRY_FILE="$work/registry.ini"
"$dlreg" "$library" >/dev/null
# A small file for the completed run; for the cancelled one, a server that
# stops half way, so the click lands during the download however slow the machine.
printf '#!/bin/sh\nexec "%s" --size 400000 --delay 0 "$@"\n' "$demoserve" > "$work/demo"
printf '#!/bin/sh\nexec "%s" --size 400000 --delay 0 --stall-after 204800 "$@"\n' "$demoserve" > "$work/stalled"
chmod +x "$work/demo" "$work/stalled"
saved="$work/program/My Downloaded Files/demo.bin"
fail() { echo "FAIL: $*"; echo "--- output:"; cat "$work/out"; exit 1; }

# Without a display the window runs offscreen, closes at completion, and the
# user's own settings file is put back.
printf '"\r\nCLS:0\r\n"\r\n' > "$work/program/DSETT.ini"
cp "$work/program/DSETT.ini" "$work/settings-before"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$launch" "$work/program/Fetchpane" "$work/demo" \
    > "$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "a completed offscreen run exited $status"
grep -q "^Saved to: $saved\$" "$work/out" || fail "a completed run was not reported saved"
[ "$(stat -c %s "$saved")" -eq 400000 ] || fail "the file is not whole"
cmp -s "$work/program/DSETT.ini" "$work/settings-before" || fail "the user's settings were not put back"

# A failing address, offscreen: the window ends with the download and the
# launcher says at once that it failed, and why.
status=0
timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$launch" "$work/program/Fetchpane" "$work/demo" \
    http://127.0.0.1:1/none.bin > "$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a failed offscreen run exited $status"
grep -q "^The download did not complete" "$work/out" || fail "a failed run was not reported"
grep -q "^Fetchpane: .*Error" "$work/out" || fail "a failed run gave no reason"
grep -q "^Saved to:" "$work/out" && fail "a failed run was reported saved"

# With a display, Cancel half way: the part stays as demo.bin.part, and nothing
# says it was saved.
rm -f "$saved"
cat > "$work/inside.sh" <<'INSIDE'
set -uo pipefail
launch="$1" program="$2" demo="$3" out="$4"
"$launch" "$program" "$demo" > "$out" 2>&1 &
pid=$!
n=300
until wid=$(xdotool search --name '^[1-9][0-9]?% Downloaded: ' 2>/dev/null | head -1) && [ -n "$wid" ]; do
    n=$((n - 1)); [ $n -gt 0 ] || { echo "no window"; kill $pid; exit 1; }
    sleep 0.1
done
xdotool mousemove --window "$wid" 328 223 click 1 # Command1, "Cancel"
wait $pid
echo "exit $?" >> "$out"
INSIDE
bash "$(dirname "$0")/../support/with_xvfb.sh" 640x480x24 \
    bash "$work/inside.sh" "$launch" "$work/program/Fetchpane" "$work/stalled" "$work/out" ||
    fail "the window under Xvfb"
grep -q "^exit 0\$" "$work/out" && fail "a cancelled run exited 0"
grep -q "^Saved to:" "$work/out" && fail "a cancelled run was reported saved"
grep -q "did not complete; what arrived is in: $saved.part\$" "$work/out" || fail "the part was not named"
[ ! -e "$saved" ] || fail "the cut download is also under the file's own name"
size=$(stat -c %s "$saved.part")
[ "$size" -gt 0 ] && [ "$size" -le 204800 ] || fail "expected a part of the 204800 bytes that arrived, found $size bytes"
echo "launch: completed and cancelled runs reported as they ended"
