# cmake -DBLUEPRINT=Android.bp -DSOURCES=cmake_sources.txt -DVERSION=x.y.z -P check_android_bp.cmake
# Fails when a C or C++ source that CMake compiles is missing from Android.bp,
# or Android.bp names one that CMake does not compile, or gives the tools
# another version than VERSION.
file(STRINGS ${SOURCES} _cmake)
file(READ ${BLUEPRINT} _text)
string(REGEX REPLACE "//[^\n]*" "" _text "${_text}")
# A genrule's out: names what it makes, not a source.
string(REGEX REPLACE "out: *\\[[^]]*\\]" "" _sources_text "${_text}")
string(REGEX MATCHALL "\"[^\"\n]+\\.(c|cc|cpp)\"" _quoted "${_sources_text}")
set(_blueprint)
foreach(_name IN LISTS _quoted)
  string(REPLACE "\"" "" _name "${_name}")
  list(APPEND _blueprint ${_name})
endforeach()
list(REMOVE_DUPLICATES _blueprint)

set(_missing ${_cmake})
list(REMOVE_ITEM _missing ${_blueprint})
set(_extra ${_blueprint})
list(REMOVE_ITEM _extra ${_cmake})
if(_missing OR _extra)
  list(JOIN _missing "\n  " _missing)
  list(JOIN _extra "\n  " _extra)
  message(FATAL_ERROR "Android.bp and the CMake source lists differ.\n"
    "compiled by CMake, not in Android.bp:\n  ${_missing}\n"
    "in Android.bp, not compiled by CMake:\n  ${_extra}")
endif()
string(REGEX MATCHALL "CMDLINK_TOOLS_VERSION=[^,\n]*" _versions "${_text}")
foreach(_define IN LISTS _versions)
  if(NOT _define STREQUAL "CMDLINK_TOOLS_VERSION=\\\"${VERSION}\\\"\"")
    message(FATAL_ERROR "Android.bp defines ${_define}, the project's version is ${VERSION}")
  endif()
endforeach()

list(LENGTH _cmake _count)
message(STATUS "Android.bp names the ${_count} sources CMake compiles")
