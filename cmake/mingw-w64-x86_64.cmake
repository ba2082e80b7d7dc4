# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), tested under wine.
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
# The runtime (libgcc, libstdc++, winpthread) is linked statically: the programs need no mingw DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARSEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARSEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARSEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARSEL_MINGW_TRIPLE}-windres)

# Headers, libraries and packages come from the mingw sysroot only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TARSEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not hand the build machine's Linux libraries to the Windows link.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TARSEL_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# GCC 12 compiles std::type_info::operator== inline in C++23 while the static libstdc++ also
# exports it (GCC bug 110572, fixed in 13); both are the same comparison, so the linker may keep one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")  # the shipped program carries no symbols
# Windows 10 and newer: the wide file APIs, WinHTTP's TLS 1.3 flag, per-monitor DPI.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# Tests and build-time checks of target programs run under wine (64-bit).
find_program(TARSEL_WINE NAMES wine64 wine)
if(TARSEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARSEL_WINE})
endif()
