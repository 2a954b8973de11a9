# Shared by the scripts but devns, which stands alone: where things are,
# messages, installing what they need and configuring a build.
# shellcheck shell=bash

CMDLINK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CMDLINK_BUILD=${CMDLINK_BUILD:-$CMDLINK_ROOT/build}
JOBS=${JOBS:-$(nproc)}

say() { printf '\n== %s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

_apt_updated=
_apt_install() {
    if [ -z "$_apt_updated" ]; then
        apt-get update -qq || die "apt-get update failed"
        _apt_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null ||
        die "apt-get install $* failed"
}

# need_packages PKG...: installs the missing Debian packages when run as
# root, otherwise names them and stops. PKG may carry an :arm64 suffix; the
# arm64 architecture is then added to dpkg first.
need_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        die "missing Debian packages: ${missing[*]} (install them as root, or run this script as root)"
    fi
    if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' &&
        ! dpkg --print-foreign-architectures | grep -qx arm64; then
        dpkg --add-architecture arm64
        _apt_updated=
    fi
    say "installing ${missing[*]}"
    _apt_install "${missing[@]}"
}

# need_locale NAME: generates the locale NAME (de_DE.UTF-8, for instance)
# when it is missing and this runs as root; otherwise the tests that want
# it skip themselves and say why.
need_locale() {
    local name=$1
    locale -a 2>/dev/null | grep -qix "$(echo "$name" | sed 's/UTF-8/utf8/')" && return 0
    [ "$(id -u)" -eq 0 ] || return 0
    say "generating the locale $name"
    localedef -i "${name%%.*}" -f "${name#*.}" "$name" || say "could not generate $name"
}

# The packages of each build, by purpose.
# libedit-dev: line editing for cmdlink-send -i (BSD licence; without it, a plain prompt).
PKGS_BUILD=(cmake ninja-build g++ pkg-config android-liblog-dev nlohmann-json3-dev libre2-dev libedit-dev)
PKGS_TEST=(googletest libgtest-dev locales)
PKGS_SANITIZE=(clang libclang-rt-14-dev)
PKGS_ARM64=(g++-aarch64-linux-gnu qemu-user android-liblog:arm64 libre2-dev:arm64)
PKGS_MUSL=(musl-tools)
# clang and lld with the cross toolchain's headers and libraries; llvm for
# llvm-ar, the archiver Android's builds use.
PKGS_CLANG_ARM64=(clang lld llvm g++-aarch64-linux-gnu libstdc++-12-dev-arm64-cross qemu-user android-liblog:arm64 libre2-dev:arm64)
# clang and libc++'s headers for bionic's headers (../shared/bionic-sysroot),
# python3 for tests/android/bionic_check.py.
PKGS_BIONIC=(clang libc++-14-dev python3)
# bpfmt and bpfix; Soong's sources, built into tests/android/soong's check
# with the Go toolchain and the libraries they import.
PKGS_ANDROID_BP=(blueprint-tools soong golang-go golang-android-soong-dev golang-github-google-blueprint-dev
    golang-github-golang-protobuf-1-5-dev golang-google-protobuf-dev)
PKGS_PACKAGE=(dpkg-dev file lintian)
PKGS_BENCH=(libbenchmark-dev libstb-dev libfmt-dev valgrind)
# scripts/lint: the tools, and what the benchmarks' sources include.
PKGS_LINT=(clang clang-tidy-14 clang-format-14 python3 libbenchmark-dev libstb-dev libfmt-dev)

# configure_build DIR [cmake args...]: configures DIR with Ninja, on every
# call, so that options changed since the last run take effect; options a
# call leaves out keep their values in DIR's cache.
configure_build() {
    local dir=$1
    shift
    cmake -S "$CMDLINK_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || die "configuring $dir failed"
}
