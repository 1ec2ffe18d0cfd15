/*
 * Builds the clip editor from the state: timeline, playback controls, IN and OUT fields, marker
 * tiles and, given enough height, a key hint. editor_timeline gathers what the timeline draws into
 * a Timeline; clip_range_editor narrows its enabled flag and passes it to the custom widget as a
 * shared constant model. The trim texts in the form are the source of both marks and are parsed
 * anew on each call. Presses and edits go back as messages, and nothing here writes the state.
 */
#include "views/clip_range_editor.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "records/localization.hpp"
#include "shell/form_rules.hpp"
#include "views/clip_marker_tile.hpp"
#include "views/option_items.hpp"

namespace velk::views {

namespace {

using shell::Element;
using shell::Length;
namespace msg = shell::msg;
namespace txt = clip_range_editor_text;

// The text as a finite decimal, or nothing ("nan", "inf" and overflow do not count).
std::optional<double> finite_decimal(std::string_view s) {
  auto v = text::parse_decimal(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

double within(double v, double hi) {
  // Written as a negation so that NaN gives 0 as well. With hi = 10, -3 becomes 0 and 12.5 becomes
  // 10.
  if (!(v > 0)) return 0;
  return v > hi ? hi : v;
}

Element sized_text(std::string s, float size) {
  Element e = shell::text_element(std::move(s));
  e.font_size = size;
  return e;
}

Element segment_button(std::string label, std::optional<shell::Message> on_press) {
  Element b = shell::button(std::move(label), std::move(on_press), "segment");
  b.font_size = 12;
  b.padding = shell::Padding{5, 10, 5, 10};
  return b;
}

template <class M>
std::optional<shell::Message> when(bool enabled, M message) {
  // Without a message the button has nothing to send when pressed.
  if (!enabled) return std::nullopt;
  return shell::Message{std::move(message)};
}

}  // namespace

std::string_view timeline_mode_name(shell::WorkflowMode mode) {
  switch (mode) {
    case shell::WorkflowMode::Grid:
      return "Grid";
    case shell::WorkflowMode::Reference:
      return "Downloader";
    case shell::WorkflowMode::Convert:
      // Leaves the switch instead of returning, so a value outside the enumerators gets the same
      // name as Convert. These names go into the timeline's key.
      break;
  }
  return "Convert";
}

Timeline editor_timeline(const shell::AppState& s) {
  const MediaInfo* media = shell::selected_media(s);
  Timeline t;
  t.duration = media ? media->duration : 1.0;
  t.fps = media ? media->fps : 24.0;
  // Needs the duration and rate set above; its result, not the raw media duration, bounds both
  // marks.
  const double d = timeline_duration(t);
  // A text that is not a finite number, such as a half-typed one, puts the mark at its end of the
  // timeline: IN at 0, OUT at d.
  const double in = finite_decimal(s.form.trim_start_text).value_or(0);
  const double out = finite_decimal(s.form.trim_end_text).value_or(d);
  // Each mark is limited on its own, so an OUT before IN is passed on as it is. The scrub time is
  // not limited here.
  t.times = {s.preview.scrub_time, within(in, d), within(out, d)};
  t.selected_segment = s.form.selected_scene;
  // A copy of the scenes, so the model keeps its own list when the form's changes later.
  t.segments = std::make_shared<const std::vector<Scene>>(s.form.scenes);
  t.filmstrip = s.preview.filmstrip_frames;
  t.peaks = s.preview.waveform_peaks;
  t.frame_mode = s.form.time_label_frames;
  t.snap = s.form.snap;
  t.enabled = media != nullptr && !shell::job_running(s) && !s.jobs.probe.running;
  // Mode and path together, such as "Grid:" followed by the file's path, so another mode or
  // another file gives another key. Without media only the mode and colon remain.
  t.key = std::string(timeline_mode_name(s.nav.active_mode)) + ":" +
          (media ? paths::to_text(media->path) : std::string());
  return t;
}

Element clip_range_editor(const shell::AppState& s, float width, float height, bool enabled) {
  const UiLanguage lang = s.settings.language;
  const MediaInfo* media = shell::selected_media(s);
  // Zero here, unlike the timeline's one second, so the clock shows no length while no media is
  // selected.
  const double duration = media ? media->duration : 0.0;
  const double fps = media ? media->fps : 24.0;
  const bool frames = s.form.time_label_frames;
  // Not limited to the duration, unlike the timeline's marks: "12.5" typed for a 10 second clip
  // reads 12.5 seconds in the OUT tile while the timeline's mark stops at its end.
  const double in = finite_decimal(s.form.trim_start_text).value_or(0);
  const double out = finite_decimal(s.form.trim_end_text).value_or(duration);

  // A disabled editor (a stale edit source) disables its timeline too.
  Timeline own = editor_timeline(s);
  own.enabled = own.enabled && enabled;
  // The model is constant from here on, so its enabled flag has to be settled before this line.
  auto model = std::make_shared<const Timeline>(std::move(own));
  // The key and the focusable flag are read from the model before it is moved into the element.
  Element timeline = shell::custom(std::string(kTimelineWidgetType), model->key, {});
  timeline.width = Length::fill();
  timeline.height = Length::fixed(kTimelineHeight);
  timeline.focusable = model->enabled;
  timeline.custom_model = std::move(model);

  Element play = segment_button(localize(lang, s.preview.playing ? txt::kPause : txt::kPlay),
                                when(enabled, msg::PlayPause{}));
  play.width = Length::fixed(80);
  play.height = Length::fixed(30);
  Element back = segment_button(localize(lang, txt::kStepBack), when(enabled, msg::StepFrame{-1}));
  Element forward =
      segment_button(localize(lang, txt::kStepForward), when(enabled, msg::StepFrame{1}));
  Element clock = sized_text(
      time_label(frames, s.preview.scrub_time, fps) + " / " + time_label(frames, duration, fps),
      12);

  // The selected value and the comparison in the callback both use the untranslated text, so the
  // choice does not depend on the language. This list and the snap box do not look at the enabled
  // flag.
  Element mode = shell::pick_list(
      {download_format_label(s, txt::kTimecode), download_format_label(s, txt::kFrames)},
      std::string(frames ? txt::kFrames : txt::kTimecode), "", [](std::string key) {
        return shell::Message{msg::EditorLabelModeToggled{key == txt::kFrames}};
      });
  mode.width = Length::fixed(105);
  mode.padding = shell::Padding::all(5);
  mode.font_size = 12;
  mode.style_role = "pick_list";
  Element snap = shell::check_box(std::string(txt::kSnap), s.form.snap,
                                  [](bool on) { return shell::Message{msg::SnapToggled{on}}; });
  snap.font_size = 12;
  snap.spacing = 8;

  auto controls_row = [](std::vector<Element> children, float spacing, float h) {
    Element r = shell::row(std::move(children), spacing);
    r.height = Length::fixed(h);
    r.align_y = shell::Align::Center;
    return r;
  };
  std::vector<Element> parts;
  parts.push_back(std::move(timeline));
  // A wide editor puts all six controls in one row. A narrow one splits them in two, with a
  // filling space pushing the mode list and the snap box to opposite ends.
  if (width >= kEditorCompactBelow) {
    parts.push_back(controls_row({std::move(play), std::move(back), std::move(forward),
                                  std::move(clock), std::move(mode), std::move(snap)},
                                 7, 30));
  } else {
    parts.push_back(controls_row(
        {std::move(play), std::move(back), std::move(forward), std::move(clock)}, 7, 30));
    parts.push_back(controls_row(
        {std::move(mode), shell::space(Length::fill(), Length::shrink()), std::move(snap)}, 0, 28));
  }

  Element length_caption = sized_text(localize(lang, txt::kLength), 10);
  length_caption.style_role = "muted_text";
  // IN 4 and OUT 9.5 read "00:00:05.500"; an OUT before IN reads as zero.
  Element length_block = shell::column(
      {std::move(length_caption), sized_text(time_label(frames, std::max(out - in, 0.0), fps), 12)},
      3);
  length_block.width = Length::fixed(88);
  // The fields show the form's text itself, not the parsed number, so a half-typed value survives
  // the next rebuild.
  Element range = shell::row(
      {segment_button(localize(lang, txt::kMarkIn), when(enabled, msg::SetInPoint{})),
       compact_form_row(
           lang, txt::kInField, s.form.trim_start_text,
           [](std::string t) { return shell::Message{msg::TrimStartEdited{std::move(t)}}; },
           enabled),
       segment_button(localize(lang, txt::kMarkOut), when(enabled, msg::SetOutPoint{})),
       compact_form_row(
           lang, txt::kOutField, s.form.trim_end_text,
           [](std::string t) { return shell::Message{msg::TrimEndEdited{std::move(t)}}; }, enabled),
       std::move(length_block)},
      8);
  range.align_y = shell::Align::Center;
  parts.push_back(std::move(range));

  parts.push_back(shell::row({clip_marker_tile(s, in, out, fps, true),
                              shell::space(Length::fill(), Length::shrink()),
                              clip_marker_tile(s, in, out, fps, false)}));
  // Added last, so a low editor loses the hint and nothing else moves.
  if (height >= kEditorHintFrom) {
    Element hint = sized_text(localize(lang, txt::kKeyHint), 10);
    hint.style_role = "muted_text";
    parts.push_back(std::move(hint));
  }
  return shell::column(std::move(parts), 12);
}

}  // namespace velk::views
