# check_zip_listing.cmake over small trees (run with cmake -P): a tree its README lists passes;
# an unnamed file, a named file that is missing and a pattern that matches nothing are each
# reported by name, and a '*' does not reach into a subfolder. Needs CHECKER and WORK.
cmake_minimum_required(VERSION 3.25)

# Each row: files of the tree ('&'-separated), the README's first cells ('&'-separated), and
# the problem expected ("" for none). "a+b.txt" is named as it is: the '+' is no pattern.
set(rows
  "bin/a.dll&lib/x.lib&lib/y.lib&NOTE|`bin/a.dll`&`lib/*.lib`, `NOTE`|"
  "bin/a.dll&bin/b.dll|`bin/a.dll`|in the zip, not named in the README: bin/b.dll"
  "bin/a.dll|`bin/a.dll`, `bin/gone.pdb`|named in the README, not in the zip: bin/gone.pdb"
  "bin/a.dll|`bin/a.dll`&`lic/*.txt`|named in the README, not in the zip: lic/*.txt"
  "lib/cmake/q/c.cmake|`lib/*.cmake`|in the zip, not named in the README: lib/cmake/q/c.cmake"
  "a+b.txt&aab.txt|`a+b.txt`|in the zip, not named in the README: aab.txt")
set(index 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 tree)
  list(GET row 1 cells)
  list(LENGTH row length)
  set(expected "")
  if(length GREATER 2)
    list(GET row 2 expected)
  endif()
  math(EXPR index "${index} + 1")
  set(folder ${WORK}/${index})
  file(REMOVE_RECURSE ${folder})
  string(REPLACE "&" ";" tree "${tree}")
  foreach(file IN LISTS tree)
    file(WRITE ${folder}/zip/${file} "")
  endforeach()
  string(REPLACE "&" ";" cells "${cells}")
  set(readme "| file | what it is |\n|---|---|\n")
  foreach(cell IN LISTS cells)
    string(APPEND readme "| ${cell} | something |\n")
  endforeach()
  file(WRITE ${folder}/README.md "${readme}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder}/zip -DREADME=${folder}/README.md
                          -P ${CHECKER}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "row ${index}: the check failed on a listed tree:\n${out}")
    endif()
  else()
    string(FIND "${out}" "${expected}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "row ${index}: expected '${expected}', got (${rc}):\n${out}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
