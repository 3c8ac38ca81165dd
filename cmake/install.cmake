# Installs the libraries, the headers, a CMake package and pkg-config files: find_package(qxcore),
# then link qx::core (which brings ulm::zor); or pkg-config qxcore.
#
# Three components, which the Debian packages follow: runtime (the shared libraries), development
# (headers, CMake package, .pc files, unversioned links, import libraries) and tools (the programs
# and their manual pages).
include(CMakePackageConfigHelpers)

set(QX_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/qx)
set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxcore)
set(QX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- libraries and headers -----------------------------------------------------------------------
set(_qx_headers ${PROJECT_SOURCE_DIR}/qx/core/include/kivo_main.h)
if(QX_ZOR STREQUAL "bundled")
  list(APPEND _qx_headers ${PROJECT_SOURCE_DIR}/ulm/zor/include/zor.h)
endif()
# With QX_ZOR=system, ulm_zor installs nothing: it only names the host's library in the package.
# On Linux the module stands on libqx.posix.so, installed beside it (its headers are not: hosts
# call the module, not the stand-in).
set(_qx_libraries qx_core ulm_zor)
if(TARGET qx_posix)
  list(APPEND _qx_libraries qx_posix)
  set_target_properties(qx_posix PROPERTIES EXPORT_NAME qx::posix)
endif()
install(TARGETS ${_qx_libraries} EXPORT qxcoreTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${_qx_headers} DESTINATION ${QX_INCLUDE_DIR} COMPONENT development)

# ---- CMake package -------------------------------------------------------------------------------
install(EXPORT qxcoreTargets FILE qxcoreTargets.cmake DESTINATION ${QX_CMAKE_DIR}
        COMPONENT development)
set_target_properties(qx_core PROPERTIES EXPORT_NAME qx::core)
set_target_properties(ulm_zor PROPERTIES EXPORT_NAME ulm::zor)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qxcoreConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/qxcoreConfig.cmake
                              INSTALL_DESTINATION ${QX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qxcoreConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qxcoreConfig.cmake
              ${PROJECT_BINARY_DIR}/qxcoreConfigVersion.cmake
        DESTINATION ${QX_CMAKE_DIR} COMPONENT development)

# ---- pkg-config ----------------------------------------------------------------------------------
# The files find their prefix from where they lie, so that any prefix (cmake --install --prefix, an
# unpacked zip) works; the Debian packages, which never move, name /usr.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QX_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH _qx_pc_up /${QX_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" _qx_pc_up "${_qx_pc_up}")
  set(QX_PC_PREFIX "\${pcfiledir}/${_qx_pc_up}")
endif()
if(QX_ZOR STREQUAL "bundled")
  set(QX_PC_REQUIRES "ulm-zor")
  set(QX_PC_ZOR_LIBS "")
  set(QX_PC_ZOR_CFLAGS "")
  set(_qx_pc_files qxcore ulm-zor)
else()
  set(QX_PC_REQUIRES "")
  get_filename_component(_qx_zor_dir ${QX_ZOR_LIBRARY} DIRECTORY)
  set(QX_PC_ZOR_LIBS " -L${_qx_zor_dir} -lulm.zor")
  set(QX_PC_ZOR_CFLAGS " -I${QX_ZOR_INCLUDE_DIR}")
  set(_qx_pc_files qxcore)
endif()
# The module's own stand-in (Linux) is linked by the module, not by the host; outside the folders
# the linker searches by itself, it is told where to find it beside the module.
set(QX_PC_POSIX_LIBS "")
if(TARGET qx_posix AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QX_PC_POSIX_LIBS " -Wl,-rpath-link,\${libdir}")
endif()
foreach(pc ${_qx_pc_files})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${QX_PKGCONFIG_DIR}
          COMPONENT development)
endforeach()

# ---- programs (their install rules are their own, in the tools component) ---------------------
# Only the programs get a run path, and only when the libraries go where the loader does not look
# anyway. The libraries get none: where they and their neighbours are found is the host's and the
# distribution's choice.
list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" _qx_system_libdir)
foreach(tool qxshred kivo_tester)
  if(TARGET ${tool})
    if(NOT WIN32 AND _qx_system_libdir EQUAL -1)
      file(RELATIVE_PATH _qx_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${_qx_bin_to_lib}")
    endif()
  endif()
endforeach()
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging/pages.cmake)
endif()
if(TARGET qxshred AND NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging/manpages.cmake)
endif()

# Windows: the Microsoft import libraries for consumers built with Microsoft's compiler.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/msvc-package.cmake)
endif()
