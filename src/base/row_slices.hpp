#pragma once
// Row-parallel pixel work: an image's output rows split into a few
// contiguous slices, each on a short-lived thread of its own.

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace velk {

// Runs `rows(from, to)` over [0, count) in at most `most_threads` slices of at
// least `min_rows` rows, the first on the calling thread, and returns once all
// have ended. Every output row must depend only on its inputs, so the result is
// the one a single pass gives. A thread that cannot start leaves its slices to
// the calling thread.
template <typename Rows>
void in_row_slices(std::uint32_t count, std::uint32_t most_threads, std::uint32_t min_rows,
                   const Rows& rows) {
  const std::uint32_t threads = std::clamp<std::uint32_t>(
      std::min(std::thread::hardware_concurrency(), count / std::max<std::uint32_t>(min_rows, 1)),
      1, std::max<std::uint32_t>(most_threads, 1));
  std::vector<std::thread> helpers;
  const std::uint32_t slice = (count + threads - 1) / threads;
  std::uint32_t t = 1;
  for (; t < threads; ++t) {
    const std::uint32_t from = t * slice, to = std::min(count, (t + 1) * slice);
    try {
      helpers.emplace_back([&rows, from, to] {
        if (from < to) rows(from, to);
      });
    } catch (const std::system_error&) {
      break;  // no thread to be had: this thread does the rest
    }
  }
  rows(0, std::min(count, slice));
  for (; t < threads; ++t) {
    const std::uint32_t from = t * slice, to = std::min(count, (t + 1) * slice);
    if (from < to) rows(from, to);
  }
  for (std::thread& h : helpers) h.join();
}

}  // namespace velk
