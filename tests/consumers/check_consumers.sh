#!/usr/bin/env bash
# Usage: check_consumers.sh PREFIX WORKDIR
#
# Builds the consumer programs out of tree against the cmdlink installed
# under PREFIX (/usr: the system's, from the Debian packages), once through
# its CMake package and once through pkg-config, and runs each, with
# cmdlink-send, against PREFIX/bin/cmdlink-server inside
# PREFIX/bin/cmdlink-devns.
# Everything it makes goes into WORKDIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(cd "$1" && pwd) work=$2

fail() { printf 'consumers: FAIL: %s\n' "$*" >&2; exit 1; }
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

rm -rf "$work"
mkdir -p "$work/cmake" "$work/pkg-config"
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
unset PKG_CONFIG_PATH
if [ "$prefix" != /usr ]; then
    cmake_args+=("-DCMAKE_PREFIX_PATH=$prefix")
    pc=$(find "$prefix" -path '*/pkgconfig/cmdlink.pc' | head -n 1)
    [ -n "$pc" ] || fail "no pkgconfig/cmdlink.pc under $prefix"
    export PKG_CONFIG_PATH=${pc%/cmdlink.pc}
fi

# (1) The CMake package; it must be the one under PREFIX.
cmake -S "$here" -B "$work/cmake" "${cmake_args[@]}" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "configuring against the CMake package"; }
found=$(sed -n 's/^cmdlink_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
case $found in
"$prefix"/*) ;;
*) fail "find_package took the cmdlink package in $found, not the one under $prefix" ;;
esac
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "building against the CMake package"; }

# (2) pkg-config: the C program against the shared library, the C++ program
# against libcmdlink.a with what Libs.private adds for a static link
# (--as-needed drops libcmdlink.so, which the archive leaves unused).
pkg-config --exists cmdlink || fail "pkg-config finds no cmdlink"
libdir=$(pkg-config --variable=libdir cmdlink)
rpath=()
[ "$prefix" = /usr ] || rpath=("-Wl,-rpath,$libdir")
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
{
    cc -std=c11 -Wall -Wextra -Werror "$here/consumer.c" -o "$work/pkg-config/consumer_c" \
        $(pkg-config --cflags --libs cmdlink) "${rpath[@]}" &&
    c++ -std=c++17 -Wall -Wextra -Werror "$here/consumer.cpp" -o "$work/pkg-config/consumer_cxx" \
        $(pkg-config --cflags cmdlink) -Wl,--as-needed "$libdir/libcmdlink.a" \
        $(pkg-config --static --libs cmdlink) "${rpath[@]}"
} >"$work/pkg-config.log" 2>&1 || { cat "$work/pkg-config.log"; fail "building through pkg-config"; }

programs=()
for kind in cmake pkg-config; do
    needed "$work/$kind/consumer_c" | grep -qx 'libcmdlink\.so\.1' ||
        fail "$kind: consumer_c does not load libcmdlink.so.1"
    ! needed "$work/$kind/consumer_cxx" | grep -q '^libcmdlink\.so' ||
        fail "$kind: consumer_cxx loads libcmdlink.so instead of linking libcmdlink.a"
    programs+=("$work/$kind/consumer_c" "$work/$kind/consumer_cxx")
done

# Every program against the emulator, as installed. The library's log lines
# go to $work/run.log and the server's to $work/run.log.server, shown when
# something fails.
[ -x "$prefix/bin/cmdlink-devns" ] || fail "no bin/cmdlink-devns under $prefix"
"$prefix/bin/cmdlink-devns" --rules "$here/rules.json" --server-log "$work/run.log.server" -- bash -c '
    bin=$1 log=$2
    shift 2
    status=0
    for program in "$@"; do
        echo "== $program" >>"$log"
        "$program" 2>>"$log" || { echo "consumers: FAIL: $program" >&2; status=1; }
    done
    echo "== cmdlink-send" >>"$log"
    answer=$("$bin/cmdlink-send" AT+CSQ 2>>"$log") && [ "$answer" = "$(printf "+CSQ: 23,99\r\n\r\nOK\r")" ] ||
        { echo "consumers: FAIL: cmdlink-send AT+CSQ" >&2; status=1; }
    exit "$status"
' consumers "$prefix/bin" "$work/run.log" "${programs[@]}" ||
    { cat "$work/run.log" "$work/run.log.server" >&2; fail "the consumer programs against cmdlink-server"; }
echo "consumers: the CMake package and pkg-config builds against $prefix work"
