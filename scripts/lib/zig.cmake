# The part of the portable toolchain files that every target shares: zig's
# clang with the C library of KIV_ZIG_TARGET (stubs of an old glibc, or musl)
# and its own static C++ runtime (libc++, libc++abi, libunwind). The
# machine's own headers and libraries are never searched, so the object needs
# nothing newer than that C library. scripts/setup-zig installs zig where
# this file looks by default.
if(NOT KIV_ZIG)
  if(DEFINED ENV{KIV_ZIG})
    set(KIV_ZIG "$ENV{KIV_ZIG}")
  elseif(DEFINED ENV{KIV_CACHE})
    set(KIV_ZIG "$ENV{KIV_CACHE}/zig/bin/zig")
  else()
    set(KIV_ZIG "/var/cache/kiv/zig/bin/zig")
  endif()
endif()
if(NOT EXISTS "${KIV_ZIG}")
  message(FATAL_ERROR "no zig at ${KIV_ZIG}: run scripts/setup-zig, or set KIV_ZIG")
endif()
# Kept in the cache so that the compiler checks' own projects see them too.
set(KIV_ZIG "${KIV_ZIG}" CACHE FILEPATH "The zig executable of the portable build")
set(KIV_ZIG_TARGET "${KIV_ZIG_TARGET}" CACHE STRING "zig's -target of the portable build")

set(CMAKE_C_COMPILER "${KIV_ZIG}")
set(CMAKE_C_COMPILER_ARG1 "cc -target ${KIV_ZIG_TARGET}")
set(CMAKE_CXX_COMPILER "${KIV_ZIG}")
set(CMAKE_CXX_COMPILER_ARG1 "c++ -target ${KIV_ZIG_TARGET}")
# The compiler checks compile a static library rather than link a program:
# linking one would have zig build its C and C++ runtimes for programs too,
# which no build here links, and those are most of a target's first build.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# zig's static runtime carries its debug information into the object.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--strip-debug")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--strip-debug")
