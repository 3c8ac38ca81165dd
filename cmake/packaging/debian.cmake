# Three Debian packages, one per install component:
#   libqxcore1     the shared libraries (runtime)
#   libqxcore-dev  headers, CMake package, .pc files, unversioned links (development)
#   qxshred        qxshred and kivo_tester with their manual pages (tools)
# Dependencies on system libraries come from dpkg-shlibdeps, the ones between the three from the
# components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' own libraries are in the build tree (and in libqxcore1, through the components).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqxcore1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "secure in-place file shredding module
qx.core overwrites a file in place, pass after pass, with up to 35 pattern
lines, then deletes it. This package holds the shared libraries: the module
(libqx.core.so.1), its tracing library (libulm.zor.so.1) and the stand-in
for the Windows functions it calls (libqx.posix.so.1).")
# The loader's cache is refreshed once for all packages that install libraries.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/libqxcore1/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqxcore-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "secure in-place file shredding module - development files
qx.core overwrites a file in place, pass after pass, with up to 35 pattern
lines, then deletes it. This package holds what a host needs to build
against it: the headers kivo_main.h and zor.h, the CMake package qxcore
(find_package(qxcore), target qx::core) and the pkg-config files qxcore
and ulm-zor.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qxshred)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "shred files in place through qx.core
qxshred overwrites files in place, pass after pass, and deletes them, as a
host service of the qx.core module would. kivo_tester is the test window that
reads each pass back and checks it.")

# Each package's copyright and changelog, as Debian wants them in /usr/share/doc/<package>; only
# in a build for the packages (prefix /usr, where GNUInstallDirs also picks Debian's lib folder).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  return()
endif()
set(_qx_deb_doc ${PROJECT_BINARY_DIR}/debian-doc)
file(MAKE_DIRECTORY ${_qx_deb_doc})
# The programs carry code of the header-only libraries they are compiled with: their copyright
# and licence, from the Debian packages of those headers, in a paragraph of their own.
set(QX_DEB_COMPILED_IN_COMMENT "")
set(QX_DEB_COMPILED_IN "")
if(TARGET qxshred)
  include(${PROJECT_SOURCE_DIR}/cmake/third-party-notices.cmake)
  set(_qx_holders " 2026 qx.core developers")
  set(_qx_licenses ${QX_LICENSE})
  set(_qx_texts)
  set(_qx_names)
  foreach(header IN LISTS QX_COMPILED_IN_HEADERS)
    string(REPLACE "|" ";" header "${header}")
    list(GET header 0 header)
    qx_debian_package(${header} _qx_p)
    qx_dep5_paragraphs(/usr/share/doc/${_qx_p_package}/copyright _qx_c)
    string(REGEX REPLACE "\n[ \t]*" "\n " _qx_c_copyright "${_qx_c_copyright}")
    string(APPEND _qx_holders "\n ${_qx_c_copyright}")
    list(APPEND _qx_names "${_qx_c_name} (package ${_qx_p_package})")
    if(NOT _qx_c_license IN_LIST _qx_licenses)
      list(APPEND _qx_licenses ${_qx_c_license})
      string(APPEND _qx_texts "\n${_qx_c_text}")
    endif()
  endforeach()
  list(JOIN _qx_names " and " _qx_names)
  set(QX_DEB_COMPILED_IN_COMMENT "\n .\n qxshred and kivo_tester also hold code of header-only \
libraries, compiled\n in: ${_qx_names}.")
  list(JOIN _qx_licenses " and " _qx_licenses)
  set(QX_DEB_COMPILED_IN "\nFiles: usr/bin/qxshred usr/bin/kivo_tester\nCopyright:${_qx_holders}\n\
License: ${_qx_licenses}\n${_qx_texts}\n")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in ${_qx_deb_doc}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.in ${_qx_deb_doc}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${_qx_deb_doc}/changelog
                OUTPUT_FILE ${_qx_deb_doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(component runtime development tools)
  string(TOUPPER ${component} _c)
  set(_package ${CPACK_DEBIAN_${_c}_PACKAGE_NAME})
  install(FILES ${_qx_deb_doc}/copyright ${_qx_deb_doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${component})
endforeach()
