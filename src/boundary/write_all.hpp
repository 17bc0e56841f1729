// Writing straight to a file descriptor, bypassing every buffer.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <unistd.h>

namespace kiv {

// Writes all of `text` to `fd`, retrying when a signal interrupts the write.
// Any other failure ends it silently: this is what reports failures, so there
// is nowhere left to report its own.
inline void write_all(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace kiv
