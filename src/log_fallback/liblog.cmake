# Which liblog the communication client logs through, decided here and
# reported: the platform's on Android, Debian's android-liblog on hosts, and
# only where neither exists an in-tree stand-in writing to stderr.
# Defines the interface target cmdlink_liblog: the library and its headers.
add_library(cmdlink_liblog INTERFACE)
if(ANDROID)
  target_link_libraries(cmdlink_liblog INTERFACE log)
  message(STATUS "cmdlink: logging through the platform's liblog")
  return()
endif()

include(${PROJECT_SOURCE_DIR}/cmake/cmdlinkFindLiblog.cmake)
find_path(CMDLINK_LIBLOG_HEADERS android/log.h HINTS /usr/include/android)
option(CMDLINK_LINT_FALLBACK_LIBLOG
  "Compile the stand-in liblog also where liblog is found, for scripts/lint" OFF)
# The stand-in's objects: where no liblog is found, and with
# CMDLINK_LINT_FALLBACK_LIBLOG where one is, so that the lint build's compile
# commands hold the command the stand-in is built with. It is C: the
# library's warnings and visibility without its C++ options.
if(NOT CMDLINK_LIBLOG_LIBRARY OR CMDLINK_LINT_FALLBACK_LIBLOG)
  add_library(cmdlink_log_fallback_objects OBJECT ${CMAKE_CURRENT_LIST_DIR}/log_print.c)
  target_compile_options(cmdlink_log_fallback_objects PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror=return-type -fvisibility=hidden -fno-plt)
endif()
if(CMDLINK_LIBLOG_LIBRARY)
  target_link_libraries(cmdlink_liblog INTERFACE ${CMDLINK_LIBLOG_LIBRARY})
  if(CMDLINK_LIBLOG_HEADERS)
    target_include_directories(cmdlink_liblog SYSTEM INTERFACE ${CMDLINK_LIBLOG_HEADERS})
  endif()
  message(STATUS "cmdlink: logging through liblog at ${CMDLINK_LIBLOG_LIBRARY}")
else()
  add_library(cmdlink_log_fallback SHARED $<TARGET_OBJECTS:cmdlink_log_fallback_objects>)
  # Named like liblog, so the library's dependencies read the same either way.
  set_target_properties(cmdlink_log_fallback PROPERTIES OUTPUT_NAME log VERSION 0 SOVERSION 0)
  target_link_options(cmdlink_log_fallback PRIVATE -Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
  if(NOT CMDLINK_SANITIZE)
    target_link_options(cmdlink_log_fallback PRIVATE -Wl,-z,defs)
  endif()
  target_link_libraries(cmdlink_liblog INTERFACE cmdlink_log_fallback)
  message(WARNING "cmdlink: no liblog found (Debian: android-liblog-dev); "
    "log lines go to stderr through the in-tree stand-in liblog.so.0")
endif()
