# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix threads).
#
#   cmake -S . -B build/win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x64.cmake -DNALVEX_WINDEPS=<deps folder>
#
# NALVEX_WINDEPS (or the environment variable of that name) is the folder
# scripts/windows/build-deps fills: its prefix/ holds the Windows builds of
# every library the tree uses, found here before MinGW's own sysroot. The test
# binaries run under Wine (the cross-compiling emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

if(NOT NALVEX_WINDEPS AND DEFINED ENV{NALVEX_WINDEPS})
  set(NALVEX_WINDEPS $ENV{NALVEX_WINDEPS})
endif()
if(NOT NALVEX_WINDEPS)
  set(NALVEX_WINDEPS $ENV{HOME}/.cache/nalvex/windows-deps)
endif()
set(NALVEX_WINDEPS ${NALVEX_WINDEPS} CACHE PATH "Folder of the Windows dependencies (build-deps)")
# try_compile projects see the toolchain file again: hand the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NALVEX_WINDEPS)
set(NALVEX_WINPREFIX ${NALVEX_WINDEPS}/prefix)

set(CMAKE_FIND_ROOT_PATH ${NALVEX_WINPREFIX} /usr/${_triple})
set(CMAKE_PREFIX_PATH ${NALVEX_WINPREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the Windows .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${NALVEX_WINPREFIX}/lib/pkgconfig:/usr/${_triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# ICU is linked statically (into the phone-number library); its
# headers must not declare the symbols as imported from a DLL.
# _POSIX_THREAD_SAFE_FUNCTIONS gives MinGW's localtime_r and gmtime_r.
set(CMAKE_C_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION -D_POSIX_THREAD_SAFE_FUNCTIONS")
set(CMAKE_CXX_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION -D_POSIX_THREAD_SAFE_FUNCTIONS")

# Tests and generators built for Windows run under Wine.
find_program(NALVEX_WINE NAMES wine wine64)
if(NALVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NALVEX_WINE})
endif()
