#pragma once
// The clip editor's export: the IN–OUT range of one video of the Convert
// screen encoded as one MP4, MOV or GIF on a job thread, with the conversion
// job's frame, events, completion and cancel.

#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace clip_encode_text {
inline constexpr std::string_view kPreparing = "변환 준비";
// Start, end (seconds, three decimals, an en dash between) and the codec's label.
inline constexpr std::string_view kStarted = "변환 시작 · {:.3f}–{:.3f}초 · {}";
}  // namespace clip_encode_text

// StartClipEncode: nothing while a job runs; the form's clip job (its check
// failures become the status line), the tool paths (their search error
// likewise), the output target, then the job thread.
Result<Task> start_clip_encode(AppState& s);

}  // namespace velk::shell
