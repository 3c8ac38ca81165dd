# Packages made with CPack: on Linux three Debian packages (cpack -G DEB in a build configured
# with CMAKE_INSTALL_PREFIX=/usr, see scripts/check-debian-packages.sh); for Windows one zip
# holding everything the build installs (cpack -G ZIP in the windows build).
set(CPACK_PACKAGE_NAME qxcore)
set(CPACK_PACKAGE_VENDOR "qx.core developers")
set(CPACK_PACKAGE_CONTACT "qx.core developers <qx-core@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${QX_LICENSE_FILE})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME qxcore-${PROJECT_VERSION}-win64)
  # The license and the README at the top of the archive, beside bin/, lib/ and include/.
  install(FILES ${QX_LICENSE_FILE} ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT runtime)
  # The zip's own README, for a Windows developer: what it holds, which import library serves
  # which linker, the sample host with each compiler, what reads which debug file.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/README-windows.md.in
                 ${PROJECT_BINARY_DIR}/README-windows.md @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README-windows.md DESTINATION . COMPONENT runtime)
  # The published format of qxshred's receipts, which docs/receipts.md points to.
  if(TARGET qxshred)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/receipt.schema.json DESTINATION . COMPONENT runtime)
  endif()
  # The pages of the readers of the zip, in docs/ as in the tree, so that the README's links hold.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/hosting.md ${PROJECT_SOURCE_DIR}/docs/tracing.md
                ${PROJECT_SOURCE_DIR}/docs/packages.md DESTINATION docs COMPONENT runtime)
  if(TARGET qxshred)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/qxshred.md ${PROJECT_SOURCE_DIR}/docs/receipts.md
                  ${PROJECT_SOURCE_DIR}/docs/kivo_tester.md DESTINATION docs COMPONENT runtime)
  endif()
  # The DLLs' debug information beside them, where a debugger looks for it: the DWARF files
  # their .gnu_debuglink names (gdb) and the PDBs their debug directory names (Microsoft's).
  set(_qx_debug_files $<TARGET_FILE:qx_core>.debug $<TARGET_FILE_DIR:qx_core>/qx.core.pdb)
  if(QX_ZOR STREQUAL "bundled")
    list(APPEND _qx_debug_files $<TARGET_FILE:ulm_zor>.debug
         $<TARGET_FILE_DIR:ulm_zor>/ulm.zor.pdb)
  endif()
  install(FILES ${_qx_debug_files} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # What of other projects the binaries carry or need: their copyright files and licence texts,
  # and where their sources are, in licenses/.
  include(${PROJECT_SOURCE_DIR}/cmake/third-party-notices.cmake)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                  OUTPUT_VARIABLE _qx_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_qx_notices
      "${_qx_libgcc}|GCC's runtime (libgcc, libstdc++), linked into every DLL and program in bin/ \
(under GCC's runtime library exception)"
      "/usr/${QX_MINGW_TRIPLE}/lib/libwinpthread.a|The mingw-w64 runtime and its winpthreads, \
linked into every DLL and program in bin/")
  foreach(_qx_dll IN LISTS QX_GCRYPT_DLLS)
    get_filename_component(_qx_name ${_qx_dll} NAME)
    list(APPEND _qx_notices "${_qx_dll}|bin/${_qx_name}, which qxshred.exe loads")
  endforeach()
  if(TARGET qxshred)
    foreach(_qx_header IN LISTS QX_COMPILED_IN_HEADERS)
      string(REPLACE "|" ";" _qx_header "${_qx_header}")
      list(GET _qx_header 0 _qx_file)
      list(GET _qx_header 1 _qx_name)
      list(APPEND _qx_notices "${_qx_file}|${_qx_name}, a header-only library compiled into \
qxshred.exe and kivo_tester.exe")
    endforeach()
  endif()
  qx_windows_notices(DESTINATION licenses COMPONENT runtime ENTRY ${_qx_notices})
  # What a host needs to cross-build against the zip, and a host to start from.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw64.cmake DESTINATION cmake
          COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/sample-host/CMakeLists.txt
                ${PROJECT_SOURCE_DIR}/docs/sample-host/main.cpp
                ${PROJECT_SOURCE_DIR}/docs/sample-host/sample_host.manifest
                ${PROJECT_SOURCE_DIR}/docs/sample-host/sample_host.rc
          DESTINATION sample-host COMPONENT development)
else()
  set(CPACK_GENERATOR DEB)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging/debian.cmake)
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    # A plain installation keeps the license in the project's own documentation folder.
    install(FILES ${QX_LICENSE_FILE} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
    # The packages' changelog (cmake/packaging/debian.cmake) comes with the tools here too.
    if(TARGET qxshred)
      configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/debian-changelog.in
                     ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
      install(FILES ${PROJECT_BINARY_DIR}/doc/changelog DESTINATION ${QX_TOOLS_DOCDIR}
              COMPONENT tools)
    endif()
  endif()
endif()

include(CPack)
