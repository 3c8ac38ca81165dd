# Windows build: qx.core.dll for hosts built with Microsoft's compiler. The DLL gets the
# Microsoft-decorated names of its interface beside the GNU ones (aliases written at build time
# by cmake/msvc-exports.cmake from clang's own mangling), and a host finds them through the
# import library qx.core.lib (cmake/windows-dll.cmake).
find_program(QX_MSVC_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(QX_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(QX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

set(QX_MSVC_DIR ${CMAKE_BINARY_DIR}/msvc CACHE INTERNAL "")
# The decorated names that the Microsoft-ABI test host needs as text, made with the aliases.
set(QX_MSVC_NAMES_HEADER ${QX_MSVC_DIR}/qx_msvc_names.h CACHE INTERNAL "")

# qx_msvc_aliases(TARGET HEADER_DIR): links TARGET with a .def of the Microsoft aliases of the
# interface declared in HEADER_DIR/kivo_main.h.
function(qx_msvc_aliases target header_dir)
  set(def ${QX_MSVC_DIR}/qx.core-aliases.def)
  set(script ${PROJECT_SOURCE_DIR}/cmake/msvc-exports.cmake)
  set(members ${PROJECT_SOURCE_DIR}/qx/core/src/kivo_msvc_members.cpp)
  add_custom_command(
    OUTPUT ${def} ${QX_MSVC_NAMES_HEADER}
    COMMAND ${CMAKE_COMMAND} -DCLANGXX=${QX_MSVC_CLANGXX} -DGXX=${CMAKE_CXX_COMPILER}
            -DOBJDUMP=${CMAKE_OBJDUMP} -DSOURCE=${members} -DINCLUDE=${header_dir}
            -DWORK=${QX_MSVC_DIR} -DDEF=${def} -DHEADER=${QX_MSVC_NAMES_HEADER} -P ${script}
    DEPENDS ${script} ${members} ${header_dir}/kivo_main.h
    COMMENT "Microsoft-decorated names of kivo_main.h")
  target_sources(${target} PRIVATE ${def})
endfunction()
