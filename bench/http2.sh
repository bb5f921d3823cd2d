#!/usr/bin/env bash
# HTTP/2 against HTTP/1.1 over TLS on loopback: one Debian nginx, two TLS
# listeners on one file in memory, one offering HTTP/2 by ALPN and one not,
# and dlcli fetching from each in turn (pairs, so machine noise hits both).
# Prints each pair's wall seconds and the median ratio h2/h1.
#   bench/http2.sh [--reps N] [--size-mib N] [--chunk N]
# Not part of the test command: machine noise makes any figure a poor pass/fail.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

REPS=9
SIZE_MIB=1024
CHUNK=65536
while [ $# -gt 0 ]; do
    case "$1" in
    --reps) REPS="$2"; shift 2 ;;
    --size-mib) SIZE_MIB="$2"; shift 2 ;;
    --chunk) CHUNK="$2"; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/http2.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

ensure_test_packages "${BENCH_PACKAGES[@]}"
build_quietly

SHM="$(mktemp -d /dev/shm/dlh2.XXXXXX)"
NGINX_PID=""
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
    rm -rf "$SHM"
}
trap cleanup EXIT
mkdir -p "$SHM/www" "$SHM/tmp"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$SHM/www/big.bin"

# A throw-away CA and a certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-ca -keyout "$SHM/ca.key" -out "$SHM/ca.pem" \
    2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$SHM/server.key" -out "$SHM/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$SHM/san.ext"
openssl x509 -req -in "$SHM/server.csr" -CA "$SHM/ca.pem" -CAkey "$SHM/ca.key" -CAcreateserial -days 2 \
    -extfile "$SHM/san.ext" -out "$SHM/server.pem" 2>/dev/null

for _ in $(seq 20); do
    H2=$((20000 + RANDOM % 40000)) H1=$((20000 + RANDOM % 40000))
    [ "$H2" != "$H1" ] || continue
    cat > "$SHM/nginx.conf" <<CONF
daemon on; master_process off; worker_processes 1;
error_log $SHM/error.log; pid $SHM/nginx.pid;
events { worker_connections 64; }
http { access_log off; sendfile on; tcp_nopush on;
       client_body_temp_path $SHM/tmp; proxy_temp_path $SHM/tmp; fastcgi_temp_path $SHM/tmp;
       uwsgi_temp_path $SHM/tmp; scgi_temp_path $SHM/tmp;
       types { application/octet-stream bin; }
       ssl_certificate $SHM/server.pem; ssl_certificate_key $SHM/server.key;
       server { listen 127.0.0.1:$H2 ssl http2; root $SHM/www; }
       server { listen 127.0.0.1:$H1 ssl; root $SHM/www; } }
CONF
    if /usr/sbin/nginx -p "$SHM" -c "$SHM/nginx.conf" -e "$SHM/error.log" 2>>"$SHM/nginx.out"; then
        for _ in $(seq 50); do [ -s "$SHM/nginx.pid" ] && break; sleep 0.1; done
        NGINX_PID="$(cat "$SHM/nginx.pid")"
        break
    fi
done
[ -n "$NGINX_PID" ] || { echo "bench/http2.sh: nginx did not start" >&2; cat "$SHM/nginx.out" >&2; exit 1; }

export DL_REGISTRY_FILE="$SHM/registry.ini" DOWNLOADER_CA_FILE="$SHM/ca.pem"
"$BUILD/server/dlreg" "$BUILD/server/libDownloader.so" >/dev/null
for p in "$H2" "$H1"; do
    for _ in $(seq 50); do curl -sf --cacert "$SHM/ca.pem" -o /dev/null "https://127.0.0.1:$p/big.bin" -r 0-0 && break; sleep 0.1; done
done
proto() { curl -s --cacert "$SHM/ca.pem" -o /dev/null -w '%{http_version}' -r 0-0 "https://127.0.0.1:$1/big.bin"; }
echo "nginx: HTTP/$(proto "$H2") on $H2, HTTP/$(proto "$H1") on $H1; ${SIZE_MIB} MiB, chunk $CHUNK, $REPS pairs"

fetch() { # PORT: wall seconds of one download into memory
    rm -f "$SHM/out.bin"
    read -r wall _ _ _ status <<<"$("$BUILD/bench/dl_measure" --quiet -- "$BUILD/tools/dlcli/dlcli" --quiet \
        --chunk "$CHUNK" "https://127.0.0.1:$1/big.bin" "$SHM/out.bin")"
    [ "$status" = 0 ] && [ "$(stat -c %s "$SHM/out.bin")" = "$(stat -c %s "$SHM/www/big.bin")" ] ||
        { echo "bench/http2.sh: the download from port $1 failed (exit $status)" >&2; exit 1; }
    echo "$wall"
}
fetch "$H2" >/dev/null # warm-up
ratios=()
printf 'pair\th2_s\th1_s\tratio\n'
for i in $(seq "$REPS"); do
    a=$(fetch "$H2") b=$(fetch "$H1")
    r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
    ratios+=("$r")
    printf '%d\t%.3f\t%.3f\t%s\n' "$i" "$a" "$b" "$r"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "median h2/h1 wall: %s\n", v[int((NR + 1) / 2)] }'
