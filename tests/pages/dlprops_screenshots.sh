#!/usr/bin/env bash
# Screenshots of each dlprops tab under Xvfb, into the artifacts folder, for a
# person to look at: dlprops_screenshots.sh DLREG LIBRARY DLPROPS ARTIFACTS
set -euo pipefail
DLREG=$1 LIBRARY=$2 DLPROPS=$3 ARTIFACTS=$4

for tool in Xvfb xdotool import compare timeout; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
mkdir -p "$ARTIFACTS"
work=$(mktemp -d)
xvfb='' app=''
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../support/own_folders.sh" "$work"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export DL_REGISTRY_FILE="$work/registry.ini"
unset QT_QPA_PLATFORM
"$DLREG" "$LIBRARY" >/dev/null

"$DLPROPS" "$work/shot.bag" &
app=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name 'shot.bag Properties' | head -1)

# Takes a screenshot once it differs from `$2` (the window has redrawn).
shoot() {
    local out=$1 before=${2:-}
    for _ in $(seq 50); do
        import -window "$wid" "$out"
        if [ -z "$before" ] || ! compare -metric AE "$before" "$out" null: 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "the window did not change for $out"
    return 1
}

shoot "$ARTIFACTS/dlprops-DownLoad_Properties.png"
xdotool key --window "$wid" ctrl+Tab
shoot "$ARTIFACTS/dlprops-About.png" "$ARTIFACTS/dlprops-DownLoad_Properties.png"
# The mouse over "Visit My WebSite": the link turns blue.
xdotool mousemove --window "$wid" 200 162
shoot "$ARTIFACTS/dlprops-About-link.png" "$ARTIFACTS/dlprops-About.png"

# The window may be gone before xdotool sends the key up.
xdotool key --window "$wid" Escape 2>/dev/null || true
status=0
timeout 20 tail --pid="$app" -f /dev/null || status=$?
app=''
[ "$status" -eq 0 ] || { echo "dlprops did not close on Escape"; exit 1; }
[ ! -e "$work/shot.bag" ] || { echo "Cancel wrote the bag"; exit 1; }
ls "$ARTIFACTS"/dlprops-*.png
