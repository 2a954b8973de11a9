# The companion ReadFile library, libcmdlink_readfile.so.1. A device build
# may name its own instead with CMDLINK_READFILE_LIBRARY.
# Sets CMDLINK_READFILE (what libcmdlink links).
set(CMDLINK_READFILE_LIBRARY "" CACHE STRING
    "ReadFile library to link instead of building cmdlink_readfile (a device's own)")
set(_read_file_dir ${CMAKE_CURRENT_LIST_DIR})
# Its objects: ReadFile and the result-file resolver it shares with
# libcmdlink (one implementation, hidden in each library). Tests link them
# to reach ReadFileBelow.
add_library(cmdlink_readfile_objects OBJECT
  ${_read_file_dir}/read_file.cpp ${PROJECT_SOURCE_DIR}/src/communication/result_file.cpp)
target_include_directories(cmdlink_readfile_objects PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
target_compile_definitions(cmdlink_readfile_objects PRIVATE CMDLINK_BUILDING_READFILE)
target_compile_options(cmdlink_readfile_objects PRIVATE ${CMDLINK_LIBRARY_COMPILE_OPTIONS})
add_library(cmdlink_readfile SHARED $<TARGET_OBJECTS:cmdlink_readfile_objects>)
set_target_properties(cmdlink_readfile PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION 1
  LINKER_LANGUAGE C
  LINK_DEPENDS ${_read_file_dir}/libcmdlink_readfile.map)
target_include_directories(cmdlink_readfile PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
target_link_options(cmdlink_readfile PRIVATE
  -Wl,--version-script=${_read_file_dir}/libcmdlink_readfile.map
  -Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
if(NOT CMDLINK_SANITIZE)
  target_link_options(cmdlink_readfile PRIVATE -Wl,-z,defs)
endif()
if(CMDLINK_READFILE_LIBRARY)
  set(CMDLINK_READFILE ${CMDLINK_READFILE_LIBRARY})
  message(STATUS "cmdlink: ReadFile from ${CMDLINK_READFILE_LIBRARY}")
else()
  set(CMDLINK_READFILE cmdlink_readfile)
endif()
