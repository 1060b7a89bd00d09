# Cross-builds for Windows i686 with MinGW-w64.
set(ZIRORI_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
