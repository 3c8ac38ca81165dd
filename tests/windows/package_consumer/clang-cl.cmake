# A consumer with the command line of Microsoft's compiler: clang-cl (CMake sees MSVC). No
# Windows SDK here: checks compile only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
# Debian puts clang-cl and llvm-lib in LLVM's own folder only.
file(GLOB QX_LLVM_BINS /usr/lib/llvm-*/bin)
find_program(QX_CLANG_CL NAMES clang-cl clang-cl-14 PATHS ${QX_LLVM_BINS} REQUIRED)
find_program(QX_LLD_LINK NAMES lld-link lld-link-14 PATHS ${QX_LLVM_BINS} REQUIRED)
find_program(QX_LLVM_LIB NAMES llvm-lib llvm-lib-14 PATHS ${QX_LLVM_BINS} REQUIRED)
set(CMAKE_CXX_COMPILER ${QX_CLANG_CL})
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${QX_LLD_LINK})
set(CMAKE_AR ${QX_LLVM_LIB})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
