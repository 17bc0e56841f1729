# Portable 32-bit x86 build: objects that load on glibc 2.17 and later
# (manylinux2014). As with i386.cmake, the i386 interpreter runs here, so
# FindPython asks it for its headers and extension suffix. See lib/zig.cmake.
set(KIV_ZIG_TARGET x86-linux-gnu.2.17)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/lib/zig.cmake")
