/*
 * Turns a Play press into a running player in two steps: a plan is worked out from the selected
 * media, the form's range texts and the playhead, and a playback session is then started from that
 * plan. The plan step only reads the state, so a bad range is told before the tools are looked at.
 * The started session is moved into a player object that owns it and stops it on destruction; the
 * caller gets that player with the start position and any audio notice.
 */
#include "shell/preview_playback.hpp"

#include <algorithm>
#include <cmath>

#include "previews/playback.hpp"
#include "shell/form_rules.hpp"
#include "shell/tool_actions.hpp"

namespace velk::shell {

namespace {

// The player of the editor over one playback session; its frames are the
// session's RGBA pictures at the session's size.
class SessionPlayer final : public PreviewPlayer {
 public:
  explicit SessionPlayer(PlaybackSession session) : session_(std::move(session)) {}
  ~SessionPlayer() override { stop_playback(session_); }
  // The pixels are copied into a string that moves into the image, so the picture does not refer
  // to the frame's own buffer, which ends with this call.
  std::optional<ImageHandle> next_frame() override {
    auto frame = next_playback_frame(session_);
    if (!frame) return std::nullopt;
    std::string bytes(frame->pixels.begin(), frame->pixels.end());
    return make_image(std::move(bytes), true, kPreviewPlaybackWidth, kPreviewPlaybackHeight);
  }
  double position() override { return playback_position(session_).first; }
  std::optional<std::string> decoder_problem() override {
    return check_playback_decoders(session_);
  }
  bool finished() override { return playback_finished(session_); }

 private:
  PlaybackSession session_;
};

}  // namespace

Result<PreviewPlaybackPlan> preview_playback_plan(const AppState& s, bool ranged) {
  const MediaInfo* media = selected_media(s);
  if (media == nullptr) return fail(preview_playback_text::kPickMedia);
  double start = 0;
  double end = media->duration;
  if (ranged) {
    auto in = parse_decimal_text(s.form.trim_start_text);
    if (!in) return fail(std::string(form_text::kReferenceStart));
    auto out = parse_decimal_text(s.form.trim_end_text);
    if (!out) return fail(std::string(form_text::kReferenceEnd));
    start = *in;
    end = *out;
  }
  // The start is passed both as the position and as the range start, so this call only checks the
  // range: its value is dropped and its error text is kept.
  if (auto checked = clamp_playback_position(start, start, end, media->duration); !checked) {
    return fail(std::move(checked).error());
  }
  // Play after a pause resumes at the playhead; from the range start once the
  // playhead is outside the range (or at its end).
  const auto resumed = clamp_playback_position(s.preview.scrub_time, start, end, media->duration);
  // std::clamp hands a NaN back unchanged, so that case is taken out first. A rate of 120 becomes
  // 60, 0 becomes 1 and 29.97 stays.
  const double fps = std::isnan(media->fps) ? 1.0 : std::clamp(media->fps, 1.0, 60.0);
  return PreviewPlaybackPlan{*media, resumed ? *resumed : start, end, fps};
}

Result<PreviewPlayback> start_preview_playback(const AppState& s, bool ranged) {
  auto plan = preview_playback_plan(s, ranged);
  if (!plan) return fail(std::move(plan).error());
  if (!has_tools(s)) return fail(cannot_run_text("ffmpeg"));
  auto session = start_playback(s.tools.tool_paths->ffmpeg, plan->media, plan->start, plan->end,
                                kPreviewPlaybackWidth, kPreviewPlaybackHeight, plan->fps, true);
  if (!session) return fail(std::move(session).error());
  // Read before the return statement, whose first initializer moves the session away.
  std::optional<std::string> notice = session->audio_notice();
  return PreviewPlayback{std::make_unique<SessionPlayer>(std::move(*session)), plan->start,
                         std::move(notice)};
}

}  // namespace velk::shell
