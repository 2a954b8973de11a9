#!/usr/bin/env bash
# Usage: devns_test.sh TOOLS_DIR
#
# cmdlink-devns end to end, from outside any private /dev. TOOLS_DIR holds
# cmdlink-devns, cmdlink-server and cmdlink-send: a build's tools/ or, after
# installing the packages, /usr/bin. Run as root, the cases run as root (a
# mount namespace) and again as nobody (a user namespace); as another user,
# as that user only. Nobody runs a copy of the tools and of the files this
# script reads (tests/support/other_user.sh), since the checkout may be closed
# to nobody. What this machine cannot do is skipped with the reason.
# The examples of cmdlink-devns(1), of its --help and of the README are run
# as written. Exits 1 if a check failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self=$here/${0##*/}
root=$(cd "$here/../.." && pwd)
tools=$(cd "$1" && pwd)
as=${2:-} # "unprivileged" when this script runs itself as nobody

devns=$tools/cmdlink-devns
send=$tools/cmdlink-send
server=$tools/cmdlink-server
who=$(id -un)
[ "$(id -u)" -eq 0 ] || who="$who, unprivileged"

check_tag=$who
# shellcheck source=tests/support/checks.sh
source "$root/tests/support/checks.sh"
# shellcheck source=tests/support/other_user.sh
source "$root/tests/support/other_user.sh"
# The form of line that scripts/test's summary lists.
skip() { printf 'skipped (%s): %s [%s]\n' "$*" "${0##*/}" "$who"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/devns-test.XXXXXX")
chmod 0755 "$work"
cd "$work" || exit 1
stop_background() {
    local pid
    for pid in $(jobs -p); do
        kill -KILL "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    cd / && rm -rf "$work" ${copy:+"$copy"}
}
trap stop_background EXIT

# As root, what nobody runs: a copy of the tools in $copy/bin (their
# libraries in $copy/lib), of this script and the files it reads in
# $copy/tree, of the tools' data in $copy/share; empty if it cannot be made.
copy=
if [ "$(id -u)" -eq 0 ] && [ -z "$as" ] && copy=$(other_user_dir devns-test-nobody) &&
    ! { other_user_programs "$copy" "$devns" "$send" "$server" &&
        other_user_files "$root" "$copy/tree" tests/support "tests/tools/${self##*/}" scripts tools/devns \
            tools/send/cmdlink-send.bash-completion tools/server/cmdlink-server.bash-completion \
            docs/man/cmdlink-devns.1 README.md examples &&
        { [ ! -d "$tools/../share/cmdlink" ] || other_user_files "$tools/.." "$copy" share/cmdlink; } &&
        { [ ! -f "$tools/../share/bash-completion/completions/cmdlink-devns" ] ||
            other_user_files "$tools/.." "$copy" share/bash-completion/completions/cmdlink-{server,devns,send}; }; }; then
    rm -rf "$copy"
    copy=
fi
# COMMAND... as nobody, with the copy's libraries.
as_nobody() {
    setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env LD_LIBRARY_PATH="$copy/lib" "$@"
}

# run [--input TEXT] COMMAND...: standard output and error into $work/out
# and $work/err, the exit status into $status.
run() {
    local input=
    if [ "$1" = --input ]; then
        input=$2
        shift 2
    fi
    printf '%s' "$input" | "$@" >"$work/out" 2>"$work/err"
    status=${PIPESTATUS[1]}
}
out_is() { cmp -s "$work/out" <(printf '%b' "$1"); }
err_is() { cmp -s "$work/err" <(printf '%b' "$1"); }
out_has() { grep -qF -- "$1" "$work/out"; }
err_has() { grep -qF -- "$1" "$work/err"; }
is() { [ "$1" = "$2" ]; }
no_file() { [ ! -e "$1" ]; }

# Whether process $1 is alive (a zombie is not).
alive() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}
# Waits up to 20 s for process $1 to end.
ends() {
    local tries
    for ((tries = 0; tries < 2000; tries++)); do
        alive "$1" || return 0
        sleep 0.01
    done
    return 1
}
# Waits up to 20 s for a sleep to run in the PID namespace $1 (pid:[N]).
sleeping() {
    local tries p
    for ((tries = 0; tries < 2000; tries++)); do
        for p in /proc/[0-9]*; do
            [ "$(cat "$p/comm" 2>/dev/null)" = sleep ] &&
                [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$1" ] && return 0
        done
        sleep 0.01
    done
    return 1
}
# Waits up to 20 s for file $1 to appear.
appears() {
    local tries
    for ((tries = 0; tries < 2000; tries++)); do
        [ -s "$1" ] && return 0
        sleep 0.01
    done
    return 1
}
# Whether none of the processes listed in file $3 is alive in the PID
# namespace $1 (pid:[N]) or the mount namespace $2 (mnt:[N]). Listed ones,
# since the number of a namespace that is gone may name a new one soon.
none_left() {
    local pid
    while read -r pid; do
        ! alive "$pid" || { [ "$(readlink "/proc/$pid/ns/pid" 2>/dev/null)" != "$1" ] &&
            [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" != "$2" ]; } || return 1
    done <"$3"
}
# none_left, within 20 s.
none_left_soon() {
    local tries
    for ((tries = 0; tries < 2000; tries++)); do
        none_left "$@" && return 0
        sleep 0.01
    done
    return 1
}
# The process ID, outside, of process $1 of PID namespace $2 (pid:[N]).
host_pid() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$2" ] &&
            [ "$(awk '$1 == "NSpid:" { print $NF }' "$p/status" 2>/dev/null)" = "$1" ] &&
            echo "${p#/proc/}" && return 0
    done
    return 1
}
mount_points() { awk '{ print $5 }' /proc/self/mountinfo | sort; }

# --- Exit status, standard streams, the shell -------------------------------

cases_status() {
    local code
    for code in 0 1 7 124 255; do
        run "$devns" -- sh -c "exit $code"
        check "COMMAND's exit status $code is passed on (got $status)" is "$status" "$code"
    done
    run "$devns" -- sh -c 'kill -TERM $$'
    check "COMMAND ended by SIGTERM: 143 (got $status)" is "$status" 143
    run "$devns" -- devns-test-no-such-command
    check "a missing COMMAND: 127 (got $status)" is "$status" 127
    check "a missing COMMAND is named" err_has "devns-test-no-such-command: command not found"
    printf 'true\n' >"$work/not-executable"
    run "$devns" -- "$work/not-executable"
    check "a COMMAND that cannot run: 126 (got $status)" is "$status" 126

    run --input $'line 1\nline 2\n' "$devns" -- sh -c 'cat; echo to stderr >&2'
    check "standard input and output are COMMAND's" out_is 'line 1\nline 2\n'
    check "standard error is COMMAND's, and only COMMAND's" err_is 'to stderr\n'

    run --input 'echo "shell $CMDLINK_DEVNS"; exit 5' env SHELL=/bin/sh "$devns"
    check "no COMMAND: the shell reads standard input" out_is 'shell 1\n'
    check "no COMMAND: the shell's exit status (got $status)" is "$status" 5
    # Without SHELL in the environment: /bin/sh, not bash's idea of the
    # user's login shell (nobody's is nologin).
    run --input 'echo "$0"' env -u SHELL "$devns"
    check "no COMMAND, no SHELL: /bin/sh (got $(head -c 40 "$work/out"))" out_is '/bin/sh\n'

    local flag pid parent directory
    run "$devns" -- sh -c 'echo "$CMDLINK_DEVNS ${CMDLINK_DEVNS_PID:-} $PPID $PWD"'
    read -r flag pid parent directory <"$work/out"
    check "CMDLINK_DEVNS=1 in COMMAND's environment" is "$flag" 1
    check "CMDLINK_DEVNS_PID in COMMAND's environment ($pid)" test "$pid" -gt 1
    check "COMMAND runs in a PID namespace of its own, under its init (PPID $parent)" is "$parent" 1
    check "COMMAND runs in the current directory" is "$directory" "$work"
}

# --- The server ---------------------------------------------------------------

cases_server() {
    printf '%s\n' '{ "rules": [ { "command": "AT+TEST", "data": "own rules\r\n" } ] }' >"$work/rules.json"
    # OPTIONS|cmdlink-send ARGS|exit status|data on standard output
    local table=(
        "|AT+CSQ|0|+CSQ: 23,99\r\n\r\nOK\r\n"
        "|--dci STATUS|0|dci: ready\n"
        "|ATI|0|Manufacturer: cmdlink\r\nModel: CL-100 emulated modem\r\nRevision: 1.0.0\r\nIMEI: 350000000000006\r\n\r\nOK\r\n"
        "|AT+CPIN=0000|1|+CME ERROR: 16\r\n"
        "--rules $work/rules.json|AT+TEST|0|own rules\r\n"
        "--rules=$work/rules.json|AT+CSQ|1|"
        "--no-server|AT|3|"
        "--server-opt --dci|--dci STATUS|0|dci: ready\n"
        "--server-opt=--dci|AT|3|"
        "--server-opt --at --server-opt -qt1|AT+CSQ|0|+CSQ: 23,99\r\n\r\nOK\r\n"
        "--server-opt --threads --server-opt 2 --server-opt --dci|--dci STATUS|0|dci: ready\n"
    ) row options args code data
    for row in "${table[@]}"; do
        IFS='|' read -r options args code data <<<"$row"
        # shellcheck disable=SC2086 # the table's words
        run "$devns" $options -- sh -c "exec \"\$0\" $args 2>/dev/null" "$send"
        check "[$options] cmdlink-send $args: exit status $code (got $status)" is "$status" "$code"
        [ -z "$data" ] || check "[$options] cmdlink-send $args: the data" out_is "$data"
        check "[$options] cmdlink-send $args: nothing of the server's on standard error" err_is ''
    done

    run "$devns" --no-server -- sh -c 'find /dev/socket /dev/communication -mindepth 1; echo end'
    check "--no-server: /dev/socket and /dev/communication are empty" out_is 'end\n'

    local log=$work/server.log
    run "$devns" --server-log "$log" -- "$send" ATI
    check "--server-log: the command succeeds (got $status)" is "$status" 0
    run "$devns" --server-log="$log" -- "$send" ATI
    check "--server-log: the server's line per command, appended" is "$(grep -c 'rule "identity"' "$log")" 2
    check "--server-log: none of it on standard error" eval '! grep -q "^cmdlink-server" "$work/err"'

    printf '{ "rules": [\n' >"$work/bad.json"
    run "$devns" --rules "$work/bad.json" -- touch "$work/ran"
    check "a server that does not start: 125 (got $status)" is "$status" 125
    check "a server that does not start: its message is shown" err_has "bad.json:2:"
    check "a server that does not start: COMMAND does not run" no_file "$work/ran"
    run "$devns" --server-opt --threads=0 -- touch "$work/ran"
    check "a server option it refuses: 125 (got $status)" is "$status" 125
    check "a server option it refuses: its message is shown" err_has "--threads takes a whole number"
    check "a server option it refuses: COMMAND does not run" no_file "$work/ran"

    # Options for the server: a transcript, here with a value after --.
    run "$devns" --server-opt --transcript="$work/transcript" --server-opt --transcript-data -- "$send" AT+CSQ
    check "--server-opt --transcript=FILE: the command succeeds (got $status)" is "$status" 0
    check "--server-opt --transcript=FILE: its line in FILE" grep -q '"command":"AT+CSQ"' "$work/transcript"

    # The server's PID, as COMMAND sees it, for a reload after editing the
    # rules; it listens on both sockets from COMMAND's start.
    local log=$work/reload.log
    run "$devns" --rules "$work/rules.json" --server-log "$log" -- sh -c '
        [ -S /dev/socket/AT_COMMUNICATION_SERVER ] && [ -S /dev/socket/DCI_COMMUNICATION_SERVER ] || exit 9
        cat "/proc/$CMDLINK_SERVER_PID/comm"
        "$1" AT+TEST 2>/dev/null
        sed "s/own rules/edited rules/" "$2" >"$2.new" && mv "$2.new" "$2"
        kill -HUP "$CMDLINK_SERVER_PID"
        tries=0
        until grep -q reloaded "$3" || [ $tries -ge 200 ]; do sleep 0.05; tries=$((tries + 1)); done
        "$1" AT+TEST 2>/dev/null' _ "$send" "$work/rules.json" "$log"
    check "CMDLINK_SERVER_PID: both sockets listen when COMMAND starts (got $status)" is "$status" 0
    check "CMDLINK_SERVER_PID: the server, in COMMAND's /proc; kill -HUP reloads its rules" \
        out_is 'cmdlink-server\nown rules\r\nedited rules\r\n'
    run env CMDLINK_SERVER_PID=1 "$devns" --no-server -- sh -c 'echo "${CMDLINK_SERVER_PID-unset}"'
    check "--no-server: no CMDLINK_SERVER_PID" out_is 'unset\n'

    # The log filter of the library's log (the stand-in logger's), kept for
    # COMMAND and the server alike.
    run env ANDROID_LOG_TAGS='*:s cmdlink:e' "$devns" -- sh -c 'echo "$ANDROID_LOG_TAGS"
        tr "\0" "\n" <"/proc/$CMDLINK_SERVER_PID/environ" | grep "^ANDROID_LOG_TAGS="'
    check "ANDROID_LOG_TAGS: in COMMAND's environment and the server's" \
        out_is '*:s cmdlink:e\nANDROID_LOG_TAGS=*:s cmdlink:e\n'

    # The server's message where it cannot make its sockets.
    run "$devns" --no-server -- sh -c 'mount -t tmpfs -o ro devns-test /dev/socket && exec "$0"' "$server"
    check "cmdlink-server on a read-only /dev/socket: exit status 1 (got $status)" is "$status" 1
    check "cmdlink-server on a read-only /dev/socket: says why" err_has "Read-only file system"
    check "cmdlink-server on a read-only /dev/socket: points at cmdlink-devns" err_has "cmdlink-devns(1)"
    if [ "$(id -u)" -ne 0 ]; then
        if [ -w /dev/socket ] || { [ ! -e /dev/socket ] && [ -w /dev ]; }; then
            skip "cmdlink-server in the host's /dev: this user may write there"
        else
            run "$server"
            check "cmdlink-server in the host's /dev as $who: exit status 1 (got $status)" is "$status" 1
            check "cmdlink-server in the host's /dev as $who: says why and points at cmdlink-devns" \
                err_has "cmdlink-devns(1)"
        fi
    fi
}

# --- Usage --------------------------------------------------------------------

cases_usage() {
    env -u CMDLINK_DEVNS_PID sleep 60 &
    local outsider=$!
    # ARGUMENTS|exit status|text on standard error
    local table=(
        "--rules|125|--rules needs an argument"
        "--rules x --no-server -- true|125|exclude each other"
        "--no-server --server-log x -- true|125|needs a server"
        "--join abc|125|takes a process ID"
        "--join 1 --rules x|125|takes no --rules"
        "--bogus|125|unknown option '--bogus'"
        "--join 999999999 -- true|125|no such process"
        "--join $outsider -- true|125|does not run inside cmdlink-devns"
        "--server-opt|125|--server-opt needs an argument"
        "--no-server --server-opt --dci -- true|125|--server-opt needs a server"
        "--join 1 --server-opt --dci|125|takes no --rules, --no-server, --server-opt"
        "--server-opt --rul=x -- true|125|--server-opt --rul=x: cmdlink-devns has its own: --rules FILE"
        "--server-opt -qr -- true|125|--server-opt -qr: cmdlink-devns has its own"
        "--server-opt --check -- true|125|--server-opt --check: cmdlink-server would exit instead of serving"
        "--server-opt -qv -- true|125|--server-opt -qv: cmdlink-server would exit"
    ) row args code text
    for row in "${table[@]}"; do
        IFS='|' read -r args code text <<<"$row"
        # shellcheck disable=SC2086 # the table's words
        run "$devns" $args
        check "cmdlink-devns $args: exit status $code (got $status)" is "$status" "$code"
        check "cmdlink-devns $args: says '$text'" err_has "$text"
    done
    kill "$outsider"
    local version
    version=$("$server" --version)
    run "$devns" --version
    check "--version: the tools' version, as cmdlink-server has it (got $(head -c 40 "$work/out"))" \
        out_is "cmdlink-devns ${version#cmdlink-server }\n"
    run "$devns" --help
    check "--help: exit status 0" is "$status" 0
    check "--help: the usage" out_has "usage: cmdlink-devns [--rules FILE | --no-server] [--server-opt OPT]... [--server-log FILE]"

    run "$root/scripts/devns" sh -c 'find /dev/socket /dev/communication -mindepth 1; echo "$CMDLINK_DEVNS"; exit 6'
    check "scripts/devns COMMAND: no server, an empty private /dev" out_is '1\n'
    check "scripts/devns COMMAND: its exit status (got $status)" is "$status" 6
    run "$devns" -- "$root/scripts/devns" sh -c 'echo >/dev/null && echo "$CMDLINK_DEVNS"'
    check "one inside another: /dev/null works (got $status)" out_is '1\n'
}

# --- The interactive shell's prompt, and bash completion ---------------------

# Standard output of an interactive shell on a terminal, from cmdlink-devns
# ARGS... (as `script` runs it) fed the line of standard input $1 and exit.
on_terminal() {
    local input=$1
    shift
    printf '%s\nexit\n' "$input" |
        timeout 20 script -qec "$(printf '%q ' "$@")" /dev/null 2>&1 | tr -d '\r' >"$work/out"
}

cases_prompt() {
    if ! command -v script >/dev/null; then
        skip "the interactive shell's prompt: no script(1) here (Debian: bsdutils)"
        return
    fi
    mkdir -p "$work/home"
    printf '%s\n' 'PS1="mine$ "' >"$work/home/.bashrc"
    # shellcheck disable=SC2016 # expanded by the shell inside
    local show='printf "<%s>\n" "$PS1"'
    # SHELL|PS1 in the environment|the prompt
    local table=(
        "/bin/bash||(devns) mine$ "
        "/bin/sh|x> |(devns) x> "
        "/bin/sh||(devns) # "
    ) row shell ps1 prompt
    for row in "${table[@]}"; do
        IFS='|' read -r shell ps1 prompt <<<"$row"
        on_terminal "$show" env HOME="$work/home" SHELL="$shell" ${ps1:+PS1="$ps1"} "$devns"
        check "the prompt of $shell${ps1:+ with PS1=$ps1}: <$prompt>" out_has "<$prompt>"
    done
}

# Completion replies for cmdlink-devns's or cmdlink-server's words, the last
# being the one completed: FUNCTION WORD...; with bash-completion's
# functions where it is installed, as an interactive shell has them.
completions() {
    PATH=$tools:$PATH bash -c '
        [ ! -f /usr/share/bash-completion/bash_completion ] || . /usr/share/bash-completion/bash_completion
        . "$1" && . "$2" && . "$3" || exit 1
        function=$4
        shift 4
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
        "$function" 2>/dev/null
        printf "%s\n" "${COMPREPLY[@]}"' _ "${completion_files[@]}" "$@" | sed '/^$/d'
}
completion_is() { cmp -s <(completions "${@:2}") <(printf '%b' "$1"); }
completion_has() { completions "${@:2}" | grep -qxF -- "$1"; }

# The options in --help of program $1, "-x" and "--name" words, one a line:
# those that start a line, and another name for one, "(--name: the same)".
help_options() {
    "$1" --help | sed -n -e 's/^ \{2,6\}\(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\1\2/p' \
        -e 's/.*(\(--[a-z-]*\): the same).*/\1/p' | tr -s ', ' '\n\n' | sort
}

cases_completion() {
    # Installed, or in the source tree.
    local installed=$tools/../share/bash-completion/completions
    if [ -f "$installed/cmdlink-devns" ]; then
        completion_files=("$installed/cmdlink-server" "$installed/cmdlink-devns" "$installed/cmdlink-send")
    else
        completion_files=("$root/tools/server/cmdlink-server.bash-completion"
            "$root/tools/devns/cmdlink-devns.bash-completion" "$root/tools/send/cmdlink-send.bash-completion")
    fi
    touch "$work/completion-file"
    local d=_cmdlink_devns s=_cmdlink_server f=$work/completion-f
    check "cmdlink-devns --ru: --rules" completion_is '--rules\n' $d cmdlink-devns --ru
    check "cmdlink-devns --rules FILE: a file name" completion_is "$f""ile\n" $d cmdlink-devns --rules "$f"
    check "cmdlink-devns --server-log=FILE: a file name" \
        completion_is "--server-log=$f""ile\n" $d cmdlink-devns --server-log="$f"
    check "cmdlink-devns --server-opt --tr: the server's options, with '='" \
        completion_is '--transcript=\n--transcript-data\n' $d cmdlink-devns --server-opt --tr
    check "cmdlink-devns --server-opt --transcript=FILE: a file name" \
        completion_is "$f""ile\n" $d cmdlink-devns --server-opt --transcript = "$f"
    check "cmdlink-devns --server-opt --rul: not offered, cmdlink-devns has --rules" \
        completion_is '' $d cmdlink-devns --server-opt --rul
    check "cmdlink-devns --server-opt --dci --server-l: its own options again" \
        completion_is '--server-log\n' $d cmdlink-devns --server-opt --dci --server-l
    check "cmdlink-devns -- cmdlink-se: command names" completion_has cmdlink-send $d cmdlink-devns -- cmdlink-se
    check "cmdlink-devns --rules x AT: a command name, not an option's" \
        completion_is '' $d cmdlink-devns --rules x devns-test-no-such-comm
    if [ -f /usr/share/bash-completion/bash_completion ]; then
        check "cmdlink-devns -- cmdlink-send --js: cmdlink-send's own completion" \
            completion_is '--json\n' $d cmdlink-devns -- cmdlink-send --js
        check "cmdlink-devns --no-server cmdlink-send --log=al: cmdlink-send's own completion" \
            completion_is 'always\n' $d cmdlink-devns --no-server cmdlink-send --log = al
    else
        skip "cmdlink-devns -- COMMAND's own completion: no bash-completion here (Debian: bash-completion)"
    fi
    check "cmdlink-server --tr: its options" completion_is '--transcript\n--transcript-data\n' $s cmdlink-server --tr
    check "cmdlink-server --rules=FILE: a file name" completion_is "$f""ile\n" $s cmdlink-server --rules = "$f"
    check "cmdlink-server --threads N: no file names" completion_is '' $s cmdlink-server --threads ''

    # Every option of --help, and no other.
    check "cmdlink-devns -: every option of its --help" \
        is "$(completions $d cmdlink-devns - | sort)" "$(help_options "$devns")"
    check "cmdlink-server -: every option of its --help" \
        is "$(completions $s cmdlink-server - | sort)" "$(help_options "$server")"
}

# --- Nothing left behind ------------------------------------------------------

# COMMAND's part: tells the runner's process ID and COMMAND's PID namespace,
# whose /proc is its own, in $1/ns; then waits up to 20 s for snapshot to
# list the processes from outside. Run it last.
# shellcheck disable=SC2016 # expanded by COMMAND's shell
record='
    echo "$CMDLINK_DEVNS_PID $(readlink /proc/self/ns/pid)" >"$1/ns.new" && mv "$1/ns.new" "$1/ns"
    tries=0
    while [ ! -e "$1/taken" ] && [ $tries -lt 2000 ]; do sleep 0.01; tries=$((tries + 1)); done
'

# The outside's part, in the background beside a COMMAND that runs record
# with $1: every process in COMMAND's PID namespace and in the runner's
# mount namespace into $1/pids, the server's into $1/server, the two
# namespaces into $1/namespaces.
snapshot() {
    rm -f "$1/ns" "$1/taken" "$1/pids" "$1/server" "$1/namespaces"
    touch "$1/pids"
    appears "$1/ns" || return
    local runner pid_ns mount_ns p
    read -r runner pid_ns <"$1/ns"
    mount_ns=$(readlink "/proc/$runner/ns/mnt")
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$pid_ns" ] ||
            [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$mount_ns" ] || continue
        echo "${p#/proc/}" >>"$1/pids"
        [ "$(cat "$p/comm" 2>/dev/null)" != cmdlink-server ] || echo "${p#/proc/}" >"$1/server"
    done
    echo "$pid_ns $mount_ns" >"$1/namespaces"
    touch "$1/taken"
}

# signalled WHAT SIGNAL STATUS runner|group: SIGNAL to a cmdlink-devns whose
# COMMAND sleeps, or to its process group, as a terminal sends ^C (SIGINT
# not ignored to begin with, as a background job's would be). It must end
# with STATUS and leave nothing behind.
signalled() {
    local what=$1 signal=$2 expected=$3 target=$4 runner pid_ns mount_ns server
    snapshot "$work" &
    local snapshot_pid=$!
    setsid env --default-signal=INT "$devns" -- bash -c "$record"'exec sleep 300' _ "$work" >/dev/null 2>&1 &
    runner=$!
    wait "$snapshot_pid"
    read -r pid_ns mount_ns <"$work/namespaces"
    server=$(cat "$work/server" 2>/dev/null)
    # COMMAND is signalled once it is the sleep it execs: before that its
    # shell may be between two commands of its own, where a shell waiting
    # for a child that ends on its own lets SIGINT pass.
    sleeping "$pid_ns"
    if [ "$target" = group ]; then
        kill -s "$signal" -- "-$runner"
    else
        kill -s "$signal" "$runner"
    fi
    check "$what: it ends" ends "$runner"
    kill -KILL "$runner" 2>/dev/null
    wait "$runner"
    status=$?
    check "$what: exit status $expected (got $status)" is "$status" "$expected"
    check "$what: none left in the private /dev" none_left "$pid_ns" "$mount_ns" "$work/pids"
    check "$what: the server is gone" eval '! alive "$server"'
}

cases_left_behind() {
    local mounts_before dev_before
    mounts_before=$(mount_points)
    dev_before=$(ls -A /dev)
    mkdir "$work/tmp"
    snapshot "$work" &
    local snapshot_pid=$!
    # Processes left running: one that ends on a hang-up, one deaf to
    # hang-up and termination, which only SIGKILL ends, and one in a mount
    # namespace of its own.
    run env TMPDIR="$work/tmp" "$devns" -- bash -c '
        sleep 300 >/dev/null 2>&1 &
        setsid sh -c "trap \"\" HUP TERM; exec sleep 300" >/dev/null 2>&1 </dev/null &
        unshare -m sleep 1000 >/dev/null 2>&1 </dev/null &
        sleep 0.2
        touch /dev/communication/left /dev/socket/left /dev/devns-test-left 2>/dev/null'"$record"'
        exit 3' _ "$work"
    wait "$snapshot_pid"
    local pid_ns mount_ns server
    read -r pid_ns mount_ns <"$work/namespaces"
    server=$(cat "$work/server" 2>/dev/null)
    check "left behind: exit status 3 (got $status)" is "$status" 3
    check "left behind: the server was there" test -n "$server"
    check "left behind: the processes that were there, 6 or more ($(wc -l <"$work/pids"))" \
        test "$(wc -l <"$work/pids")" -ge 6
    check "left behind: none of them is left" none_left "$pid_ns" "$mount_ns" "$work/pids"
    check "left behind: the server is gone" eval '! alive "$server"'
    check "left behind: the host's mounts are as they were" is "$(mount_points)" "$mounts_before"
    check "left behind: the host's /dev is as it was" is "$(ls -A /dev)" "$dev_before"
    check "left behind: no file in TMPDIR" is "$(ls -A "$work/tmp")" ""

    signalled "SIGTERM to cmdlink-devns, passed on to COMMAND" TERM 143 runner
    signalled "SIGHUP to cmdlink-devns, passed on to COMMAND" HUP 129 runner
    signalled "^C, SIGINT to the process group" INT 130 group

    # Killed outright: COMMAND, what it started and the server end all the
    # same.
    snapshot "$work" &
    snapshot_pid=$!
    "$devns" -- bash -c 'unshare -m sleep 1000 >/dev/null 2>&1 </dev/null &'"$record"'exec sleep 300' _ "$work" \
        >/dev/null 2>&1 &
    local runner=$!
    wait "$snapshot_pid"
    read -r pid_ns mount_ns <"$work/namespaces"
    server=$(cat "$work/server" 2>/dev/null)
    sleeping "$pid_ns"
    kill -KILL "$runner"
    wait "$runner" 2>/dev/null
    check "SIGKILL to cmdlink-devns: the server stops all the same" ends "$server"
    check "SIGKILL to cmdlink-devns: COMMAND and what it started end" \
        none_left_soon "$pid_ns" "$mount_ns" "$work/pids"
}

# --- A second terminal: --join ------------------------------------------------

cases_join() {
    rm -f "$work/ids" "$work/go"
    mkfifo "$work/go"
    "$devns" -- sh -c 'echo "$CMDLINK_DEVNS_PID $$ $(readlink /proc/self/ns/pid)" >"$1/ids.new"; mv "$1/ids.new" "$1/ids"
        touch /dev/communication/first; read -r _ <"$1/go"' _ "$work" >/dev/null 2>&1 &
    local runner=$! pid inner_pid pid_ns command_pid
    if ! appears "$work/ids"; then
        fail "--join: the first cmdlink-devns did not come up"
        return
    fi
    read -r pid inner_pid pid_ns <"$work/ids"
    command_pid=$(host_pid "$inner_pid" "$pid_ns")
    check "--join: CMDLINK_DEVNS_PID is the runner's process ID ($pid, $runner)" is "$pid" "$runner"

    run "$devns" --join "$runner" -- sh -c 'ls /dev/communication; echo "$CMDLINK_DEVNS_PID"; pwd'
    check "--join PID: the same private /dev, CMDLINK_DEVNS_PID, the directory kept" out_is "first\n$runner\n$work\n"
    run "$devns" --join "$runner" -- sh -c "exec \"\$0\" --dci STATUS 2>/dev/null" "$send"
    check "--join PID: the first one's server answers" out_is 'dci: ready\n'
    run "$devns" --join "$runner" -- sh -c 'cat "/proc/$CMDLINK_SERVER_PID/comm"'
    check "--join PID: CMDLINK_SERVER_PID is the first one's server" out_is 'cmdlink-server\n'
    check "--join: completes the PID of the first one" completion_has "$runner" _cmdlink_devns cmdlink-devns --join ''
    if command -v script >/dev/null; then
        on_terminal 'printf "<%s>\n" "$PS1"' env HOME="$work/home" SHELL=/bin/bash "$devns" --join "$runner"
        check "--join's shell: the prompt marked" out_has "<(devns) mine$ >"
    fi
    run "$devns" --join "$runner" -- sh -c 'readlink /proc/self/ns/pid /proc/1/ns/pid'
    check "--join PID: COMMAND's PID namespace and its /proc" out_is "$pid_ns\n$pid_ns\n"
    run "$devns" --join "$runner" -- sh -c 'exec "$0" --join "$CMDLINK_DEVNS_PID" -- ls /dev/communication' "$devns"
    check "--join from inside: the same private /dev (got $status)" out_is "first\n"
    run "$devns" --join="$command_pid" -- sh -c 'exit 9'
    check "--join with the PID of COMMAND: its exit status (got $status)" is "$status" 9
    run --input 'echo "joined $CMDLINK_DEVNS"; exit 4' env SHELL=/bin/sh "$devns" --join "$runner"
    check "--join without COMMAND: a shell there" out_is 'joined 1\n'
    check "--join without COMMAND: the shell's exit status (got $status)" is "$status" 4
    run --input 'echo "$0"' env -u SHELL "$devns" --join "$runner"
    check "--join without COMMAND or SHELL: /bin/sh (got $(head -c 40 "$work/out"))" out_is '/bin/sh\n'

    # A joined process does not outlive the first one.
    "$devns" --join "$runner" -- sleep 300 >/dev/null 2>&1 &
    local joined=$!
    disown "$joined" # its end by a hang-up is no news
    sleep 0.2
    echo go >"$work/go"
    wait "$runner"
    status=$?
    check "--join: the first one's exit status (got $status)" is "$status" 0
    check "--join: a joined process is stopped with the first one" ends "$joined"
    rm -f "$work/go"
}

# --- No namespace to be had ---------------------------------------------------

# As a user in a user namespace where no further one may be made
# (user.max_user_namespaces 0 there): the error, and nothing run. The user
# is nobody, with the copy of cmdlink-devns, and could write $work/open.
# Root of that namespace, mapped to the host's root, execs a shell again to
# have its capabilities there, then becomes nobody keeping only
# CAP_SYS_RESOURCE to set the limit (the setting refuses root's own write:
# the kernel counts its mode bits twice for the host's root), and drops that
# too before running cmdlink-devns.
cases_no_namespace() {
    if ! command -v dd >/dev/null; then
        skip "no namespace to be had: no dd"
        return
    fi
    if [ -z "$copy" ]; then
        skip "no namespace to be had: no copy of the tools for nobody in /tmp"
        return
    fi
    rm -rf "$work/ready" "$work/mapped" "$work/open"
    mkfifo "$work/ready" "$work/mapped"
    mkdir "$work/open" && chmod 1777 "$work/open"
    # STEP WORK DEVNS: mapped (waits for the maps), root, nobody.
    cat >"$work/steps.sh" <<'EOF'
step=$1 work=$2 devns=$3
case $step in
mapped)
    echo >"$work/ready"
    read -r _ <"$work/mapped"
    exec bash "$work/steps.sh" root "$work" "$devns"
    ;;
root)
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+sys_resource \
        --ambient-caps=+sys_resource bash "$work/steps.sh" nobody "$work" "$devns"
    ;;
nobody)
    echo 0 >/proc/sys/user/max_user_namespaces || exit 99
    exec setpriv --inh-caps=-all --ambient-caps=-all "$devns" -- touch "$work/open/ran"
    ;;
esac
EOF
    chmod a+r "$work/steps.sh"
    unshare --user bash "$work/steps.sh" mapped "$work" "$copy/bin/cmdlink-devns" >"$work/out" 2>"$work/err" &
    local pid=$! map
    read -r _ <"$work/ready"
    for map in uid gid; do
        printf '0 0 1\n65534 65534 1\n' | dd of="/proc/$pid/${map}_map" bs=64 status=none 2>/dev/null
    done
    echo >"$work/mapped"
    wait "$pid"
    status=$?
    if [ "$status" -ne 125 ] && ! err_has "cmdlink-devns:"; then
        skip "no namespace to be had: no user namespace without further ones here ($(head -n 1 "$work/err"))"
        return
    fi
    check "no namespace to be had: 125 (got $status)" is "$status" 125
    check "no namespace to be had: a clear error" err_has "cannot make a private /dev: not root, and this system refuses unprivileged user namespaces"
    check "no namespace to be had: COMMAND does not run" no_file "$work/open/ran"
}

# --- The examples, as written -------------------------------------------------

# Every example line of the three texts that starts with cmdlink-devns.
documented_lines() {
    sed -n '/^\.nf/,/^\.fi/p' "$root/docs/man/cmdlink-devns.1" | grep -v '^\.' |
        sed -e 's/\\-/-/g' -e 's/\\e/\\/g'
    "$devns" --help | sed -n 's/^  \(cmdlink-devns.*\)/\1/p'
    sed -n '/^```sh/,/^```/p' "$root/README.md" | sed 's/  *# .*//'
}

cases_examples() {
    local datadir
    datadir=$(cd "$tools/../share/cmdlink" 2>/dev/null && pwd) || datadir=$root/examples
    # exit status|text on standard output|standard input|the example
    local examples=(
        "0|+CSQ: 23,99||cmdlink-devns -- cmdlink-send AT+CSQ"
        '0|"status"||cmdlink-devns -- cmdlink-send --json ATI'
        "1|+CME ERROR: 16||cmdlink-devns -- cmdlink-send AT+CPIN=0000"
        "0|dci: ready||cmdlink-devns -- sh -c 'cmdlink-send ATI && cmdlink-send --dci STATUS'"
        "1|+CME ERROR: 16||cmdlink-devns --server-log server.log -- cmdlink-send AT+CPIN=0000"
        '0|"status"||cmdlink-devns --server-log server.log -- cmdlink-send --json ATI'
        "0|||cp /usr/share/cmdlink/rules/modem.json my-rules.json"
        "0|cmdlink||cmdlink-devns --rules my-rules.json -- cmdlink-send AT+CGMI"
        "0|dci: ready||cmdlink-devns --server-opt --dci -- cmdlink-send --dci STATUS"
        '0|||cmdlink-devns --server-opt --transcript=transcript.jsonl -- cmdlink-send ATI'
        "0|edited||cmdlink-devns --rules my-rules.json -- sh -c 'sed -i s/cmdlink/edited/ my-rules.json && kill -HUP \"\$CMDLINK_SERVER_PID\" && sleep 1 && cmdlink-send AT+CGMI'"
        "0|+CSQ: 23,99|cmdlink-send AT+CSQ|cmdlink-devns"
        "0|dci: ready||cmdlink-devns --join 4242 -- cmdlink-send --dci STATUS"
        "0|dci: ready|cmdlink-send --dci STATUS|cmdlink-devns --join 4242"
        "0|+CSQ: 23,99||build/dev/tools/cmdlink-devns -- build/dev/tools/cmdlink-send AT+CSQ"
    )
    local documented row code text input example line found
    documented=$(documented_lines)
    # Each documented line that starts with cmdlink-devns has its row.
    while IFS= read -r line; do
        case $line in
        cmdlink-devns | "cmdlink-devns "*) ;;
        *) continue ;;
        esac
        found=
        for row in "${examples[@]}"; do
            [ "${row#*|*|*|}" != "$line" ] || found=1
        done
        check "the example '$line' is run here" test -n "$found"
    done <<<"$documented"

    # A cmdlink-devns for the examples that join one.
    rm -f "$work/go" "$work/ids"
    mkfifo "$work/go"
    PATH=$tools:$PATH "$devns" -- sh -c 'echo "$CMDLINK_DEVNS_PID" >"$1/ids"; read -r _ <"$1/go"' _ "$work" \
        >/dev/null 2>&1 &
    local first=$!
    appears "$work/ids"

    mkdir "$work/examples"
    for row in "${examples[@]}"; do
        IFS='|' read -r code text input _ <<<"$row"
        example=${row#*|*|*|}
        check "the example '$example' is in cmdlink-devns(1), --help or the README" \
            grep -qxF -- "$example" <<<"$documented"
        example=${example//4242/$first}
        example=${example//\/usr\/share\/cmdlink/$datadir}
        example=${example//build\/dev\/tools/$tools}
        cd "$work/examples" || return
        run --input "${input:+$input$'\n'}" env PATH="$tools:$PATH" bash -c "$example"
        cd "$work" || return
        check "the example '$example': exit status $code (got $status)" is "$status" "$code"
        [ -z "$text" ] || check "the example '$example': '$text' on standard output" out_has "$text"
    done
    check "the example with --server-log: the server's lines in server.log" \
        grep -q 'rule "wrong PIN"' "$work/examples/server.log"
    check "the example with --transcript: a line in transcript.jsonl" \
        grep -q '"command":"ATI"' "$work/examples/transcript.jsonl"
    echo go >"$work/go"
    wait "$first"
}

# --- The runs -----------------------------------------------------------------

start=$SECONDS
cases_status
cases_server
cases_usage
cases_prompt
cases_completion
cases_left_behind
cases_join
cases_examples
[ "$(id -u)" -ne 0 ] || cases_no_namespace
printf '%s: %d checks, %d failed, %d s [%s]\n' "${0##*/}" "$checks" "$failures" $((SECONDS - start)) "$who"

if [ "$(id -u)" -eq 0 ] && [ -z "$as" ]; then
    if ! id nobody >/dev/null 2>&1; then
        skip "unprivileged: there is no user nobody"
    elif [ -z "$copy" ]; then
        skip "unprivileged: no copy of the tools for nobody in /tmp"
    elif ! as_nobody test -x "$copy/bin/cmdlink-devns" -a -r "$copy/tree/tests/tools/${self##*/}"; then
        skip "unprivileged: nobody cannot run the copy in $copy (/tmp mounted noexec?)"
    elif ! reason=$(as_nobody unshare --user --map-root-user --mount true 2>&1); then
        skip "unprivileged: this kernel refuses nobody a user namespace ($reason)"
    else
        (cd / && as_nobody HOME=/ TMPDIR=/tmp bash "$copy/tree/tests/tools/${self##*/}" "$copy/bin" unprivileged) ||
            failures=$((failures + 1))
    fi
fi
[ "$failures" -eq 0 ]
