# QX_ZOR=system: the module links an installed ulm.zor (the host's own) instead of ours. It is
# found as a library and its header, wherever the host installed them (CMAKE_PREFIX_PATH); the
# target keeps our name, so that everything else links ulm_zor either way.
find_library(QX_ZOR_LIBRARY NAMES ulm.zor DOC "The installed ulm.zor library")
find_path(QX_ZOR_INCLUDE_DIR zor.h PATH_SUFFIXES qx ulm DOC "Folder that holds zor.h of ulm.zor")
if(NOT QX_ZOR_LIBRARY OR NOT QX_ZOR_INCLUDE_DIR)
  message(FATAL_ERROR "QX_ZOR=system: no installed ulm.zor found (library: ${QX_ZOR_LIBRARY}, "
                      "zor.h: ${QX_ZOR_INCLUDE_DIR}); add its prefix to CMAKE_PREFIX_PATH, or set "
                      "QX_ZOR_LIBRARY and QX_ZOR_INCLUDE_DIR")
endif()
message(STATUS "ulm.zor: ${QX_ZOR_LIBRARY} (zor.h in ${QX_ZOR_INCLUDE_DIR})")

# An interface target rather than an imported one, so that the installed package of the module
# names the same library for its users.
add_library(ulm_zor INTERFACE)
target_link_libraries(ulm_zor INTERFACE ${QX_ZOR_LIBRARY})
target_include_directories(ulm_zor SYSTEM INTERFACE ${QX_ZOR_INCLUDE_DIR})
add_library(ulm::zor ALIAS ulm_zor)
