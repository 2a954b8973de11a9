# shellcheck shell=bash
# What the test scripts share: check WHAT COMMAND... counts a check and,
# when COMMAND fails, reports WHAT (tagged with $check_tag when that is set)
# with the start of $work/err, the standard error of the last command run.
checks=0 failures=0
check_tag=${check_tag:-}
fail() {
    failures=$((failures + 1))
    printf 'FAIL %s%s\n' "${check_tag:+[$check_tag] }" "$*"
    if [ -s "$work/err" ]; then
        sed 's/^/    stderr: /' "$work/err" | head -n 20
    fi
}
check() {
    local what=$1
    shift
    checks=$((checks + 1))
    "$@" || fail "$what"
}
