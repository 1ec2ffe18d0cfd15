/*
 * Builds the labels that say which work a feedback report concerns, and clears a prepared draft
 * when the form changes. The automatic area uses the recorded operation label or, without one, a
 * label derived from the active mode, the conversion kind and the codec. The same label is stored
 * beside an error text when an operation context is recorded.
 */
#include "shell/feedback_labels.hpp"

namespace velk::shell {

std::string_view codec_text(Codec codec) {
  switch (codec) {
    case Codec::H264:
      return "H.264 · MP4";
    case Codec::Hevc:
      return "H.265 · MP4";
    case Codec::ProRes:
      return "ProRes 422 · MOV";
    case Codec::ProResAlpha:
      return "ProRes 4444 · MOV";
    case Codec::Gif:
      return "GIF";
  }
  return "GIF";
}

std::string recent_operation_label(const AppState& s) {
  if (s.status.operation_label) return *s.status.operation_label;
  const std::string codec(codec_text(s.form.codec));
  switch (s.nav.active_mode) {
    case WorkflowMode::Grid:
      return std::string(mode_label(WorkflowMode::Grid)) + " · " + codec;
    case WorkflowMode::Reference:
      return std::string(feedback_labels_text::kReferenceLookup);
    case WorkflowMode::Convert:
      break;
  }
  return std::string(mode_label(WorkflowMode::Convert)) + " · " +
         std::string(conversion_kind_name(s.form.conversion_kind)) + " · " + codec;
}

std::string feedback_area_label(const AppState& s) {
  const std::string& key = s.feedback.feedback_area;
  // The automatic entry must stay first in kFeedbackAreas, because it is recognised by position
  // and not by its key.
  if (key == kFeedbackAreas[0].first) return recent_operation_label(s);
  for (const FeedbackEntry& e : kFeedbackAreas)
    if (e.first == key) return std::string(e.second);
  return std::string(feedback_labels_text::kAreaOther);
}

void reset_feedback_draft(AppState& s) {
  s.feedback.feedback_draft.reset();
  s.feedback.feedback_confirmed = false;
  s.feedback.feedback_status.clear();
}

void record_operation_context(AppState& s, std::string text) {
  // The label is computed now, so a later change of mode or codec doesn't alter the recorded pair.
  s.status.operation_context = std::make_pair(recent_operation_label(s), std::move(text));
}

}  // namespace velk::shell
