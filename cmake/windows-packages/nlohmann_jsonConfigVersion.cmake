include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake OPTIONAL
        RESULT_VARIABLE _qx_found)
if(NOT _qx_found)
  set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()
unset(_qx_found)
