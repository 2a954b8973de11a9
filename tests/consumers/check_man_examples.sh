#!/usr/bin/env bash
# Usage: check_man_examples.sh BINDIR MANDIR WORKDIR
#
# The examples of the installed man pages of cmdlink-server and cmdlink-send,
# run as written against the tools in BINDIR (/usr/bin for the Debian
# packages), as a user who has only the packages would run them; and the
# installed help texts and man pages name nothing of the source tree.
# cmdlink-devns(1)'s examples are tests/tools/devns_test.sh's.
#   - cmdlink-server(1): every shell session ("$ COMMAND" and what it shows)
#     played by play_man_session.sh in a private /dev without a server, and
#     every other example line, which starts a cmdlink-devns of its own.
#   - cmdlink-send(1), EXAMPLES: each line, inside a cmdlink-devns with the
#     default rules where it needs a server ("With a server listening"),
#     with the exit status its comment gives, else 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$1 mandir=$2 work=$3

failures=0
fail() {
    printf 'consumers: FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# page NAME: the installed man page's source.
page() {
    local file=$mandir/man1/$1.1.gz
    [ -f "$file" ] || { fail "no $file"; return 1; }
    gzip -dc "$file"
}

# The no-fill displays of a page as man shows them, each line once, a line
# "--" between displays.
displays() {
    awk '/^\.nf$/ { inside = 1; next } /^\.fi$/ { if (inside) print "--"; inside = 0; next }
         inside && !/^\.(RS|RE)$/ { print }' |
        perl -pe 's/\\(e|\\|-|&|\(aq)/$1 eq "e" || $1 eq "\\" ? "\\" : $1 eq "-" ? "-" : $1 eq "&" ? "" : "\x27"/ge'
}

export PATH="$bindir:$PATH"
rm -rf "$work"
mkdir -p "$work"

# --- Names of the source tree in what the packages install --------------------
# A path that begins with a directory of the source tree, as a word.
tree='(^|[[:space:]"'\''(`])(\./)?(scripts|examples|docs|tests|src|build)/'
for tool in cmdlink-server cmdlink-send cmdlink-devns; do
    if "$tool" --help | grep -nE "$tree" >"$work/found"; then
        fail "$tool --help names the source tree: $(cat "$work/found")"
    fi
    if page "$tool" | grep -nE "$tree" >"$work/found"; then
        fail "$tool(1) names the source tree: $(cat "$work/found")"
    fi
done

# --- cmdlink-server(1) ---------------------------------------------------------
page cmdlink-server | displays >"$work/server-displays"
sessions=0 others=0 block=() n=0
run_block() {
    [ ${#block[@]} -gt 0 ] || return 0
    n=$((n + 1))
    local dir=$work/server-$n line
    mkdir "$dir"
    if [[ ${block[0]} == '$ '* ]]; then
        sessions=$((sessions + 1))
        printf '%s\n' "${block[@]}" >"$dir/session"
        (cd "$dir" && cmdlink-devns --no-server -- bash "$here/play_man_session.sh" "$dir/session") ||
            fail "cmdlink-server(1): the session that begins '${block[0]}' (see above)"
        return 0
    fi
    for line in "${block[@]}"; do
        [[ $line == "cmdlink-devns "* ]] || continue
        others=$((others + 1))
        (cd "$dir" && timeout 60 bash -c "$line" </dev/null >"$dir/out" 2>"$dir/err") ||
            fail "cmdlink-server(1): '$line' failed: $(cat "$dir/err")"
        [ -s "$dir/out" ] || fail "cmdlink-server(1): '$line' printed nothing"
    done
}
while IFS= read -r line; do
    if [ "$line" = "--" ]; then
        run_block
        block=()
    else
        block+=("$line")
    fi
done <"$work/server-displays"
[ $sessions -ge 3 ] || fail "cmdlink-server(1): $sessions shell sessions found, not 3 or more"
[ $others -ge 1 ] || fail "cmdlink-server(1): no example with cmdlink-devns found"

# --- cmdlink-send(1) -----------------------------------------------------------
page cmdlink-send | sed -n '/^\.SH EXAMPLES/,/^\.SH /p' | displays | grep -vx -- -- >"$work/send-examples" || true
examples=0
while IFS= read -r line; do
    examples=$((examples + 1))
    want=0
    [[ ! $line =~ \#.*exit\ status\ ([0-9]+) ]] || want=${BASH_REMATCH[1]}
    example=${line%%  #*}
    [[ $example == "cmdlink-devns "* ]] || example="cmdlink-devns -- bash -c $(printf '%q' "$example")"
    status=0
    (cd "$work" && timeout 60 bash -c "$example" </dev/null >"$work/out" 2>"$work/err") || status=$?
    [ "$status" -eq "$want" ] || fail "cmdlink-send(1): '$line': exit status $status, not $want: $(cat "$work/err")"
done <"$work/send-examples"
[ $examples -ge 2 ] || fail "cmdlink-send(1): $examples examples found"

[ $failures -eq 0 ] || exit 1
echo "consumers: the man pages' examples run as written against $bindir ($sessions sessions and $others" \
    "more of cmdlink-server(1), $examples of cmdlink-send(1)); no source-tree path in help or man pages"
