# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian package
# g++-mingw-w64-x86-64). The executable links the C and C++ runtimes
# statically, so dorvaxel.exe runs on a bare Windows without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DORVAXEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DORVAXEL_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${DORVAXEL_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${DORVAXEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DORVAXEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC keeps the stack of 64-bit Windows aligned to 16 bytes only, yet may
# spill the 32- and 64-byte registers of the AVX2 and AVX-512 forms of the
# transform with aligned moves; the assembler makes every such move an
# unaligned one, which costs nothing on processors that have those forms.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
