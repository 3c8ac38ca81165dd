# cmake -DCXX=... [-DC=...] -DINCLUDE_DIRS=a;b -DWORK=dir -P check_headers.cmake
# Compiles each installed header alone, with the strictest warnings a host may use, in every C++
# standard from 11 to 20 (and zor.h as C99): a header that needs another first, or warns in a
# host's build, fails.
set(flags -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror -fsyntax-only)
set(includes)
foreach(dir ${INCLUDE_DIRS})
  list(APPEND includes -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})

set(failures 0)
function(check_one compiler language standard header)
  set(source ${WORK}/alone_${header}_${standard}.${language})
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${compiler} -std=${standard} ${flags} ${includes} -x ${language} ${source}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result EQUAL 0)
    message(STATUS "ok    ${header} ${standard}")
  else()
    message(STATUS "FAIL  ${header} ${standard}:\n${out}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

foreach(standard c++11 c++14 c++17 c++20)
  foreach(header kivo_main.h zor.h)
    check_one(${CXX} c++ ${standard} ${header})
  endforeach()
endforeach()
if(C)
  check_one(${C} c c99 zor.h)
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} header compilation(s) failed")
endif()
