# Install rules and the .deb: the tools, the libraries and their header, the
# CMake package and pkg-config files, man pages and the bash completion.
include(CMakePackageConfigHelpers)

install(TARGETS qeb_static qeb_shared EXPORT qebTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/qeb/qeb.h ${PROJECT_BINARY_DIR}/include/qeb/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qeb COMPONENT library)

set(qeb_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qeb)
install(EXPORT qebTargets NAMESPACE qeb:: DESTINATION ${qeb_cmake_dir} COMPONENT library)
configure_package_config_file(cmake/qebConfig.cmake.in ${PROJECT_BINARY_DIR}/qebConfig.cmake
  INSTALL_DESTINATION ${qeb_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qebConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qebConfig.cmake ${PROJECT_BINARY_DIR}/qebConfigVersion.cmake
  DESTINATION ${qeb_cmake_dir} COMPONENT library)

# Relative to the .pc file, so that the package works under any prefix (the
# .deb installs under another one than the build was configured with).
file(RELATIVE_PATH QEB_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QEB_PC_PREFIX_FROM_PCDIR "${QEB_PC_PREFIX_FROM_PCDIR}")
configure_file(cmake/qeb.pc.in ${PROJECT_BINARY_DIR}/qeb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qeb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT library)

if(QEB_BUILD_TOOLS)
  install(TARGETS QEB_dravlet qeb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES man/QEB_dravlet.1 man/qeb.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES completions/qeb.bash RENAME qeb
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
endif()

set(CPACK_PACKAGE_NAME qeb)
set(CPACK_PACKAGE_VENDOR "QEB_dravlet")
set(CPACK_PACKAGE_CONTACT "QEB_dravlet developers <qeb@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "QEB_dravlet unpacks QEB archives; qeb packs, inspects and finds them. With libqeb, its C header, CMake and pkg-config files, and the Python module.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
