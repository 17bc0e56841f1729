// Replacements for the few C++ runtime routines the module reaches, so that
// the static runtime's diagnostics (a demangler, stdio, message catalogues,
// and the standard exception classes with their strings) are not linked in:
// the interpreter resolves every symbol an extension imports when it loads
// it, and each one costs at import. Weak, so that an object which does need
// the runtime's own (the test build's) links with those instead.
#include "boundary/internal_fault.hpp"
#include "boundary/write_all.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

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
// An index past a string's end, which is a broken internal expectation too.
// The runtime's own formats the message with the index and the size, and
// brings in the runtime's whole family of exception classes, their strings
// and message catalogues (gettext); the format alone says which check failed.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp)
[[gnu::weak]] void __throw_out_of_range_fmt(const char* format, ...) {
    kiv::fault(format);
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

// LLVM's unwinder and ABI library write their last words before an abort
// (broken unwind tables, no memory left for an exception) with stdio, on
// stderr. Those five functions, snprintf and stderr itself would be seven
// symbols that the loader binds at every import; defined here, hidden, they
// bind this object's references only, at the cost of one import, vsnprintf.
// They write the same text straight to the standard error descriptor: there
// is no buffer, so flushing does nothing, and the stream is ignored, since
// those libraries name no other (the suite checks that the object imports no
// stream function of the C library, which would be handed this stderr). A
// fortified build declares them inline, and keeps the C library's.
#if !defined(_FORTIFY_SOURCE) || _FORTIFY_SOURCE == 0

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp)

// glibc declares a FILE*, musl a FILE* const; either way it is never read.
[[gnu::visibility("hidden")]] std::remove_reference_t<decltype(stderr)> stderr = nullptr;

[[gnu::visibility("hidden")]] int vfprintf(FILE* /*stream*/, const char* format,
                                           std::va_list arguments) {
    std::array<char, 1024> text{};
    const int length = std::vsnprintf(text.data(), text.size(), format, arguments);
    if (length < 0) {
        return length;
    }
    // A longer text is cut at the buffer's end.
    kiv::write_all(2, {text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1)});
    return length;
}

[[gnu::visibility("hidden")]] int fprintf(FILE* stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = vfprintf(stream, format, arguments);
    va_end(arguments);
    return length;
}

[[gnu::visibility("hidden")]] int snprintf(char* text, std::size_t size, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, size, format, arguments);
    va_end(arguments);
    return length;
}

[[gnu::visibility("hidden")]] int fputc(int character, FILE* /*stream*/) {
    const char byte = static_cast<char>(character);
    kiv::write_all(2, {&byte, 1});
    return static_cast<unsigned char>(byte);
}

[[gnu::visibility("hidden")]] std::size_t fwrite(const void* data, std::size_t size,
                                                 std::size_t count, FILE* /*stream*/) {
    kiv::write_all(2, {static_cast<const char*>(data), size * count});
    return count;
}

[[gnu::visibility("hidden")]] int fflush(FILE* /*stream*/) {
    return 0;
}

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp)
}

#endif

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
