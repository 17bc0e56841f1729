# Portable 32-bit x86 build for musl (musllinux_1_2): objects that load on
# musl 1.2 and later. See zig-x86_64-musl.cmake and lib/zig.cmake.
set(KIV_ZIG_TARGET x86-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/lib/zig.cmake")
