# cross-linux.cmake - a Linux cross build with Debian's cross compilers,
# statically linked so that qemu-user runs the programs without a sysroot.
# Included by a file that sets METMOD_CROSS_TRIPLE and METMOD_CROSS_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${METMOD_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${METMOD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${METMOD_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${METMOD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ctest runs the unit tests through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${METMOD_CROSS_PROCESSOR})
