# s390x-linux-gnu.cmake - IBM Z, 64-bit big-endian.
set(METMOD_CROSS_TRIPLE s390x-linux-gnu)
set(METMOD_CROSS_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
