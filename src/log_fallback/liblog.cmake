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

find_library(CMDLINK_LIBLOG_LIBRARY NAMES log
  HINTS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
  PATH_SUFFIXES android)
find_path(CMDLINK_LIBLOG_HEADERS android/log.h HINTS /usr/include/android)
if(CMDLINK_LIBLOG_LIBRARY)
  target_link_libraries(cmdlink_liblog INTERFACE ${CMDLINK_LIBLOG_LIBRARY})
  if(CMDLINK_LIBLOG_HEADERS)
    target_include_directories(cmdlink_liblog SYSTEM INTERFACE ${CMDLINK_LIBLOG_HEADERS})
  endif()
  message(STATUS "cmdlink: logging through liblog at ${CMDLINK_LIBLOG_LIBRARY}")
else()
  add_library(cmdlink_log_fallback SHARED ${CMAKE_CURRENT_LIST_DIR}/log_print.cpp)
  # Named like liblog, so the library's dependencies read the same either way.
  set_target_properties(cmdlink_log_fallback PROPERTIES
    OUTPUT_NAME log VERSION 0 SOVERSION 0 LINKER_LANGUAGE C)
  target_compile_options(cmdlink_log_fallback PRIVATE ${CMDLINK_LIBRARY_COMPILE_OPTIONS})
  target_link_libraries(cmdlink_liblog INTERFACE cmdlink_log_fallback)
  message(WARNING "cmdlink: no liblog found (Debian: android-liblog-dev); "
    "log lines go to stderr through the in-tree stand-in liblog.so.0")
endif()
