#pragma once
// The dispatcher: the only function that changes AppState. It reads the
// message's number, applies the update gate and the job gate, records the
// operation label of a job-starting message, and runs the variant's handler.
// The Tick handler drains the background channel.
//
// Threads: GUI thread only; a re-dispatch is a nested call on the same thread.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/feedback_labels.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace app_update_text {
inline constexpr std::string_view kToolRepairPrefix = "도구 복구: ";
inline constexpr std::string_view kStartCheckFailedPrefix = "앱 시작 확인 실패: ";
inline constexpr std::string_view kDensePreviewReady = "촘촘한 미리보기 캐시 준비 완료";
inline constexpr std::string_view kDensePreviewFailedPrefix = "미리보기 보조 캐시: ";
inline constexpr std::string_view kReferenceMetadataContext = "Reference · URL metadata";
}  // namespace app_update_text

// The six scrollables that a tab change snaps back to their start.
inline constexpr std::array<std::string_view, 6> kTabScrollIds = {
    "workflow-settings",  "workflow-sources", "workflow-editor",
    "reference-settings", "settings-content", "library-results"};

// An entry of the dispatcher's tables: runs one message type's handler on
// the message, taken as the variant.
using HandlerResult = Result<Task>;
using Handler = HandlerResult (*)(AppState&, Message&);

template <class M, HandlerResult (*F)(AppState&, M&)>
HandlerResult handle_as(AppState& s, Message& m) {
  return F(s, *std::get_if<M>(&m));
}

// One message number and the handler that takes it: `on<msg::Tick, on_tick>()`.
struct Registration {
  std::size_t index;
  Handler handler;
};

template <class M, HandlerResult (*F)(AppState&, M&)>
constexpr Registration on() {
  return {M::kIndex, &handle_as<M, F>};
}

// Whether a message of number `variant` may run with these flags and tab.
bool message_admitted(bool update_lock, bool job_running, Tab tab, std::size_t variant);

// The label a job-starting message writes into operation_label, or nothing
// for every other message (and for an OutputFilePicked without a path).
std::optional<std::string> operation_label_for(const AppState& s, const Message& m);

// Takes one message; returns the task for the run loop.
Task app_update(AppState& s, Message m);

}  // namespace velk::shell
