# Read by cpack for each generator, once the build is complete.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's description begins with its own synopsis: without this
  # the project's summary would be put in front of every one.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")

  # libqeb1's dependencies, found as CPack would (dpkg-shlibdeps reads a
  # debian/control from where it runs).
  file(WRITE ${CPACK_QEB_WORK_DIR}/shlibdeps/debian/control "")
  execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_QEB_SHARED_LIBRARY}
    WORKING_DIRECTORY ${CPACK_QEB_WORK_DIR}/shlibdeps
    OUTPUT_VARIABLE qeb_shlibdeps ERROR_VARIABLE qeb_shlibdeps_error
    RESULT_VARIABLE qeb_shlibdeps_failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(qeb_shlibdeps_failed OR NOT qeb_shlibdeps MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_QEB_SHARED_LIBRARY}: ${qeb_shlibdeps_error}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
