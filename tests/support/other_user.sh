# shellcheck shell=bash
# For a test script that runs programs as another user (nobody): that user
# may not enter the checkout or the build tree at all (root's clone in
# /root, mode 0700), so the user runs a copy of what it needs instead, in a
# new directory under /tmp that every user may enter and read.
#
#   copy=$(other_user_dir NAME)            a new directory, mode 0755; the
#                                          caller removes it
#   other_user_files FROM TO PATH...       FROM/PATH to TO/PATH, directories too
#   other_user_programs PREFIX PROGRAM...  each PROGRAM to PREFIX/bin, and the
#                                          shared libraries it loads from outside
#                                          the system's directories to PREFIX/lib,
#                                          for LD_LIBRARY_PATH=PREFIX/lib
#
# Each returns non-zero when a copy fails. Every file copied is readable by
# all, whatever the umask of the checkout or of the caller.

# /tmp rather than TMPDIR, which may lie in a directory closed to the user.
other_user_dir() {
    local dir
    dir=$(mktemp -d "/tmp/$1.XXXXXX") || return 1
    chmod 0755 "$dir" && printf '%s\n' "$dir"
}

other_user_files() {
    local from=$1 to=$2 path
    shift 2
    for path in "$@"; do
        mkdir -p "$(dirname "$to/$path")" && cp -R "$from/$path" "$to/$path" || return 1
    done
    chmod -R a+rX "$to"
}

# ldd lists where each library was found; those under /lib, /lib64 and
# /usr/lib every user may read already, and the copy's search path
# (RUNPATH, the linker's cache) finds them there as before.
other_user_programs() {
    local prefix=$1 program lib
    shift
    mkdir -p "$prefix/bin" "$prefix/lib" || return 1
    for program in "$@"; do
        cp "$program" "$prefix/bin/" || return 1
        # Scripts have no libraries: ldd fails on them.
        [ "$(head -c 4 "$program")" = $'\x7fELF' ] || continue
        while IFS= read -r lib; do
            case $lib in
            /lib/* | /lib64/* | /usr/lib/* | /usr/lib64/*) ;;
            *) cp -L "$lib" "$prefix/lib/" || return 1 ;;
            esac
        done < <(ldd "$program" | sed -n 's|^[[:space:]]*[^[:space:]]* => \(/.*\) (0x[0-9a-f]*)$|\1|p')
    done
    chmod -R a+rX "$prefix"
}
