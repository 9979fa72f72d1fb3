# Cross-builds for 64-bit Windows with Debian's MinGW-w64 GCC. The -posix
# compilers give std::thread and std::mutex, which Qt and the programs use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRANO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRANO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRANO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRANO_MINGW_TRIPLET}-windres)

# Libraries, headers and CMake packages come from the Windows side only (the
# MinGW root and whatever the build adds, such as the cross-built Qt), so that
# nothing built for Linux slips in; programs such as moc still run from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KESTRANO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
