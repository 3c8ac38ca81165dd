# The documents of docs/, each with the package of the reader it serves: the README, qxshred's
# manual, its receipts, kivo_tester's page and the JSON Schema of a receipt's lines with the tools
# (share/doc/qxshred); hosting the library and the packages with the development files; reading a
# trace with the libraries, which both other packages need. The changelog and the copyright come
# with the packaging (cmake/packaging.cmake). The pages for working on the tree itself (testing,
# benchmarks, layout) stay in it.
set(QX_TOOLS_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qxshred)
set(QX_RECEIPT_SCHEMA ${PROJECT_SOURCE_DIR}/docs/receipt.schema.json)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_qx_runtime_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/libqxcore1)
  set(_qx_development_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/libqxcore-dev)
else()
  # A plain installation keeps the library's pages beside its license.
  set(_qx_runtime_docdir ${CMAKE_INSTALL_DOCDIR})
  set(_qx_development_docdir ${CMAKE_INSTALL_DOCDIR})
endif()

# Installs the pages (paths below the source tree) into FOLDER with COMPONENT; compressed for the
# Debian packages, which keep documents above 4 KiB that way.
function(qx_install_pages component folder)
  set(_files)
  foreach(page ${ARGN})
    get_filename_component(_name ${page} NAME)
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(_copy ${PROJECT_BINARY_DIR}/debian-doc/${component}/${_name})
      add_custom_command(OUTPUT ${_copy}.gz
                         COMMAND ${CMAKE_COMMAND} -E make_directory
                                 ${PROJECT_BINARY_DIR}/debian-doc/${component}
                         COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${page} ${_copy}
                         COMMAND gzip -9nf ${_copy}
                         DEPENDS ${PROJECT_SOURCE_DIR}/${page}
                         COMMENT "Compressing ${page} for the ${component} package"
                         VERBATIM)
      list(APPEND _files ${_copy}.gz)
    else()
      list(APPEND _files ${PROJECT_SOURCE_DIR}/${page})
    endif()
  endforeach()
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    add_custom_target(qx_${component}_pages ALL DEPENDS ${_files})
  endif()
  install(FILES ${_files} DESTINATION ${folder} COMPONENT ${component})
endfunction()

if(TARGET qxshred)
  qx_install_pages(tools ${QX_TOOLS_DOCDIR} README.md docs/qxshred.md docs/receipts.md
                   docs/kivo_tester.md)
endif()
qx_install_pages(development ${_qx_development_docdir} docs/hosting.md docs/packages.md)
qx_install_pages(runtime ${_qx_runtime_docdir} docs/tracing.md)
# A file added to docs/ (the schema) changes the folder, and so configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs)
if(TARGET qxshred AND EXISTS ${QX_RECEIPT_SCHEMA})
  install(FILES ${QX_RECEIPT_SCHEMA} DESTINATION ${QX_TOOLS_DOCDIR} COMPONENT tools)
endif()
