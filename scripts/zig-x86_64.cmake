# Portable x86_64 build: objects that load on glibc 2.17 and later
# (manylinux2014). See lib/zig.cmake.
set(KIV_ZIG_TARGET x86_64-linux-gnu.2.17)
include("${CMAKE_CURRENT_LIST_DIR}/lib/zig.cmake")
