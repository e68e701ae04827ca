# Warnings, sanitizers and the shape of every internal library.

# Warnings that fit the compiler in use, for C and C++ alike: GCC (MinGW
# included) and clang take the same set, MSVC its own.
add_library(qeb_warnings INTERFACE)
set(qeb_gcc_like "$<OR:$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>,$<COMPILE_LANG_AND_ID:C,GNU,Clang,AppleClang>>")
set(qeb_msvc "$<OR:$<COMPILE_LANG_AND_ID:CXX,MSVC>,$<COMPILE_LANG_AND_ID:C,MSVC>>")
target_compile_options(qeb_warnings INTERFACE
  "$<${qeb_gcc_like}:-Wall;-Wextra;-Wpedantic;$<$<BOOL:${QEB_WERROR}>:-Werror>>"
  "$<${qeb_msvc}:/W4;$<$<BOOL:${QEB_WERROR}>:/WX>>")

if(QEB_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "QEB_SANITIZE needs GCC or clang")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# qeb_library(name source...): one room of the library, a static library
# whose objects also go into libqeb and the Python module, which export only
# the qeb_ functions. Rooms include each other from src/ ("io/input.h").
function(qeb_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PRIVATE qeb_warnings)
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# qeb_at_top(target...): the tools and libqeb at the top of the build tree,
# where scripts and users look for them, unless the build names a folder for
# all its programs and libraries (the Windows build, whose DLL must stand
# beside the programs).
function(qeb_at_top)
  foreach(kind RUNTIME LIBRARY ARCHIVE)
    if(NOT CMAKE_${kind}_OUTPUT_DIRECTORY)
      set_target_properties(${ARGN} PROPERTIES ${kind}_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    endif()
  endforeach()
endfunction()

# qeb_link_static(target...): the tools linked statically where the platform
# can: no shared runtime is loaded and relocated at each start (a run of many
# small jobs is over in milliseconds), and a run's resident memory stays a few
# MiB (the shared runtime libraries alone would add 2 MiB).
function(qeb_link_static)
  if(QEB_SANITIZE OR WIN32 OR APPLE)
    return()
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_cxx_source_compiles("#include <cstdio>\nint main() { std::puts(\"\"); }" QEB_CAN_LINK_STATIC)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(QEB_CAN_LINK_STATIC)
    foreach(target ${ARGN})
      target_link_options(${target} PRIVATE -static)
    endforeach()
  endif()
endfunction()
