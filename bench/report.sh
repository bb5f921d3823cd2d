#!/usr/bin/env bash
# Turns the figures bench/run.sh gathered in OUT into OUT/results.md and
# OUT/throughput.png.
#   bench/report.sh OUT SIZE_MIB CORES
set -euo pipefail
OUT="$1"
SIZE_MIB="$2"
CORES="$3"
RAW="$OUT/raw.tsv"
MD="$OUT/results.md"

# Per case, target and tool: medians, and the ratios of every run to the curl
# run just before it (its pair), as median (min-max); in the chunks case the
# pair's first run is --chunk 1024's, in a case "vs-TOOL" TOOL's. Voluntary context switches a second
# where the runs counted them.
awk -F'\t' -v size="$SIZE_MIB" '
function sortv(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
}
function median(list,   a, n) {
    n = split(list, a, " "); sortv(a, n)
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function lo(list,   a, n) { n = split(list, a, " "); sortv(a, n); return a[1] }
function hi(list,   a, n) { n = split(list, a, " "); sortv(a, n); return a[n] }
function add(k, field, v) { vals[k, field] = vals[k, field] " " v }
function base(c) { return c == "chunks" ? "dlcli-1024" : c ~ /^vs-/ ? substr(c, 4) : "curl" }
NR == 1 { next }
{
    k = $1 SUBSEP $2 SUBSEP $3
    if (!(k in seen)) { seen[k] = 1; order[++nk] = k }
    cpu = $6 + $7
    add(k, "wall", $5); add(k, "cpu", cpu); add(k, "rss", $8 / 1024)
    if ($9 != "" && $5 > 0) add(k, "vps", $9 / $5)
    if ($3 == base($1)) { cw = $5; cc = cpu }
    else if (cw > 0) { add(k, "rw", $5 / cw); add(k, "rc", cc > 0 ? cpu / cc : 0) }
}
END {
    for (i = 1; i <= nk; i++) {
        split(order[i], p, SUBSEP); k = order[i]
        w = median(vals[k, "wall"])
        rw = (k, "rw") in vals ? sprintf("%.2f (%.2f-%.2f)", median(vals[k, "rw"]), lo(vals[k, "rw"]), hi(vals[k, "rw"])) : "1"
        rc = (k, "rc") in vals ? sprintf("%.2f (%.2f-%.2f)", median(vals[k, "rc"]), lo(vals[k, "rc"]), hi(vals[k, "rc"])) : "1"
        mrw = (k, "rw") in vals ? median(vals[k, "rw"]) : 1
        mrc = (k, "rc") in vals ? median(vals[k, "rc"]) : 1
        vps = (k, "vps") in vals ? sprintf("%.1f", median(vals[k, "vps"])) : ""
        printf "%s\t%s\t%s\t%.4f\t%.4f\t%.1f\t%s\t%s\t%.1f\t%.3f\t%.3f\t%s\n", p[1], p[2], p[3], w, median(vals[k, "cpu"]),
            median(vals[k, "rss"]), rw, rc, p[1] == "big" ? size / w : 0, mrw, mrc, vps
    }
}' "$RAW" > "$OUT/summary.tsv"

row() { awk -F'\t' -v c="$1" -v t="$2" -v tool="$3" -v f="$4" '$1 == c && $2 == t && $3 == tool { print $f }' "$OUT/summary.tsv"; }

{
    echo "# Benchmark results"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $CORES cores, $(uname -r). nginx on loopback; every tool's run"
    echo "follows a run of curl and is divided by it (ratios: median of the pairs, with min-max);"
    echo "other figures are medians. CPU is user + system seconds of the whole process."
    echo
    echo "## Throughput, $SIZE_MIB MiB"
    echo
    echo "| target | tool | wall s | CPU s | MiB/s | wall / curl | CPU / curl | peak RSS MiB |"
    echo "|---|---|---|---|---|---|---|---|"
    awk -F'\t' '$1 == "big" { printf "| %s | %s | %.3f | %.3f | %.0f | %s | %s | %.1f |\n", $2, $3, $4, $5, $9, $7, $8, $6 }' \
        "$OUT/summary.tsv"
    echo
    echo "dd copies the served file from tmpfs: the floor of writing the same bytes with no network."
    echo
    if grep -q '^chunks' "$OUT/summary.tsv"; then
        echo "## --chunk 65536 against --chunk 1024, $SIZE_MIB MiB into tmpfs"
        echo
        echo "Each --chunk 65536 run follows a --chunk 1024 run and is divided by it."
        echo
        echo "| tool | wall s | CPU s | wall / 1024's | CPU / 1024's |"
        echo "|---|---|---|---|---|"
        awk -F'\t' '$1 == "chunks" { printf "| %s | %.3f | %.3f | %s | %s |\n", $3, $4, $5, $7, $8 }' "$OUT/summary.tsv"
        echo
    fi
    if grep -q '^paced' "$OUT/summary.tsv"; then
        echo "## Paced downloads"
        echo
        echo "nginx's limit_rate paces the file (5m: 50 MiB at 5 MB/s; 1m: 100 MiB at 1 MB/s); each tool's run"
        echo "follows a run of curl. Switches: voluntary context switches a second, all threads (as /usr/bin/time -v counts them)."
        echo
        echo "| rate | tool | wall s | CPU s | wall / curl | CPU / curl | switches a second |"
        echo "|---|---|---|---|---|---|---|"
        awk -F'\t' '$1 == "paced" { printf "| %s | %s | %.2f | %.3f | %s | %s | %s |\n", $2, $3, $4, $5, $7, $8, $12 }' \
            "$OUT/summary.tsv"
        echo
    fi
    if grep -q '^limit' "$OUT/summary.tsv"; then
        echo "## --limit-rate 1m, 6 MiB"
        echo
        echo "Each tool's own limit, from nginx without pacing; each run follows a run of curl. At 1 MiB a second"
        echo "the file takes 6 s when the limit holds from the first byte."
        echo
        echo "| tool | wall s | CPU s | switches a second |"
        echo "|---|---|---|---|"
        awk -F'\t' '$1 == "limit" { printf "| %s | %.2f | %.3f | %s |\n", $3, $4, $5, $12 }' "$OUT/summary.tsv"
        echo
    fi
    if grep -q '^vs-' "$OUT/summary.tsv"; then
        echo "## Several connections"
        echo
        echo "1m: 24 MiB from nginx pacing each connection to 1 MB/s (limit_rate 1m); loopback: $SIZE_MIB MiB"
        echo "unpaced. Each row's runs follow one of the yardstick the case names (vs-TOOL), pair by pair;"
        echo "aria2c with the same -x and -s, and -k 1M. CPU per MiB: user + system ms for each MiB fetched."
        echo
        echo "| case | target | tool | wall s | CPU ms per MiB | wall / yardstick | CPU / yardstick |"
        echo "|---|---|---|---|---|---|---|"
        awk -F'	' -v size="$SIZE_MIB" '$1 ~ /^vs-/ {
            printf "| %s | %s | %s | %.2f | %.2f | %s | %s |\n", $1, $2, $3, $4, $5 * 1000 / ($2 == "1m" ? 24 : size), $7, $8
        }' "$OUT/summary.tsv"
        echo
    fi
    echo "## Peak memory (MiB)"
    echo
    echo "| tool | 10 MiB file | $SIZE_MIB MiB file (tmpfs) |"
    echo "|---|---|---|"
    awk -F'\t' '$1 == "mem10" { print $3 }' "$OUT/summary.tsv" | while read -r tool; do
        echo "| $tool | $(row mem10 tmpfs "$tool" 6) | $(row big tmpfs "$tool" 6) |"
    done
    echo
    echo "## 10 KB download"
    echo
    echo "| tool | wall ms | wall / curl | CPU ms | peak RSS MiB |"
    echo "|---|---|---|---|---|"
    awk -F'\t' '$1 == "small" { printf "| %s | %.1f | %s | %.1f | %.1f |\n", $3, $4 * 1000, $7, $5 * 1000, $6 }' \
        "$OUT/summary.tsv"
    echo
    echo "## Paused"
    echo
    echo "A download held paused after its first chunk (dl_pause_bench, a console host like dlcli)."
    echo
    echo "| run | paused s | CPU s while paused | \"Paused.\" events |"
    echo "|---|---|---|---|"
    awk '{ printf "| %d | %.2f | %.4f | %d |\n", NR, $1, $2, $3 }' "$OUT/paused.tsv"
    echo
    if [ -s "$OUT/writes.txt" ]; then
        echo "Write system calls of dlcli --chunk 1024 for the 10 MiB file: $(cat "$OUT/writes.txt") ($((10 * 1024)) chunks)."
        echo
    fi
    if [ -s "$OUT/ticks.tsv" ]; then
        echo "## Fetchpane's timer"
        echo
        echo "Largest gap between two ticks of its 500 ms timer during the $SIZE_MIB MiB download (offscreen)"
        echo "into tmpfs and into the disk, and during 50 MiB at 5 MB/s (5m); the window's start and end"
        echo "count as ticks. Paints: paint events of the progress bar and of the percent label, and the"
        echo "larger of the two a second of the window's run."
        echo
        echo "| target | run | largest gap ms | ticks | bar paints | percent paints | paints a second |"
        echo "|---|---|---|---|---|---|---|"
        awk '{ m = $3 > $4 ? $3 : $4; a = $5 > 0 ? m / $5 : 0
               printf "| %s | %d | %.0f | %d | %d | %d | %.1f |\n", $6, ++n[$6], $1, $2, $3, $4, a }' "$OUT/ticks.tsv"
        echo
    fi
    echo "## One turn of the chunk loop (Google Benchmark, no network)"
    echo
    echo '```'
    grep -E '^(BM_|-|Benchmark)' "$OUT/chunk_loop.txt" || cat "$OUT/chunk_loop.txt"
    echo '```'
    echo
    echo "## Targets"
    echo
    check() { # label value limit
        if [ -z "$2" ]; then r="not measured"
        elif awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then r=met; else r=missed; fi
        echo "| $1 | ${2:-not measured} | $3 | $r |"
    }
    between() { # label value least most
        if [ -z "$2" ]; then r="not measured"
        elif awk -v v="$2" -v a="$3" -v b="$4" 'BEGIN { exit !(v >= a && v <= b) }'; then r=met; else r=missed; fi
        echo "| $1 | ${2:-not measured} | $3 to $4 | $r |"
    }
    echo "| target | measured | limit | |"
    echo "|---|---|---|---|"
    check "dlcli --chunk 1024 wall / curl, tmpfs" "$(row big tmpfs dlcli-1024 10)" 0.5
    check "dlcli --chunk 1024 CPU / curl, tmpfs" "$(row big tmpfs dlcli-1024 11)" 0.9
    check "dlcli --chunk 65536 wall / curl, tmpfs" "$(row big tmpfs dlcli-65536 10)" 0.5
    check "dlcli 10 KB wall / curl" "$(row small tmpfs dlcli 10)" 1.15
    check "dlcli --chunk 65536 wall / --chunk 1024's" "$(row chunks tmpfs dlcli-65536 10)" 1.0
    check "dlcli CPU / curl at 5 MB/s" "$(row paced 5m dlcli 11)" 1.2
    check "Fetchpane-x1 CPU / curl at 5 MB/s" "$(row paced 5m Fetchpane-x1 11)" 2.0
    check "Fetchpane-x1 switches a second at 5 MB/s" "$(row paced 5m Fetchpane-x1 12)" 20
    check "dlcli CPU / curl at 1 MB/s (--slow)" "$(row paced 1m dlcli 11)" 1.5
    check "dlcli switches a second at 1 MB/s (--slow)" "$(row paced 1m dlcli 12)" 9.99
    check "Fetchpane-x1 wall / curl, tmpfs" "$(row big tmpfs Fetchpane-x1 10)" 0.55
    check "Fetchpane (four connections) wall / curl, tmpfs" "$(row big tmpfs Fetchpane 10)" 0.6
    check "Fetchpane wall / curl, disk" "$(row big disk Fetchpane 10)" 1.0
    check "dlcli --chunk 1024 peak RSS MiB, 10 MiB" "$(row mem10 tmpfs dlcli-1024 6)" 16
    check "dlcli --chunk 1024 peak RSS MiB, $SIZE_MIB MiB" "$(row big tmpfs dlcli-1024 6)" 16
    check "dlcli --chunk 65536 peak RSS MiB, $SIZE_MIB MiB" "$(row big tmpfs dlcli-65536 6)" 16
    between "dlcli --limit-rate 1m, 6 MiB, wall s" "$(row limit 1m dlcli 4)" 5 8
    check "dlcli -x 4 wall / curl at 1 MB/s a connection" "$(row vs-curl 1m dlcli-x4 10)" 0.3
    check "dlcli -x 4 wall / aria2c -x4 -s4" "$(row vs-aria2c-x4 1m dlcli-x4 10)" 1.0
    check "dlcli -x 8 wall / aria2c -x8 -s8" "$(row vs-aria2c-x8 1m dlcli-x8 10)" 1.0
    check "dlcli -x 4 wall / -x 1, loopback" "$(row vs-dlcli-x1 loopback dlcli-x4 10)" 1.0
    check "paused CPU s over 5 s (median)" "$(awk '{ print $2 }' "$OUT/paused.tsv" | sort -n | sed -n 2p)" 0.1
    if [ -s "$OUT/ticks.tsv" ]; then
        check "Fetchpane largest tick gap ms" "$(awk '$1 > m { m = $1 } END { print m }' "$OUT/ticks.tsv")" 599
        # About 20 a second: the pacing's 50 ms, and a paint the end adds.
        check "Fetchpane paints a second at 5 MB/s (the larger of bar and percent, largest run)" \
            "$(awk '$6 == "5m" && $5 > 0 { v = ($3 > $4 ? $3 : $4) / $5; if (v > m) m = v } END { if (m) printf "%.1f", m }' \
                "$OUT/ticks.tsv")" 21
    else
        check "Fetchpane largest tick gap ms" "" 599
        check "Fetchpane paints a second at 5 MB/s" "" 21
    fi
    echo
    echo "Raw runs: raw.tsv (seconds, KiB); the plot: throughput.png."
} > "$MD"

# Throughput per tool, one bar per target.
awk -F'\t' '$1 == "big" { v[$3, $2] = $9; if (!($3 in s)) { s[$3] = 1; o[++n] = $3 } }
    END { for (i = 1; i <= n; i++) printf "%s %.1f %.1f\n", o[i], v[o[i], "tmpfs"], v[o[i], "disk"] }' \
    "$OUT/summary.tsv" > "$OUT/throughput.dat"
[ -s "$OUT/throughput.dat" ] || { echo "$MD"; exit 0; } # no throughput rows (--only)
gnuplot <<GP
set terminal pngcairo size 900,520 font "DejaVu Sans,10"
set output "$OUT/throughput.png"
set title "Download of $SIZE_MIB MiB from nginx on loopback (median MiB/s, higher is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set ylabel "MiB/s"
set yrange [0:*]
set grid ytics
set key below horizontal
set offsets 0, 0, graph 0.08, 0
plot "$OUT/throughput.dat" using 2:xtic(1) title "into tmpfs (/dev/shm)", \
     "" using 3 title "into the build folder (disk)", \
     "" using (\$0 - 0.15):2:(sprintf("%.0f", \$2)) with labels offset 0,0.7 notitle, \
     "" using (\$0 + 0.15):3:(sprintf("%.0f", \$3)) with labels offset 0,0.7 notitle
GP
echo "$MD"
