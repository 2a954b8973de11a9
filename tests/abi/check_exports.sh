#!/bin/sh
# Usage: check_exports.sh READELF LIBRARY VERSION_SCRIPT
# Fails when the library's dynamic interface drifts from the version script.
set -eu
readelf=$1 lib=$2 map=$3
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Names the version script lists under global:.
sed -n '/global:/,/local:/p' "$map" | sed -e 's/#.*//' | tr -d ' \t;' |
    grep -v -e '^global:' -e '^local:' -e '^$' | sort > "$tmp/want"

# Defined dynamic symbols, less the version node itself.
"$readelf" --dyn-syms -W "$lib" |
    awk 'NR > 3 && $7 != "UND" && $7 != "ABS" && $5 != "LOCAL" && $4 != "NOTYPE" && $4 != "SECTION" { sub(/@.*/, "", $8); print $8 }' |
    sort > "$tmp/have"
if ! diff -u "$tmp/want" "$tmp/have"; then
    echo "FAIL: exported symbols differ from $map (- listed, + exported)"
    fail=1
fi
if grep -q '^_Z' "$tmp/have"; then
    echo "FAIL: C++ symbols exported"; fail=1
fi

# Only the C library (glibc's libc.so.6, musl's or bionic's libc.so) and the
# libraries the communication client needs.
"$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' > "$tmp/needed"
if grep -v -E '^(libc\.so(\.6)?|liblog\.so(\.0)?|libcmdlink_readfile\.so(\.1)?)$' "$tmp/needed"; then
    echo "FAIL: unexpected NEEDED entries above"; fail=1
fi
"$readelf" -d "$lib" | grep -q 'Library soname: \[libcmdlink\.so\.1\]' || { echo "FAIL: SONAME is not libcmdlink.so.1"; fail=1; }

# A relocation against one of our own exports means an internal call or
# reference that a program could interpose.
"$readelf" -rW "$lib" | awk '{ print $5 }' | sed 's/@.*//' | sort -u > "$tmp/relocated"
if comm -12 "$tmp/want" "$tmp/relocated" | grep .; then
    echo "FAIL: the library refers to its own exports above through relocations"; fail=1
fi

[ "$fail" -eq 0 ] && echo "interface OK: $(wc -l < "$tmp/have") exports, NEEDED: $(tr '\n' ' ' < "$tmp/needed")"
exit "$fail"
