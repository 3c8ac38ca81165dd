# Read by cpack for each generator. A Debian package's synopsis is the first line of its own
# description: with the project's summary, CPack would put that in front of every one.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
