# aarch64-linux-gnu.cmake - 64-bit ARM, little-endian.
set(METMOD_CROSS_TRIPLE aarch64-linux-gnu)
set(METMOD_CROSS_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
