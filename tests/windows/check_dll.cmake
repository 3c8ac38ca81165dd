# Reads a built Windows binary with objdump on the build machine (run with cmake -P):
#   CHECK=exports  FILE is qx.core.dll: its export table names kivo_main and kivo_toString with
#                  all their members, and nothing else.
#   CHECK=imports  FILE needs no DLL but system DLLs and the names in ALLOWED (';'-separated),
#                  so no GCC runtime DLL has to travel with it.
# Also needs OBJDUMP, and CXXFILT for the exports.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${FILE}: ${text}")
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${FILE} RESULT_VARIABLE rc OUTPUT_VARIABLE dump
                ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
  fail("${OBJDUMP} -p failed: ${error}")
endif()
string(REPLACE "\n" ";" lines "${dump}")

if(CHECK STREQUAL "imports")
  # Every DLL a Windows installation has; nothing of the compiler's own runtime.
  set(system kernel32.dll user32.dll msvcrt.dll advapi32.dll ntdll.dll ucrtbase.dll)
  foreach(name IN LISTS ALLOWED)
    string(TOLOWER "${name}" name)
    list(APPEND system "${name}")
  endforeach()
  set(found)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" dll)
      list(APPEND found "${dll}")
      string(TOLOWER "${dll}" lower)
      if(NOT lower IN_LIST system AND NOT lower MATCHES "^api-ms-win-")
        fail("needs ${dll}, which is neither a system DLL nor one of ours")
      endif()
    endif()
  endforeach()
  if(NOT found)
    fail("no imported DLL found in the objdump output")
  endif()
  message(STATUS "${FILE} needs: ${found}")
  return()
endif()

if(NOT CHECK STREQUAL "exports")
  message(FATAL_ERROR "CHECK must be exports or imports")
endif()

# The names follow the "[Ordinal/Name Pointer] Table" heading, one per line, up to a blank line.
set(mangled)
set(in_table FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
    set(in_table TRUE)
  elseif(in_table)
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" name)
      list(APPEND mangled "${name}")
    else()
      set(in_table FALSE)
    endif()
  endif()
endforeach()
if(NOT mangled)
  fail("the export table is empty or missing")
endif()

set(exported)
foreach(name IN LISTS mangled)
  execute_process(COMMAND ${CXXFILT} "${name}" OUTPUT_VARIABLE plain
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${CXXFILT} failed on ${name}")
  endif()
  list(APPEND exported "${plain}")
  if(NOT plain MATCHES "^(kivo_main|kivo_toString)::")
    fail("exports ${plain} (${name}), which is no member of kivo_main or kivo_toString")
  endif()
endforeach()

set(members
  "kivo_main::kivo_main()"
  "kivo_main::~kivo_main()"
  "kivo_main::operator=(kivo_main const&)"
  "kivo_main::getUniqueInstance()"
  "kivo_main::deleteUniqueInstance()"
  "kivo_main::isInstanciated()"
  "kivo_main::initializeModule()"
  "kivo_main::terminateModule()"
  "kivo_main::start()"
  "kivo_main::stop()"
  "kivo_main::shredFile(char const*, unsigned int, QXPassIndex)"
  "kivo_main::m_singletonInstance"
  "kivo_toString::enumToString(kivo_result)"
  "kivo_toString::enumToString(bool)"
  "kivo_toString::operator=(kivo_toString const&)"
  "kivo_toString::operator=(kivo_toString&&)")
foreach(member IN LISTS members)
  if(NOT member IN_LIST exported)
    fail("does not export ${member}")
  endif()
endforeach()
list(LENGTH exported count)
message(STATUS "${FILE} exports ${count} names, all members of the interface")
