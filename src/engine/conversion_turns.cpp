#include "engine/conversion_turns.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace velk::pipeline {

namespace fs = std::filesystem;

ConversionTurns::~ConversionTurns() {
  if (checking_.valid()) checking_.wait();
}

void ConversionTurns::settle(Gate& gate, bool passed, const ProgressSender& sender) {
  std::lock_guard<std::mutex> hold(gate.lock);
  if (passed) {
    for (ProgressEvent& event : gate.held) sender.send(std::move(event));
    gate.open = true;
  } else {
    gate.shut = true;
  }
  gate.held.clear();
}

Result<EncodedConversion> ConversionTurns::encode(const ConversionJob& job,
                                                  std::string_view label) {
  const std::shared_ptr<Gate> gate = std::move(gate_);
  gate_.reset();
  if (!gate) return encode_video_conversion(tools_, job, cancel_, sender_, label);
  ProgressChannel channel = make_progress_channel();
  std::thread relay([gate, sender = sender_, receiver = std::move(channel.receiver)]() mutable {
    while (std::optional<ProgressEvent> event = receiver.recv()) {
      std::lock_guard<std::mutex> hold(gate->lock);
      if (gate->open) {
        sender.send(std::move(*event));
      } else if (!gate->shut) {
        gate->held.push_back(std::move(*event));
      }
    }
  });
  Result<EncodedConversion> encoded =
      encode_video_conversion(tools_, job, cancel_, channel.sender, label);
  // The relay ends once the last copy of the private sender is gone.
  channel.sender = ProgressSender();
  relay.join();
  return encoded;
}

std::optional<Result<fs::path>> ConversionTurns::finish() {
  // No encode follows: a cancel seen now stops the check too, as it would in turn.
  if (checking_.valid() && cancel_.is_set()) check_cancel_.set();
  return outcome_before();
}

std::optional<Result<fs::path>> ConversionTurns::outcome_before() {
  if (checking_.valid()) return checking_.get();
  std::optional<Result<fs::path>> before = std::move(settled_);
  settled_.reset();
  return before;
}

std::optional<Result<fs::path>> ConversionTurns::run(const ConversionJob& job,
                                                     std::string_view label) {
  if (settled_ && !*settled_) return outcome_before();
  Result<EncodedConversion> encoded = encode(job, label);
  std::optional<Result<fs::path>> before = outcome_before();
  if (before && !*before) return before;  // `encoded` is dropped, its file removed
  if (!encoded) {
    settled_ = fail(std::move(encoded).error());
    return before;
  }
  auto made = std::make_shared<EncodedConversion>(std::move(*encoded));
  auto gate = std::make_shared<Gate>();
  // The check runs while the next job encodes, where a cancel stops that encode and leaves
  // this finished output to its check, as running in turn would; finish() passes a cancel on.
  check_cancel_ = CancelFlag();
  auto check = [tools = tools_, cancel = check_cancel_, sender = sender_, made, gate] {
    Result<fs::path> checked = check_video_conversion(tools, std::move(*made), cancel);
    settle(*gate, checked.has_value(), sender);
    return checked;
  };
  gate_ = gate;
  try {
    checking_ = std::async(std::launch::async, check);
  } catch (const std::system_error&) {
    // No thread to be had: the check runs here, before the next encode.
    settled_ = check();
  }
  return before;
}

}  // namespace velk::pipeline
