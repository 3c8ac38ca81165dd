# Windows package: qxcoreMsvc.cmake beside qxcoreConfig.cmake, which gives a Microsoft-ABI
# consumer the import libraries qx.core.lib and ulm.zor.lib (installed by qx_windows_dll).
# Needs QX_CMAKE_DIR, the package's folder under the prefix.
file(RELATIVE_PATH QX_MSVC_LIBDIR_FROM_CMAKE_DIR ${CMAKE_INSTALL_PREFIX}/${QX_CMAKE_DIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/qxcoreMsvc.cmake.in ${PROJECT_BINARY_DIR}/qxcoreMsvc.cmake
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qxcoreMsvc.cmake DESTINATION ${QX_CMAKE_DIR} COMPONENT development)
