#include "shell/message.hpp"

#include <new>
#include <utility>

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

// Copy and move go alternative by alternative through one switch generated
// from the table: the variant's own copy and move constructors instantiate
// 152-way visits that take minutes to compile. Each alternative is emplaced
// by a non-throwing move, the one emplace that assigns no temporary variant.
Message::Message() = default;

Message::Message(const Message& other) : MessageVariant() {
  switch (other.index()) {
#define VELK_MSG_COPY(idx, Name, family, gates, payload) \
  case idx: {                                            \
    msg::Name copy = std::get<idx>(other);               \
    emplace<idx>(std::move(copy));                       \
    break;                                               \
  }
    VELK_MESSAGE_TABLE(VELK_MSG_COPY)
#undef VELK_MSG_COPY
    default:
      break;
  }
}

Message::Message(Message&& other) noexcept : MessageVariant() {
  switch (other.index()) {
#define VELK_MSG_MOVE(idx, Name, family, gates, payload) \
  case idx:                                              \
    emplace<idx>(std::move(std::get<idx>(other)));       \
    break;
    VELK_MESSAGE_TABLE(VELK_MSG_MOVE)
#undef VELK_MSG_MOVE
    default:
      break;
  }
}

Message::~Message() = default;

// Both assignments go through the two constructors: the variant's own
// assignments would instantiate a second pair of 152-way visits.
Message& Message::operator=(const Message& other) {
  if (this != &other) *this = Message(other);
  return *this;
}

Message& Message::operator=(Message&& other) noexcept {
  if (this != &other) {
    this->~Message();
    ::new (static_cast<void*>(this)) Message(std::move(other));
  }
  return *this;
}

Message clone_message(const Message& m) { return m; }

}  // namespace velk::shell
