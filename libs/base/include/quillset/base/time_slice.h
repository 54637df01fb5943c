#pragma once
// For threads that sleep most of the time and, once woken, must act within
// milliseconds even when the program runs at nice 19 next to a busy loop
// (the quit signals' thread, the log writers that the end waits for).

namespace quillset {

// Asks the kernel for the shortest time slice for the calling thread. The
// kernel's fair scheduler (EEVDF, Linux 6.12 on) picks the eligible thread
// whose slice ends first, and a nice 19 thread's default slice ends far
// behind a busy loop's: with the shortest one it runs soon after it wakes.
// Its nice value stays; a kernel that has no such slice refuses, and nothing
// changes.
void ask_for_a_short_time_slice() noexcept;

}  // namespace quillset
