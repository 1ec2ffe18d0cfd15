#pragma once
// Polling for a condition that another thread makes true.

#include <chrono>
#include <thread>

namespace velk::testing {

// Waits (bounded, real time: 2000 polls 5 ms apart) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace velk::testing
