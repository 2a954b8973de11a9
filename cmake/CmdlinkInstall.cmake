# Installation: the libraries, the public headers, a CMake package
# (find_package(cmdlink CONFIG) -> cmdlink::cmdlink, cmdlink::cmdlink_static)
# and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CMDLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/cmdlink)

# The ReadFile library and the liblog link go into the package too: programs
# linking libcmdlink need them at link and run time.
set(_cmdlink_installed cmdlink cmdlink_static cmdlink_readfile cmdlink_liblog)
if(TARGET cmdlink_log_fallback)
  list(APPEND _cmdlink_installed cmdlink_log_fallback)
endif()
install(TARGETS ${_cmdlink_installed}
  EXPORT cmdlinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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
  DESTINATION ${CMDLINK_CMAKE_DIR} COMPONENT development)

configure_file(${PROJECT_SOURCE_DIR}/cmake/cmdlink.pc.in ${PROJECT_BINARY_DIR}/cmdlink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmdlink.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
