# Portable aarch64 build: objects that load on glibc 2.17 and later
# (manylinux2014). The aarch64 interpreter runs under emulation here (in an
# arm64 root, see scripts/setup-root), so FindPython asks it for its headers
# and extension suffix, as for the other targets. See lib/zig.cmake.
set(KIV_ZIG_TARGET aarch64-linux-gnu.2.17)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/lib/zig.cmake")
