# CLI11 (libcli11-dev) for the Windows build.
include(${CMAKE_CURRENT_LIST_DIR}/qx_header_only.cmake)
qx_header_only_target(CLI11::CLI11 CLI)
