# nlohmann-json (nlohmann-json3-dev) for the Windows build.
include(${CMAKE_CURRENT_LIST_DIR}/qx_header_only.cmake)
qx_header_only_target(nlohmann_json::nlohmann_json nlohmann)
