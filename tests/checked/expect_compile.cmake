# Compiles one source and checks the outcome, for the inline interface's
# compile-time warnings.
#   cmake -DCOMPILER=cc "-DFLAGS=flag;..." -DSOURCE=file -DOUTPUT=file.o
#         -DEXPECT=builds|warns [-DCASE=n "-DMESSAGE=regex"] -P expect_compile.cmake
# builds: the compiler succeeds. warns: it fails (FLAGS hold -Werror) with
# exactly one error, which matches MESSAGE and names the line of SOURCE that
# carries the marker "misuse CASE:", the caller's line.
execute_process(COMMAND ${COMPILER} ${FLAGS} -c ${SOURCE} -o ${OUTPUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "builds")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the build failed:\n${output}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "the build succeeded; it should have failed with '${MESSAGE}'")
endif()
file(STRINGS ${SOURCE} lines)
set(number 0)
set(line 0)
foreach(text IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(text MATCHES "misuse ${CASE}:")
    set(line ${number})
  endif()
endforeach()
if(line EQUAL 0)
  message(FATAL_ERROR "no line of ${SOURCE} carries the marker 'misuse ${CASE}:'")
endif()
get_filename_component(name ${SOURCE} NAME)
if(NOT output MATCHES "${MESSAGE}")
  message(FATAL_ERROR "the build failed, but not with '${MESSAGE}':\n${output}")
endif()
string(REGEX MATCHALL "error:" errors "${output}")
list(LENGTH errors count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the build failed with ${count} errors, not just the misuse's one:\n${output}")
endif()
if(NOT output MATCHES "${name}:${line}:")
  message(FATAL_ERROR "the diagnostics do not name ${name}:${line}, the misusing line:\n${output}")
endif()
