#pragma once
// The record a main-loop probe keeps in a shared file while the program runs:
// how long each iteration of the default main context was busy (from one
// return of its poll to the next call), counted into fixed buckets. The
// counters live in the mapped file itself, so the reader sees them at any time
// and after the program has ended, however it ended. Each iteration's CPU
// time on the UI thread is also counted without what its window's frame spent
// painting (the frame clock's paint phase: the toolkit's snapshot, the
// renderer and the buffer swap), and without the frame's layout too (every
// run of its layout phase: style, measuring and allocating every widget).
#include <cstdint>

namespace quillset_bench {

inline constexpr int probe_bucket_count = 10;
// Upper bounds in microseconds; the last bucket has none.
inline constexpr std::uint64_t probe_bucket_us[probe_bucket_count - 1] = {250,  500,  1000,  2000, 4000,
                                                                          8000, 16000, 33000, 66000};

struct ProbeRecord {
  std::uint64_t iterations;
  std::uint64_t busy_ns;
  // Reset by the reader at the start of a phase; the longest since then.
  std::uint64_t longest_ns;
  std::uint64_t buckets[probe_bucket_count];
  std::uint64_t longest_outside_paint_ns;
  std::uint64_t outside_paint_buckets[probe_bucket_count];
  std::uint64_t longest_outside_frame_ns;
  std::uint64_t outside_frame_buckets[probe_bucket_count];
};

inline constexpr const char* probe_env = "QUILLSET_BENCH_PROBE";

}  // namespace quillset_bench
