#!/usr/bin/env bash
# Usage: check_debian_packages.sh DEBDIR WORKDIR
#
# Installs the packages in DEBDIR with dpkg -i, builds and runs the consumer
# programs against them (check_consumers.sh /usr), runs cmdlink-devns's
# tests and documented examples against /usr/bin (tests/tools/devns_test.sh),
# and purges the packages again, so the machine is left as it was. Needs root: as another user it
# says so and skips. It does not touch a machine that has one of the
# packages installed already.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
debdir=$1 work=$2

fail() { printf 'consumers: FAIL: %s\n' "$*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
    echo "consumers: SKIPPED the Debian packages: installing them (dpkg -i) needs root"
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

mkdir -p "$work"
purge() {
    dpkg --purge "${names[@]}" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge ${names[*]}"; }
    [ ! -e /usr/include/cmdlink ] || fail "dpkg --purge left /usr/include/cmdlink behind"
}
trap purge EXIT
dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i ${debs[*]}"; }
echo "consumers: installed ${names[*]}"
"$here/check_consumers.sh" /usr "$work/build"
dpkg -L cmdlink-tools | grep -q '/man1/cmdlink-devns\.1' || fail "cmdlink-tools has no cmdlink-devns(1)"
"$root/tests/tools/devns_test.sh" /usr/bin || fail "cmdlink-devns as installed"
echo "consumers: cmdlink-devns as installed works, its examples as written"
