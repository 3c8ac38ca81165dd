# Manual pages qxshred(1) and kivo_tester(1), made from the programs' own --help at build time so
# that they never drift from it, with the sections --help has no room for (exit status,
# environment, files, examples) from help2man's include files in docs/man; installed compressed,
# as Debian wants them.
find_program(QX_HELP2MAN help2man DOC "help2man, which makes the manual pages")
find_program(QX_GZIP gzip)
if(NOT QX_HELP2MAN OR NOT QX_GZIP)
  message(STATUS "help2man or gzip not found: no manual pages (install help2man)")
  return()
endif()

set(_qx_man_dir ${PROJECT_BINARY_DIR}/man)
set(_qx_man_pages)
# What the include files name that depends on the build.
set(QX_TOOLS_FULL_DOCDIR ${CMAKE_INSTALL_PREFIX}/${QX_TOOLS_DOCDIR})
set(QX_TOOLS_DOCS "The tools' whole manual: the README, qxshred.md (options, warnings, the journal), \
receipts.md (receipts, their check, the certificate) and kivo_tester.md; and the changelog.")
if(EXISTS ${QX_RECEIPT_SCHEMA})
  set(QX_TOOLS_DOCS "The tools' whole manual: the README, qxshred.md (options, warnings, the journal), \
receipts.md (receipts, their check, the certificate) and kivo_tester.md; the changelog; and \
receipt.schema.json, the JSON Schema of a receipt's lines.")
endif()
foreach(entry "qxshred;shred files in place, pass after pass, through qx.core"
              "kivo_tester;test window that checks each pass qx.core writes")
  list(GET entry 0 tool)
  list(GET entry 1 name)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set(page ${_qx_man_dir}/${tool}.1)
  set(include ${_qx_man_dir}/${tool}.h2m)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${tool}.h2m.in ${include} @ONLY)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_qx_man_dir}
    COMMAND ${CMAKE_COMMAND} -E env ZOR_TRACE_LEVEL=0
            ${QX_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
            --name=${name} --include=${include} --output=${page} $<TARGET_FILE:${tool}>
    COMMAND ${QX_GZIP} -9nf ${page}
    DEPENDS ${tool} ${include}
    COMMENT "Manual page ${tool}(1)"
    VERBATIM)
  list(APPEND _qx_man_pages ${page}.gz)
endforeach()
add_custom_target(qx_manpages ALL DEPENDS ${_qx_man_pages})
install(FILES ${_qx_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
