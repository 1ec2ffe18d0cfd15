/*
 * Keeps one worker per slot: begin ends the previous run and hands out a new flag and id, and
 * start_worker turns an escaping exception into a report.
 */
#include "shell/background.hpp"

#include <cstdlib>
#include <exception>
#include <system_error>

#include "base/platform.hpp"

namespace velk::shell {

std::pair<CancelFlag, std::uint64_t> JobHandle::begin(bool cancel_previous) {
  // Raised before the join, so a worker that polls the flag can stop early.
  if (cancel_previous) cancel.set();
  join();
  // A raised flag kept here would cancel the new run at once.
  cancel = CancelFlag{};
  ++id;
  running = true;
  return {cancel, id};
}

JobHandle& JobHandle::operator=(JobHandle&& other) noexcept {
  if (this == &other) return *this;
  join();
  cancel = other.cancel;
  thread = std::move(other.thread);
  // A moved-from optional still holds an empty thread object, so it is cleared explicitly.
  other.thread.reset();
  id = other.id;
  running = other.running;
  return *this;
}

void JobHandle::join() {
  if (thread && thread->joinable()) thread->join();
  thread.reset();
}

void JobHandle::detach() {
  if (thread && thread->joinable()) thread->detach();
  thread.reset();
}

std::string current_exception_text(std::string_view fallback) {
  try {
    // Rethrows the exception being handled; without one, this ends the program.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(fallback);
  }
}

std::thread start_worker(std::function<void()> body, std::function<void(std::string)> on_throw) {
  return std::thread([body = std::move(body), on_throw = std::move(on_throw)] {
    try {
      body();
    } catch (...) {
      std::string text = current_exception_text("unknown error");
      if (on_throw) {
        try {
          on_throw(std::move(text));
        } catch (...) {
          // A failing report must not end the process.
        }
      }
    }
  });
}

void exit_after_thread_failure(const std::system_error& e) {
  (void)platform::write_all(2, std::string("Error: ") + e.what() + "\n");
  std::_Exit(1);
}

}  // namespace velk::shell
