# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix); the test
# programs run under Wine through cmake/wine/qx-wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QX_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model, named explicitly: GoogleTest needs std::thread and std::mutex, and the
# plain command name may point at the win32 model.
set(CMAKE_C_COMPILER ${QX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QX_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${QX_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for Windows binaries")

# Libraries and headers of the target only; the build machine's /usr/include stays out.
set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefixes a user names (CMAKE_PREFIX_PATH, e.g. an unpacked qx.core zip) hold Windows
# packages too: made roots of their own, they are searched as they are, and the build machine's
# packages stay hidden.
set(_qx_prefixes ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _qx_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND _qx_prefixes ${_qx_env_prefixes})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${_qx_prefixes})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
# pkg-config reads the target's .pc files (Debian's mingw-w64 packages put them in the root's
# lib/pkgconfig), never the build machine's; their prefixes name the root already, so no sysroot
# is put in front. CMAKE_PREFIX_PATH still reaches it, through FindPkgConfig.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QX_MINGW_TRIPLE}/lib/pkgconfig)

# The GCC runtime (libgcc, libstdc++, winpthread) goes into each binary, so that the DLLs and
# programs need nothing but system DLLs and our own ulm.zor.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# What follows serves the build of qx.core itself and needs the folders beside this file in its
# source tree; the copy in the Windows zip, which a host's build uses, has neither and needs
# neither.
if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/windows-packages/qx_header_only.cmake)
  return()
endif()

# The header-only libraries of Debian's packages (CLI11, nlohmann-json), found through package
# files of our own that expose only their own folders of /usr/include.
include(${CMAKE_CURRENT_LIST_DIR}/windows-packages/qx_header_only.cmake)
get_property(_qx_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _qx_in_try_compile)
  qx_link_header_folder(CLI)
  qx_link_header_folder(nlohmann)
endif()
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/windows-packages CACHE PATH "CLI11 for the Windows build")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/windows-packages
    CACHE PATH "nlohmann-json for the Windows build")

# Every test program runs in a Wine prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine/qx-wine;${CMAKE_BINARY_DIR}/wine)
