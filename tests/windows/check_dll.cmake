# Reads a built Windows binary with objdump on the build machine (run with cmake -P):
#   CHECK=exports  FILE is qx.core.dll: its export table names every member of kivo_main and
#                  kivo_toString under its GNU name, and every public one under its Microsoft
#                  name, each at the address of the GNU member (the constructor at a thunk of
#                  its own), and nothing else.
#   CHECK=imports  FILE needs no DLL but system DLLs and the names in ALLOWED (';'-separated),
#                  so no GCC runtime DLL has to travel with it.
#   CHECK=version  FILE has a version resource naming the product, the version (VERSION), its
#                  own file name and a description.
#   CHECK=stripped FILE holds no debug information, and names FILE.debug (which holds it) in
#                  its .gnu_debuglink.
#   CHECK=pdb      FILE's debug directory names the PDB beside it by its file name alone (no
#                  path of the build machine), with the PDB's own GUID and age, so that a
#                  Microsoft debugger takes it; the PDB holds the public symbol of FUNCTION.
# Also needs OBJDUMP, CXXFILT and UNDNAME (llvm-undname) for the exports, WINDRES for the version,
# PDBUTIL (llvm-pdbutil) for the PDB.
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

if(CHECK STREQUAL "version")
  execute_process(COMMAND ${WINDRES} -i ${FILE} -O rc RESULT_VARIABLE rc OUTPUT_VARIABLE text
                  ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    fail("${WINDRES} cannot read its resources: ${error}")
  endif()
  get_filename_component(file_name ${FILE} NAME)
  string(REPLACE "." ", " numbers "${VERSION}")
  foreach(expected "VERSIONINFO" "FILEVERSION ${numbers}, 0" "PRODUCTVERSION ${numbers}, 0"
                   "VALUE \"ProductName\", \"qx.core\"" "VALUE \"FileVersion\", \"${VERSION}\""
                   "VALUE \"ProductVersion\", \"${VERSION}\""
                   "VALUE \"OriginalFilename\", \"${file_name}\"")
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      fail("its version resource lacks ${expected}:\n${text}")
    endif()
  endforeach()
  if(NOT text MATCHES "VALUE \"FileDescription\", \"[^\"]+\"")
    fail("its version resource has no description")
  endif()
  return()
endif()

if(CHECK STREQUAL "stripped")
  get_filename_component(file_name ${FILE} NAME)
  foreach(file ${FILE} ${FILE}.debug)
    execute_process(COMMAND ${OBJDUMP} -h ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE sections_${file}
                    ERROR_VARIABLE error)
    if(NOT rc EQUAL 0)
      fail("${OBJDUMP} -h ${file} failed: ${error}")
    endif()
  endforeach()
  if(sections_${FILE} MATCHES " \\.debug_")
    fail("still holds debug information")
  endif()
  if(NOT sections_${FILE}.debug MATCHES " \\.debug_info ")
    fail("${file_name}.debug holds no debug information")
  endif()
  # The section's bytes, from the hex columns of objdump -s: the file name, a zero, a checksum.
  execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink ${FILE} OUTPUT_VARIABLE dump)
  string(REPLACE "\n" ";" dump_lines "${dump}")
  set(link)
  foreach(line IN LISTS dump_lines)
    if(line MATCHES "^ [0-9a-f]+ (([0-9a-f]+ ?)+)  ")
      string(REPLACE " " "" hex "${CMAKE_MATCH_1}")
      string(APPEND link "${hex}")
    endif()
  endforeach()
  string(HEX "${file_name}.debug" expected)
  if(NOT link MATCHES "^${expected}00")
    fail("its .gnu_debuglink does not name ${file_name}.debug (${link})")
  endif()
  return()
endif()

if(CHECK STREQUAL "pdb")
  get_filename_component(dir ${FILE} DIRECTORY)
  get_filename_component(base ${FILE} NAME_WLE)
  set(pdb_name ${base}.pdb)
  if(NOT dump MATCHES "format RSDS signature ([0-9a-f]+) age ([0-9]+) pdb ([^)\n]+)\\)")
    fail("its debug directory names no PDB")
  endif()
  set(signature ${CMAKE_MATCH_1})
  set(age ${CMAKE_MATCH_2})
  string(STRIP "${CMAKE_MATCH_3}" named)
  if(NOT named STREQUAL pdb_name)
    fail("its debug directory names the PDB '${named}', not ${pdb_name}")
  endif()
  execute_process(COMMAND ${PDBUTIL} dump -summary -publics ${dir}/${pdb_name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    fail("${PDBUTIL} cannot read ${pdb_name}: ${error}")
  endif()
  if(NOT text MATCHES "GUID: {([0-9A-F-]+)}")
    fail("${pdb_name} has no GUID:\n${text}")
  endif()
  # Both print the GUID in its text form, without the dashes in objdump's case.
  string(REPLACE "-" "" guid "${CMAKE_MATCH_1}")
  string(TOLOWER "${guid}" guid)
  if(NOT guid STREQUAL signature)
    fail("names a PDB with signature ${signature}, but ${pdb_name} has GUID ${guid}")
  endif()
  if(NOT text MATCHES "Age: ${age}\n")
    fail("names a PDB of age ${age}, which ${pdb_name} is not")
  endif()
  string(FIND "${text}" "S_PUB32 [size = " at)
  string(FIND "${text}" "`${FUNCTION}`" function_at)
  if(at EQUAL -1 OR function_at EQUAL -1)
    fail("${pdb_name} holds no public symbol ${FUNCTION}")
  endif()
  return()
endif()

if(NOT CHECK STREQUAL "exports")
  message(FATAL_ERROR "CHECK must be exports, imports, version, stripped or pdb")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/pe_exports.cmake)
qx_pe_exports("${dump}" names)
if(NOT names)
  fail("the export table is empty or missing")
endif()

# Every member under its GNU name; the members a host can call also under their Microsoft name.
set(public_members
  "kivo_main::kivo_main()"
  "kivo_main::~kivo_main()"
  "kivo_main::operator=(kivo_main const&)"
  "kivo_main::getUniqueInstance()"
  "kivo_main::deleteUniqueInstance()"
  "kivo_main::isInstanciated()"
  "kivo_main::start()"
  "kivo_main::stop()"
  "kivo_main::shredFile(char const*, unsigned int, QXPassIndex)"
  "kivo_toString::enumToString(kivo_result)"
  "kivo_toString::enumToString(bool)"
  "kivo_toString::operator=(kivo_toString const&)"
  "kivo_toString::operator=(kivo_toString&&)")
set(members ${public_members}
  "kivo_main::initializeModule()"
  "kivo_main::terminateModule()"
  "kivo_main::m_singletonInstance")

# A Microsoft name as llvm-undname writes it ("public: enum kivo_result __cdecl
# kivo_main::shredFile(char const *, unsigned int, enum QXPassIndex)") in c++filt's form.
function(microsoft_member name out)
  execute_process(COMMAND ${UNDNAME} "${name}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  string(REPLACE "\n" ";" text "${text}")
  list(GET text 1 plain)
  if(NOT rc EQUAL 0 OR NOT plain MATCHES "^public: .*[ ]((kivo_main|kivo_toString)::[^(]+)\\((.*)\\)$")
    fail("exports ${name} (${plain}), which is no public member of kivo_main or kivo_toString")
  endif()
  set(member "${CMAKE_MATCH_1}")
  set(parameters "${CMAKE_MATCH_3}")
  string(REGEX REPLACE "^void$" "" parameters "${parameters}")
  string(REGEX REPLACE "(class|enum|struct) " "" parameters "${parameters}")
  string(REPLACE " *" "*" parameters "${parameters}")
  string(REPLACE " &" "&" parameters "${parameters}")
  set(${out} "${member}(${parameters})" PARENT_SCOPE)
endfunction()

set(gnu_found)
set(ms_found)
foreach(name IN LISTS names)
  if(name MATCHES "^\\?")
    microsoft_member("${name}" member)
    if(NOT member IN_LIST public_members)
      fail("exports ${member} (${name}) under a Microsoft name, which is no member a host calls")
    endif()
    if(member IN_LIST ms_found)
      fail("exports ${member} under two Microsoft names")
    endif()
    list(APPEND ms_found "${member}")
    set("ms_address_${member}" "${names_address_${name}}")
  else()
    execute_process(COMMAND ${CXXFILT} "${name}" OUTPUT_VARIABLE member
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      fail("${CXXFILT} failed on ${name}")
    endif()
    if(NOT member IN_LIST members)
      fail("exports ${member} (${name}), which is no member of kivo_main or kivo_toString")
    endif()
    list(APPEND gnu_found "${member}")
    set("gnu_address_${member}" "${names_address_${name}}")
  endif()
endforeach()

foreach(member IN LISTS members)
  if(NOT member IN_LIST gnu_found)
    fail("does not export ${member} under its GNU name")
  endif()
endforeach()
foreach(member IN LISTS public_members)
  if(NOT member IN_LIST ms_found)
    fail("does not export ${member} under its Microsoft name")
  endif()
  # The Microsoft constructor returns the object, so it is a function of its own; every other
  # Microsoft name is the GNU member itself.
  if(member STREQUAL "kivo_main::kivo_main()")
    if(ms_address_${member} STREQUAL gnu_address_${member})
      fail("the Microsoft name of ${member} is the GNU constructor, which does not return this")
    endif()
  elseif(NOT ms_address_${member} STREQUAL gnu_address_${member})
    fail("the Microsoft name of ${member} is at ${ms_address_${member}}, the GNU one at "
         "${gnu_address_${member}}")
  endif()
endforeach()
list(LENGTH names count)
message(STATUS "${FILE} exports ${count} names: every member under its GNU name, and those a "
               "host calls under their Microsoft name")
