# Which liblog the communication client logs through, decided here and
# reported: the platform's on Android, Debian's android-liblog on hosts, and
# only where neither exists an in-tree stand-in writing to stderr.
# Sets CMDLINK_LIBLOG (what to link) and CMDLINK_LIBLOG_INCLUDE_DIR (may be empty).
set(CMDLINK_LIBLOG_INCLUDE_DIR "")
if(ANDROID)
  set(CMDLINK_LIBLOG log)
  message(STATUS "cmdlink: logging through the platform's liblog")
  return()
endif()

find_library(CMDLINK_LIBLOG_LIBRARY NAMES log
  HINTS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
  PATH_SUFFIXES android)
find_path(CMDLINK_LIBLOG_HEADERS android/log.h HINTS /usr/include/android)
if(CMDLINK_LIBLOG_LIBRARY)
  set(CMDLINK_LIBLOG ${CMDLINK_LIBLOG_LIBRARY})
  if(CMDLINK_LIBLOG_HEADERS)
    set(CMDLINK_LIBLOG_INCLUDE_DIR ${CMDLINK_LIBLOG_HEADERS})
  endif()
  message(STATUS "cmdlink: logging through liblog at ${CMDLINK_LIBLOG_LIBRARY}")
else()
  add_library(cmdlink_log_fallback SHARED ${CMAKE_CURRENT_LIST_DIR}/log_print.cpp)
  # Named like liblog, so the library's dependencies read the same either way.
  set_target_properties(cmdlink_log_fallback PROPERTIES
    OUTPUT_NAME log VERSION 0 SOVERSION 0 LINKER_LANGUAGE C)
  target_compile_options(cmdlink_log_fallback PRIVATE ${CMDLINK_LIBRARY_COMPILE_OPTIONS})
  set(CMDLINK_LIBLOG cmdlink_log_fallback)
  message(WARNING "cmdlink: no liblog found (Debian: android-liblog-dev); "
    "log lines go to stderr through the in-tree stand-in liblog.so.0")
endif()
