#include "shell/message.hpp"

namespace velk::shell {

namespace {

MessageSet gate_set(std::uint8_t flag) {
  MessageSet set;
  for (std::size_t i = 0; i < kMessageCount; ++i)
    if ((kMessageGates[i] & flag) != 0) set.set(i);
  return set;
}

}  // namespace

const MessageSet& update_gate_passes() {
  static const MessageSet set = gate_set(kGateUpdate);
  return set;
}

const MessageSet& job_gate_passes() {
  static const MessageSet set = gate_set(kGateJob);
  return set;
}

const MessageSet& gate_bypass() {
  static const MessageSet set = gate_set(kGateBypass);
  return set;
}

// The one visit over the whole variant: instantiating it for 152 alternatives
// is slow, so it lives in this file only.
Message clone_message(const Message& m) {
  return std::visit([](const auto& alt) -> Message { return alt; }, m);
}

}  // namespace velk::shell
