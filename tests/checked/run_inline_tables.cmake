# Builds inline_tables.c with counted_exports.c by one compiler family and
# runs it (under EMULATOR, when cross-building).
#   cmake -DCC=cc -DCXX=c++ "-DFLAGS=flag;..." "-DLINK_FLAGS=flag;..."
#         -DLANGUAGE=c|cxx -DLEVEL=0|1|2|... -DSOURCE_DIR=dir -DINCLUDE_DIR=dir
#         -DLIBRARY=libcmdlink.so "-DEMULATOR=command;..." -DWORK_DIR=dir
#         -P run_inline_tables.cmake
# The C++ program is inline_tables.c compiled as C++ and linked by CXX; the
# counting functions are C in both.
file(MAKE_DIRECTORY ${WORK_DIR})
set(warnings -Wall -Wextra -Wno-unknown-warning-option -Wno-attribute-warning -Wno-user-defined-warnings)
if(LANGUAGE STREQUAL "cxx")
  set(driver ${CXX})
  set(dialect -x c++ -std=c++11)
else()
  set(driver ${CC})
  set(dialect -std=c99)
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output
    TIMEOUT 60)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${what} failed (${status}):\n${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run("compiling counted_exports.c" ${CC} ${FLAGS} -O${LEVEL} ${warnings} -I${INCLUDE_DIR}
  "-DCMDLINK_LIBRARY_PATH=\"${LIBRARY}\"" -c ${SOURCE_DIR}/counted_exports.c -o ${WORK_DIR}/counted_exports.o)
run("compiling inline_tables.c" ${driver} ${FLAGS} ${dialect} -O${LEVEL} ${warnings} -I${INCLUDE_DIR}
  -c ${SOURCE_DIR}/inline_tables.c -o ${WORK_DIR}/inline_tables.o)
run("linking" ${driver} ${FLAGS} ${LINK_FLAGS} ${WORK_DIR}/inline_tables.o ${WORK_DIR}/counted_exports.o -ldl
  -o ${WORK_DIR}/inline_tables)
run("the program" ${EMULATOR} ${WORK_DIR}/inline_tables)
message("${output}")
