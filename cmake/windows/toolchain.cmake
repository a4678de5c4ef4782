# Windows x64 from Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). QUEVRA_WINDOWS_PREFIX is the folder that
# scripts/windows-deps filled with the cross-built dependencies.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

# Passed on to try_compile projects, which see only what they are given.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUEVRA_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${QUEVRA_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: the program ships as self-contained executables.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
