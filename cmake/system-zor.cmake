# QX_ZOR=system: the module links an installed ulm.zor (the host's own) instead of ours. It is
# found through its pkg-config file ulm-zor.pc, wherever the host installed it (CMAKE_PREFIX_PATH,
# or PKG_CONFIG_PATH); a ulm.zor without one is named with QX_ZOR_LIBRARY and QX_ZOR_INCLUDE_DIR.
# The target keeps our name, so that everything else links ulm_zor either way.
set(QX_ZOR_LIBRARY "" CACHE FILEPATH "The installed ulm.zor library (found through ulm-zor.pc)")
set(QX_ZOR_INCLUDE_DIR "" CACHE PATH
    "Folder that holds zor.h of ulm.zor (found through ulm-zor.pc)")
if(NOT QX_ZOR_LIBRARY OR NOT QX_ZOR_INCLUDE_DIR)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QX_ZOR_PC QUIET ulm-zor)
  endif()
  if(NOT QX_ZOR_PC_FOUND OR NOT QX_ZOR_PC_LINK_LIBRARIES OR NOT QX_ZOR_PC_INCLUDE_DIRS)
    message(FATAL_ERROR "QX_ZOR=system: no installed ulm.zor found (pkg-config finds no usable "
                        "ulm-zor.pc); add its prefix to CMAKE_PREFIX_PATH, or set QX_ZOR_LIBRARY "
                        "and QX_ZOR_INCLUDE_DIR")
  endif()
  list(GET QX_ZOR_PC_LINK_LIBRARIES 0 _qx_zor_library)
  list(GET QX_ZOR_PC_INCLUDE_DIRS 0 _qx_zor_include_dir)
  set_property(CACHE QX_ZOR_LIBRARY PROPERTY VALUE ${_qx_zor_library})
  set_property(CACHE QX_ZOR_INCLUDE_DIR PROPERTY VALUE ${_qx_zor_include_dir})
endif()
if(NOT EXISTS ${QX_ZOR_INCLUDE_DIR}/zor.h)
  message(FATAL_ERROR "QX_ZOR=system: ${QX_ZOR_INCLUDE_DIR} holds no zor.h")
endif()
message(STATUS "ulm.zor: ${QX_ZOR_LIBRARY} (zor.h in ${QX_ZOR_INCLUDE_DIR})")

# An interface target rather than an imported one, so that the installed package of the module
# names the same library for its users.
add_library(ulm_zor INTERFACE)
target_link_libraries(ulm_zor INTERFACE ${QX_ZOR_LIBRARY})
target_include_directories(ulm_zor SYSTEM INTERFACE ${QX_ZOR_INCLUDE_DIR})
add_library(ulm::zor ALIAS ulm_zor)
