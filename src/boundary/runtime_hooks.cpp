// Replacements for the few C++ runtime routines the module reaches, so that
// the static runtime's diagnostics (a demangler, stdio, message catalogues,
// and the standard exception classes with their strings) are not linked in:
// the interpreter resolves every symbol an extension imports when it loads
// it, and each one costs at import. Weak, so that an object which does need
// the runtime's own (the test build's) links with those instead.
#include "boundary/call_guard.hpp"

#include <cstdlib>
#include <new>

// The names are those of GCC's runtime; other runtimes have hooks of their own.
#if defined(__GLIBCXX__)

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl58-cpp,cert-dcl37-c,cert-dcl51-cpp)

// The handler std::terminate calls. Every entry is a guard that catches
// everything, so no exception reaches it; a plain abort is all it needs.
namespace __gnu_cxx {
[[gnu::weak]] void __verbose_terminate_handler() {
    std::abort();
}
} // namespace __gnu_cxx

// What the standard containers call when a size or a pointer is out of
// bounds. A text longer than the container can hold cannot be allocated, so
// that is the allocation failure it amounts to; a null text is a broken
// internal expectation.
namespace std {
[[gnu::weak]] void __throw_bad_alloc() {
    throw bad_alloc();
}
[[gnu::weak]] void __throw_length_error(const char* /*what*/) {
    throw bad_alloc();
}
[[gnu::weak]] void __throw_logic_error(const char* what) {
    kiv::fault(what);
}
} // namespace std

// NOLINTEND(bugprone-reserved-identifier,cert-dcl58-cpp,cert-dcl37-c,cert-dcl51-cpp)

#endif
