# The export table of a Windows binary as `objdump -p` prints it, for the check of the DLL's
# exports (check_dll.cmake): the test reads what the binary holds, not what the build meant.
#
# qx_pe_exports(DUMP OUT): OUT gets the exported names in the table's order, and
# OUT_address_<name> the address (RVA) of each. The export address table ("[ i] +base[ o] RVA
# Export RVA") gives each ordinal's address; the names follow the "[Ordinal/Name Pointer] Table"
# heading as "[ i] name", up to the first line of another form.
function(qx_pe_exports dump out)
  string(REPLACE "\n" ";" lines "${dump}")
  set(names)
  set(in_table FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-f]+) Export RVA")
      set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    elseif(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(in_table TRUE)
    elseif(in_table)
      if(line MATCHES "^[ \t]*\\[ *([0-9]+)\\] (.+)$")
        string(STRIP "${CMAKE_MATCH_2}" name)
        list(APPEND names "${name}")
        set(${out}_address_${name} "${rva_${CMAKE_MATCH_1}}" PARENT_SCOPE)
      else()
        set(in_table FALSE)
      endif()
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
