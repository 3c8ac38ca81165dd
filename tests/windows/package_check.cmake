# The installed Windows package as its consumers see it (run with cmake -P): installs the build
# into WORK/prefix, configures tests/windows/package_consumer with three compilers and checks
# the import libraries that qx::core and ulm::zor give each: the GNU ones to mingw-w64, the
# Microsoft ones to clang for *-windows-msvc and to clang-cl. The clang consumer also builds
# msvc_host.cpp through qx::core, which then runs under Wine beside the installed DLLs.
# Needs BUILD, SOURCE (this folder), WORK, MINGW_TOOLCHAIN, NAMES (folder of qx_msvc_names.h),
# KERNEL32 (the host's import library), QX_WINE and WINE_DIR.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run("installing" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
# Named directly: the mingw-w64 toolchain looks for packages under its own root only.
file(GLOB_RECURSE config ${prefix}/qxcoreConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "no qxcoreConfig.cmake under ${prefix}")
endif()
get_filename_component(config_dir "${config}" DIRECTORY)

# consumer(NAME TOOLCHAIN EXPECTED_CORE EXPECTED_ZOR [extra configure arguments])
function(consumer name toolchain core zor)
  set(dir ${WORK}/${name})
  run("configuring the ${name} consumer" ${CMAKE_COMMAND} -S ${SOURCE}/package_consumer -B ${dir}
      -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -Dqxcore_DIR=${config_dir} ${ARGN})
  file(READ ${dir}/implibs.txt found)
  set(expected "qx::core RELWITHDEBINFO ${core}\nulm::zor RELWITHDEBINFO ${zor}\n")
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "the ${name} consumer got\n${found}instead of\n${expected}")
  endif()
  message(STATUS "${name}: ${core}, ${zor}")
endfunction()

consumer(mingw ${MINGW_TOOLCHAIN} libqx.core.a libulm.zor.a)
consumer(clang-cl ${SOURCE}/package_consumer/clang-cl.cmake qx.core.lib ulm.zor.lib)
consumer(clang-msvc ${SOURCE}/package_consumer/clang-msvc.cmake qx.core.lib ulm.zor.lib
         -DQX_HOST_SOURCE=${SOURCE}/msvc_host.cpp -DQX_HOST_INCLUDE=${NAMES}
         -DQX_HOST_KERNEL32=${KERNEL32})

run("building the host through qx::core" ${CMAKE_COMMAND} --build ${WORK}/clang-msvc)
file(COPY ${WORK}/clang-msvc/qx_msvc_package_host.exe DESTINATION ${prefix}/bin)
execute_process(COMMAND ${QX_WINE} ${WINE_DIR} ${prefix}/bin/qx_msvc_package_host.exe
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
message(STATUS "the host said: ${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host built against the package failed with ${rc}")
endif()
file(REMOVE_RECURSE ${WORK})
