#!/usr/bin/env bash
# Usage: play_man_session.sh SESSION
#
# Plays one shell session of cmdlink-server(1), as check_man_examples.sh
# extracted it (one line of the page as man shows it per line), in the
# current directory, which it may fill, and in a private /dev without a
# server (inside cmdlink-devns --no-server). Each "$ COMMAND" line is run as
# written, and the lines after it up to the next are what it must show:
#   $ cat > FILE <<'EOF' ... EOF     writes FILE
#   $ echo 'TEXT' > FILE             writes TEXT and a newline
#   $ cmdlink-server ARGS &          starts the server; the lines shown are
#                                    the log lines it writes meanwhile
#   $ cmdlink-server ARGS            its standard error, then its output
#   $ cmdlink-send ARGS              its output (line ends as a terminal
#                                    shows them); lines "cmdlink-server: "
#                                    are the server's log meanwhile
#   $ kill -HUP %1, $ kill %1        SIGHUP, SIGTERM to the server; the
#                                    log lines that follow
#   $ tail -n 1 FILE                 its last line; "time" any time in its
#                                    format
# Any other command fails, so that the page cannot show one that is not
# run. tests/tools/man_examples_test.cpp plays the same sessions with the
# tools of a build. Exits 1 when anything differs.
set -uo pipefail
session=$1
failures=0
log=server.log
seen=0 # log lines looked at
server=

fail() {
    printf 'man example: FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# lines TEXT: TEXT as a terminal shows its lines, each with its newline.
lines() {
    [ -z "$1" ] || printf '%s\n' "$1" | tr -d '\r'
}

# same WHAT WANT GOT
same() {
    [ "$2" = "$3" ] && return 0
    fail "$command: $1 differs"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2
}

fresh_log() {
    tail -n +$((seen + 1)) "$log" 2>/dev/null | tr -d '\r'
}

# expect_log LINE...: the server's log lines since the last look are these.
expect_log() {
    local want="" got tries=0
    [ $# -eq 0 ] || want=$(printf '%s\n' "$@")
    while [ "$(fresh_log | wc -l)" -lt $# ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    got=$(fresh_log)
    same "the server's log" "$want" "$got"
    seen=$((seen + $(fresh_log | wc -l)))
}

# The sockets a server with these arguments listens on.
wait_for_sockets() {
    local at=1 dci=1 arg tries=0
    for arg in "$@"; do
        case $arg in
        --at) dci= ;;
        --dci) at= ;;
        esac
    done
    [ -n "$at$dci" ] || at=1 dci=1
    while { [ -n "$at" ] && [ ! -S /dev/socket/AT_COMMUNICATION_SERVER ]; } ||
        { [ -n "$dci" ] && [ ! -S /dev/socket/DCI_COMMUNICATION_SERVER ]; }; do
        [ $tries -lt 100 ] || { fail "$command: the server did not listen within 10 s"; return 1; }
        kill -0 "$server" 2>/dev/null || { fail "$command: the server ended"; return 1; }
        sleep 0.1
        tries=$((tries + 1))
    done
}

play() {
    local shown=("$@") words text out err status
    case $command in
    "cat > "*" <<'EOF'")
        local file=${command#cat > }
        file=${file%% *}
        [ ${#shown[@]} -gt 0 ] && [ "${shown[-1]}" = EOF ] || { fail "$command: no EOF"; return; }
        unset 'shown[-1]'
        printf '%s\n' "${shown[@]}" >"$file"
        ;;
    "echo "*" > "*)
        eval "$command"
        same "the output" "" "$(lines "${shown[*]}")"
        ;;
    "cmdlink-server "*" &")
        [ -z "$server" ] || { fail "$command: a second server"; return; }
        eval "words=(${command% &})"
        "${words[@]}" 2>>"$log" &
        server=$!
        wait_for_sockets "${words[@]}" && expect_log "${shown[@]}"
        ;;
    "cmdlink-server "*)
        eval "words=($command)"
        out=$("${words[@]}" 2>err.txt)
        err=$(cat err.txt)
        same "standard error and output" "$(printf '%s\n' "${shown[@]}")" "$(lines "$err"; lines "$out")"
        ;;
    "cmdlink-send "*)
        eval "words=($command)"
        local logged=() output=() line
        for line in "${shown[@]}"; do
            if [[ $line == "cmdlink-server: "* ]]; then logged+=("$line"); else output+=("$line"); fi
        done
        out=$("${words[@]}" </dev/null 2>err.txt)
        status=$?
        [ $status -eq 0 ] || fail "$command: exit status $status: $(cat err.txt)"
        text=""
        [ ${#output[@]} -eq 0 ] || text=$(printf '%s\n' "${output[@]}")
        same "the output" "$text" "$(lines "$out")"
        [ -z "$server" ] || expect_log "${logged[@]}"
        ;;
    "kill -HUP %1")
        [ -n "$server" ] || { fail "$command: no server"; return; }
        [ ${#shown[@]} -gt 0 ] || { fail "$command: a reload the session cannot see"; return; }
        kill -HUP "$server"
        expect_log "${shown[@]}"
        ;;
    "kill %1")
        [ -n "$server" ] || { fail "$command: no server"; return; }
        kill "$server"
        wait "$server"
        status=$?
        server=
        [ $status -eq 0 ] || fail "$command: the server's exit status $status"
        expect_log "${shown[@]}"
        ;;
    "tail -n 1 "*)
        [ ${#shown[@]} -eq 1 ] || { fail "$command: shows ${#shown[@]} lines, not 1"; return; }
        out=$(tail -n 1 "${command#tail -n 1 }")
        [[ $out =~ \"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z\" ]] ||
            fail "$command: no time in its format in $out"
        local any='s/"time":"[^"]*"/"time":"T"/'
        same "the last line" "$(sed "$any" <<<"${shown[0]}")" "$(sed "$any" <<<"$out")"
        ;;
    *)
        fail "$command: a command the examples' player does not run"
        ;;
    esac
}

mapfile -t page <"$session"
i=0
while [ $i -lt ${#page[@]} ]; do
    command=${page[$i]#\$ }
    shown=()
    for ((i = i + 1; i < ${#page[@]}; i++)); do
        [[ ${page[$i]} != '$ '* ]] || break
        shown+=("${page[$i]}")
    done
    play "${shown[@]}"
done
if [ -n "$server" ]; then
    fail "the session leaves its server running"
    kill "$server"
    wait "$server"
fi
[ $failures -eq 0 ]
