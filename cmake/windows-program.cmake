# Windows build: what each of our programs carries.
#
#   qx_windows_program(TARGET DESCRIPTION text)
#
# - a VERSIONINFO resource (product qx.core, the project's version, DESCRIPTION), as the DLLs
#   have;
# - an application manifest (windows-program.manifest.in) whose activeCodePage makes the
#   process's ANSI code page UTF-8 on Windows 10 1903 and later, so that every Unicode name
#   reaches the module's 8-bit calls exactly. Older systems ignore it; the programs then refuse
#   a name that their code page cannot hold.
function(qx_windows_program target)
  cmake_parse_arguments(P "" "DESCRIPTION" "" ${ARGN})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(QX_RC_NAME ${name})
  set(QX_RC_FILE ${name}.exe)
  set(QX_RC_DESCRIPTION "${P_DESCRIPTION}")
  set(QX_RC_FILETYPE VFT_APP)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${name}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-program.manifest.in ${manifest} @ONLY)
  # 1 and 24: CREATEPROCESS_MANIFEST_RESOURCE_ID and RT_MANIFEST.
  set(QX_RC_MANIFEST "1 24 \"${manifest}\"")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}-version.rc)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${name}-version.res.obj)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-version.rc.in ${rc} @ONLY)
  add_custom_command(OUTPUT ${res}
                     COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${rc} -o ${res}
                     DEPENDS ${rc} ${manifest}
                     COMMENT "Version resource and manifest of ${name}.exe")
  target_sources(${target} PRIVATE ${res})
endfunction()
