#!/usr/bin/env bash
# Usage: check_debian_packages.sh DEBDIR WORKDIR
#
# Holds the packages in DEBDIR to lintian (check_lintian.sh, as any user),
# installs them as the README does (apt, which also brings what they depend
# on), builds and runs the consumer programs against
# them (check_consumers.sh /usr), runs cmdlink-devns's tests and documented
# examples against /usr/bin (tests/tools/devns_test.sh) and the other man
# pages' examples (check_man_examples.sh), and purges the
# packages again, so the machine is left as it was. Installing needs root: as
# another user it says so and skips that. It does not touch a machine that has one of the
# packages installed already.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
debdir=$(cd "$1" && pwd) work=$2

fail() { printf 'consumers: FAIL: %s\n' "$*" >&2; exit 1; }

"$here/check_lintian.sh" "$debdir" "$work"
if [ "$(id -u)" -ne 0 ]; then
    echo "consumers: SKIPPED the Debian packages: installing them needs root"
    exit 0
fi
debs=("$debdir"/*.deb)
[ -e "${debs[0]}" ] || fail "no packages in $debdir (scripts/package makes them)"
names=()
for deb in "${debs[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    status=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)
    if [ -n "$status" ] && [ "$status" != not-installed ]; then
        fail "$name is on this machine already ($status); remove it first (dpkg --purge $name)"
    fi
    names+=("$name")
done

# libcmdlink1 has no maintainer scripts: its triggers file has dpkg run
# ldconfig after installing and after removing it.
in_loader_cache() { grep -Eq ' => (/usr)?/lib/([^/]+/)?libcmdlink\.so\.1$' <<<"$(ldconfig -p)"; }

mkdir -p "$work"
purge() {
    dpkg --purge "${names[@]}" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge ${names[*]}"; }
    [ ! -e /usr/include/cmdlink ] || fail "dpkg --purge left /usr/include/cmdlink behind"
    ! in_loader_cache || fail "the loader's cache still lists libcmdlink.so.1 after dpkg --purge (the ldconfig trigger)"
}
trap purge EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "apt-get install ${debs[*]}"; }
echo "consumers: installed ${names[*]}"
in_loader_cache || fail "the loader's cache lacks libcmdlink.so.1 after installing (the ldconfig trigger)"
"$here/check_consumers.sh" /usr "$work/build"
dpkg -L cmdlink-tools | grep -q '/man1/cmdlink-devns\.1' || fail "cmdlink-tools has no cmdlink-devns(1)"
"$root/tests/tools/devns_test.sh" /usr/bin || fail "cmdlink-devns as installed"
echo "consumers: cmdlink-devns as installed works, its examples as written"
"$here/check_man_examples.sh" /usr/bin /usr/share/man "$work/man-examples" || fail "the man pages' examples as installed"
