# A cross build takes no package of the build machine: GoogleTest is compiled
# from its sources with the cross toolchain, and nlohmann-json, header-only,
# is seen through a folder that holds it alone (its package would add the
# build machine's /usr/include, and with it glibc's headers).
set(QEB_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
set(QEB_JSON_INCLUDE_DIR /usr/include CACHE PATH "The folder that holds nlohmann/json.hpp")

if(QEB_BUILD_TOOLS AND NOT TARGET nlohmann_json::nlohmann_json)
  if(NOT EXISTS ${QEB_JSON_INCLUDE_DIR}/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found in ${QEB_JSON_INCLUDE_DIR} (Debian: nlohmann-json3-dev)")
  endif()
  set(json_only ${PROJECT_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${json_only})
  file(CREATE_LINK ${QEB_JSON_INCLUDE_DIR}/nlohmann ${json_only}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${json_only})
endif()

if(QEB_BUILD_TESTS AND NOT TARGET GTest::gtest_main)
  if(NOT EXISTS ${QEB_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${QEB_GTEST_SOURCE_DIR} (Debian: googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QEB_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)  # defines GTest::gtest_main
endif()
