#!/usr/bin/env bash
# Compiles every public header, alone and all together, in every cell of a
# matrix: C (c99, c11, c17, gnu17) and C++ (c++11, c++17, c++20); -O0 to -O3
# and -Os; with and without CMDLINK_INLINE_CHECKED and CMDLINK_PRINTF_CHECK;
# every warning an error. Each cell is compiled to an object (-c), so that
# the warnings that only the optimiser finds are reported as well.
#
#   header_matrix.sh INCLUDE_DIR JOBS "CC CXX [FLAG...]"...
#
# One quoted argument per compiler family: its C and C++ compilers and any
# flags both take (a --target, say). Prints each failing cell's command and
# diagnostics, then the count of cells; exits 1 if any cell failed.
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: $0 INCLUDE_DIR JOBS \"CC CXX [FLAG...]\"..." >&2; exit 2; }
include=$1
jobs=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The translation units: each header alone, then all of them.
units=()
for path in "$include"/cmdlink/*.h; do
    header=cmdlink/${path##*/}
    echo "#include <$header>" >"$work/${header#cmdlink/}.unit"
    echo "#include <$header>" >>"$work/all.unit"
    units+=("$work/${header#cmdlink/}.unit")
done
[ ${#units[@]} -gt 0 ] || { echo "no headers under $include/cmdlink" >&2; exit 2; }
units+=("$work/all.unit")

# One line per cell: the unit, then the compiler and its flags.
for family in "$@"; do
    read -r cc cxx flags <<<"$family"
    for lang in c:c99 c:c11 c:c17 c:gnu17 c++:c++11 c++:c++17 c++:c++20; do
        compiler=$cc
        [ "${lang%%:*}" = c ] || compiler=$cxx
        for level in -O0 -O1 -O2 -O3 -Os; do
            for defines in "" -DCMDLINK_INLINE_CHECKED -DCMDLINK_PRINTF_CHECK \
                "-DCMDLINK_INLINE_CHECKED -DCMDLINK_PRINTF_CHECK"; do
                for unit in "${units[@]}"; do
                    echo "$unit $compiler ${flags:-} -x ${lang%%:*} -std=${lang#*:} $level" \
                        "-Wall -Wextra -Wpedantic -Werror $defines -I$include"
                done
            done
        done
    done
done >"$work/cells"

# Each cell prints its command and diagnostics on failure, and nothing else.
# shellcheck disable=SC2016 # expanded by the cell's own shell
xargs -P "$jobs" -L 1 sh -c 'unit=$1; shift
    if ! out=$("$@" -c "$unit" -o /dev/null 2>&1); then
        printf "FAILED: %s (%s)\n%s\n" "$*" "$(cat "$unit" | tr "\n" " ")" "$out"
        exit 1
    fi' cell <"$work/cells" >"$work/failures" || true

cells=$(wc -l <"$work/cells")
failed=$(grep -c '^FAILED: ' "$work/failures" || true)
cat "$work/failures"
echo "header matrix: $((cells - failed)) of $cells cells compiled cleanly (${#units[@]} units, $# compiler families)"
[ "$failed" -eq 0 ]
