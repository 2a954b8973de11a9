// libstdc++'s operating-system settings for a musl build, in place of the
// glibc ones that Debian's libstdc++ headers are configured with (those test
// glibc's version with __GLIBC_PREREQ, which musl does not define). Nothing
// here: musl needs none of the glibc corrections, as with GCC's generic
// settings.
#ifndef _GLIBCXX_OS_DEFINES
#define _GLIBCXX_OS_DEFINES 1
#endif
