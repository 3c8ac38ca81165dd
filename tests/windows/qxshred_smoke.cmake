# qxshred.exe under Wine on a real file of drive C: (run with cmake -P):
#   qxshred --passes 3 --verify C:\qxshred-smoke\sample.bin
# must verify every pass, end with 0 and leave the file deleted.
# Needs QX_WINE (cmake/wine/qx-wine), WINE_DIR (its folder of the build) and QXSHRED.
cmake_minimum_required(VERSION 3.25)

set(folder ${WINE_DIR}/prefix/drive_c/qxshred-smoke)
set(sample ${folder}/sample.bin)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
string(REPEAT "qxshred smoke test " 6000 content)
file(WRITE ${sample} "${content}")

execute_process(COMMAND ${QX_WINE} ${WINE_DIR} ${QXSHRED} --passes 3 --verify
                        "C:\\qxshred-smoke\\sample.bin"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message(STATUS "qxshred said:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qxshred ended with ${rc}")
endif()
if(EXISTS ${sample})
  message(FATAL_ERROR "the file is still there after both phases")
endif()
file(REMOVE_RECURSE ${folder})
