# Windows build: what each of our DLLs carries and comes with.
#
#   qx_windows_dll(TARGET DESCRIPTION text IMPORTS regex)
#
# - a VERSIONINFO resource (product qx.core, the project's version, DESCRIPTION);
# - linked by LLVM's lld in its mingw mode, which also writes <name>.pdb beside the DLL, named
#   in its debug directory: what Microsoft's debuggers read. The compiler's debug information is
#   DWARF, which a PDB cannot carry, so the PDB holds the functions' public symbols only (names
#   in stack traces, no source lines or types);
# - stripped after the link, its DWARF debug information in TARGET_FILE.debug beside it, found
#   by gdb through the DLL's .gnu_debuglink;
# - two import libraries, one for each linker's search of "-l <name>" / "<name>.lib": the GNU
#   one as lib<name>.a, which GNU ld takes first whether it links dynamically or under -static
#   (where it looks for lib<name>.a in every folder before it falls back to <name>.lib), and
#   <name>.lib for Microsoft's linker, which takes the name given. The latter is made from the
#   export list the linker writes for the DLL (--output-def; the names that match IMPORTS), so
#   it can name nothing the DLL lacks.
find_program(QX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(QX_MINGW_OBJCOPY NAMES ${QX_MINGW_TRIPLE}-objcopy REQUIRED)
# -fuse-ld=lld runs ld.lld from PATH.
find_program(QX_LD_LLD NAMES ld.lld REQUIRED)

function(qx_windows_dll target)
  cmake_parse_arguments(D "" "DESCRIPTION;IMPORTS" "" ${ARGN})
  get_target_property(name ${target} OUTPUT_NAME)

  set(QX_RC_NAME ${name})
  set(QX_RC_FILE ${name}.dll)
  set(QX_RC_DESCRIPTION "${D_DESCRIPTION}")
  set(QX_RC_FILETYPE VFT_DLL)
  set(QX_RC_MANIFEST "")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}-version.rc)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${name}-version.res.obj)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-version.rc.in ${rc} @ONLY)
  add_custom_command(OUTPUT ${res}
                     COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${rc} -o ${res}
                     DEPENDS ${rc}
                     COMMENT "Version resource of ${name}.dll")
  target_sources(${target} PRIVATE ${res})

  set_target_properties(${target} PROPERTIES IMPORT_PREFIX lib IMPORT_SUFFIX .a)
  set(dll $<TARGET_FILE:${target}>)
  set(lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib)
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}-exports.def)
  target_link_options(${target} PRIVATE "LINKER:--output-def,${exports}" -fuse-ld=lld
                      "LINKER:--pdb=$<TARGET_FILE_DIR:${target}>/${name}.pdb")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${QX_MINGW_OBJCOPY} --only-keep-debug ${dll} ${dll}.debug
    COMMAND ${QX_MINGW_OBJCOPY} --strip-all --add-gnu-debuglink=${dll}.debug ${dll}
    COMMAND ${CMAKE_COMMAND} -DDLL=${dll} -DEXPORTS=${exports} -DIMPORTS=${D_IMPORTS}
            -DLIB=${lib} -DDLLTOOL=${QX_LLVM_DLLTOOL}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows-implib.cmake
    BYPRODUCTS ${lib}
    COMMENT "Stripping ${name}.dll and making ${name}.lib"
    VERBATIM)
  install(FILES ${lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endfunction()
