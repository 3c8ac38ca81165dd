# Makes an import library for Microsoft's linker from a built DLL's export table (run with
# cmake -P by qx_windows_dll): the names that match IMPORTS, as LIBRARY <dll> / EXPORTS in a
# .def beside LIB, then llvm-dlltool. Needs DLL, IMPORTS, LIB, OBJDUMP and DLLTOOL.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} RESULT_VARIABLE rc OUTPUT_VARIABLE dump
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${err}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/pe-exports.cmake)
qx_pe_exports("${dump}" exported)
set(names)
foreach(name IN LISTS exported)
  if(name MATCHES "${IMPORTS}")
    list(APPEND names "${name}")
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "${DLL} exports no name that matches ${IMPORTS}")
endif()

get_filename_component(dll_name ${DLL} NAME)
string(REGEX REPLACE "\\.lib$" ".def" def "${LIB}")
set(text "LIBRARY ${dll_name}\nEXPORTS\n")
foreach(name IN LISTS names)
  string(APPEND text "    ${name}\n")
endforeach()
file(WRITE ${def} "${text}")
execute_process(COMMAND ${DLLTOOL} -m i386:x86-64 -d ${def} -l ${LIB}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed on ${def}: ${err}")
endif()
