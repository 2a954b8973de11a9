# Cross build for 64-bit Arm Linux with clang, the compiler family Android
# builds with, linked by lld as on Android. Headers, crt files, libgcc and
# libstdc++ come from Debian's cross toolchain (g++-aarch64-linux-gnu,
# libstdc++-12-dev-arm64-cross), which clang's driver finds for the target
# aarch64-linux-gnu under /usr/lib/gcc-cross. No --sysroot: Debian's cross
# libc.so names its libraries by absolute paths, which a sysroot would
# prefix. The tests run under qemu-user, as with aarch64-linux-gnu.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The loader and libc of the cross toolchain, ahead of the multiarch
# libc6:arm64 that android-liblog:arm64 pulls in (see aarch64-linux-gnu.cmake).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
