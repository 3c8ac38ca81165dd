# The readers of Debian's copyright files and package database that the licence notices use
# (cmake/third-party-notices.cmake), run with cmake -P: a machine-readable copyright file whose
# "Files: *" paragraph is not the first, whose licence name holds a '+', is used by a later
# paragraph too and has a text that holds a ';'; and the package of a header the build uses. Needs SOURCE (the tree) and WORK.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/cmake/third-party-notices.cmake)

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: '${actual}', not '${expected}'")
  endif()
endfunction()

file(WRITE ${WORK}/copyright [=[Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Demo+Lib

Files: debian/*
Copyright: 2020 A Packager
License: GPL-2+

Files: *
Copyright: 2001 First Holder
 2005; Second Holder
License: LGPL-2.1+

License: GPL-2+
 Not this one.

License: LGPL-2.1+
 Text with a ; in it.
 .
 Its second paragraph.

Files: tests/*
Copyright: 2003 Tester
License: LGPL-2.1+
]=])
qx_dep5_paragraphs(${WORK}/copyright demo)
expect("name" "${demo_name}" "Demo+Lib")
expect("holders" "${demo_copyright}" "2001 First Holder\n 2005; Second Holder")
expect("licence" "${demo_license}" "LGPL-2.1+")
expect("text" "${demo_text}" "License: LGPL-2.1+\n Text with a ; in it.\n .\n Its second paragraph.")

# CLI11's header, which qxshred is compiled with, from its Debian package.
qx_debian_package(/usr/include/CLI/CLI.hpp cli)
expect("package of CLI.hpp" "${cli_package}" "libcli11-dev")
expect("source of libcli11-dev" "${cli_source}" "cli11")
if(NOT cli_version MATCHES "^[0-9]" OR NOT cli_source_version MATCHES "^[0-9]")
  message(FATAL_ERROR "versions of libcli11-dev: '${cli_version}', '${cli_source_version}'")
endif()
file(REMOVE_RECURSE ${WORK})
