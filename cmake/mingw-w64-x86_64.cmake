# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, for std::thread). The runtime is linked statically so that every
# .exe and the DLL run alone; the tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QEB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QEB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QEB_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only: nothing of the build machine's
# /usr/include or /usr/lib may reach the cross build.
set(CMAKE_FIND_ROOT_PATH /usr/${QEB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(QEB_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(QEB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEB_WINE})
endif()
