/*
 * Builds the Settings screen: a title and a strip of section buttons above a scrolling body that
 * shows one section at a time. settings_view turns the stored section byte into a SettingsSection,
 * and settings_section_body picks the builder for it. The builders read settings, form, job and
 * update state and attach a message to a control only when their own condition holds and the
 * dispatcher admits it. Nothing is changed here; a press or edit only publishes a message, and its
 * effect shows when the screen is built again.
 */
#include "views/settings.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "shell/output_paths.hpp"
#include "shell/update_actions.hpp"
#include "views/busy.hpp"
#include "views/captions.hpp"
#include "views/controls.hpp"
#include "views/form_rows.hpp"
#include "views/message_closures.hpp"
#include "views/tool_rows.hpp"

namespace velk::views {

namespace {

namespace t = settings_text;
namespace m = shell::msg;
using shell::Length;
namespace fs = std::filesystem;
using TextMessage = std::function<Message(std::string)>;
using FlagMessage = std::function<Message(bool)>;

// Ties the id given to the scrollable in settings_view to the shell's own table, so changing one
// without the other stops the build.
static_assert(kSettingsContentId == shell::kTabScrollIds[4]);

// The three theme cards: title, description and the setting name compared
// with `theme_name`, by ThemeChoice.
struct ThemeCard {
  // key must equal the stored theme name exactly for the card to be drawn as selected; it also
  // forms the button's element key.
  std::string_view title, description, key;
};
// The position in this array is the number sent by ThemeChosen, so reordering the cards changes
// which theme a press selects.
constexpr std::array<ThemeCard, 3> kThemeCards = {{
    {t::kLight, t::kLightNote, "light"},
    {t::kDark, t::kDarkNote, "dark"},
    {t::kProDark, t::kProDarkNote, "pro-dark"},
}};
// The language list by UiLanguage, each in its own name.
constexpr std::array<std::string_view, 4> kLanguageNames = {"한국어", "English", "日本語",
                                                            "简体中文"};

// The elements moved into a list (a braced list would copy each subtree).
template <class... E>
std::vector<Element> moved(E&&... e) {
  // Arguments are forwarded, so a named element must be passed with std::move or its whole subtree
  // is copied. The fold appends from left to right, which keeps the written order, and the reserve
  // makes it a single allocation.
  std::vector<Element> v;
  v.reserve(sizeof...(e));
  (v.push_back(std::forward<E>(e)), ...);
  return v;
}

Element heading(const AppState& s, std::string_view source) {
  return sized_text(tr(s, source), 18, shell::FontWeight::Medium);
}
Element caption(const AppState& s, std::string_view source, float size = 13) {
  Element e = localized_caption(s, source);
  e.font_size = size;
  return e;
}
Element note(const AppState& s, std::string_view source, float size = 12) {
  return muted_text(tr(s, source), size);
}
// A text from data that breaks anywhere, so a long path never widens the card.
Element data_text(std::string text, float size = 12) {
  Element e = sized_text(std::move(text), size);
  e.wrap = shell::Wrap::Glyph;
  return e;
}
// The key is given apart from the label because several buttons change their wording with the
// state, for example while an image loads; the fixed key keeps it the same button.
Element action(const AppState& s, std::string_view label, std::optional<Message> on_press,
               std::string key) {
  Element b = small_button(tr(s, label), std::move(on_press), "segment", 13);
  b.key = std::move(key);
  return b;
}
// Built only when `enabled` and the dispatcher takes the message now.
std::optional<Message> when(const AppState& s, bool enabled, Message msg) {
  return enabled ? gated(s, std::move(msg)) : std::nullopt;
}
// Uses spacing 12 and sets no width. section_controls.hpp declares a pair_row with the same
// parameters in the enclosing namespace, so including it here would make these calls ambiguous.
Element pair_row(Element a, Element b) { return shell::row(moved(std::move(a), std::move(b)), 12); }
Element section_card(std::vector<Element> lines) {
  return card(shell::column(std::move(lines), 14));
}

// ---------------------------------------------------------------------------
// Display.

Element language_row(const AppState& s) {
  std::vector<shell::LabeledOption> options;
  // The index is cast to UiLanguage to get the code, so kLanguageNames must list the names in the
  // enum's order. Otherwise a name would be paired with another language's code.
  for (std::size_t i = 0; i < kLanguageNames.size(); ++i)
    options.push_back({std::string(ui_language_code(static_cast<UiLanguage>(i))),
                       std::string(kLanguageNames[i])});
  TextMessage choose = [](std::string code) -> Message {
    // The list reports a code, which is parsed back into the enum's number; a code that does not
    // parse falls back to Korean.
    return m::LanguageChosen{
        static_cast<std::uint8_t>(parse_ui_language(code).value_or(UiLanguage::Ko))};
  };
  Element list =
      shell::pick_list(std::move(options), std::string(ui_language_code(s.settings.language)), "",
                       gated_ctor<m::LanguageChosen>(s, std::move(choose)));
  list.key = "language";
  list.font_size = 13;
  list.line_height = kLineHeight;
  list.padding = {5, 10, 5, 10};
  list.style_role = "pick_list";
  return shell::row(moved(caption(s, t::kLanguage), std::move(list)), 16);
}

Element theme_row(const AppState& s) {
  std::vector<Element> cards;
  for (std::size_t i = 0; i < kThemeCards.size(); ++i) {
    const ThemeCard& c = kThemeCards[i];
    std::string title_text = tr(s, c.title);
    std::string description_text = tr(s, c.description);
    // The label repeats the content for a toolkit that draws only the text.
    Element b = shell::button(title_text + "\n" + description_text,
                              gated(s, m::ThemeChosen{static_cast<std::uint8_t>(i)}),
                              s.settings.theme_name == c.key ? "segment_selected" : "segment");
    // The button's label above was built from copies of both strings, so they can be moved from
    // here on.
    Element title = sized_text(std::move(title_text), 16);
    Element description = muted_text(std::move(description_text), 12);
    b.key = "theme-" + std::string(c.key);
    b.children.push_back(shell::column(moved(std::move(title), std::move(description)), 8));
    b.padding = shell::Padding::all(20);
    b.width = Length::fill();
    cards.push_back(std::move(b));
  }
  Element r = shell::row(std::move(cards), 12);
  r.width = Length::fill();
  return r;
}

Element background_block(const AppState& s) {
  // While an image loads, the choose button changes its label and goes dead, but the reset button
  // stays live even with no stored path, so a running load can be reset too.
  const bool loading = s.jobs.background_image_loading;
  const std::optional<fs::path>& path = s.settings.background_image_path;
  std::vector<Element> parts;
  parts.push_back(caption(s, t::kBackgroundImage));
  parts.push_back(pair_row(
      action(s, loading ? t::kLoading : t::kChooseBackground,
             when(s, !loading, m::OpenBackgroundImageDialog{}), "background-pick"),
      action(s, t::kDefault, when(s, path.has_value() || loading, m::BackgroundImageReset{}),
             "background-reset")));
  // The default label covers two cases: no path is stored, or the stored path has no final
  // component to show.
  std::string name = path ? paths::file_name(*path) : std::string();
  if (name.empty()) name = tr(s, t::kDefaultBackground);
  Element name_line = muted_text(std::move(name), 12);
  name_line.key = "background-name";
  parts.push_back(std::move(name_line));
  parts.push_back(note(s, t::kBackgroundFormats, 11));
  // The optional and the handle inside it can each be empty, and a preview needs both. It depends
  // on the loaded image, not on the path, so the name can appear above without a picture.
  if (s.settings.background_image && *s.settings.background_image) {
    Element preview = shell::image(*s.settings.background_image, shell::ImageFit::Cover);
    preview.key = "background-preview";
    preview.width = Length::fill();
    preview.height = Length::fixed(96);
    parts.push_back(std::move(preview));
  }
  // The error is shown independently of the preview, so a failed load can stand below an image
  // that is still set.
  if (s.settings.background_image_error) {
    Element error = data_text(text::lossy_utf8(*s.settings.background_image_error));
    // Replaces the glyph wrapping set by data_text, so a message breaks between words where it can
    // and inside a word only when it must.
    error.wrap = shell::Wrap::WordOrGlyph;
    error.key = "background-error";
    parts.push_back(std::move(error));
  }
  return shell::column(std::move(parts), 10);
}

Element display_section(const AppState& s) {
  return section_card(moved(heading(s, t::kDisplay), language_row(s), caption(s, t::kUiTheme),
                            theme_row(s), background_block(s)));
}

// ---------------------------------------------------------------------------
// OCIO and output folder. Paths are shown as stored, never translated.

std::string output_folder_text(const AppState& s) {
  // The folder set by the user wins, then the one the shell resolves. If resolving fails, the
  // error is dropped and the translated "beside the source" text stands in, so this line always
  // has something to show.
  if (s.form.explicit_output_dir) return paths::to_text(*s.form.explicit_output_dir);
  const Result<fs::path> resolved = shell::resolve_output_dir(s);
  if (resolved) return paths::to_text(*resolved);
  return tr(s, t::kBesideSource);
}

Element pipeline_section(const AppState& s) {
  // The two halves of the card have different conditions: the OCIO buttons need an idle shell with
  // tools found, while the output folder buttons only need that no job is running.
  const bool ocio_editable = shell::idle(s) && shell::has_tools(s);
  const bool no_job = !shell::job_running(s);
  const std::optional<fs::path>& config = s.form.ocio_config_path;
  Element config_line = data_text(config ? paths::to_text(*config) : std::string());
  config_line.key = "ocio-path";
  Element folder = data_text(output_folder_text(s));
  folder.style_role = "muted_text";
  folder.key = "output-folder";
  // Resetting the folder also requires an explicit folder, as there is nothing to clear without
  // one. The text below is rebuilt from the state and shows the fallback after a reset.
  Element output =
      shell::column(moved(pair_row(action(s, t::kChooseOutputFolder,
                                          when(s, no_job, m::PickOutputFolder{}), "output-pick"),
                                   action(s, t::kDefault,
                                          when(s, no_job && s.form.explicit_output_dir.has_value(),
                                               m::ResetOutputFolder{}),
                                          "output-reset")),
                          std::move(folder)),
                    8);
  return section_card(moved(
      heading(s, t::kPipeline), caption(s, t::kOcioConfig), std::move(config_line),
      pair_row(action(s, t::kChooseOcio, when(s, ocio_editable, m::PickOcioConfig{}), "ocio-pick"),
               action(s, t::kDefault, when(s, ocio_editable, m::ResetOcioConfig{}), "ocio-reset")),
      note(s, t::kOcioDefaultNote), caption(s, t::kOutputLocation), std::move(output),
      note(s, t::kOutputNote)));
}

// ---------------------------------------------------------------------------
// App update.

std::string update_status_line(const AppState& s) {
  // The stored value has two layers: an empty optional means no check was made, and a present one
  // holds either an error or a result.
  const auto& check = s.update.last_update_check;
  if (!check) return tr(s, t::kNeverChecked);
  // The prefix and the error are joined before translation, so tr receives the complete sentence.
  if (!*check)
    return tr(s, std::string(shell::update_action_text::kCheckFailedPrefix) + check->error());
  return tr(s, (*check)->reason);
}

Element app_update_section(const AppState& s) {
  const bool update_busy = s.jobs.update_busy;
  const bool job = shell::job_running(s);
  const bool probe = s.jobs.probe.running;
  const auto& report = s.update.install_record;
  // A missing install record makes this false before status is read. Only the two listed statuses
  // permit a rollback; any other text leaves the button disabled.
  const bool restorable = report && (report->status == "installed" || report->status == "restored");
  Element version =
      sized_text(std::string(identity::kDisplayName) + " " + std::string(identity::kVersion), 14);
  Element status = sized_text(update_status_line(s), 14);
  status.key = "update-status";
  Element activity = caption(s, s.update.update_status_text);
  activity.key = "update-activity";
  // The reported progress is brought into 0..1 first, matching the range given to the bar.
  Element bar = shell::progress_bar(0, 1, shown_progress(s.update.update_progress));
  bar.key = "update-progress";
  bar.width = Length::fill();
  bar.height = Length::fixed(6);
  // The conditions differ on purpose of what may run alongside: rollback waits for jobs, probes,
  // tool work and other update work to end, cache cleaning does not wait for tool work, and cancel
  // is live only while update work runs.
  Element buttons = shell::wrap_row(
      moved(action(s, update_busy ? t::kCheckingUpdate : t::kCheckUpdate,
                   when(s, !update_busy, m::CheckUpdate{}), "update-check"),
            action(s, t::kUpdateRestart, std::nullopt, "update-install"),
            action(s, t::kRollbackApp,
                   when(s, !job && !probe && !shell::tools_busy(s) && !update_busy && restorable,
                        m::PrepareRestore{}),
                   "update-rollback"),
            action(s, t::kCleanCache,
                   when(s, !job && !probe && !update_busy, m::CleanUpdateCache{}), "update-clean"),
            action(s, t::kCancel, when(s, update_busy, m::CancelUpdate{}), "update-cancel")),
      12);
  buttons.key = "update-buttons";
  buttons.width = Length::fill();
  return section_card(moved(heading(s, t::kAppUpdate), std::move(version), std::move(status),
                            std::move(activity), std::move(bar), std::move(buttons)));
}

// ---------------------------------------------------------------------------
// Media tools.

std::string tool_paths_text(const AppState& s) {
  const Result<tools::ToolPaths>& found = s.tools.tool_paths;
  // When the tools were not found, the error takes the place of the paths. It passes through
  // lossy_utf8 because the error text may not be valid UTF-8.
  if (!found) return text::lossy_utf8(found.error());
  return "FFmpeg\n" + paths::to_text(found->ffmpeg) + "\n\nFFprobe\n" +
         paths::to_text(found->ffprobe);
}

Element setting_check_box(const AppState& s, std::string_view label, bool checked,
                          FlagMessage on_toggle, std::string key) {
  Element e = shell::check_box(tr(s, label), checked, std::move(on_toggle));
  e.key = std::move(key);
  return e;
}

Element media_tools_section(const AppState& s) {
  // Repairing is tested before busy when labels are chosen, so the repair wording wins if both
  // hold.
  const bool busy = shell::tools_busy(s);
  const bool repairing = s.jobs.tool_repair_running;
  // Refresh, repair and rollback share this condition, which makes them exclusive with the cancel
  // button below: that one needs tools_busy, these need its absence.
  const bool tools_idle = !shell::job_running(s) && !busy;
  Element refresh =
      action(s, repairing ? t::kRepairingTools : (busy ? t::kCheckingTools : t::kRefreshTools),
             when(s, tools_idle, m::CheckTools{}), "tools-refresh");
  Element cancel = action(s, repairing ? t::kCancelRepair : t::kCancelCheck,
                          when(s, busy, m::CancelToolJob{}), "tools-cancel");
  Element repair_all =
      action(s, t::kRepairAll, when(s, tools_idle, m::RepairTools{"all"}), "tools-repair-all");
  Element rollback =
      action(s, t::kRollbackTools, when(s, tools_idle, m::RollbackTools{}), "tools-rollback");
  Element repair_note = sized_text(tr(s, t::kRepairNote), 12);

  // Both fields pass on the text exactly as typed. No number is parsed here, so an empty or
  // half-typed entry reaches the message unchanged.
  TextMessage workers = [](std::string v) -> Message { return m::WorkersChanged{std::move(v)}; };
  TextMessage retries = [](std::string v) -> Message { return m::RetriesChanged{std::move(v)}; };
  Element workers_row = form_row(s.settings.language, t::kWorkers, s.form.workers_text,
                                 gated_ctor<m::WorkersChanged>(s, std::move(workers)));
  workers_row.key = "workers";
  Element retries_row = form_row(s.settings.language, t::kRetries, s.form.retries_text,
                                 gated_ctor<m::RetriesChanged>(s, std::move(retries)));
  retries_row.key = "retries";
  Element fields = shell::row(moved(std::move(workers_row), std::move(retries_row)), 16);
  fields.width = Length::fill();

  Element paths_line = data_text(tool_paths_text(s), 13);
  // This line may hold an error sentence instead of paths, so word breaks are preferred over the
  // glyph breaks that data_text sets.
  paths_line.wrap = shell::Wrap::WordOrGlyph;
  paths_line.key = "tool-paths";

  Element tools_card = section_card(moved(
      heading(s, t::kMediaTools), pair_row(std::move(refresh), std::move(cancel)),
      pair_row(std::move(repair_all), std::move(rollback)), std::move(repair_note),
      setting_check_box(s, t::kShowToolPaths, s.form.tool_path_details,
                        gated_ctor<m::ToolPathDetailsToggled>(
                            s, FlagMessage(flag_message<m::ToolPathDetailsToggled>)),
                        "tool-details"),
      std::move(fields), std::move(paths_line),
      setting_check_box(
          s, t::kCopyGif, s.settings.auto_copy_gif,
          gated_ctor<m::AutoCopyGifToggled>(s, FlagMessage(flag_message<m::AutoCopyGifToggled>)),
          "auto-copy-gif"),
      action(s, t::kSaveSettings, gated(s, m::SaveDefaults{}), "save-settings")));
  std::vector<Element> body;
  body.push_back(std::move(tools_card));
  // The health rows stand outside the card. With no entries nothing is added, since an empty row
  // would still cost the column's spacing of 16.
  if (!s.tools.tool_health.empty()) {
    Element rows = shell::wrap_row(media_tool_rows(s.tools.tool_health, s), 12);
    rows.key = "tool-rows";
    rows.width = Length::fill();
    body.push_back(std::move(rows));
  }
  return shell::column(std::move(body), 16);
}

// ---------------------------------------------------------------------------
// Presets and the error report.

Element presets_section(const AppState& s) {
  TextMessage rename = [](std::string v) -> Message { return m::PresetNameChanged{std::move(v)}; };
  Element name_row = form_row(s.settings.language, t::kPresetName, s.form.preset_name_text,
                              gated_ctor<m::PresetNameChanged>(s, std::move(rename)));
  name_row.key = "preset-name";
  std::vector<Element> buttons;
  // The store can be null, in which case no preset buttons are made while the name field and the
  // save button still appear.
  const state::StateStore* store = shell::store_of(s);
  if (store != nullptr) {
    const bool no_job = !shell::job_running(s);
    for (std::size_t i = 0; i < store->state.presets.size(); ++i) {
      const std::string& name = store->state.presets[i].name;
      // Only the label is cut to kPresetLabelChars; the message carries the full name, so two
      // presets whose shortened labels look alike still apply separately.
      Element b = small_button(truncate_chars(name, kPresetLabelChars),
                               when(s, no_job, m::ApplySavedPreset{name}), "segment", 13);
      // The key is the position, not the name, so presets sharing a name still get distinct keys.
      b.key = "preset-" + std::to_string(i);
      buttons.push_back(std::move(b));
    }
  }
  // The list is added even when it has no buttons, under the same key, so the card keeps the same
  // children in each state.
  Element list = shell::column(std::move(buttons), store != nullptr ? 8 : 0);
  list.key = "preset-list";
  return section_card(moved(heading(s, t::kPresets), std::move(name_row),
                            action(s, t::kSavePreset, gated(s, m::SavePreset{}), "save-preset"),
                            std::move(list)));
}

// This card sends no report itself. Its button publishes the same TabSelected message as the
// sidebar and so leads to the Feedback screen.
Element error_report_card(const AppState& s) {
  return section_card(
      moved(heading(s, t::kFeedback), caption(s, t::kFeedbackCaption),
            action(s, t::kWriteFeedback,
                   gated(s, m::TabSelected{static_cast<std::uint8_t>(shell::Tab::Feedback)}),
                   "write-feedback"),
            note(s, t::kFeedbackNote)));
}

Element section_strip(const AppState& s, SettingsSection selected) {
  std::vector<Element> buttons;
  // The index picks the label, forms the key and is the byte sent on a press.
  // kSettingsSectionLabels must therefore follow the order of SettingsSection, or a button would
  // open a section other than the one it names.
  for (std::size_t i = 0; i < kSettingsSectionCount; ++i) {
    const auto value = static_cast<std::uint8_t>(i);
    Element b =
        small_button(tr(s, kSettingsSectionLabels[i]), gated(s, m::SettingsSectionSelected{value}),
                     static_cast<std::size_t>(selected) == i ? "segment_selected" : "segment");
    b.key = "section-" + std::to_string(i);
    buttons.push_back(std::move(b));
  }
  Element strip = shell::wrap_row(std::move(buttons), 6);
  strip.key = "settings-strip";
  strip.width = Length::fill();
  return strip;
}

// Indexed by SettingsSection, so the entries must keep the enum's order. Each section has its own
// key, which keeps the widgets of one body from being taken for those of another.
constexpr std::array<std::string_view, kSettingsSectionCount> kBodyKeys = {
    "settings-display", "settings-pipeline", "settings-update",
    "settings-tools",   "settings-presets",  "settings-report"};

}  // namespace

SettingsSection settings_section_of(std::uint8_t value) {
  // A byte at or past the count becomes the display section, which keeps the later lookup in
  // kBodyKeys within bounds.
  return value < kSettingsSectionCount ? static_cast<SettingsSection>(value)
                                       : SettingsSection::DisplaySection;
}

float shown_progress(float value) {
  // The finite test comes first because clamp would let NaN through. Positive infinity therefore
  // gives 0 and not 1, while a finite 1.7 gives 1 and -0.2 gives 0.
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, 0.0f, 1.0f);
}

Element settings_section_body(const AppState& s, SettingsSection section) {
  switch (section) {
    case SettingsSection::PipelineSection:
      return shell::column(moved(pipeline_section(s)), 16);
    case SettingsSection::AppUpdateSection:
      return shell::column(moved(app_update_section(s)), 16);
    case SettingsSection::MediaToolsSection:
      return media_tools_section(s);
    case SettingsSection::PresetsSection:
      return shell::column(moved(presets_section(s)), 16);
    case SettingsSection::ErrorReportSection:
      return error_report_card(s);
    case SettingsSection::DisplaySection:
      // Display leaves the switch and is built by the final return, which also catches a value
      // outside the enum, so the function always returns a body.
      break;
  }
  return shell::column(moved(display_section(s)), 16);
}

Element settings_view(const AppState& s) {
  // The byte is resolved once, and the same result selects the body, its key and the highlighted
  // button, so the three cannot disagree.
  const SettingsSection section = settings_section_of(s.nav.settings_section);
  Element body = shell::container(settings_section_body(s, section));
  body.key = std::string(kBodyKeys[static_cast<std::size_t>(section)]);
  body.width = Length::fill();
  Element scroll = shell::scrollable(std::string(kSettingsContentId), std::move(body));
  scroll.width = Length::fill();
  scroll.height = Length::fill();
  Element title = sized_text(tr(s, t::kTitle), 22, shell::FontWeight::Medium);
  Element page =
      shell::column(moved(std::move(title), section_strip(s, section), std::move(scroll)), 16);
  page.height = Length::fill();
  return page;
}

}  // namespace velk::views
