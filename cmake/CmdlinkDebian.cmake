# What Debian's policy asks of each package beyond the project's own files,
# from packaging/ (included by CmdlinkPackage.cmake, before CPack):
#   /usr/share/doc/PACKAGE/copyright            packaging/copyright (DEP-5)
#   /usr/share/doc/PACKAGE/changelog.Debian.gz  packaging/changelog, gzip -9n
#   /usr/share/lintian/overrides/PACKAGE        the lintian tags that stay,
#                                               each with its reason
#   libcmdlink1's control: packaging/triggers   the ldconfig trigger
# The files under share/ come with the /usr prefix only, the one Debian
# packages use: an install elsewhere is not a Debian package and has no use
# for files named after the packages.
include(${PROJECT_SOURCE_DIR}/cmake/CmdlinkDocs.cmake)

# All three packages come from one source, which packaging/changelog names.
set(CPACK_DEBIAN_PACKAGE_SOURCE cmdlink)

# dpkg runs ldconfig through the trigger once the libraries are unpacked.
# CPack still writes a postinst and a postrm calling ldconfig, which the step
# after the build takes out again.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CmdlinkDebLdconfig.cmake)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_cmdlink_deb_out ${PROJECT_BINARY_DIR}/packaging)
  cmdlink_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${_cmdlink_deb_out}/changelog.Debian.gz)

  # Lintian overrides, from packaging/lintian/TAG.in.
  function(_cmdlink_deb_override var tag)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/lintian/${tag}.in text)
    string(CONFIGURE "${text}" text @ONLY)
    set(${var} "${${var}}${text}" PARENT_SCOPE)
  endfunction()
  string(REGEX MATCH "<([^>]*)>" _cmdlink_deb_mail "${CPACK_PACKAGE_CONTACT}")
  set(CMDLINK_DEB_MAIL "${CMAKE_MATCH_1}")
  # The liblog directory is in libcmdlink's run path when it is none of the
  # linker's own (INSTALL_RPATH_USE_LINK_PATH).
  set(CMDLINK_DEB_LIBLOG_DIR)
  if(CMDLINK_LIBLOG_LIBRARY AND NOT CMDLINK_LIBLOG_FALLBACK AND NOT ANDROID)
    get_filename_component(_cmdlink_deb_liblog_dir "${CMDLINK_LIBLOG_LIBRARY}" DIRECTORY)
    if(NOT _cmdlink_deb_liblog_dir IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES AND
        NOT _cmdlink_deb_liblog_dir IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
      set(CMDLINK_DEB_LIBLOG_DIR ${_cmdlink_deb_liblog_dir})
    endif()
  endif()
  # The changelog's entries: how many, and those made at localhost.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _cmdlink_deb_entries REGEX "^[a-z0-9][a-z0-9.+-]* \\(")
  list(LENGTH _cmdlink_deb_entries _cmdlink_deb_entries)
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _cmdlink_deb_local REGEX "^ -- .*@localhost>")
  string(REGEX REPLACE "^/" "" _cmdlink_deb_libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(CMDLINK_DEB_LIBRARY "${_cmdlink_deb_libdir}/$<TARGET_FILE_NAME:cmdlink>")

  foreach(_cmdlink_component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${_cmdlink_component} _cmdlink_upper)
    set(_cmdlink_package ${CPACK_DEBIAN_${_cmdlink_upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_cmdlink_deb_out}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_cmdlink_package} COMPONENT ${_cmdlink_component})

    set(_cmdlink_overrides)
    if(CMDLINK_DEB_MAIL MATCHES "@localhost$")
      _cmdlink_deb_override(_cmdlink_overrides bogus-mail-host)
    endif()
    if(_cmdlink_deb_local)
      _cmdlink_deb_override(_cmdlink_overrides bogus-mail-host-in-debian-changelog)
    endif()
    if(_cmdlink_deb_entries EQUAL 1)
      _cmdlink_deb_override(_cmdlink_overrides initial-upload-closes-no-bugs)
    endif()
    if(_cmdlink_component STREQUAL "runtime" AND CMDLINK_DEB_LIBLOG_DIR)
      _cmdlink_deb_override(_cmdlink_overrides custom-library-search-path)
    endif()
    # cmdlink-send calls liblog itself (it holds the library's lines), so its
    # run path has liblog's directory too.
    if(_cmdlink_component STREQUAL "tools" AND CMDLINK_DEB_LIBLOG_DIR AND TARGET cmdlink-send)
      set(_cmdlink_deb_library_saved "${CMDLINK_DEB_LIBRARY}")
      string(REGEX REPLACE "^/" "" CMDLINK_DEB_LIBRARY "${CMAKE_INSTALL_FULL_BINDIR}/cmdlink-send")
      _cmdlink_deb_override(_cmdlink_overrides custom-library-search-path)
      set(CMDLINK_DEB_LIBRARY "${_cmdlink_deb_library_saved}")
    endif()
    if(_cmdlink_overrides)
      file(GENERATE OUTPUT ${_cmdlink_deb_out}/lintian/${_cmdlink_package} CONTENT "${_cmdlink_overrides}")
      install(FILES ${_cmdlink_deb_out}/lintian/${_cmdlink_package}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${_cmdlink_component})
    endif()
  endforeach()
endif()
