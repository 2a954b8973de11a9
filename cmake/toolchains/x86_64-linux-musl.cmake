# Build for musl on x86-64 with Debian's musl-tools. Debian ships no C++
# runtime for musl, so only what links as C can be built: the libraries (C++
# inside, but needing no C++ runtime), the stand-in liblog and C programs.
# C and C++ both go through the musl-gcc wrapper: gcc compiles C++ by the
# file name, and links without libstdc++, so anything that did need it fails
# to link rather than pull in the host's. The C++ standard headers are
# libstdc++'s, of which the library uses only header-only parts; an overlay
# replaces the one of them that is glibc's own (musl-libstdc++/).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-linux-musl-gcc)
set(CMAKE_CXX_COMPILER x86_64-linux-musl-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-musl)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE _gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# Ahead of musl's headers, which the wrapper adds after these, so that
# libstdc++'s <cstdlib> and the like find musl's <stdlib.h> behind them.
set(CMAKE_CXX_FLAGS_INIT
  "-isystem ${CMAKE_CURRENT_LIST_DIR}/musl-libstdc++ -isystem /usr/include/c++/${_gcc_major} -isystem /usr/include/x86_64-linux-gnu/c++/${_gcc_major}")

# No library of the host's glibc (Debian's liblog among them) is found for
# a musl program: the stand-in liblog is built instead.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/android
  /lib/x86_64-linux-gnu /lib/x86_64-linux-gnu/android)
