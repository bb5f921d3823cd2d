#!/usr/bin/env bash
# The benchmark suite. Starts Debian's nginx on loopback (its own config, a
# free port, files it generates) and measures, side by side with curl:
# throughput of whole downloads into tmpfs and into the build folder's disk,
# peak memory, the 10 KB download, CPU while paused, the cost of one turn
# of the chunk loop (Google Benchmark), --chunk 65536 against --chunk 1024,
# paced downloads (nginx's limit_rate): CPU and voluntary context
# switches, and --limit-rate 1m on a 6 MiB file against wget's and curl's;
# several connections against one where nginx paces each
# (24 MiB at 1 MB/s a connection), against curl and aria2c, and on loopback.
# Results: build/bench/results.md and build/bench/throughput.png.
#   bench/run.sh [--reps N] [--size-mib N] [--small-reps N] [--paced-reps N]
#                [--conn-reps N] [--slow] [--only SECTION,...] [--out DIR]
# --slow adds 100 MiB at 1 MB/s (7 minutes a pair of pairs); sections:
# throughput, chunks, paced, limit, connections, ticks, memory, small, paused,
# loop; --out DIR takes the results instead of build/bench, so two runs can go
# side by side.
# Not part of the test command: machine noise makes any figure a poor pass/fail.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

REPS=7          # pairs per tool and target
SIZE_MIB=1024   # the large file
SMALL_REPS=21   # pairs for the 10 KB download
PACED_REPS=3    # pairs per tool for the paced downloads
CONN_REPS=5     # pairs per comparison of several connections
SLOW=0          # 100 MiB at 1 MB/s too
ONLY=""         # every section
OUT=""          # build/bench
while [ $# -gt 0 ]; do
    case "$1" in
    --reps) REPS="$2"; shift 2 ;;
    --size-mib) SIZE_MIB="$2"; shift 2 ;;
    --small-reps) SMALL_REPS="$2"; shift 2 ;;
    --paced-reps) PACED_REPS="$2"; shift 2 ;;
    --conn-reps) CONN_REPS="$2"; shift 2 ;;
    --slow) SLOW=1; shift ;;
    --only) ONLY=",$2,"; shift 2 ;;
    --out) OUT="$2"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

# section NAME: whether --only lets that section run.
section() { [ -z "$ONLY" ] || [[ "$ONLY" == *",$1,"* ]]; }

ensure_test_packages "${BENCH_PACKAGES[@]}" # nginx serves the files
build_quietly

OUT="${OUT:-$BUILD/bench}"
mkdir -p "$OUT"
# Served files and the tmpfs target live in memory, so the disk figures are the disk's alone.
SHM="$(mktemp -d /dev/shm/dlbench.XXXXXX)"
DISK="$OUT/disk"
NGINX_PID=""
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
    rm -rf "$SHM" "$DISK"
}
trap cleanup EXIT
mkdir -p "$SHM/www" "$SHM/tmp" "$SHM/out" "$DISK"

MEASURE="$BUILD/bench/dl_measure"
DLCLI="$BUILD/tools/dlcli/dlcli"
FETCHPANE="$BUILD/window/Fetchpane"
RAW="$OUT/raw.tsv"
printf 'case\ttarget\ttool\trep\twall\tuser\tsys\trss_kib\tvcsw\n' > "$RAW"

echo "generating files"
if section throughput || section chunks || section ticks || section connections; then
    head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$SHM/www/big.bin"
fi
head -c $((10 * 1024 * 1024)) /dev/urandom > "$SHM/www/10m.bin"
head -c 10240 /dev/urandom > "$SHM/www/10k.bin"
section limit && head -c $((6 * 1024 * 1024)) /dev/urandom > "$SHM/www/6m.bin"
section connections && head -c $((24 * 1024 * 1024)) /dev/urandom > "$SHM/www/24m.bin"
if section paced; then
    head -c $((50 * 1024 * 1024)) /dev/urandom > "$SHM/www/50m.bin"
    [ "$SLOW" = 1 ] && head -c $((100 * 1024 * 1024)) /dev/urandom > "$SHM/www/100m.bin"
fi

start_nginx() {
    local port conf
    for _ in $(seq 20); do
        port=$((20000 + RANDOM % 40000))
        conf="$SHM/nginx.conf"
        cat > "$conf" <<CONF
daemon on; master_process off; worker_processes 1;
error_log $SHM/error.log; pid $SHM/nginx.pid;
events { worker_connections 64; }
http { access_log off; sendfile on; tcp_nopush on;
       client_body_temp_path $SHM/tmp; proxy_temp_path $SHM/tmp; fastcgi_temp_path $SHM/tmp;
       uwsgi_temp_path $SHM/tmp; scgi_temp_path $SHM/tmp;
       types { application/octet-stream bin; }
       server { listen 127.0.0.1:$port; root $SHM/www;
                # The rates users download at: nginx sends each second's share at once.
                location /5m/ { alias $SHM/www/; limit_rate 5m; }
                location /1m/ { alias $SHM/www/; limit_rate 1m; } } }
CONF
        if /usr/sbin/nginx -p "$SHM" -c "$conf" -e "$SHM/error.log" 2>>"$SHM/nginx.out"; then
            for _ in $(seq 50); do
                [ -s "$SHM/nginx.pid" ] && break
                sleep 0.1
            done
            NGINX_PID="$(cat "$SHM/nginx.pid")"
            PORT="$port"
            return 0
        fi
        # Taken port: try another one.
    done
    echo "bench/run.sh: nginx did not start:" >&2
    cat "$SHM/nginx.out" "$SHM/error.log" >&2
    exit 1
}
start_nginx
BASE="http://127.0.0.1:$PORT"
for _ in $(seq 50); do curl -sf -o /dev/null "$BASE/10k.bin" && break; sleep 0.1; done
echo "nginx on port $PORT"

export DL_REGISTRY_FILE="$SHM/registry.ini"
"$BUILD/server/dlreg" "$BUILD/server/libDownloader.so" >/dev/null
# dlcli takes the file as `-o FILE` once it follows curl's conventions; before, as a second argument.
if "$DLCLI" --help 2>&1 | grep -qE '(^|[ ,])-o[ ,]'; then DLCLI_O=1; else DLCLI_O=0; fi

# Fetchpane downloads into "My Downloaded Files" beside itself; each target
# gets a folder with its own copy of the program.
HAVE_FETCHPANE=0
[ -x "$FETCHPANE" ] && HAVE_FETCHPANE=1

# cmd TOOL NAME TARGET_DIR: the command line that fetches NAME into TARGET_DIR/NAME.
cmd() {
    local tool="$1" name="$2" dir="$3" url="$BASE/$2" out="$3/$2"
    case "$tool" in
    curl) echo curl -s -o "$out" "$url" ;;
    wget) echo wget -q -O "$out" "$url" ;;
    dd) echo dd if="$SHM/www/$name" of="$out" bs=1M status=none ;;
    dlcli) if [ "$DLCLI_O" = 1 ]; then echo "$DLCLI" -q -o "$out" "$url"; else echo "$DLCLI" --quiet "$url" "$out"; fi ;;
    # dlcli-xN: N connections, and aria2c-xN the same -x and -s with its
    # smallest piece (-k 1M) as ours; its default (20 MiB) splits no 24 MiB file.
    dlcli-x*) echo "$DLCLI" -q -x "${tool#dlcli-x}" --chunk 65536 -o "$out" "$url" ;;
    aria2c-x*) local n="${tool#aria2c-x}"
        echo aria2c -q -x "$n" -s "$n" -k 1M --allow-overwrite=true --auto-file-renaming=false -d "$dir" -o "$name" \
            "$url" ;;
    dlcli-*) local c="${tool#dlcli-}"
        if [ "$DLCLI_O" = 1 ]; then echo "$DLCLI" -q --chunk "$c" -o "$out" "$url"
        else echo "$DLCLI" --quiet --chunk "$c" "$url" "$out"; fi ;;
    Fetchpane) echo "$dir/fp/run-fetchpane" "$url" "$name" ;;
    Fetchpane-x1) echo "$dir/fp1/run-fetchpane" "$url" "$name" ;;
    esac
}

# Where a tool's output lands (Fetchpane chooses its own folder).
output_of() {
    case "$1" in
    Fetchpane) echo "$3/fp/My Downloaded Files/$2" ;;
    Fetchpane-x1) echo "$3/fp1/My Downloaded Files/$2" ;;
    *) echo "$3/$2" ;;
    esac
}

# setup_fetchpane DIR: two copies of the window, in DIR/fp with its default
# connections (Fetchpane) and in DIR/fp1 with one (Fetchpane-x1), as curl
# fetches; the paced rows take the one, so that the file comes at the rate
# nginx gives a connection.
setup_fetchpane() {
    setup_fetchpane_in "$1/fp" ""
    setup_fetchpane_in "$1/fp1" "CNX:1\\r\\n"
}

setup_fetchpane_in() {
    local dir="$1" cnx="$2"
    mkdir -p "$dir"
    cp "$FETCHPANE" "$dir/Fetchpane"
    # The hand-off names the address and the file; the settings ask the window to close when done.
    cat > "$dir/run-fetchpane" <<SH
#!/bin/sh
cd "$dir" || exit 1
printf 'bench\r\nURL:%s\r\nFLE:%s\r\nUSR:bench\r\n' "\$1" "\$2" > DINFO.tmp
printf '"\r\nCLS:1\r\n"\r\n$cnx' > DSETT.ini
QT_QPA_PLATFORM=offscreen exec ./Fetchpane
SH
    chmod +x "$dir/run-fetchpane"
}

# run CASE TARGET TOOL REP NAME DIR: measures one download, checks its size, logs it.
run() {
    local case="$1" target="$2" tool="$3" rep="$4" name="$5" dir="$6" out line
    out="$(output_of "$tool" "$name" "$dir")"
    rm -f "$out"
    # shellcheck disable=SC2046
    line="$("$MEASURE" --quiet -- $(cmd "$tool" "$name" "$dir"))"
    read -r wall user sys rss status vcsw _ <<<"$line"
    check_fetched "$tool" "$name" "$target" "$out" "$status"
    if [ "$rep" = 1 ] && ! cmp -s "$out" "$SHM/www/$name"; then
        echo "bench/run.sh: $tool wrote a file that differs from $name" >&2
        exit 1
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$target" "$tool" "$rep" "$wall" "$user" "$sys" "$rss" \
        "${vcsw:-}" >> "$RAW"
    rm -f "$out"
}

# check_fetched TOOL NAME TARGET OUT STATUS: the run succeeded and wrote the whole file.
check_fetched() {
    if [ "$5" != 0 ] || [ "$(stat -c %s "$4" 2>/dev/null || echo -1)" != "$(stat -c %s "$SHM/www/$2")" ]; then
        echo "bench/run.sh: $1 did not fetch $2 into $3 (exit $5)" >&2
        exit 1
    fi
}

# run_paced CASE RATE TOOL REP NAME: one download at nginx's RATE (5m, 1m).
# Its voluntary context switches, the count /usr/bin/time -v reports, say
# how often the process's threads went to sleep.
run_paced() {
    local case="$1" rate="$2" tool="$3" rep="$4" name="$5" dir="$SHM/out" out line
    out="$(output_of "$tool" "$name" "$dir")"
    rm -f "$out"
    # shellcheck disable=SC2046
    line="$("$MEASURE" --quiet -- $(cmd "$tool" "$name" "$dir" | sed "s|$BASE/$name|$BASE/$rate/$name|"))"
    read -r wall user sys rss status vcsw _ <<<"$line"
    check_fetched "$tool" "$name" "paced $rate" "$out" "$status"
    if [ "$rep" = 1 ] && ! cmp -s "$out" "$SHM/www/$name"; then
        echo "bench/run.sh: $tool wrote a file that differs from $name at $rate" >&2
        exit 1
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$rate" "$tool" "$rep" "$wall" "$user" "$sys" "$rss" \
        "$vcsw" >> "$RAW"
    rm -f "$out"
}

# run_limited CASE RATE TOOL REP NAME: one download from the unpaced server
# with the tool's own --limit-rate RATE.
run_limited() {
    local case="$1" rate="$2" tool="$3" rep="$4" name="$5" out="$SHM/out/$5" url="$BASE/$5" line
    local -a command
    case "$tool" in
    curl) command=(curl -s --limit-rate "$rate" -o "$out" "$url") ;;
    wget) command=(wget -q --limit-rate "$rate" -O "$out" "$url") ;;
    dlcli) command=("$DLCLI" -q --limit-rate "$rate" -o "$out" "$url") ;;
    esac
    rm -f "$out"
    line="$("$MEASURE" --quiet -- "${command[@]}")"
    read -r wall user sys rss status vcsw _ <<<"$line"
    check_fetched "$tool" "$name" "--limit-rate $rate" "$out" "$status"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$rate" "$tool" "$rep" "$wall" "$user" "$sys" "$rss" \
        "$vcsw" >> "$RAW"
    rm -f "$out"
}

TOOLS=(wget dd dlcli-1024 dlcli-65536)
[ "$HAVE_FETCHPANE" = 1 ] && TOOLS+=(Fetchpane Fetchpane-x1)

# Throughput: each tool's run follows a run of curl, so noise hits both of a pair.
section throughput && for target in tmpfs disk; do
    dir="$SHM/out"; [ "$target" = disk ] && dir="$DISK"
    [ "$HAVE_FETCHPANE" = 1 ] && setup_fetchpane "$dir"
    for rep in $(seq "$REPS"); do
        echo "throughput $target: round $rep of $REPS"
        for tool in "${TOOLS[@]}"; do
            run big "$target" curl "$rep" big.bin "$dir"
            run big "$target" "$tool" "$rep" big.bin "$dir"
        done
    done
done

# Larger chunks must not be slower: --chunk 65536 after --chunk 1024, pair by pair.
if section chunks; then
    for rep in $(seq "$REPS"); do
        echo "chunks: round $rep of $REPS"
        run chunks tmpfs dlcli-1024 "$rep" big.bin "$SHM/out"
        run chunks tmpfs dlcli-65536 "$rep" big.bin "$SHM/out"
    done
fi

# Downloads at the rates users see: the CPU of waiting, against curl's.
if section paced; then
    [ "$HAVE_FETCHPANE" = 1 ] && setup_fetchpane "$SHM/out"
    PACED=(dlcli)
    [ "$HAVE_FETCHPANE" = 1 ] && PACED+=(Fetchpane-x1)
    RATES=("5m 50m.bin")
    [ "$SLOW" = 1 ] && RATES+=("1m 100m.bin")
    for pair in "${RATES[@]}"; do
        read -r rate name <<<"$pair"
        for rep in $(seq "$PACED_REPS"); do
            echo "paced $rate: round $rep of $PACED_REPS"
            for tool in "${PACED[@]}"; do
                run_paced paced "$rate" curl "$rep" "$name"
                run_paced paced "$rate" "$tool" "$rep" "$name"
            done
        done
    done
fi

# A rate limit from the first byte: 6 MiB at 1 MiB/s from a server that
# does not pace, where every buffer on the way would take the file at once.
if section limit && "$DLCLI" --help 2>&1 | grep -q -- --limit-rate; then
    for rep in $(seq "$PACED_REPS"); do
        echo "limit-rate 1m: round $rep of $PACED_REPS"
        for tool in wget dlcli; do
            run_limited limit 1m curl "$rep" 6m.bin
            run_limited limit 1m "$tool" "$rep" 6m.bin
        done
    done
fi

# Several connections where nginx paces each to 1 MB/s: each comparison in
# pairs, the yardstick first (curl, aria2c with the same -x and -s); then
# on loopback without pacing, four connections after one.
if section connections; then
    for rep in $(seq "$CONN_REPS"); do
        echo "connections: round $rep of $CONN_REPS"
        for pair in "curl dlcli-x4" "curl dlcli-x8" "aria2c-x4 dlcli-x4" "aria2c-x8 dlcli-x8"; do
            read -r base tool <<<"$pair"
            run_paced "vs-$base" 1m "$base" "$rep" 24m.bin
            run_paced "vs-$base" 1m "$tool" "$rep" 24m.bin
        done
        run "vs-dlcli-x1" loopback dlcli-x1 "$rep" big.bin "$SHM/out"
        run "vs-dlcli-x1" loopback dlcli-x4 "$rep" big.bin "$SHM/out"
    done
fi

# Fetchpane's timer and painting: the largest gap between ticks and the
# paints of the bar and the percent label, during the large download and
# during the 50 MiB one at 5 MB/s.
if section ticks && [ "$HAVE_FETCHPANE" = 1 ] && [ -x "$BUILD/bench/dl_fetchpane_ticks" ]; then
    echo "Fetchpane timer ticks and paints"
    : > "$OUT/ticks.tsv"
    [ -f "$SHM/www/50m.bin" ] || head -c $((50 * 1024 * 1024)) /dev/urandom > "$SHM/www/50m.bin"
    for target in tmpfs disk 5m; do
        folder="$SHM/ticks" url="$BASE/big.bin" name=big.bin
        [ "$target" = disk ] && folder="$DISK/ticks"
        [ "$target" = 5m ] && url="$BASE/5m/50m.bin" name=50m.bin
        mkdir -p "$folder"
        for rep in 1 2 3; do
            rm -rf "$folder/My Downloaded Files"
            printf 'bench\r\nURL:%s\r\nFLE:%s\r\nUSR:bench\r\n' "$url" "$name" > "$folder/DINFO.tmp"
            cnx=""; [ "$target" = 5m ] && cnx='CNX:1\r\n'
            printf "\"\\r\\nCLS:1\\r\\n\"\\r\\n$cnx" > "$folder/DSETT.ini"
            line="$(QT_QPA_PLATFORM=offscreen "$BUILD/bench/dl_fetchpane_ticks" "$folder" 2>/dev/null)"
            echo "$line $target" >> "$OUT/ticks.tsv"
        done
        rm -rf "$folder"
    done
fi

# Peak memory for a small file (the large one is in the throughput rows).
section memory && echo "memory: 10 MiB" && for rep in 1 2 3; do
    for tool in curl wget "${TOOLS[@]:2}"; do
        run mem10 tmpfs "$tool" "$rep" 10m.bin "$SHM/out"
    done
done

# A 10 KB download: mostly start-up, libraries loaded and the connection.
section small && echo "10 KB: $SMALL_REPS pairs" && for rep in $(seq "$SMALL_REPS"); do
    for tool in wget dlcli; do
        run small tmpfs curl "$rep" 10k.bin "$SHM/out"
        run small tmpfs "$tool" "$rep" 10k.bin "$SHM/out"
    done
done

# CPU of a download held paused for five seconds.
PAUSED="$OUT/paused.tsv"
: > "$PAUSED"
section paused && echo "paused CPU" && for rep in 1 2 3; do
    rm -f "$SHM/out/10m.bin"
    "$BUILD/bench/dl_pause_bench" "$BASE/10m.bin" "$SHM/out/10m.bin" 5 >> "$PAUSED"
done

# The output file is written through a buffer: far fewer writes than chunks.
: > "$OUT/writes.txt"
if section paused; then
    rm -f "$SHM/out/10m.bin"
    strace -f -c -e trace=write,writev -o "$SHM/strace" $(cmd dlcli-1024 10m.bin "$SHM/out") >/dev/null 2>&1
    awk '$NF == "write" || $NF == "writev" { n += $4 } END { print n }' "$SHM/strace" > "$OUT/writes.txt"
fi

# One turn of the chunk loop, without a server.
CHUNK_BENCH="$OUT/chunk_loop.txt"
if ! section loop; then
    echo "not run (--only)" > "$CHUNK_BENCH"
elif [ -x "$BUILD/bench/chunk_loop_bench" ]; then
    echo "chunk loop (Google Benchmark)"
    "$BUILD/bench/chunk_loop_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        > "$CHUNK_BENCH" 2>&1
else
    echo "chunk_loop_bench was not built (Google Benchmark missing)" > "$CHUNK_BENCH"
fi

echo "writing $OUT/results.md and $OUT/throughput.png"
"$(dirname "$0")/report.sh" "$OUT" "$SIZE_MIB" "$(nproc)"
