# The tools' documents in share/doc/qxshred, the folder of the qxshred package: the README, which
# is the tools' whole manual, and the JSON Schema of a receipt's lines once the tree has one. The
# changelog and the copyright come with the packaging (cmake/packaging.cmake).
set(QX_TOOLS_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qxshred)
set(QX_RECEIPT_SCHEMA ${PROJECT_SOURCE_DIR}/docs/receipt.schema.json)

set(_qx_readme ${PROJECT_SOURCE_DIR}/README.md)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # Debian keeps documents above 4 KiB compressed.
  set(_qx_readme ${PROJECT_BINARY_DIR}/debian-doc/README.md.gz)
  add_custom_command(OUTPUT ${_qx_readme}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian-doc
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md
                             ${PROJECT_BINARY_DIR}/debian-doc/README.md
                     COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian-doc/README.md
                     DEPENDS ${PROJECT_SOURCE_DIR}/README.md
                     COMMENT "Compressing the README for the qxshred package"
                     VERBATIM)
  add_custom_target(qx_tools_readme ALL DEPENDS ${_qx_readme})
endif()
install(FILES ${_qx_readme} DESTINATION ${QX_TOOLS_DOCDIR} COMPONENT tools)
# A file added to docs/ (the schema) changes the folder, and so configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs)
if(EXISTS ${QX_RECEIPT_SCHEMA})
  install(FILES ${QX_RECEIPT_SCHEMA} DESTINATION ${QX_TOOLS_DOCDIR} COMPONENT tools)
endif()
