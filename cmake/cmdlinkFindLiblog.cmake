# Finds liblog on a Linux host, sets CMDLINK_LIBLOG_LIBRARY (cached). Debian's
# android-liblog keeps it under <multiarch libdir>/android, outside the
# linker's own paths. Used by the build and, installed next to the CMake
# package, by programs that link the static library, so that each finds the
# liblog of the machine it builds on.
find_library(CMDLINK_LIBLOG_LIBRARY NAMES log
  HINTS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
  PATH_SUFFIXES android)
