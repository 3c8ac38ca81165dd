# Makes an import library for Microsoft's linker from the exports the GNU linker wrote for a DLL
# (--output-def; run with cmake -P by qx_windows_dll): the names that match IMPORTS, as
# LIBRARY <dll> / EXPORTS in a .def beside LIB, then llvm-dlltool. Needs DLL, EXPORTS (the
# linker's .def), IMPORTS, LIB and DLLTOOL.
cmake_minimum_required(VERSION 3.25)

# A line of the linker's list is "name[ = internal] @ordinal[ DATA]": an alias's internal name
# is the DLL's business, and the import library needs only the name a host calls (and DATA,
# which takes no call thunk).
file(STRINGS ${EXPORTS} lines)
set(names)
set(in_exports FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND
         line MATCHES "^[ \t]+([^ \t=]+)( *= *[^ \t]+)?( +@ *[0-9]+)?( +DATA)?[ \t]*$")
    set(name "${CMAKE_MATCH_1}")
    set(data "${CMAKE_MATCH_4}")
    if(name MATCHES "${IMPORTS}")
      list(APPEND names "${name}${data}")
    endif()
  elseif(in_exports AND NOT line STREQUAL "")
    message(FATAL_ERROR "${EXPORTS}: an export line of an unknown form: '${line}'")
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "${EXPORTS} lists no name that matches ${IMPORTS}")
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
