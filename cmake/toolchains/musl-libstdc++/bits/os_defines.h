// libstdc++'s operating-system settings for a musl build, in place of the
// glibc ones that Debian's libstdc++ headers are configured with: those test
// glibc's version with __GLIBC_PREREQ, which musl does not define, and
// correct glibc's headers, which musl's do not need. Nothing is set here.
#ifndef _GLIBCXX_OS_DEFINES
#define _GLIBCXX_OS_DEFINES 1
#endif
