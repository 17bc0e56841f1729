// Replacements for the few C++ runtime routines the module reaches, so that
// the static runtime's diagnostics (a demangler, stdio, message catalogues,
// and the standard exception classes with their strings) are not linked in:
// the interpreter resolves every symbol an extension imports when it loads
// it, and each one costs at import. Weak, so that an object which does need
// the runtime's own (the test build's) links with those instead.
#include "boundary/internal_fault.hpp"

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

// LLVM's unwinder takes a read-write lock around its cache of frame tables,
// asks dladdr for function names (only for diagnostics it never prints here)
// and looks up _dl_find_object with dlsym, falling back to dl_iterate_phdr
// when it is absent, as on every glibc before 2.35. Before glibc 2.34 the
// lock and the dl functions live in libpthread and libdl, so those three
// references alone would make loading map and search two more libraries.
// Defined here instead, hidden, so that they bind this object's references
// only: the lock is a recursive mutex from libc (exclusive where the
// unwinder asked for shared, which is only less concurrent), dladdr knows no
// names and dlsym finds nothing, so the unwinder takes its fallback. Later
// glibc, and other C libraries (musl), have all three in libc itself, and
// their own serve.
#if defined(__GLIBC__) && (__GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 34))

#include <dlfcn.h>
#include <pthread.h>

extern "C" {
namespace {
pthread_mutex_t unwinder_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
} // namespace

[[gnu::visibility("hidden")]] int pthread_rwlock_rdlock(pthread_rwlock_t* /*lock*/) noexcept {
    return pthread_mutex_lock(&unwinder_lock);
}
[[gnu::visibility("hidden")]] int pthread_rwlock_wrlock(pthread_rwlock_t* /*lock*/) noexcept {
    return pthread_mutex_lock(&unwinder_lock);
}
[[gnu::visibility("hidden")]] int pthread_rwlock_unlock(pthread_rwlock_t* /*lock*/) noexcept {
    return pthread_mutex_unlock(&unwinder_lock);
}
[[gnu::visibility("hidden")]] int dladdr(const void* /*address*/, Dl_info* /*info*/) noexcept {
    return 0;
}
[[gnu::visibility("hidden")]] void* dlsym(void* /*handle*/, const char* /*name*/) noexcept {
    return nullptr;
}
}
#endif

#endif
