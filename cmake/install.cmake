# Installs the libraries, the headers and a CMake package: find_package(qxcore), then link
# qx::core (which brings ulm::zor).
include(CMakePackageConfigHelpers)

install(TARGETS qx_core ulm_zor EXPORT qxcoreTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/qx/core/include/kivo_main.h
              ${PROJECT_SOURCE_DIR}/ulm/zor/include/zor.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxcore)
install(EXPORT qxcoreTargets FILE qxcoreTargets.cmake DESTINATION ${QX_CMAKE_DIR})
set_target_properties(qx_core PROPERTIES EXPORT_NAME qx::core)
set_target_properties(ulm_zor PROPERTIES EXPORT_NAME ulm::zor)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qxcoreConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/qxcoreConfig.cmake
                              INSTALL_DESTINATION ${QX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qxcoreConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qxcoreConfig.cmake ${CMAKE_BINARY_DIR}/qxcoreConfigVersion.cmake
        DESTINATION ${QX_CMAKE_DIR})

# Windows: the Microsoft import libraries for consumers built with Microsoft's compiler.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/msvc-package.cmake)
endif()
