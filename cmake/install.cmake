# Install rules and the .deb packages: the tools, the libraries and their
# header, the CMake package and pkg-config files, man pages and the bash
# completion. Components, one Debian package each: tools (qeb), library
# (libqeb1), development (libqeb-dev), python (python3-qeb). For Windows one
# zip of it all instead, with the man pages as text.
include(CMakePackageConfigHelpers)

install(TARGETS qeb_static qeb_shared EXPORT qebTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/qeb/qeb.h ${PROJECT_BINARY_DIR}/include/qeb/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qeb COMPONENT development)

set(qeb_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qeb)
install(EXPORT qebTargets NAMESPACE qeb:: DESTINATION ${qeb_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/qebConfig.cmake.in ${PROJECT_BINARY_DIR}/qebConfig.cmake
  INSTALL_DESTINATION ${qeb_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qebConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qebConfig.cmake ${PROJECT_BINARY_DIR}/qebConfigVersion.cmake
  DESTINATION ${qeb_cmake_dir} COMPONENT development)

# Relative to the .pc file, so that the package works under any prefix (the
# .deb installs under another one than the build was configured with).
file(RELATIVE_PATH QEB_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QEB_PC_PREFIX_FROM_PCDIR "${QEB_PC_PREFIX_FROM_PCDIR}")
list(TRANSFORM QEB_CXX_RUNTIME PREPEND -l OUTPUT_VARIABLE QEB_PC_CXX_RUNTIME)
list(JOIN QEB_PC_CXX_RUNTIME " " QEB_PC_CXX_RUNTIME)
set(QEB_PC_STATIC_LIBRARY ${CMAKE_STATIC_LIBRARY_PREFIX}qeb${CMAKE_STATIC_LIBRARY_SUFFIX})
foreach(pc qeb qeb-static)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endforeach()

# Debian installs man pages and changelogs compressed, without a time stamp.
find_program(QEB_GZIP gzip)
function(qeb_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}.tmp
    COMMAND ${QEB_GZIP} -9nf ${output}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${output}.tmp.gz ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

if(QEB_BUILD_TOOLS)
  install(TARGETS QEB_dravlet qeb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(QEB_BUILD_TOOLS AND WIN32)
  # Windows has no man: the pages as plain text, made by the build machine's groff.
  find_program(QEB_GROFF groff)
  if(NOT QEB_GROFF)
    message(FATAL_ERROR "groff not found: it makes the man pages' text for the zip (Debian: groff-base)")
  endif()
  set(pages "")
  foreach(page QEB_dravlet qeb)
    set(text ${PROJECT_BINARY_DIR}/doc/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
      COMMAND ${QEB_GROFF} -man -Tutf8 -P-cbou ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${text}
      DEPENDS man/${page}.1)
    list(APPEND pages ${text})
  endforeach()
  add_custom_target(man_text ALL DEPENDS ${pages})
  install(FILES ${pages} cmake/debian/copyright DESTINATION doc COMPONENT tools)
elseif(QEB_BUILD_TOOLS)
  set(qeb_man_pages)
  foreach(page QEB_dravlet.1 qeb.1)
    if(QEB_GZIP)
      qeb_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page}.gz)
      list(APPEND qeb_man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
    else()
      list(APPEND qeb_man_pages ${PROJECT_SOURCE_DIR}/man/${page})
    endif()
  endforeach()
  add_custom_target(qeb_man_pages ALL DEPENDS ${qeb_man_pages})
  install(FILES ${qeb_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES completions/qeb.bash RENAME qeb
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
endif()

# The Debian packages, and which component goes into which.
set(qeb_deb_components library development)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libqeb${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "QEB archive library
libqeb unpacks, packs and finds QEB archives through a plain C API: archives
in memory or in files, scrambled or not, inside larger images such as disc
or ROM images.")
# The library's shlibs entry, and ldconfig run by a trigger. Its
# dependencies come from cmake/cpack_options.cmake: CPack's own search would
# add maintainer scripts that call ldconfig.
set(qeb_library_control ${PROJECT_BINARY_DIR}/debian/library)
file(WRITE ${qeb_library_control}/shlibs
  "libqeb ${PROJECT_VERSION_MAJOR} ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
file(WRITE ${qeb_library_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${qeb_library_control}/shlibs ${qeb_library_control}/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_QEB_SHARED_LIBRARY ${PROJECT_BINARY_DIR}/${CMAKE_SHARED_LIBRARY_PREFIX}qeb${CMAKE_SHARED_LIBRARY_SUFFIX})
set(CPACK_QEB_WORK_DIR ${PROJECT_BINARY_DIR}/debian)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqeb-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
# A C program links libqeb.a with libstdc++ itself: its development files
# come with g++, not with gcc.
if("stdc++" IN_LIST QEB_CXX_RUNTIME)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS libstdc++-dev)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    string(REGEX MATCH "^[0-9]+" qeb_gcc_major ${CMAKE_CXX_COMPILER_VERSION})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-${qeb_gcc_major}-dev | libstdc++-dev")
  endif()
endif()
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "QEB archive library (development files)
The C header of libqeb, the static library, the CMake package (find_package
qeb) and the pkg-config files qeb and qeb-static.")
if(QEB_BUILD_TOOLS)
  list(PREPEND qeb_deb_components tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qeb)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "unpack, pack and find QEB archives
QEB_dravlet unpacks one QEB archive per run, exactly as the classic tool
does. qeb packs files into QEB archives, unpacks and tests them, lists their
headers, finds and extracts archives inside disc and ROM images, and finds
the keys of scrambled ones.")
endif()
if(TARGET qeb_python)
  list(APPEND qeb_deb_components python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qeb)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR qeb_python_next "${QEB_PYTHON_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${QEB_PYTHON_VERSION_MAJOR}.${QEB_PYTHON_VERSION_MINOR}~), python3 (<< ${QEB_PYTHON_VERSION_MAJOR}.${qeb_python_next})")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "QEB archives in Python
The Python module qeb unpacks, packs and finds QEB archives in any buffer
object (bytes, bytearray, memoryview, mmap), read in place, with the GIL
released while it works.")
endif()

# Every package carries the copyright file and the changelog; plain installs
# leave them out.
if(QEB_GZIP)
  qeb_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  add_custom_target(qeb_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog qeb_changelog_top LIMIT_COUNT 1)
  if(NOT qeb_changelog_top MATCHES "^qeb \\(${PROJECT_VERSION}\\) ")
    message(WARNING "cmake/debian/changelog does not begin with version ${PROJECT_VERSION}")
  endif()
  if(QEB_BUILD_TOOLS)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/qeb.lintian-overrides RENAME qeb
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT tools EXCLUDE_FROM_ALL)
  endif()
  foreach(component ${qeb_deb_components})
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
                  ${PROJECT_BINARY_DIR}/debian/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME qeb)
set(CPACK_PACKAGE_VENDOR "QEB_dravlet")
set(CPACK_PACKAGE_CONTACT "QEB_dravlet maintainers <maintainers@users.noreply.c-seed-35c6f90e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "QEB_dravlet unpacks QEB archives; qeb packs, inspects and finds them. With libqeb, its C header, CMake and pkg-config files, and the Python module.")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${qeb_deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE qeb)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
include(CPack)
