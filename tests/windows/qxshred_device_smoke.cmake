# qxshred.exe under Wine given names whose own form says nothing of what they open (run with
# cmake -P): a link to /dev/null and a FIFO, both on drive C:, must be refused (status 2) as a
# character device and a pipe before anything is written. Windows users meet the same through a
# symbolic link to a device; Wine is how the test reaches one without privileges.
# Needs QX_WINE (cmake/wine/qx-wine), WINE_DIR (its folder of the build) and QXSHRED.
cmake_minimum_required(VERSION 3.25)

set(folder ${WINE_DIR}/prefix/drive_c/qxshred-devices)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
file(CREATE_LINK /dev/null ${folder}/null.bin SYMBOLIC)
execute_process(COMMAND mkfifo ${folder}/fifo.bin RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "cannot make a FIFO")
endif()

foreach(row "null.bin;a character device" "fifo.bin;a pipe")
  list(GET row 0 name)
  list(GET row 1 words)
  execute_process(COMMAND ${QX_WINE} ${WINE_DIR} ${QXSHRED} --passes 1
                          "C:\\qxshred-devices\\${name}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "opens no file on a disk but ${words}")
    message(FATAL_ERROR "${name}: status ${rc}, said:\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${folder})
