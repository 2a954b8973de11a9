#!/bin/sh
# Instructions per call of sprintf_s and of glibc snprintf, counted by
# callgrind, for "%d" (target for sprintf_s: at most 250), the log-like
# line and the floating formats. Needs valgrind and a built bench_format (./scripts/bench builds it).
#
#   bench/format_instructions.sh [path/to/bench_format]
set -eu
program=${1:-$(dirname "$0")/../build/bench/bench/bench_format}
calls=10000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

count() { # FUNCTION FORMAT-NAME: instructions per call inside FUNCTION
    valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --toggle-collect="$1" \
        "$program" --calls "$2" "$calls" >/dev/null 2>&1
    callgrind_annotate "$tmp/out" | awk -v n="$calls" '/PROGRAM TOTALS/ { gsub(",", "", $1); print int($1 / n); exit }'
}

fail=0
printf '%-16s %10s %10s %7s  %s\n' format sprintf_s snprintf ratio target
for name in '%d' 'log line' '%.3f 12345.6789' '%g pi' '%f 1234.5678' '%e 123456.789' '%.17g 0.1' '%10.4f pi'; do
    ours=$(count sprintf_s "$name")
    theirs=$(count snprintf "$name")
    target=-
    if [ "$name" = '%d' ]; then
        if [ "$ours" -le 250 ]; then target='<= 250 PASS'; else target='<= 250 MISS'; fail=1; fi
    fi
    printf '%-16s %10s %10s %7s  %s\n' "$name" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')" "$target"
done
exit "$fail"
