// Replacements for the few C++ runtime routines the module reaches, so that
// the static runtime's diagnostics (a demangler, stdio, message catalogues,
// and the standard exception classes with their strings) are not linked in:
// the interpreter resolves every symbol an extension imports when it loads
// it, and each one costs at import. Weak, so that an object which does need
// the runtime's own (the test build's) links with those instead.
#include "boundary/call_guard.hpp"

#include <cstdlib>
#include <new>

// GCC's runtime and LLVM's (the portable build's) name their hooks differently.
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

#elif defined(_LIBCPP_VERSION)

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// The handlers LLVM's ABI library keeps, with its own initial values. Its
// default terminate handler demangles the type of the exception in flight and
// prints it, which links in the demangler and stdio; defining the three here
// leaves that part of the library out. Every entry is a guard that catches
// everything, so termination is never reached through them: a plain abort
// serves. The module installs no handler of its own for a failed allocation.
extern "C" {
[[gnu::weak]] std::terminate_handler __cxa_terminate_handler = std::abort;
[[gnu::weak]] std::terminate_handler __cxa_unexpected_handler = std::abort;
[[gnu::weak]] std::new_handler __cxa_new_handler = nullptr;
}

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

#endif
