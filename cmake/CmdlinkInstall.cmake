# Installation: the libraries, the public headers, a CMake package
# (find_package(cmdlink CONFIG) -> cmdlink::cmdlink, cmdlink::cmdlink_static)
# and a pkg-config file. Components: runtime (the shared libraries),
# development (headers, links, static library, package files) and tools
# (the programs, their man pages and bash completion);
# cmake/CmdlinkPackage.cmake makes one Debian package of each.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CMDLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/cmdlink)

# The ReadFile library goes into the package too: programs linking libcmdlink
# need it at link and run time. liblog does not: each consuming build finds
# its own (cmdlinkConfig.cmake), so no path of this machine is exported.
set(_cmdlink_installed cmdlink cmdlink_static cmdlink_readfile)
set(CMDLINK_LIBLOG_FALLBACK OFF)
if(TARGET cmdlink_log_fallback)
  list(APPEND _cmdlink_installed cmdlink_log_fallback)
  set(CMDLINK_LIBLOG_FALLBACK ON)
endif()
install(TARGETS ${_cmdlink_installed}
  EXPORT cmdlinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/cmdlink
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT cmdlinkTargets
  NAMESPACE cmdlink::
  DESTINATION ${CMDLINK_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cmdlinkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmdlinkConfig.cmake
  INSTALL_DESTINATION ${CMDLINK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmdlinkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmdlinkConfig.cmake ${PROJECT_BINARY_DIR}/cmdlinkConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/cmdlinkFindLiblog.cmake
  DESTINATION ${CMDLINK_CMAKE_DIR} COMPONENT development)

# pkg-config: what a static link needs beyond libcmdlink.a. liblog has no
# .pc of its own to name under Requires, so it goes here; Debian's lies
# outside the loader's paths, hence the run path with it.
if(CMDLINK_READFILE_LIBRARY AND IS_ABSOLUTE "${CMDLINK_READFILE_LIBRARY}")
  set(CMDLINK_PC_LIBS_PRIVATE "${CMDLINK_READFILE_LIBRARY}")
elseif(CMDLINK_READFILE_LIBRARY)
  set(CMDLINK_PC_LIBS_PRIVATE "-l${CMDLINK_READFILE_LIBRARY}")
else()
  set(CMDLINK_PC_LIBS_PRIVATE "-lcmdlink_readfile")
endif()
if(CMDLINK_LIBLOG_LIBRARY AND NOT ANDROID AND NOT CMDLINK_LIBLOG_FALLBACK)
  get_filename_component(_cmdlink_liblog_dir "${CMDLINK_LIBLOG_LIBRARY}" DIRECTORY)
  string(APPEND CMDLINK_PC_LIBS_PRIVATE " -L${_cmdlink_liblog_dir} -Wl,-rpath,${_cmdlink_liblog_dir}")
endif()
string(APPEND CMDLINK_PC_LIBS_PRIVATE " -llog")

# The prefix is filled in when installing, so that `cmake --install --prefix`
# and packaging get a .pc that names where the files went.
set(CMDLINK_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(CMDLINK_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(CMDLINK_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/cmdlink.pc.in ${PROJECT_BINARY_DIR}/cmdlink.pc.in @ONLY)
install(CODE "configure_file([[${PROJECT_BINARY_DIR}/cmdlink.pc.in]] [[${PROJECT_BINARY_DIR}/cmdlink.pc]] @ONLY)"
  COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/cmdlink.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The tools' bash completion, where bash-completion loads it on demand (a
# file named after the command).
if(TARGET cmdlink-send)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/send/cmdlink-send.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME cmdlink-send COMPONENT tools)
endif()
if(TARGET cmdlink-server)
  foreach(_tool server devns)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/${_tool}/cmdlink-${_tool}.bash-completion
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME cmdlink-${_tool} COMPONENT tools)
  endforeach()
endif()

include(${PROJECT_SOURCE_DIR}/cmake/CmdlinkPackage.cmake)
