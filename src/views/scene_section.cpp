/*
 * Turns the form's scene data and a SceneSectionRules record into an ordered list of controls. A
 * screen first fills the record, then scene_section_items emits the controls in display order,
 * leaving out texts the record keeps empty and dropping messages its flags forbid. The scene boxes
 * come last and only under the checked-scenes scope. scene_section does this for the Convert tab;
 * another screen can pass its own record and put the items in its own column.
 */
#include "views/scene_section.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <utility>

#include "shell/form_rules.hpp"
#include "views/gif_options.hpp"
#include "views/message_closures.hpp"
#include "views/section_controls.hpp"

namespace velk::views {

namespace t = scene_section_text;
namespace msg = shell::msg;

SceneSectionRules convert_scene_rules(const shell::AppState& s) {
  // A single condition drives all four flags. The remaining members keep their defaults, so this
  // tab shows the count line but no title, hint or export caption.
  const bool on = shell::idle(s) && shell::selected_media(s) != nullptr;
  SceneSectionRules r;
  r.fields_enabled = on;
  r.analyse_enabled = on;
  r.merge_enabled = on;
  r.gif_fps_enabled = on;
  return r;
}

std::vector<shell::LabeledOption> export_scope_options(const shell::AppState& s,
                                                       std::span<const OptionEntry> scopes) {
  std::vector<shell::LabeledOption> out;
  // The entry kept without scenes is chosen by position, not by key, so the manual range must stay
  // first in any table passed in. With no scenes, the four entries of kExportScopes give one
  // option; with scenes, all four.
  for (std::size_t i = 0; i < scopes.size(); ++i)
    if (i == 0 || !s.form.scenes.empty()) out.push_back(localize_option_label(scopes[i], s));
  return out;
}

namespace {
// `v` as "{:.2f}" writes it, appended without a format string to parse: every
// pass labels every scene, and the formatting was most of the section's time.
void append_two_decimals(std::string& out, double v) {
  // Infinities and NaN go through fmt to keep its spelling, since to_chars may write a NaN
  // differently.
  if (!std::isfinite(v)) {
    out += fmt::format("{:.2f}", v);
    return;
  }
  char buf[400];  // 309 integer digits at most, the sign, the point and two decimals
  // The error code needs no check: the longest finite double takes 309 digits, a sign, a point and
  // two decimals, 313 characters in a buffer of 400. to_chars writes no terminating zero, hence
  // the append by pointer range.
  const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out.append(buf, written.ptr);
}

// Takes the word already translated so that a loop over many scenes translates it once. Index 0
// with start 0 and end 2.5 gives "컷 1 · 0.00–2.50" when the word is left in Korean.
std::string box_label(std::string_view cut, std::size_t index, const Scene& scene) {
  std::string out;
  out.reserve(cut.size() + 32);
  out += cut;
  out += ' ';
  char number[24];
  const auto written = std::to_chars(number, number + sizeof number, index + 1);
  out.append(number, written.ptr);
  out += " · ";
  append_two_decimals(out, scene.start);
  out += "–";
  append_two_decimals(out, scene.end);
  return out;
}
}  // namespace

std::string scene_box_label(const shell::AppState& s, std::size_t index, const Scene& scene) {
  return box_label(tr(s, t::kCut), index, scene);
}

std::vector<Element> scene_section_items(const shell::AppState& s, const SceneSectionRules& rules) {
  const shell::FormRecord& f = s.form;
  std::vector<Element> items;
  // The boxes dominate: one move per element, none from regrowing.
  items.reserve(12 + (f.scene_export_scope == kCheckedScenesScope ? f.scenes.size() : 0));
  if (!rules.title.empty()) items.push_back(section_caption(s, rules.title, 15));
  if (!rules.hint.empty()) items.push_back(section_caption(s, rules.hint, 12));
  items.push_back(pair_row(
      compact_text_row<msg::ThresholdChanged>(s, t::kThreshold, f.threshold_text,
                                              rules.fields_enabled),
      compact_text_row<msg::MinimumChanged>(s, t::kMinimum, f.minimum_text, rules.fields_enabled)));

  // An optional left empty here reaches its button as no message, which draws it disabled.
  // Splitting follows the analysis flag, while merging has its own.
  std::optional<Message> analyse, split, merge;
  if (rules.analyse_enabled) {
    analyse = gated(s, msg::AnalyzeScenes{});
    split = gated(s, msg::SplitSceneAtPlayhead{});
  }
  // Merging needs a neighbour and a scene to start from, so one lone scene or a missing selection
  // leaves the button disabled even when the rules allow it.
  if (rules.merge_enabled && f.scenes.size() >= 2 && f.selected_scene)
    merge = gated(s, msg::MergeSelectedScene{});
  items.push_back(segment_button(s, t::kAnalyse, std::move(analyse), 13));
  Element edits =
      shell::row({segment_button(s, t::kSplit, std::move(split), rules.split_merge_size),
                  segment_button(s, t::kMerge, std::move(merge), rules.split_merge_size)},
                 6);
  edits.width = shell::Length::fill();
  items.push_back(std::move(edits));

  // The number is filled in before translation, so tr receives the finished line, such as "3개 씬",
  // and not the template.
  if (rules.count_line)
    items.push_back(
        sized_text(tr(s, fmt::format(fmt::runtime(t::kCountTemplate), f.scenes.size())), 12));
  if (!rules.export_caption.empty()) items.push_back(section_caption(s, rules.export_caption, 12));

  std::vector<shell::LabeledOption> scopes = export_scope_options(s, kExportScopes);
  // The lookup must run before the options are moved into the list. If the form still holds
  // "all_scenes" after the scenes are gone, that key is not offered, the lookup finds nothing and
  // the list shows its empty placeholder; the stored scope is not changed here.
  std::optional<shell::LabeledOption> scope = option_with_key(scopes, f.scene_export_scope);
  items.push_back(section_pick_list(
      s, msg::SceneExportScopeSelected::kIndex, std::move(scopes), std::move(scope), "",
      [](std::string key) {
        return option_message<msg::SceneExportScopeSelected>({key, {}});
      },
      rules.scope_size));
  const shell::LabeledOption mp4{std::string(t::kMp4), std::string(t::kMp4)};
  const shell::LabeledOption gif{std::string(t::kGif), std::string(t::kGif)};
  items.push_back(section_pick_list(
      s, msg::SceneBatchFormatSelected::kIndex, {mp4, gif}, f.scene_batch_gif ? gif : mp4, "",
      [](std::string key) { return scene_batch_format_selected(key); }));
  if (f.scene_batch_gif) items.push_back(gif_options_panel(s, rules.gif_fps_enabled));

  if (f.scene_export_scope == kCheckedScenesScope) {
    // Admission and the translated word are the same for each scene, so both are worked out once
    // ahead of the loop.
    const bool live = admitted(s, msg::SceneChecked::kIndex);
    const std::string cut = tr(s, t::kCut);
    for (std::size_t i = 0; i < f.scenes.size(); ++i) {
      // checked_scenes holds zero-based indices while the label counts from one: ticking the box
      // labelled 1 reports index 0. A box that is not live gets an empty function and so reports
      // nothing.
      Element box = shell::check_box(box_label(cut, i, f.scenes[i]), f.checked_scenes.contains(i),
                                     live ? scene_checked(i) : std::function<Message(bool)>{});
      box.key = "scene-" + std::to_string(i);
      if (rules.box_size) box.font_size = *rules.box_size;
      items.push_back(std::move(box));
    }
  }
  return items;
}

Element scene_section(const shell::AppState& s) {
  return shell::column(scene_section_items(s, convert_scene_rules(s)), 12);
}

}  // namespace velk::views
