# qxshred.exe under a Wine that can make no window (Wine's own graphics driver, no display), as on
# a headless machine (run with cmake -P): a plain run needs no window and shreds its file; a run
# with --report needs qxshred's own window, is refused naming it, and touches nothing.
# Needs QX_WINE (cmake/wine/qx-wine), WINE_DIR (the folder of this prefix) and QXSHRED.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CMAKE_COMMAND} -E env QX_WINE_HEADLESS=1 ${QX_WINE} ${WINE_DIR} --setup
                RESULT_VARIABLE rc TIMEOUT 240)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the prefix without a display cannot be made (${rc})")
endif()

set(folder ${WINE_DIR}/prefix/drive_c/qxshred-headless)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
string(REPEAT "qxshred headless test " 3000 content)
file(WRITE ${folder}/plain.bin "${content}")
file(WRITE ${folder}/receipt.bin "${content}")

function(run_qxshred)
  execute_process(COMMAND ${QX_WINE} ${WINE_DIR} ${QXSHRED} --passes 2 ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  message(STATUS "qxshred ${ARGN} ended with ${rc}:\n${out}${err}")
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run_qxshred("C:\\qxshred-headless\\plain.bin")
set(failures)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  list(APPEND failures "a plain run did not go on without a window")
endif()
if(EXISTS ${folder}/plain.bin)
  list(APPEND failures "a plain run left its file")
endif()

run_qxshred(--report "C:\\qxshred-headless\\r.jsonl" "C:\\qxshred-headless\\receipt.bin")
set(said "qxshred: --report: qxshred's own test window cannot be created (error 1400); no file was touched")
string(FIND "${err}" "${said}" at)
if(NOT rc EQUAL 1 OR at EQUAL -1)
  list(APPEND failures "a run with --report did not say that qxshred's own window cannot be made")
endif()
file(READ ${folder}/receipt.bin left)
if(NOT left STREQUAL content)
  list(APPEND failures "a run with --report changed its file")
endif()

execute_process(COMMAND ${QX_WINE} ${WINE_DIR} --stop)
file(REMOVE_RECURSE ${folder})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
