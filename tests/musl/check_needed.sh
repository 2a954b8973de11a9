#!/bin/sh
# Usage: check_needed.sh READELF LIBRARY NAME...
# Fails when LIBRARY needs a shared library other than the NAMEs: the
# stand-in liblog needs the C library alone, no C++ runtime.
set -eu
readelf=$1 lib=$2
shift 2
needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
status=0
for name in $needed; do
    allowed=no
    for ok in "$@"; do
        [ "$name" = "$ok" ] && allowed=yes
    done
    [ "$allowed" = yes ] || { echo "FAIL: $lib needs $name"; status=1; }
done
[ "$status" -eq 0 ] && echo "$lib needs: $(echo $needed)"
exit "$status"
