/*
 * Decides how often the run loop wakes and which message an input event becomes. app_subscription
 * sets a timer only when busy_condition finds pending work, then picks the interval from playback
 * and the library preview. app_event_filter works from the event and its status alone.
 */
#include "shell/app_subscription.hpp"

#include "shell/busy_indicator.hpp"
#include "shell/shell_services.hpp"

namespace velk::shell {

int busy_condition(const AppState& s) {
  const ReferencePreview& ref = s.preview.reference_preview;
  const LibraryPreview& lib = s.preview.library_preview;
  // The whole array is evaluated before the scan, so the null check on services must stay in front
  // of its call.
  const bool conditions[] = {
      s.preview.playing,
      s.jobs.job.running,
      s.jobs.probe.running,
      s.jobs.feedback.running,
      reference_lookup_running(ref),
      s.services && s.services->workspace_preview_busy(s),
      s.preview.dense_preview.build.running,
      s.jobs.scrub.running,
      s.jobs.range.running,
      s.jobs.library_thumbs_pending > 0,
      lib.shown.has_value() && !lib.slow,
      ref.cache_worker_running,
      s.nav.tab == Tab::Reference && s.preview.reference_editor_media.has_value(),
      s.jobs.input_thumbs_pending > 0,
      s.jobs.tool_check_running,
      s.jobs.update_busy,
      s.update.update_ack_pending,
      s.update.install_intent_pending,
      s.tools.search_pending,
  };
  static_assert(std::size(conditions) == 19);
  // Numbers start at 1 to leave 0 for idle: playback plus a running job gives 1, a pending tool
  // search alone 19.
  for (std::size_t i = 0; i < std::size(conditions); ++i)
    if (conditions[i]) return static_cast<int>(i) + 1;
  return 0;
}

Subscription app_subscription(const AppState& s) {
  Subscription sub;
  if (busy_condition(s) == 0) return sub;
  const LibraryPreview& lib = s.preview.library_preview;
  // Playback wins over the inline preview; a job running beside a shown item that is not slow
  // ticks at 40 ms, not 80.
  if (s.preview.playing)
    sub.tick_interval = kPlaybackTick;
  else if (!lib.shown || lib.slow)
    sub.tick_interval = kBusyTick;
  else
    sub.tick_interval = kInlinePreviewTick;
  return sub;
}

std::optional<Message> app_event_filter(const UiEvent& event, EventStatus status,
                                        std::uint64_t /*window*/) {
  using Kind = UiEvent::Kind;
  using Key = UiEvent::Key;
  // Drops and focus changes return before the status check, so they count even when a widget
  // captured them.
  switch (event.kind) {
    case Kind::FileDropped:
      return msg::FileDropped{event.path};
    case Kind::FocusGained:
      return msg::WindowFocusChanged{true};
    case Kind::FocusLost:
      return msg::WindowFocusChanged{false};
    default:
      break;
  }
  // Keeps a space typed into a text field from toggling playback.
  if (status == EventStatus::Captured || event.kind != Kind::KeyPressed) return std::nullopt;
  switch (event.key) {
    case Key::Tab:
      return msg::FocusMove{event.shift};
    case Key::Space:
      return msg::PlayPause{};
    case Key::ArrowLeft:
      return msg::StepFrame{-1};
    case Key::ArrowRight:
      return msg::StepFrame{+1};
    case Key::Character:
      break;
    default:
      return std::nullopt;
  }
  // Counts bytes, so a Hangul syllable (three in UTF-8) stops here, as does empty text.
  if (event.text.size() != 1) return std::nullopt;
  char c = event.text[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Tested before the plain letters, so Ctrl+O opens the dialog instead of setting the out point.
  if (event.ctrl) {
    if (c == 'o') return msg::OpenMediaDialog{};
    return std::nullopt;
  }
  if (event.alt) return std::nullopt;
  if (c == 'i') return msg::SetInPoint{};
  if (c == 'o') return msg::SetOutPoint{};
  return std::nullopt;
}

}  // namespace velk::shell
