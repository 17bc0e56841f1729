#include "boundary/backtrace.hpp"

#include "boundary/write_all.hpp"

#include <cstdlib> // names the C library (__GLIBC__)
#include <unistd.h>

#if defined(__GLIBC__)
#include <execinfo.h>
#else
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <string_view>
#include <unwind.h>
#endif

namespace kiv {
namespace {
constexpr int max_frames = 64;
} // namespace

#if defined(__GLIBC__)

// glibc's own: "object(symbol+0xoffset) [0xaddress]" for each frame.
void write_backtrace_frames() noexcept {
    void* frames[max_frames];
    const int depth = ::backtrace(frames, max_frames);
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

#else

// Other C libraries (musl) have no <execinfo.h>: the frames come from the
// unwinder that the C++ runtime carries, in glibc's layout, with the object
// and nearest exported symbol that dladdr finds for each.
namespace {

// "0x" and the lowercase hex digits of `value`, at the end of `buffer`.
std::string_view format_hex(std::uintptr_t value, char (&buffer)[2 + 2 * sizeof value]) noexcept {
    char* first = buffer + sizeof buffer;
    do {
        *--first = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value != 0);
    *--first = 'x';
    *--first = '0';
    return {first, static_cast<std::size_t>(buffer + sizeof buffer - first)};
}

void write_frame(std::uintptr_t address) noexcept {
    char hex[2 + 2 * sizeof address];
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr) {
        write_all(STDERR_FILENO, info.dli_fname);
        write_all(STDERR_FILENO, "(");
        std::uintptr_t base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
            write_all(STDERR_FILENO, info.dli_sname);
            base = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
        }
        write_all(STDERR_FILENO, "+");
        write_all(STDERR_FILENO, format_hex(address - base, hex));
        write_all(STDERR_FILENO, ") ");
    }
    write_all(STDERR_FILENO, "[");
    write_all(STDERR_FILENO, format_hex(address, hex));
    write_all(STDERR_FILENO, "]\n");
}

_Unwind_Reason_Code on_frame(_Unwind_Context* context, void* remaining) noexcept {
    int& left = *static_cast<int*>(remaining);
    const std::uintptr_t address = _Unwind_GetIP(context);
    if (address == 0 || left-- == 0) {
        return _URC_END_OF_STACK;
    }
    write_frame(address);
    return _URC_NO_REASON;
}

} // namespace

void write_backtrace_frames() noexcept {
    int remaining = max_frames;
    _Unwind_Backtrace(on_frame, &remaining);
}

#endif

} // namespace kiv
