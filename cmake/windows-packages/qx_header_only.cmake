# Header-only libraries of Debian's archive for the Windows build: their folders of the build
# machine's /usr/include are linked into a build-tree folder that holds nothing else, so the
# Windows compiler sees them without the rest of /usr/include.
set(QX_WINDOWS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/windows-include)

# Links /usr/include/<folder> into QX_WINDOWS_INCLUDE_DIR.
function(qx_link_header_folder folder)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: install its Debian package")
  endif()
  file(MAKE_DIRECTORY ${QX_WINDOWS_INCLUDE_DIR})
  if(NOT EXISTS ${QX_WINDOWS_INCLUDE_DIR}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${QX_WINDOWS_INCLUDE_DIR}/${folder} SYMBOLIC)
  endif()
endfunction()

# The imported target of a package, as its own package file would give it.
function(qx_header_only_target target folder)
  qx_link_header_folder(${folder})
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                               ${QX_WINDOWS_INCLUDE_DIR})
  endif()
endfunction()
