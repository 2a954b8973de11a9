# Cross build for 64-bit Arm Linux with clang, the compiler family Android
# builds with, linked by lld as on Android. Headers, crt files, libgcc and
# libstdc++ come from Debian's cross toolchain (g++-aarch64-linux-gnu,
# libstdc++-12-dev-arm64-cross), which clang's driver finds for the target
# aarch64-linux-gnu under /usr/lib/gcc-cross. No --sysroot: Debian's cross
# libc.so names its libraries by absolute paths, which a sysroot would
# prefix. Search paths and the qemu-user emulator are the g++ build's.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)
