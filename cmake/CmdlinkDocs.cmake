# Compressed documentation: files gzipped at build time with gzip -9n, as
# Debian's policy wants them (the best compression, and no file name or
# time stamp in the header, so that the same text gives the same bytes).
#
#   cmdlink_gzip(SOURCE OUTPUT): OUTPUT (SOURCE compressed) is made by the
#     default build.
#   cmdlink_man_page(NAME.SECTION COMPONENT C): docs/man/NAME.SECTION,
#     installed as man/manSECTION/NAME.SECTION.gz in component C.
include_guard(GLOBAL)
include(GNUInstallDirs)

find_program(CMDLINK_GZIP gzip REQUIRED)

function(cmdlink_gzip source output)
  get_filename_component(name "${output}" NAME)
  get_filename_component(dir "${output}" DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" plain "${output}")
  # gzip replaces the copy by its .gz; the copy keeps gzip off the source.
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${plain}"
    COMMAND ${CMDLINK_GZIP} -9nf "${plain}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  file(RELATIVE_PATH target "${PROJECT_BINARY_DIR}" "${output}")
  string(MAKE_C_IDENTIFIER "cmdlink_gzip_${target}" target)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

function(cmdlink_man_page page)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  if(NOT arg_COMPONENT OR NOT page MATCHES "\\.([0-9][a-z]*)$")
    message(FATAL_ERROR "usage: cmdlink_man_page(NAME.SECTION COMPONENT C), not (${page} ${ARGN})")
  endif()
  set(section ${CMAKE_MATCH_1})
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  cmdlink_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page} ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${arg_COMPONENT})
endfunction()
