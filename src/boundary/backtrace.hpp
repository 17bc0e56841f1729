// The frames of a fault report's backtrace.
#pragma once

namespace kiv {

// Writes the calling thread's stack, one frame a line, each ending in its
// address as "[0x...]", straight to file descriptor 2. Allocates nothing: it
// runs while a fault is being reported.
void write_backtrace_frames() noexcept;

} // namespace kiv
