# A Microsoft-ABI consumer without Microsoft's tools: clang for x86_64-pc-windows-msvc (CMake
# sees Clang simulating MSVC). No Windows SDK or C runtime here: checks compile only, and
# nothing is linked by default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every program")
