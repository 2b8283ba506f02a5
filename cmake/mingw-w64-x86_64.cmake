# Cross-compiles for 64-bit Windows with Debian's mingw-w64 and runs the results (ctest's
# tests) through wine (scripts/wine-run):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The third-party libraries come from the prefix that scripts/windows-deps builds. It is
# taken from, in this order: the cache variable VQ_MINGW_PREFIX (-DVQ_MINGW_PREFIX=DIR),
# the environment variable VQ_MINGW_PREFIX, else `scripts/windows-deps --print-prefix`,
# which names the prefix of the library versions that Debian serves now. Once found it
# stays in the cache; a build folder is tied to one prefix.
#
# Everything links statically, the C and C++ runtimes and winpthread too: the programs
# need no DLL beside them. The static libraries need their defines in every user,
# CURL_STATICLIB and LZMA_API_STATIC, which their pkg-config files' Cflags carry (so do
# the imported targets of pkg_check_modules(... IMPORTED_TARGET)).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VQ_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix compilers: the -win32 ones have no std::thread, std::mutex or
# std::condition_variable.
set(CMAKE_C_COMPILER ${VQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VQ_MINGW_TRIPLE}-windres)

get_filename_component(_vq_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# try_compile projects read this file again: they get the prefix passed on instead of
# asking scripts/windows-deps once more for each check.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VQ_MINGW_PREFIX)
if(NOT VQ_MINGW_PREFIX)
  if(DEFINED ENV{VQ_MINGW_PREFIX} AND NOT "$ENV{VQ_MINGW_PREFIX}" STREQUAL "")
    set(_vq_prefix "$ENV{VQ_MINGW_PREFIX}")
  else()
    execute_process(
      COMMAND "${_vq_source_root}/scripts/windows-deps" --print-prefix
      OUTPUT_VARIABLE _vq_prefix
      ERROR_VARIABLE _vq_prefix_error
      RESULT_VARIABLE _vq_prefix_result
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _vq_prefix_result EQUAL 0)
      message(FATAL_ERROR "The Windows libraries are not built: run scripts/windows-deps "
                          "(or pass -DVQ_MINGW_PREFIX=DIR).\n${_vq_prefix_error}")
    endif()
  endif()
  set(VQ_MINGW_PREFIX "${_vq_prefix}" CACHE PATH "Prefix of the Windows libraries (scripts/windows-deps)")
endif()
if(NOT EXISTS "${VQ_MINGW_PREFIX}/lib")
  # The cache holds paths found in the prefix (pkg-config's, GTest_DIR): a build folder
  # cannot move to another prefix by itself.
  message(FATAL_ERROR "VQ_MINGW_PREFIX=${VQ_MINGW_PREFIX} holds no libraries: run scripts/windows-deps, "
                      "and if the libraries were built anew since this build folder was configured, "
                      "start the build folder afresh (remove its CMakeCache.txt)")
endif()

set(CMAKE_FIND_ROOT_PATH "${VQ_MINGW_PREFIX}" /usr/${VQ_MINGW_TRIPLE})
# Programs that the build itself runs are Linux ones; libraries, headers and CMake
# packages only ever the Windows ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's files only, never the Linux ones in /usr/lib; their paths
# are absolute already, so no sysroot is put before them.
set(ENV{PKG_CONFIG_LIBDIR} "${VQ_MINGW_PREFIX}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# -static also makes ld take libz.a and the other archives over import libraries
# (libz.dll.a) of the same name.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_vq_source_root}/scripts/wine-run")
