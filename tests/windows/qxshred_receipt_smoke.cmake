# qxshred.exe under Wine: a first phase recorded in a journal, its resume, and both receipts
# checked back (run with cmake -P):
#   qxshred --keygen K
#   qxshred --phase first --journal J --report R1 --sign-key K C:\qxshred-receipt\sample.bin
#   qxshred --resume J --report R2 --sign-key K
#   qxshred --resume J              (again: nothing is left to do)
#   qxshred --check-report --key K.pub R1 R2
# Every step must end with 0 and the file must be gone.
# Needs QX_WINE (cmake/wine/qx-wine), WINE_DIR (its folder of the build) and QXSHRED.
cmake_minimum_required(VERSION 3.25)

set(folder ${WINE_DIR}/prefix/drive_c/qxshred-receipt)
set(sample ${folder}/sample.bin)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
string(REPEAT "qxshred receipt test " 6000 content)
file(WRITE ${sample} "${content}")
set(at "C:\\qxshred-receipt\\")

function(qxshred_step)
  execute_process(COMMAND ${QX_WINE} ${WINE_DIR} ${QXSHRED} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  message(STATUS "qxshred ${ARGN} said:\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qxshred ${ARGN} ended with ${rc}")
  endif()
endfunction()

qxshred_step(--keygen "${at}k")
qxshred_step(--passes 3 --phase first --journal "${at}j.json" --report "${at}r1.jsonl"
             --sign-key "${at}k" "${at}sample.bin")
if(NOT EXISTS ${sample})
  message(FATAL_ERROR "the first phase deleted the file")
endif()
qxshred_step(--resume "${at}j.json" --report "${at}r2.jsonl" --sign-key "${at}k")
if(EXISTS ${sample})
  message(FATAL_ERROR "the file is still there after the resume")
endif()
# Nothing is left in the journal: resuming it again shreds nothing.
execute_process(COMMAND ${QX_WINE} ${WINE_DIR} ${QXSHRED} --resume "${at}j.json"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0 OR out MATCHES "remaining")
  message(FATAL_ERROR "the journal still lists the file (${rc}):\n${out}${err}")
endif()
qxshred_step(--check-report --key "${at}k.pub" "${at}r1.jsonl" "${at}r2.jsonl")
file(REMOVE_RECURSE ${folder})
