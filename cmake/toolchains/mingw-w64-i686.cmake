# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with MinGW-w64. The posix thread variant of
# the compiler is the one whose C++ library has std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(YAV_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${YAV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${YAV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${YAV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${YAV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs and SFMAN32.DLL carry the compiler's runtime inside, so that
# they run on a Windows that has none of MinGW's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the test programs of try_run and the like, if any are ever added.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
