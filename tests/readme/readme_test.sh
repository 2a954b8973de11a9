#!/usr/bin/env bash
# Usage: readme_test.sh BUILD_DIR
#
# The examples of the README and of the pages in docs/, run as written.
# BUILD_DIR is a configured and built Release tree of this source (the
# release leg's); "build/dev" and "build/test-release" in an example stand
# for it, /opt/cmdlink for a scratch prefix, and "sudo" is left out. Every
# line of every code block in those files has its row in the table below,
# which says how it is run; a line without a row, or a row without its line,
# fails. What needs an Android NDK or a device, and what CI runs in another
# leg, is named as such. Every relative link between the files names a file
# (and a heading) that exists. Exits 1 if a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(cd "$1" && pwd)
readme=$root/README.md
# The files whose examples are run: the README, then the pages it links.
documents=("$readme" "$root"/docs/*.md)
# shellcheck source=scripts/lib/common.sh
source "$root/scripts/lib/common.sh"

# shellcheck source=tests/support/checks.sh
source "$root/tests/support/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-test.XXXXXX")
chmod 0755 "$work"
prefix=$work/opt/cmdlink
initial_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$dir/CMakeCache.txt")
finish() {
    # The install example points the tree at the scratch prefix; put it back.
    [ -z "$initial_prefix" ] ||
        cmake -S "$root" -B "$dir" "-DCMAKE_INSTALL_PREFIX=$initial_prefix" >/dev/null 2>&1
    rm -rf "$work"
}
trap finish EXIT

# run COMMAND...: standard output and error into $work/out and $work/err,
# the exit status into $status.
run() {
    "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}

# An example as it is run here.
adapted() {
    local line=$1
    line=${line#sudo }
    line=${line//build\/test-release/build\/dev}
    line=${line//build\/dev/$dir}
    line=${line//\/opt\/cmdlink/$prefix}
    printf '%s' "$line"
}

# run_example LINE [DIRECTORY]: the example, adapted, through bash in
# DIRECTORY (default: the source tree).
run_example() {
    run bash -c "cd \"\$1\" && $(adapted "$1")" _ "${2:-$root}"
    check "'$1': exit status 0 (got $status)" test "$status" -eq 0
}

# Every line of the documents' code blocks: LANGUAGE<tab>LINE, without the
# comments after "  #" in shell lines.
block_lines() {
    local document
    for document in "${documents[@]}"; do
        awk '
            /^```/ { if (lang == "") { lang = substr($0, 4); if (lang == "") lang = "-"; next } lang = ""; next }
            lang != "" { print lang "\t" $0 }
        ' "$document"
    done | sed -E 's/^(sh\t.*[^ ])  +# .*/\1/'
}

# HOW|LINE: how each shell line is run.
#   run       here, as written
#   here      here, by the step of this script named after the table
#   devns     tests/tools/devns_test.sh runs it (and checks that it does)
#   leg NAME  that leg of scripts/test runs it (the reason follows)
#   not REASON  not run by CI
rows=(
    # README.md
    "leg all, it is CI|./scripts/test"
    "here|./scripts/demo"
    "leg consumers, which builds the packages with it|./scripts/package"
    "leg consumers, as root: it installs them this way and purges them again|sudo apt install ./build/package/packages/*.deb"
    "devns|cmdlink-devns -- cmdlink-send AT+CSQ"
    "devns|cmdlink-devns -- cmdlink-send --json ATI"
    "devns|cmdlink-devns -- cmdlink-send AT+CPIN=0000"
    "devns|cmdlink-devns --server-opt --dci -- cmdlink-send --dci STATUS"
    "devns|cmdlink-devns"
    "devns|cmdlink-devns --join 4242"
    "run|cmake --build build/dev --target cmdlink-server cmdlink-send cmdlink-devns"
    "devns|build/dev/tools/cmdlink-devns -- build/dev/tools/cmdlink-send AT+CSQ"
    "here|\$ printf 'AT+CSQ\\nAT+CPIN=0000\\n' | cmdlink-send --json --file -"
    "here|sudo apt-get install cmake ninja-build g++ pkg-config android-liblog-dev nlohmann-json3-dev libre2-dev libedit-dev googletest libgtest-dev locales"
    "run|cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release"
    "run|cmake --build build/dev"
    "leg release, which runs ctest in parallel in this tree|ctest --test-dir build/dev"
    "run|cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/opt/cmdlink"
    "run|cmake --install build/dev"
    "here|cc app.c \$(pkg-config --cflags --libs cmdlink)"
    "here|cc tool.c \$(pkg-config --cflags cmdlink) -Wl,--as-needed /opt/cmdlink/lib/libcmdlink.a \$(pkg-config --static --libs cmdlink)"
    "not an Android NDK and a device (leg clang-arm64 stands in)|cmake -S . -B build/android -G Ninja \\"
    "not an Android NDK and a device|    -DCMAKE_TOOLCHAIN_FILE=\"\$ANDROID_NDK/build/cmake/android.toolchain.cmake\" \\"
    "not an Android NDK and a device|    -DANDROID_ABI=arm64-v8a -DANDROID_PLATFORM=android-29 \\"
    "not an Android NDK and a device|    -DCMDLINK_BUILD_TESTS=OFF -DCMDLINK_BUILD_TOOLS=OFF"
    "not an Android NDK and a device|cmake --build build/android"
    "not an Android NDK and a device|cmake --install build/android --prefix build/android/install"
    "not an Android NDK and a device|    -DANDROID_ABI=arm64-v8a -DANDROID_PLATFORM=android-29 -DCMDLINK_BUILD_TESTS=OFF"
    "not an Android NDK and a device|cmake --build build/android --target cmdlink-send"
    "not an Android NDK and a device|adb push build/android/tools/cmdlink-send build/android/src/libcmdlink.so \\"
    "not an Android NDK and a device|    build/android/src/libcmdlink_readfile.so /data/local/tmp/"
    "not an Android NDK and a device|adb shell 'cd /data/local/tmp && LD_LIBRARY_PATH=. ./cmdlink-send AT+CSQ; echo \"exit \$?\"'"
    "not an Android NDK and a device|adb logcat -s COMMUNICATION_CLIENT COMMUNICATION_COMMON"
    # docs/benchmarks.md
    "not minutes of timing on a quiet machine; leg lint checks the benchmarks' sources|./scripts/bench"
    "not minutes of timing on a quiet machine|./scripts/bench checked"
    "not minutes of timing on a quiet machine|./scripts/bench checked -- --benchmark_filter=copy/"
    # docs/development.md
    "run|build/test-release/tests/communication/communication_receive_test"
    "leg lint|./scripts/lint"
    "leg lint, part of ./scripts/lint|./scripts/lint format"
    "leg lint, part of ./scripts/lint|./scripts/lint streams"
    "leg lint, part of ./scripts/lint|./scripts/lint tidy src/checked/*.cpp"
    "not a change to the sources, the layout that leg lint checks|./scripts/lint fix"
    "leg sanitize, which is this configuration|cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \\"
    "leg sanitize, which is this configuration|    -DCMDLINK_BUILD_FUZZ=ON -DCMDLINK_SANITIZE=address,undefined"
    "leg sanitize, which builds every fuzz target|cmake --build build/fuzz --target format_fuzz"
    "leg sanitize, for 15 s a target|build/fuzz/fuzz/format_fuzz -max_total_time=60 fuzz/corpus/format"
)

# --- Each line has its row, each row its line --------------------------------

shell_lines=$(block_lines | sed -n 's/^sh\t//p')
session_output=
while IFS= read -r line; do
    # The lines after a "$ " command of a session are its output.
    if [[ $line == '$ '* ]]; then
        session_output=1
    elif [ -n "$session_output" ] && [[ $line == '{'* ]]; then
        continue
    else
        session_output=
    fi
    found=
    for row in "${rows[@]}"; do
        [ "${row#*|}" != "$line" ] || found=1
    done
    check "the code line '$line' (README.md or docs/) has its row here" test -n "$found"
done <<<"$shell_lines"
for row in "${rows[@]}"; do
    check "the row '${row#*|}' is a code line of README.md or docs/" grep -qxF -- "${row#*|}" <<<"$shell_lines"
done

# --- The rows run here, in the table's order ----------------------------------

for row in "${rows[@]}"; do
    [ "${row%%|*}" != run ] || run_example "${row#*|}"
done

# The packages to build by hand are what the scripts install for a build and
# its tests, and all of them are installed.
line=$(grep -m 1 '^sudo apt-get install ' "$readme")
read -r -a listed <<<"${line#sudo apt-get install }"
check "the README's apt-get line names the build's and the tests' packages" \
    test "$(printf '%s\n' "${listed[@]}" | sort)" = "$(printf '%s\n' "${PKGS_BUILD[@]}" "${PKGS_TEST[@]}" | sort)"
run apt-get install --simulate "${listed[@]}"
check "apt-get install of the README's packages: nothing left to install" \
    grep -q '^0 upgraded, 0 newly installed' "$work/out"

# The README names every package that ./scripts/test installs for its legs.
while IFS= read -r packages; do
    if [[ $packages =~ ^\$\{(PKGS_[A-Z0-9_]+)\[\*\]\}$ ]]; then
        declare -n leg_packages=${BASH_REMATCH[1]}
        packages="${leg_packages[*]}"
        unset -n leg_packages
    fi
    for package in $packages; do
        check "the README names the leg's package $package" grep -qF -- "\`$package\`" "$readme"
    done
done < <(sed -n 's/^add_leg [a-z0-9-]* "\([^"]*\)" .*/\1/p' "$root/scripts/test")

# --- The links between the documents -------------------------------------------

# The anchor GitHub gives each heading of a Markdown file, outside its code
# blocks: lower case, spaces as hyphens, other punctuation dropped.
anchors() {
    awk '/^```/ { fenced = !fenced; next } !fenced && /^#+ / { sub(/^#+ /, ""); print }' "$1" |
        tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}
links=0
for document in "${documents[@]}"; do
    # Every link target outside the code blocks but web and mail addresses.
    while IFS= read -r target; do
        links=$((links + 1))
        path=${target%%#*}
        fragment=
        [[ $target != *'#'* ]] || fragment=${target#*#}
        file=$document
        [ -z "$path" ] || file=$(dirname "$document")/$path
        where="${document#"$root"/}: the link to '$target'"
        check "$where: the file exists" test -e "$file"
        if [ -f "$file" ] && [ -n "$fragment" ]; then
            check "$where: the heading exists" grep -qxF -- "$fragment" < <(anchors "$file")
        fi
    done < <(awk '/^```/ { fenced = !fenced; next } !fenced' "$document" |
        grep -o '\]([^)]*)' | sed -e 's/^](//' -e 's/)$//' | grep -v '^[a-z]*:')
done
check "links between the documents were found (10 or more)" test "$links" -ge 10

# The installed library, linked as the README shows (app.c and tool.c: the
# README's example program) and run inside cmdlink-devns.
mkdir -p "$work/pkg-config" "$work/cmake"
cp "$root/examples/query_signal.c" "$work/pkg-config/app.c"
cp "$root/examples/query_signal.c" "$work/pkg-config/tool.c"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for name in app tool; do
    line=$(grep -m 1 "^cc $name\.c " "$readme")
    run_example "$line" "$work/pkg-config"
    mv "$work/pkg-config/a.out" "$work/pkg-config/$name" 2>/dev/null
done
unset PKG_CONFIG_PATH
{
    echo 'cmake_minimum_required(VERSION 3.16)'
    echo 'project(readme_example C)'
    echo 'add_executable(app app.c)'
    echo 'add_executable(tool tool.c)'
    block_lines | sed -n 's/^cmake\t//p'
} >"$work/cmake/CMakeLists.txt"
cp "$work/pkg-config/app.c" "$work/pkg-config/tool.c" "$work/cmake/"
run cmake -S "$work/cmake" -B "$work/cmake/build" -G Ninja "-DCMAKE_PREFIX_PATH=$prefix"
check "the README's CMake lines: configured against the install" test "$status" -eq 0
run cmake --build "$work/cmake/build"
check "the README's CMake lines: built" test "$status" -eq 0
needed() { readelf -d "$1" 2>/dev/null | grep -c 'NEEDED.*\[libcmdlink\.so\.1\]'; }
for program in pkg-config/app cmake/build/app; do
    check "$program loads libcmdlink.so.1" test "$(needed "$work/$program")" -eq 1
done
for program in pkg-config/tool cmake/build/tool; do
    check "$program links libcmdlink.a" test "$(needed "$work/$program")" -eq 0
done
# A pkg-config build outside the system's prefixes finds the library through
# LD_LIBRARY_PATH (the README's note); CMake's build tree has a run path.
# shellcheck disable=SC2016 # expanded by that shell
run "$dir/tools/cmdlink-devns" -- sh -c '
    LD_LIBRARY_PATH=$1/lib "$2/pkg-config/app" && LD_LIBRARY_PATH=$1/lib "$2/pkg-config/tool" &&
        "$2/cmake/build/app" && "$2/cmake/build/tool"' _ "$prefix" "$work"
check "the four programs exchange AT+CSQ with the emulator (exit status $status)" test "$status" -eq 0
check "the four programs print the answer" test "$(grep -c '^AT+CSQ: +CSQ: 23,99' "$work/out")" -eq 4

# The session of cmdlink-send --file: the same objects, elapsed_ms aside.
session=$(block_lines | sed -n 's/^sh\t//p' | sed -n '/^\$ printf .*--file -$/,/^[^{$]/p')
command=$(head -n 1 <<<"$session")
run "$dir/tools/cmdlink-devns" -- bash -c "PATH=\$1:\$PATH; ${command#\$ }" _ "$dir/tools"
mask() { sed -E 's/"elapsed_ms":[0-9.]+/"elapsed_ms":T/'; }
check "'${command#\$ }': the README's output, elapsed_ms aside" \
    test "$(mask <"$work/out")" = "$(tail -n +2 <<<"$session" | grep '^{' | mask)"

# The C blocks compile as they stand: the example program's function (the
# README), the sprintf_s lines inside a function that has name and len, and
# the inline interface's example (docs/library.md).
index=0
while IFS= read -r -d '' block; do
    index=$((index + 1))
    source=$work/block$index.c
    if grep -q '^#include' <<<"$block"; then
        printf '%s\n' "$block" >"$source"
    else
        printf '#include "cmdlink/checked.h"\nvoid example(const char *name, int len)\n{\n%s\n}\n' "$block" >"$source"
    fi
    run cc -std=c11 -O2 -Wall -Wextra -Werror -Wno-unused-parameter -I "$root/include" -c "$source" -o "$source.o"
    check "C block $index of README.md and docs/ compiles ($(head -n 1 <<<"$block"))" test "$status" -eq 0
done < <(awk '/^```c$/ { inside = 1; text = ""; next }
    inside && /^```$/ { printf "%s%c", text, 0; inside = 0; next }
    inside { text = text (text == "" ? "" : "\n") $0 }' "${documents[@]}")
check "the C blocks of README.md and docs/ were found (3 or more)" test "$index" -ge 3

# The demo, in this tree.
run env CMDLINK_DEMO_BUILD="$dir" "$root/scripts/demo"
check "./scripts/demo: exit status 0 (got $status)" test "$status" -eq 0
check "./scripts/demo: the example program's answer" grep -q '^AT+CSQ: +CSQ: 23,99' "$work/out"

printf '%s: %d checks, %d failed\n' "${0##*/}" "$checks" "$failures"
[ "$failures" -eq 0 ]
