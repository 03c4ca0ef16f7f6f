# Shared part of the MinGW-w64 cross toolchains; the per-architecture files set
# CMAKE_SYSTEM_PROCESSOR and ZMR_MINGW_TRIPLE, then include this file.
set(CMAKE_SYSTEM_NAME Windows)

# Debian ships the compilers in two thread models; the posix one is preferred, the plain name
# (whichever alternative is selected) serves otherwise.
foreach(suffix -posix "")
  find_program(ZMR_MINGW_CXX ${ZMR_MINGW_TRIPLE}-g++${suffix})
  find_program(ZMR_MINGW_CC ${ZMR_MINGW_TRIPLE}-gcc${suffix})
  if(ZMR_MINGW_CXX AND ZMR_MINGW_CC)
    break()
  endif()
  unset(ZMR_MINGW_CXX CACHE)
  unset(ZMR_MINGW_CC CACHE)
endforeach()
if(NOT ZMR_MINGW_CXX OR NOT ZMR_MINGW_CC)
  message(FATAL_ERROR "${ZMR_MINGW_TRIPLE}-g++ not found: install g++-mingw-w64")
endif()
set(CMAKE_C_COMPILER ${ZMR_MINGW_CC})
set(CMAKE_CXX_COMPILER ${ZMR_MINGW_CXX})
find_program(CMAKE_RC_COMPILER ${ZMR_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZMR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and DLL carries its runtime (libgcc, libstdc++, winpthread), so it runs on a bare
# Windows or Wine prefix without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
