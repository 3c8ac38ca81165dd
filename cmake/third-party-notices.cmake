# What of other projects our binaries carry or need, told from the Debian packages it comes from,
# read at configure time: dpkg names the package of a file, its version and its source package,
# and the package's /usr/share/doc/<package>/copyright holds its copyright and licence.

# The header-only libraries compiled into the programs (CLI11 and nlohmann-json, Debian's on both
# systems: the Windows build links their folders of /usr/include), each as "one of its
# headers|its name".
set(QX_COMPILED_IN_HEADERS "/usr/include/CLI/CLI.hpp|CLI11"
                           "/usr/include/nlohmann/json.hpp|nlohmann-json")

# qx_debian_package(FILE PREFIX): sets PREFIX_package, PREFIX_version, PREFIX_source and
# PREFIX_source_version for the installed Debian package that holds FILE.
function(qx_debian_package file prefix)
  find_program(QX_DPKG_QUERY dpkg-query)
  if(NOT QX_DPKG_QUERY)
    message(FATAL_ERROR "dpkg-query not found: the notices of what ${file} belongs to are read "
                        "from the Debian package that holds it")
  endif()
  execute_process(COMMAND ${QX_DPKG_QUERY} -S ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  # "package[:arch]: path"; a diversion adds a line of its own, which names no package this way.
  if(NOT rc EQUAL 0 OR NOT out MATCHES "(^|\n)([a-z0-9][a-z0-9+.-]*)(:[a-z0-9]+)?: ")
    message(FATAL_ERROR "no Debian package holds ${file} (${err})")
  endif()
  set(package ${CMAKE_MATCH_2})
  execute_process(COMMAND ${QX_DPKG_QUERY} -W
                          [=[-f=${Version} ${source:Package} ${source:Version}]=] ${package}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^([^ ]+) ([^ ]+) ([^ ]+)$")
    message(FATAL_ERROR "dpkg-query cannot tell the version of ${package}: ${err}")
  endif()
  set(${prefix}_package ${package} PARENT_SCOPE)
  set(${prefix}_version ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_source ${CMAKE_MATCH_2} PARENT_SCOPE)
  set(${prefix}_source_version ${CMAKE_MATCH_3} PARENT_SCOPE)
endfunction()

# qx_windows_notices(DESTINATION dir COMPONENT component ENTRY "file|what it is" ...): the
# folder DESTINATION of the Windows zip gets, for each ENTRY, the copyright file of the Debian
# package that holds FILE (<package>.copyright), the texts of /usr/share/common-licenses that
# those files point to (a Windows reader has no such folder), and NOTICE.txt, which says for each
# entry what it is, which package and version it comes from, and where that package's sources
# are.
function(qx_windows_notices)
  cmake_parse_arguments(N "" "DESTINATION;COMPONENT" "ENTRY" ${ARGN})
  set(dir ${PROJECT_BINARY_DIR}/third-party-notices)
  set(files)
  set(licenses)
  set(text "What of other projects this zip holds, and where their sources are.\n\n")
  string(APPEND text "Each part below comes from a Debian package, built from a Debian source ")
  string(APPEND text "package whose\nsources, at exactly the version named, are kept by Debian: ")
  string(APPEND text "`apt-get source <source>=<version>`\non a Debian system, or ")
  string(APPEND text "https://snapshot.debian.org/package/<source>/<version>/.\n")
  string(APPEND text "<package>.copyright beside this file is that package's copyright file; ")
  string(APPEND text "where it points to\n/usr/share/common-licenses/<name>, the text is <name> ")
  string(APPEND text "beside this file.\n")
  foreach(entry IN LISTS N_ENTRY)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 what)
    qx_debian_package(${file} p)
    set(copyright /usr/share/doc/${p_package}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "${p_package} has no ${copyright}")
    endif()
    configure_file(${copyright} ${dir}/${p_package}.copyright COPYONLY)
    list(APPEND files ${dir}/${p_package}.copyright)
    file(STRINGS ${copyright} lines REGEX "/usr/share/common-licenses/")
    foreach(line IN LISTS lines)
      string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]" named
             "${line}")
      foreach(path IN LISTS named)
        get_filename_component(name ${path} NAME)
        list(APPEND licenses ${name})
      endforeach()
    endforeach()
    string(APPEND text "\n${what}\n  package: ${p_package} ${p_version}\n")
    string(APPEND text "  source:  ${p_source} ${p_source_version}\n")
    string(APPEND text "  licence: ${p_package}.copyright\n")
  endforeach()
  list(REMOVE_DUPLICATES licenses)
  list(SORT licenses)
  foreach(name IN LISTS licenses)
    set(path /usr/share/common-licenses/${name})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "a copyright file points to ${path}, which is missing")
    endif()
    # LGPL and GPL are links to the latest version: the copy is its text.
    configure_file(${path} ${dir}/${name} COPYONLY)
    list(APPEND files ${dir}/${name})
  endforeach()
  file(WRITE ${dir}/NOTICE.txt "${text}")
  install(FILES ${dir}/NOTICE.txt ${files} DESTINATION ${N_DESTINATION} COMPONENT ${N_COMPONENT})
endfunction()

# qx_dep5_paragraphs(COPYRIGHT PREFIX): reads a machine-readable copyright file and sets
# PREFIX_name (its Upstream-Name), PREFIX_copyright (the Copyright field of its "Files: *"
# paragraph, continuation lines as they are), PREFIX_license (that paragraph's licence name) and
# PREFIX_text (the stand-alone paragraph of that licence, whole). A ';' in the text survives
# CMake's lists as the ASCII unit separator.
function(qx_dep5_paragraphs copyright prefix)
  file(READ ${copyright} content)
  string(ASCII 31 separator)
  string(REPLACE ";" "${separator}" content "${content}")
  string(REGEX REPLACE "\n[ \t]*\n" ";" paragraphs "${content}")
  set(license)
  foreach(paragraph IN LISTS paragraphs)
    if(paragraph MATCHES "^Files: \\*\n" AND NOT license)
      if(NOT paragraph MATCHES "\nCopyright:[ ]*([^\n]*(\n[ \t][^\n]*)*)")
        message(FATAL_ERROR "${copyright}: its Files: * paragraph has no Copyright field")
      endif()
      string(REPLACE "${separator}" ";" holders "${CMAKE_MATCH_1}")
      if(NOT paragraph MATCHES "\nLicense:[ ]*([^\n]+)")
        message(FATAL_ERROR "${copyright}: its Files: * paragraph has no License field")
      endif()
      set(license "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT license)
    message(FATAL_ERROR "${copyright} has no Files: * paragraph")
  endif()
  if(NOT content MATCHES "^[^;]*Upstream-Name:[ ]*([^\n]+)")
    message(FATAL_ERROR "${copyright} has no Upstream-Name")
  endif()
  set(${prefix}_name "${CMAKE_MATCH_1}" PARENT_SCOPE)
  foreach(paragraph IN LISTS paragraphs)
    string(FIND "${paragraph}" "License: ${license}\n" at)
    if(at EQUAL 0)
      string(REPLACE "${separator}" ";" text "${paragraph}")
      string(STRIP "${text}" text)
    endif()
  endforeach()
  if(NOT text)
    message(FATAL_ERROR "${copyright} has no stand-alone paragraph of ${license}")
  endif()
  set(${prefix}_copyright "${holders}" PARENT_SCOPE)
  set(${prefix}_license "${license}" PARENT_SCOPE)
  set(${prefix}_text "${text}" PARENT_SCOPE)
endfunction()
