# CPack step after the build (CPACK_POST_BUILD_SCRIPTS): takes the postinst
# and postrm that CPack writes for a package with shared libraries, which
# only call ldconfig, out of each .deb whose triggers file activates
# Debian's ldconfig trigger instead (lintian: maintscript-calls-ldconfig).
# CPack has no setting that leaves them out. A maintainer script with any
# other content stays.
find_program(CMDLINK_DPKG_DEB dpkg-deb REQUIRED)

# The two scripts exactly as CPack writes them.
set(_cpack_ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(_cpack_ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(name "${deb}" NAME_WLE)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND ${CMDLINK_DPKG_DEB} --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(triggers)
  if(EXISTS "${tree}/DEBIAN/triggers")
    file(STRINGS "${tree}/DEBIAN/triggers" triggers)
  endif()
  set(changed FALSE)
  # list(FIND), not IN_LIST: the script runs under CPack's policies.
  list(FIND triggers "activate-noawait ldconfig" ldconfig_trigger)
  if(ldconfig_trigger GREATER -1)
    foreach(script postinst postrm)
      if(EXISTS "${tree}/DEBIAN/${script}")
        file(READ "${tree}/DEBIAN/${script}" text)
        if("${text}" STREQUAL "${_cpack_ldconfig_${script}}")
          file(REMOVE "${tree}/DEBIAN/${script}")
          set(changed TRUE)
        endif()
      endif()
    endforeach()
  endif()
  if(changed)
    execute_process(COMMAND ${CMDLINK_DPKG_DEB} --root-owner-group --build "${tree}" "${deb}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "${name}: the ldconfig trigger in place of CPack's postinst and postrm")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
file(REMOVE_RECURSE "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger")
