# Runs qx_windows_dll_folder from a folder of drive C: that holds no DLL, over a copy of
# qx.core.dll and ulm.zor.dll in another folder (run with cmake -P).
# Needs QX_WINE (cmake/wine/qx-wine), WINE_DIR (its folder of the build), PROBE and BIN (the
# folder of the built DLLs).
cmake_minimum_required(VERSION 3.25)

set(root ${WINE_DIR}/prefix/drive_c/qx-dll-folder)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root}/host ${root}/dlls)
file(COPY ${PROBE} DESTINATION ${root}/host)
file(COPY ${BIN}/qx.core.dll ${BIN}/ulm.zor.dll DESTINATION ${root}/dlls)
get_filename_component(probe ${PROBE} NAME)
execute_process(COMMAND ${QX_WINE} ${WINE_DIR} ${root}/host/${probe} "C:\\qx-dll-folder\\dlls"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
file(REMOVE_RECURSE ${root})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ended with ${rc}:\n${out}${err}")
endif()
