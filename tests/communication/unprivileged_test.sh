#!/usr/bin/env bash
# Usage: unprivileged_test.sh CORPUS PROGRAM...
#
# The communication unit tests run by a user with no privilege who may not
# make a namespace either, as many CI containers have it. PROGRAM... are
# the test programs (GoogleTest executables; a program whose name ends in
# _replay gets CORPUS, a copy of the fuzz corpus). They run as nobody inside
# a user namespace whose user.max_user_namespaces is 0, where unshare
# --user fails; the script checks that it does before it runs them.
#
# Nobody runs a copy of the programs, of the libraries of the build that
# they load and of the corpus, in a new directory under /tmp
# (tests/support/other_user.sh): the build may lie where nobody cannot
# enter (a clone in /root, mode 0700). Run as root. As another user the programs run as that user where this system
# refuses it user namespaces, and are skipped otherwise; what this system
# cannot do is skipped with the reason. Exits 1 if a program failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=$(cd "$1" && pwd)
shift
# shellcheck source=tests/support/other_user.sh
source "$here/../support/other_user.sh"

skip() {
    printf 'skipped (%s)\n' "$*"
    exit 0
}

work=$(other_user_dir unprivileged-test) || exit 1
trap 'cd / && rm -rf "$work"' EXIT
other_user_programs "$work" "$@" && other_user_files "$(dirname "$corpus")" "$work" "${corpus##*/}" &&
    mv "$work/${corpus##*/}" "$work/corpus" || exit 1
cd "$work" || exit 1 # the build's directory may be closed to nobody

# The part that runs as the unprivileged user: the proof that no user
# namespace can be made, then each program, from inside $work.
cat >"$work/run.sh" <<'EOF'
work=$1
cd "$work" || exit 1
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
if reason=$(unshare --user true 2>&1); then
    echo "FAIL: $(id -un) may still make a user namespace"
    exit 1
fi
echo "as $(id -un) (uid $(id -u)), unshare --user fails: ${reason:-no message}"
failed=0
for program in "$work"/bin/*; do
    args=()
    case $program in
    *_replay) args=("$work/corpus") ;;
    esac
    if LD_LIBRARY_PATH=$work/lib "$program" "${args[@]}" >"$out" 2>&1; then
        echo "passed: ${program##*/} ($(grep '^\[  PASSED  \]' "$out" || tail -n 1 "$out"))"
    else
        echo "FAIL: ${program##*/}"
        sed 's/^/    /' "$out" | tail -n 40
        failed=1
    fi
    grep '^skipped (' "$out" | sed "s/^/    ${program##*/}: /"
done
exit $failed
EOF

chmod a+r "$work/run.sh"
if [ "$(id -u)" -ne 0 ]; then
    unshare --user true 2>/dev/null &&
        skip "not root, and this user may make user namespaces: only root can run it without"
    exec env HOME=/ bash "$work/run.sh" "$work"
fi

id nobody >/dev/null 2>&1 || skip "there is no user nobody"
nobody_gid=$(id -g nobody)
as_nobody=(setpriv --reuid=nobody --regid="$nobody_gid" --clear-groups)

# A user namespace in which root is root and nobody is nobody, made by
# root, who writes its maps from outside once it is there. The steps inside:
# its root execs a shell again, which has the capabilities of root there
# now that root is mapped; becomes nobody, keeping only CAP_SYS_RESOURCE,
# to set user.max_user_namespaces to 0 (the setting refuses root's own
# write: the kernel counts its mode bits twice for the host's root); then
# drops that too and runs run.sh.
cat >"$work/steps.sh" <<'EOF'
step=$1 work=$2
shift 2
case $step in
mapped)
    echo >"$work/ready"
    read -r _ <"$work/mapped"
    exec bash "$work/steps.sh" root "$work" "$@"
    ;;
root)
    exec "$@" --inh-caps=+sys_resource --ambient-caps=+sys_resource bash "$work/steps.sh" nobody "$work"
    ;;
nobody)
    echo 0 >/proc/sys/user/max_user_namespaces || exit 125
    exec setpriv --inh-caps=-all --ambient-caps=-all env HOME=/ bash "$work/run.sh" "$work"
    ;;
esac
EOF
chmod a+r "$work/run.sh" "$work/steps.sh" # whatever the umask
mkfifo "$work/ready" "$work/mapped"
exec 3<>"$work/ready" # open without waiting for the writer
unshare --user bash "$work/steps.sh" mapped "$work" "${as_nobody[@]}" >"$work/log" 2>&1 &
pid=$!
ready=
for ((tries = 0; tries < 200; tries++)); do
    read -r -t 0.1 -u 3 _ && ready=1 && break
    kill -0 "$pid" 2>/dev/null || break
done
exec 3<&-
if [ -n "$ready" ]; then
    for map in uid gid; do
        id=$(id -u nobody)
        [ $map = uid ] || id=$nobody_gid
        # One write for the whole map, as the kernel takes it.
        printf '0 0 1\n%s %s 1\n' "$id" "$id" | dd of="/proc/$pid/${map}_map" bs=64 status=none 2>/dev/null
    done
    echo >"$work/mapped"
else
    kill "$pid" 2>/dev/null
fi
wait "$pid"
status=$?
if [ "$status" -eq 0 ] || grep -q '^FAIL' "$work/log"; then
    cat "$work/log"
    [ "$status" -eq 0 ]
    exit
fi

# No user namespace to be had for root either: then nobody cannot make one
# either, and the programs run as nobody here.
reason=$(head -n 1 "$work/log")
if "${as_nobody[@]}" unshare --user true 2>/dev/null; then
    skip "no user namespace for root to refuse nobody further ones in (${reason:-exit status $status})"
fi
"${as_nobody[@]}" env HOME=/ bash "$work/run.sh" "$work"
