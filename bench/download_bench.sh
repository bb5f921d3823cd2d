#!/usr/bin/env bash
# Throughput, peak memory and write system calls of whole downloads with
# dlcli against Debian's nginx on loopback. Needs a build (scripts/test or
# scripts/run) and the packages nginx-light, strace and time.
#   bench/download_bench.sh [SIZE_MIB]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
SIZE_MIB="${1:-512}"
WORK="$(mktemp -d)"
trap 'kill $(cat "$WORK/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$WORK"' EXIT

mkdir -p "$WORK/www" "$WORK/tmp" "$WORK/out"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/www/big.bin"
head -c "$((64 * 1024 * 1024))" /dev/urandom > "$WORK/www/64m.bin"
PORT=$(( 20000 + RANDOM % 20000 ))
cat > "$WORK/nginx.conf" <<CONF
daemon on; master_process off; worker_processes 1; error_log $WORK/error.log; pid $WORK/nginx.pid;
events { worker_connections 64; }
http { access_log off; client_body_temp_path $WORK/tmp; proxy_temp_path $WORK/tmp;
       fastcgi_temp_path $WORK/tmp; uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
       server { listen 127.0.0.1:$PORT; root $WORK/www; } }
CONF
/usr/sbin/nginx -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/error.log"
export DL_REGISTRY_FILE="$WORK/registry.ini"
"$BUILD/server/dlreg" "$BUILD/server/libDownloader.so" >/dev/null
DLCLI="$BUILD/tools/dlcli/dlcli"
for i in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/64m.bin" -r 0-0 && break; sleep 0.1; done

for chunk in 1024 65536 1048576; do
    rm -f "$WORK/out/big.bin"
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$DLCLI" --quiet --chunk "$chunk" \
        "http://127.0.0.1:$PORT/big.bin" "$WORK/out/big.bin"
    read -r secs rss < "$WORK/time"
    cmp -s "$WORK/www/big.bin" "$WORK/out/big.bin" || { echo "file differs at chunk $chunk"; exit 1; }
    awk -v s="$secs" -v r="$rss" -v c="$chunk" -v m="$SIZE_MIB" \
        'BEGIN { printf "chunk %7d: %6.1f MiB/s, peak RSS %6.1f MiB (%d MiB file)\n", c, m / (s > 0 ? s : 0.01), r / 1024, m }'
done

rm -f "$WORK/out/64m.bin"
strace -f -c -e trace=write -o "$WORK/strace" "$DLCLI" --quiet "http://127.0.0.1:$PORT/64m.bin" "$WORK/out/64m.bin"
calls=$(awk '$NF == "write" { print $4 }' "$WORK/strace")
echo "chunk    1024: $calls write calls for 64 MiB ($((64 * 1024)) chunks)"
