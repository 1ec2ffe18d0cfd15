/*
 * Maintains the running job's label, fraction and start time in the status record and derives the
 * display values from them on demand. busy_elapsed is the base: the phase and the time label are
 * computed from it, and the status line joins both to the title.
 */
#include "shell/busy_indicator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "shell/shell_services.hpp"

namespace velk::shell {

void busy_indicator_start(StatusRecord& s, std::string label, Clock::time_point now) {
  s.job_started_at = now;
  s.progress_label = std::move(label);
  s.progress_fraction.reset();
}

void busy_indicator_set_label(StatusRecord& s, std::string label) {
  s.progress_label = std::move(label);
  s.progress_fraction.reset();
}

bool busy_set_progress(StatusRecord& s, float fraction) {
  // Tested first because std::clamp would let NaN through.
  if (!std::isfinite(fraction)) return false;
  s.progress_fraction = std::clamp(fraction, 0.0f, kBusyProgressCap);
  return true;
}

Clock::duration busy_elapsed(const StatusRecord& s, Clock::time_point now) {
  if (!s.job_started_at || *s.job_started_at > now) return Clock::duration::zero();
  return now - *s.job_started_at;
}

double busy_phase(const StatusRecord& s, Clock::time_point now) {
  // One cycle lasts 1 / 0.7, about 1.43 seconds: after 2 seconds the product is 1.4 and the phase
  // 0.4.
  const double secs = std::chrono::duration<double>(busy_elapsed(s, now)).count() * 0.7;
  const double phase = secs - std::floor(secs);
  return phase >= 0 && phase < 1 ? phase : 0;
}

std::string busy_elapsed_label(const StatusRecord& s, Clock::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(busy_elapsed(s, now)).count();
  return fmt::format("{}:{:02}", secs / 60, secs % 60);
}

std::string busy_status_line(const StatusRecord& s, bool cancelling, Clock::time_point now) {
  // Splits the phase into thirds: 0.4 x 3 = 1.2 floors to 1, giving two dots.
  const std::size_t dots =
      1 + std::min<std::size_t>(2, static_cast<std::size_t>(std::floor(busy_phase(s, now) * 3)));
  std::string out = cancelling ? std::string(busy_text::kCancelling) : s.progress_label;
  out.append(dots, '.');
  out += " · ";
  out += busy_elapsed_label(s, now);
  return out;
}

bool reference_lookup_running(const ReferencePreview& p) {
  return p.debounce_pending || p.metadata_fetch_running || p.thumbnail_fetch_running;
}

Clock::time_point state_now(const AppState& s) {
  return s.services && s.services->now ? s.services->now() : Clock::now();
}

}  // namespace velk::shell
