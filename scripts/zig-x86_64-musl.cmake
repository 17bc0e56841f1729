# Portable x86_64 build for musl (musllinux_1_2): objects that load on musl
# 1.2 and later. See lib/zig.cmake; zig names musl's C library libc.so, which
# build-wheels renames to the soname the musllinux tag expects.
set(KIV_ZIG_TARGET x86_64-linux-musl)
include("${CMAKE_CURRENT_LIST_DIR}/lib/zig.cmake")
