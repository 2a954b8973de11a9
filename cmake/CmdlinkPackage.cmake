# Debian packages through CPack, one per install component:
#   libcmdlink1     runtime: libcmdlink.so.1, libcmdlink_readfile.so.1
#   libcmdlink-dev  headers, .so links, libcmdlink.a, CMake package, cmdlink.pc
#   cmdlink-tools   cmdlink-server, cmdlink-send, cmdlink-devns, their man
#                   pages and bash completion
# scripts/package configures with the /usr prefix and runs cpack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cmdlink)
set(CPACK_PACKAGE_VENDOR cmdlink)
set(CPACK_PACKAGE_CONTACT "cmdlink maintainers <cmdlink@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET cmdlink-server)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(_cmdlink_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# The run-time dependencies come from the binaries (dpkg-shlibdeps): libc6,
# android-liblog through its shlibs file, libstdc++6 for the tools,
# libre2-9 for the server and libedit2 for cmdlink-send -i. The runtime package states its own shlibs and its
# ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcmdlink.so.1, which cmdlink-send needs, is in no installed package yet:
# dpkg-shlibdeps finds it in the build tree and leaves the dependency on it
# to CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libcmdlink1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Each description: the package's one-line summary, then the long text.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "command-server client and checked memory, string and output functions
The shared library libcmdlink.so.1, with which programs send commands to
the AT and DCI command servers over UNIX-domain sockets and use its
bounds-checked memcpy_s, memset_s, strcpy_s and sprintf_s, and the
companion ReadFile library libcmdlink_readfile.so.1.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcmdlink-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static library links liblog, so a static build needs liblog's link too.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libcmdlink1 (= ${_cmdlink_deb_version}), android-liblog-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "command-server client and checked functions - development files
Headers under /usr/include/cmdlink, the link libcmdlink.so, the static
libcmdlink.a, the CMake package (find_package(cmdlink CONFIG)) and the
pkg-config file cmdlink.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME cmdlink-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# cmdlink-devns runs mount(8); its unshare, nsenter and setpriv are in
# util-linux, which is essential, as is bash.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libcmdlink1 (= ${_cmdlink_deb_version}), mount")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "command-server emulator and command-line client for cmdlink
cmdlink-server, a stand-in for the AT and DCI command servers that answers
from a rules file, cmdlink-send, which sends commands from its command
line, a file or an interactive session and prints the answers, as data or
JSON lines, and cmdlink-devns, which runs a command in a private /dev
with cmdlink-server listening there; with their bash completion.")

# Copyright, changelog, lintian overrides and the ldconfig trigger.
include(${PROJECT_SOURCE_DIR}/cmake/CmdlinkDebian.cmake)

include(CPack)
