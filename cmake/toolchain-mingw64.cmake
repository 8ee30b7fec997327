# Cross-builds the Windows x86-64 DLL and test programs with mingw-w64 on Linux:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# The posix thread model gives std::mutex and std::call_once; its runtime (winpthread), libstdc++
# and libgcc are linked statically so the DLL loads in a host with no MinGW DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NOX_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${NOX_MINGW_TRIPLE}-gcc-posix ${NOX_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${NOX_MINGW_TRIPLE}-g++-posix ${NOX_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${NOX_MINGW_TRIPLE}-windres)
find_program(NOX_MINGW_OBJDUMP NAMES ${NOX_MINGW_TRIPLE}-objdump)

# NOX_MINGW_DEPS: a prefix holding libraries cross-built for this toolchain (GoogleTest).
set(CMAKE_FIND_ROOT_PATH /usr/${NOX_MINGW_TRIPLE} ${NOX_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# stb is header-only and the same for every target: the build machine's copy (Debian libstb-dev)
# serves the Windows build too.
if(EXISTS /usr/include/stb/stb_image_write.h)
  set(STB_INCLUDE_DIR /usr/include/stb CACHE PATH "stb headers, shared with the build machine")
endif()

# -static makes the linker take the archive of every MinGW runtime library; the system DLLs
# (kernel32, user32, gdi32, opengl32, msvcrt) only exist as import libraries, so they stay imports.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine; ctest and test discovery go through it.
find_program(NOX_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(NOX_WINE NAMES wine64 wine)
if(NOX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NOX_WINE})
endif()
