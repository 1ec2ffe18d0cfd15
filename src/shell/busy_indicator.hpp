#pragma once
// The running job's busy indicator: its status title (`progress_label`), its
// fraction done (`progress_fraction`) and its start (`job_started_at`) in the
// status record. The shell starts and updates it; the views read it. Every
// reading takes the current instant from the caller (the services' monotonic
// clock), so the animations and the elapsed time follow an injected clock.
// GUI thread only.

#include <string>
#include <string_view>

#include "shell/app_state.hpp"

namespace velk::shell {

namespace busy_text {
inline constexpr std::string_view kCancelling = "취소 처리 중";
}  // namespace busy_text

// The largest fraction stored while a job runs.
inline constexpr float kBusyProgressCap = 0.999f;

// A new job: started now, the label copied, no fraction yet.
void busy_indicator_start(StatusRecord& s, std::string label, Clock::time_point now);
// A new stage of the running job: the label replaced, the fraction dropped,
// the start kept.
void busy_indicator_set_label(StatusRecord& s, std::string label);
// A finite fraction is stored clamped to 0..0.999; NaN and infinities change
// nothing. Returns whether it was stored.
bool busy_set_progress(StatusRecord& s, float fraction);

// Time since the start; zero before the first start or when the start lies
// after `now`.
Clock::duration busy_elapsed(const StatusRecord& s, Clock::time_point now);
// The animation phase in [0, 1): the fractional part of elapsed seconds x 0.7.
double busy_phase(const StatusRecord& s, Clock::time_point now);
// Whole elapsed seconds as minutes (unpadded, unbounded), ":" and two-digit
// seconds: 7 s "0:07", 4503 s "75:03".
std::string busy_elapsed_label(const StatusRecord& s, Clock::time_point now);
// "<title><1 to 3 dots> · <elapsed>", the title "취소 처리 중" when cancelling,
// else the label; the dots cycle with the phase. Not translated.
std::string busy_status_line(const StatusRecord& s, bool cancelling, Clock::time_point now);

// A reference look-up is under way: its deadline or link check is pending, or
// a metadata or thumbnail fetch runs.
bool reference_lookup_running(const ReferencePreview& p);

// The current instant of the state's clock (the steady clock when the state
// has no services).
Clock::time_point state_now(const AppState& s);

}  // namespace velk::shell
