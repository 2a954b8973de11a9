#!/usr/bin/env bash
# Usage: check_lintian.sh DEBDIR WORKDIR
#
# Holds the packages in DEBDIR to Debian's policy as lintian checks it: any
# error or warning that the package's own overrides
# (/usr/share/lintian/overrides/PACKAGE, from packaging/lintian) do not
# cover fails; overridden and informational tags do not, and are only
# counted (WORKDIR/lintian.log has them all, each override with its reason).
# Also checks that each package's changelog starts with the package's
# version, which lintian leaves alone. Needs no root (lintian warns when run
# as root, and goes on).
set -euo pipefail
debdir=$1 work=$2

fail() { printf 'consumers: FAIL: %s\n' "$*" >&2; exit 1; }

debs=("$debdir"/*.deb)
[ -e "${debs[0]}" ] || fail "no packages in $debdir (scripts/package makes them)"
mkdir -p "$work"
log=$work/lintian.log

# --no-user-dirs: no lintianrc or profile of this machine's users changes
# what is checked. With --show-overrides the exit status counts the
# overridden tags too, so the listing decides: its E: and W: lines are the
# tags no override covers. Status 1 is lintian's own failure.
status=0
lintian --no-user-dirs --profile debian --tag-display-limit 0 --display-info --show-overrides \
    "${debs[@]}" >"$log" 2>&1 || status=$?
show() { grep -v '^running with root privileges' "$log" >&2 || true; }
[ "$status" -ne 1 ] || { show; fail "lintian did not run through (status 1)"; }
! grep -q '^[EW]: ' "$log" || { show; fail "lintian: errors or warnings above (E:, W:) that no override covers"; }

for deb in "${debs[@]}"; do
    name=$(dpkg-deb -f "$deb" Package) version=$(dpkg-deb -f "$deb" Version)
    top=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/changelog.Debian.gz" | gzip -dc | sed -n 1p) ||
        fail "$name: no readable usr/share/doc/$name/changelog.Debian.gz"
    case $top in
    *" ($version) "*) ;;
    *) fail "$name $version: its changelog starts with another version: $top (packaging/changelog)" ;;
    esac
done
# Each overridden tag with the packages it stands in; the reasons are in the log.
overridden=$(awk '/^O: / { sub(":$", "", $2); seen[$3] = seen[$3] (seen[$3] ? ", " : "") $2 }
    END { for (t in seen) print t " (" seen[t] ")" }' "$log" | sort | paste -sd ';' | sed 's/;/; /g')
echo "consumers: lintian: no error or warning left in ${debs[*]##*/}"
echo "consumers: lintian: overridden, with the reasons in $log: ${overridden:-none}"
echo "consumers: lintian: $(grep -c '^I: ' "$log" || true) informational tags, also in $log"
