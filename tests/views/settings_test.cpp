// The Settings screen as element trees: the strip and the one section body,
// the update buttons and status line, the tool buttons and paths text, the
// display and presets sections, paths shown as stored, and what stays live
// while a job runs.

#include "views/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/test_support.hpp"
#include "support/view_fixture.hpp"

namespace velk::views {
namespace {

namespace m = shell::msg;
using shell::Element;
using shell::ElementKind;
using velk::testing::all_of;
using velk::testing::find_button;
using velk::testing::ViewFixture;

// Finds an element by key and records a failure if it is missing, without stopping the test. The
// reference leads into root. Passing a temporary tree works only when the result is used within
// the same expression, as in the one-line checks below; otherwise the tree has to be stored first.
const Element& by_key(const Element& root, std::string_view key) {
  const Element* e = shell::find_by_key(root, key);
  if (e == nullptr) ADD_FAILURE() << "no element keyed " << key;
  static const Element missing;
  return e != nullptr ? *e : missing;
}

// Switches the fixture to one section of the Settings screen and builds the page from its current
// state. The page is returned by value: later changes to the state do not reach it, so tests call
// this again after each change.
Element section(ViewFixture& f, SettingsSection value) {
  f.s().nav.tab = shell::Tab::Settings;
  f.s().nav.settings_section = static_cast<std::uint8_t>(value);
  return settings_view(f.s());
}

// The message numbers of the buttons keyed `keys`, -1 for a disabled one.
std::vector<int> pressed(const Element& root, const std::vector<std::string>& keys) {
  std::vector<int> out;
  for (const std::string& key : keys) {
    // The results keep the order of the keys, so one comparison covers a whole group of buttons. A
    // missing key also gives -1, but by_key has then already recorded a failure.
    const Element& b = by_key(root, key);
    out.push_back(b.on_press ? static_cast<int>(b.on_press->index()) : -1);
  }
  return out;
}

TEST(SettingsView, StripSelectsOneBodyAndOutOfRangeBytesShowTheDisplaySection) {
  const char* bodies[] = {"settings-display", "settings-pipeline", "settings-update",
                          "settings-tools",   "settings-presets",  "settings-report"};
  // The values 0 to 5 name the six sections. 6 is the first value out of range and 255 the largest
  // byte.
  for (int value : {0, 1, 2, 3, 4, 5, 6, 255}) {
    SCOPED_TRACE(value);
    ViewFixture f;
    f.s().nav.settings_section = static_cast<std::uint8_t>(value);
    const Element page = settings_view(f.s());
    // Out-of-range values are shown as section 0, so for 255 both the first body and the first
    // strip button are expected to be active.
    const int shown = value <= 5 ? value : 0;
    for (int i = 0; i < 6; ++i) {
      // Checking all six bodies on each pass proves that exactly one is in the tree, not just that
      // the right one is present.
      EXPECT_EQ(shell::find_by_key(page, bodies[i]) != nullptr, i == shown) << bodies[i];
      const Element& b = by_key(page, "section-" + std::to_string(i));
      EXPECT_EQ(b.style_role, i == shown ? "segment_selected" : "segment");
      ASSERT_TRUE(b.on_press.has_value());
      // Each strip button sends its own number whatever section is shown, so a page reached
      // through a bad byte can be left normally.
      EXPECT_EQ(std::get<m::SettingsSectionSelected>(*b.on_press).section, i);
    }
    // The scroll area is looked up by its id, unlike the other elements here, which are found by
    // key.
    const Element* scroll = shell::find_by_id(page, "settings-content");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->kind, ElementKind::Scrollable);
    EXPECT_EQ(by_key(page, "settings-strip").kind, ElementKind::WrapRow);
  }
  ViewFixture f;
  f.s().settings.language = UiLanguage::En;
  const Element page = settings_view(f.s());
  EXPECT_EQ(by_key(page, "section-0").text, "Appearance");
  EXPECT_EQ(by_key(page, "section-1").text, "OCIO / Pipeline");
}

TEST(SettingsView, UpdateButtonsFollowBusyFlagsAndTheReportStatus) {
  const std::vector<std::string> keys = {"update-check", "update-install", "update-rollback",
                                         "update-clean", "update-cancel"};
  const int check = m::CheckUpdate::kIndex, rollback = m::PrepareRestore::kIndex,
            clean = m::CleanUpdateCache::kIndex, cancel = m::CancelUpdate::kIndex;
  // An update in progress leaves just cancel live. A job or a probe blocks rollback and cleaning
  // but not the check, while a tool check blocks rollback alone. Rollback also needs a report
  // status of exactly "installed" or "restored"; "Installed" with a capital does not count.
  const struct {
    bool update_busy, job, probe, tools;
    const char* report;
    const char* first_label;
    std::vector<int> presses;
  } cases[] = {
      {false, false, false, false, nullptr, "업데이트 확인", {check, -1, -1, clean, -1}},
      {false, false, false, false, "installed", "업데이트 확인", {check, -1, rollback, clean, -1}},
      {false, false, false, false, "restored", "업데이트 확인", {check, -1, rollback, clean, -1}},
      {false, false, false, false, "Installed", "업데이트 확인", {check, -1, -1, clean, -1}},
      {true, false, false, false, "installed", "확인 중…", {-1, -1, -1, -1, cancel}},
      {false, true, false, false, "installed", "업데이트 확인", {check, -1, -1, -1, -1}},
      {false, false, true, false, "installed", "업데이트 확인", {check, -1, -1, -1, -1}},
      {false, false, false, true, "installed", "업데이트 확인", {check, -1, -1, clean, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.update_busy << c.job << c.probe << c.tools << " "
                                      << (c.report ? c.report : "none"));
    ViewFixture f;
    f.s().jobs.update_busy = c.update_busy;
    f.s().jobs.job.running = c.job;
    f.s().jobs.probe.running = c.probe;
    f.s().jobs.tool_check_running = c.tools;
    // A null report leaves the install record unset, which is a different state from a record with
    // an unknown status. Rollback must be disabled in both.
    if (c.report) f.s().update.install_record = shell::InstallRecordView{c.report, ""};
    const Element page = section(f, SettingsSection::AppUpdateSection);
    EXPECT_EQ(by_key(page, "update-check").text, c.first_label);
    // The presses are compared as one list, in the order of keys: with nothing running and no
    // report, that is check, -1, -1, clean, -1.
    EXPECT_EQ(pressed(page, keys), c.presses);
    EXPECT_EQ(by_key(page, "update-buttons").kind, ElementKind::WrapRow);
  }
}

TEST(SettingsView, UpdateStatusLineAndClampedProgress) {
  ViewFixture f;
  f.s().settings.language = UiLanguage::En;
  // The status line has three sources: no check yet, a failed check and a finished one. This is
  // the first, before last_update_check is set.
  EXPECT_EQ(by_key(section(f, SettingsSection::AppUpdateSection), "update-status").text,
            "Updates have not been checked yet.");
  // The prefix is translated, but the error text follows it unchanged, so Korean words can appear
  // in the English interface.
  f.s().update.last_update_check = Result<updates::UpdateStatus>(fail("HTTP 503 · 잠시 후"));
  EXPECT_EQ(by_key(section(f, SettingsSection::AppUpdateSection), "update-status").text,
            "Update check failed: HTTP 503 · 잠시 후");
  updates::UpdateStatus status;
  // The reason of a finished check is shown exactly as it was delivered, even though the language
  // is English.
  status.reason = "현재 최신 버전입니다.";
  f.s().update.last_update_check = Result<updates::UpdateStatus>(status);
  EXPECT_EQ(by_key(section(f, SettingsSection::AppUpdateSection), "update-status").text,
            status.reason);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Finite values are clamped to 0 through 1: -0.5 gives 0 and 1.7 gives 1. NaN and infinity both
  // give 0, so infinity is not treated as a full bar. NaN needs its own handling because it
  // compares false with both bounds and would pass through a plain clamp.
  for (auto [in, out] :
       {std::pair{-0.5f, 0.0f}, {1.7f, 1.0f}, {nan, 0.0f}, {inf, 0.0f}, {0.6f, 0.6f}}) {
    SCOPED_TRACE(in);
    f.s().update.update_progress = in;
    // The comparison is exact, so a value already in range, such as 0.6f, has to come through
    // without any rounding.
    EXPECT_EQ(by_key(section(f, SettingsSection::AppUpdateSection), "update-progress").value, out);
  }
}

TEST(SettingsView, ToolButtonsFollowCheckRepairAndJob) {
  const std::vector<std::string> keys = {"tools-refresh", "tools-cancel", "tools-repair-all",
                                         "tools-rollback"};
  const int refresh = m::CheckTools::kIndex, cancel = m::CancelToolJob::kIndex,
            repair = m::RepairTools::kIndex, rollback = m::RollbackTools::kIndex;
  // A check or repair disables everything but cancel, and its name decides the label of the first
  // button. A job alone disables all four, cancel included, since there is no tool work to stop.
  // In the last row a check and a job run together, and cancel must stay live.
  const struct {
    bool check, repair, job;
    const char *first, *second;
    std::vector<int> presses;
  } cases[] = {
      {false, false, false, "도구 상태 새로고침", "점검 취소", {refresh, -1, repair, rollback}},
      {true, false, false, "점검 중…", "점검 취소", {-1, cancel, -1, -1}},
      {false, true, false, "복구 중…", "복구 취소", {-1, cancel, -1, -1}},
      {false, false, true, "도구 상태 새로고침", "점검 취소", {-1, -1, -1, -1}},
      {true, false, true, "점검 중…", "점검 취소", {-1, cancel, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.check << c.repair << c.job);
    ViewFixture f;
    f.s().jobs.tool_check_running = c.check;
    f.s().jobs.tool_repair_running = c.repair;
    f.s().jobs.job.running = c.job;
    const Element page = section(f, SettingsSection::MediaToolsSection);
    EXPECT_EQ(by_key(page, "tools-refresh").text, c.first);
    EXPECT_EQ(by_key(page, "tools-cancel").text, c.second);
    EXPECT_EQ(pressed(page, keys), c.presses);
    // The target can only be read when the button carries a message, which in this table is the
    // first row. The button for all tools sends the word "all" in place of a single tool.
    const Element& all = by_key(page, "tools-repair-all");
    if (all.on_press) {
      EXPECT_EQ(std::get<m::RepairTools>(*all.on_press).target, "all");
    }
  }
}

TEST(SettingsView, ToolPathsTextAndToolRowsBelowTheCard) {
  ViewFixture f;
  // Both paths go into one text: a heading, the path on the next line, and an empty line between
  // the two tools.
  f.s().tools.tool_paths = tools::ToolPaths{"/usr/bin/ffmpeg", "/usr/bin/ffprobe"};
  Element page = section(f, SettingsSection::MediaToolsSection);
  EXPECT_EQ(by_key(page, "tool-paths").text,
            "FFmpeg\n/usr/bin/ffmpeg\n\nFFprobe\n/usr/bin/ffprobe");
  // No tool health has been filled in yet, so the rows are left out entirely instead of being
  // shown empty.
  EXPECT_EQ(shell::find_by_key(page, "tool-rows"), nullptr);

  // The byte FE cannot occur in UTF-8, but a file name on disk may contain it. It is shown as the
  // replacement character, whose UTF-8 bytes are EF BF BD, and the rest of the path is kept.
  f.s().tools.tool_paths = tools::ToolPaths{"/opt/\xfe/ffmpeg", "/usr/bin/ffprobe"};
  // Six default entries are enough here: the test counts one row per entry and does not look at
  // their contents.
  f.s().tools.tool_health.resize(6);
  page = section(f, SettingsSection::MediaToolsSection);
  EXPECT_EQ(by_key(page, "tool-paths").text,
            "FFmpeg\n/opt/\xef\xbf\xbd/ffmpeg\n\nFFprobe\n/usr/bin/ffprobe");
  // rows refers to a part of page, so it is read before page is replaced further down.
  const Element& rows = by_key(page, "tool-rows");
  EXPECT_EQ(rows.kind, ElementKind::WrapRow);
  EXPECT_EQ(rows.children.size(), 6u);

  // When the tools were not found, the error message takes the place of both headings and paths.
  f.s().tools.tool_paths = fail("ffmpeg를 찾을 수 없습니다");
  page = section(f, SettingsSection::MediaToolsSection);
  EXPECT_EQ(by_key(page, "tool-paths").text, "ffmpeg를 찾을 수 없습니다");
}

TEST(SettingsView, FieldsAndCheckBoxesPassWhatTheyAreGiven) {
  ViewFixture f;
  const Element page = section(f, SettingsSection::MediaToolsSection);
  // The key belongs to the field as a whole, so the text input is searched for inside it. at(0)
  // throws if the field holds no input.
  const Element* workers = all_of(by_key(page, "workers"), ElementKind::TextInput).at(0);
  const Element* retries = all_of(by_key(page, "retries"), ElementKind::TextInput).at(0);
  // The handlers are called directly below, so both have to be set before the test goes on.
  ASSERT_TRUE(workers->on_text && retries->on_text);
  // The view neither parses nor filters what is typed: "3x" and "abc" go into the messages
  // unchanged, and checking them is left to whoever handles the message.
  EXPECT_EQ(std::get<m::WorkersChanged>(workers->on_text("3x")).text, "3x");
  EXPECT_EQ(std::get<m::RetriesChanged>(retries->on_text("abc")).text, "abc");
  const Element& details = by_key(page, "tool-details");
  ASSERT_TRUE(details.on_toggle);
  EXPECT_TRUE(std::get<m::ToolPathDetailsToggled>(details.on_toggle(true)).on);
  const Element& gif = by_key(page, "auto-copy-gif");
  // The tick comes from the stored setting, whatever its default is, while the message carries the
  // new value given to the handler.
  EXPECT_EQ(gif.checked, f.s().settings.auto_copy_gif);
  EXPECT_FALSE(std::get<m::AutoCopyGifToggled>(gif.on_toggle(false)).on);
  EXPECT_EQ(pressed(page, {"save-settings"}), std::vector<int>{m::SaveDefaults::kIndex});
}

// The match is by exact name, with no fallback card: "Dark" and "system" leave all three cards
// unselected.
TEST(SettingsView, ThemeCardsMatchTheNameExactly) {
  const struct {
    const char* name;
    const char* selected;
  } cases[] = {{"dark", "theme-dark"},
               {"pro-dark", "theme-pro-dark"},
               {"Dark", nullptr},
               {"system", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewFixture f;
    f.s().settings.theme_name = c.name;
    const Element page = section(f, SettingsSection::DisplaySection);
    for (const char* key : {"theme-light", "theme-dark", "theme-pro-dark"}) {
      const Element& card = by_key(page, key);
      // The key is wrapped in a string_view to compare characters, as two plain pointers would be
      // compared by address. The null check has to come first, because a string_view must not be
      // built from a null pointer.
      const bool on = c.selected != nullptr && std::string_view(key) == c.selected;
      EXPECT_EQ(card.style_role, on ? "segment_selected" : "segment") << key;
    }
    const Element& pro = by_key(page, "theme-pro-dark");
    ASSERT_TRUE(pro.on_press.has_value());
    // The message carries the theme's position, counted from zero: light, dark, pro-dark, so
    // pro-dark is 2.
    EXPECT_EQ(std::get<m::ThemeChosen>(*pro.on_press).theme, 2);
  }
}

TEST(SettingsView, BackgroundButtonsAndNameFollowLoadingAndPath) {
  // Loading blocks a new pick but makes reset available, even with no path stored. A stored path
  // also enables reset. "/" has no file name, so the default name is shown although reset is live.
  // In the last row only the file name is shown, with its invalid byte replaced.
  const struct {
    bool loading;
    const char* path;
    const char *pick_label, *name;
    bool pick_live, reset_live;
  } cases[] = {
      {false, nullptr, "배경 이미지 선택", "기본 배경", true, false},
      {true, nullptr, "불러오는 중…", "기본 배경", false, true},
      {false, "/", "배경 이미지 선택", "기본 배경", true, true},
      {false, "/srv/bg/\xff.png", "배경 이미지 선택", "\xef\xbf\xbd.png", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.loading << (c.path ? c.path : "none"));
    ViewFixture f;
    f.s().jobs.background_image_loading = c.loading;
    // A null path leaves the setting unset, which is not the same as an empty path.
    if (c.path) f.s().settings.background_image_path = c.path;
    const Element page = section(f, SettingsSection::DisplaySection);
    EXPECT_EQ(by_key(page, "background-pick").text, c.pick_label);
    EXPECT_EQ(by_key(page, "background-pick").on_press.has_value(), c.pick_live);
    EXPECT_EQ(by_key(page, "background-reset").on_press.has_value(), c.reset_live);
    EXPECT_EQ(by_key(page, "background-name").text, c.name);
    // A path alone does not give a preview: no image has been loaded in any of these cases.
    EXPECT_EQ(shell::find_by_key(page, "background-preview"), nullptr);
  }
  ViewFixture f;
  f.s().settings.background_image_error = "읽을 수 없는 이미지";
  f.s().settings.language = UiLanguage::En;
  const Element page = section(f, SettingsSection::DisplaySection);
  // The error text is shown as stored, while the default name beside it follows the English
  // setting.
  EXPECT_EQ(by_key(page, "background-error").text, "읽을 수 없는 이미지");
  EXPECT_EQ(by_key(page, "background-name").text, "Default background");
  const Element& list = by_key(page, "language");
  EXPECT_EQ(list.selected, "en");
  ASSERT_TRUE(list.on_text);
  // The list works with language codes, but the message carries a number: "zh" becomes 3.
  EXPECT_EQ(std::get<m::LanguageChosen>(list.on_text("zh")).language, 3);
}

TEST(SettingsView, PathsAreShownAsStoredAndButtonsFollowJobProbeAndTools) {
  ViewFixture f;
  f.s().settings.language = UiLanguage::En;
  // The folder name contains "3개 씬", the same words the interface uses for a scene count. With
  // English selected, the path would be spoiled if it went through translation like a label.
  f.s().form.ocio_config_path = "/srv/3개 씬/config.ocio";
  f.s().form.explicit_output_dir = "/srv/3개 씬";
  f.s().tools.tool_paths = tools::ToolPaths{"/usr/bin/ffmpeg", "/usr/bin/ffprobe"};
  const std::vector<std::string> keys = {"ocio-pick", "ocio-reset", "output-pick", "output-reset"};
  const int pick_ocio = m::PickOcioConfig::kIndex, reset_ocio = m::ResetOcioConfig::kIndex,
            pick_out = m::PickOutputFolder::kIndex, reset_out = m::ResetOutputFolder::kIndex;
  Element page = section(f, SettingsSection::PipelineSection);
  EXPECT_EQ(by_key(page, "ocio-path").text, "/srv/3개 씬/config.ocio");
  // A path may have no spaces to break at, so the line has to be able to wrap between any two
  // characters.
  EXPECT_EQ(by_key(page, "ocio-path").wrap, shell::Wrap::Glyph);
  EXPECT_EQ(by_key(page, "output-folder").text, "/srv/3개 씬");
  // This is the starting point with all four buttons live: the tools are found, both paths are
  // set, and no job or probe is running. Each step below changes part of that state.
  EXPECT_EQ(pressed(page, keys), (std::vector<int>{pick_ocio, reset_ocio, pick_out, reset_out}));

  // A probe blocks the two OCIO buttons but leaves the output folder free to change.
  f.s().jobs.probe.running = true;
  EXPECT_EQ(pressed(section(f, SettingsSection::PipelineSection), keys),
            (std::vector<int>{-1, -1, pick_out, reset_out}));
  // The probe is cleared before the job starts, so the next result is due to the job alone, which
  // blocks all four buttons.
  f.s().jobs.probe.running = false;
  f.s().jobs.job.running = true;
  EXPECT_EQ(pressed(section(f, SettingsSection::PipelineSection), keys),
            (std::vector<int>{-1, -1, -1, -1}));
  f.s().jobs.job.running = false;
  // Without tools the OCIO file cannot be picked. Both reset buttons are disabled as well once no
  // path is stored, which leaves picking an output folder as the one live button.
  f.s().tools.tool_paths = fail("없음");
  f.s().form.explicit_output_dir.reset();
  f.s().form.ocio_config_path.reset();
  page = section(f, SettingsSection::PipelineSection);
  EXPECT_EQ(pressed(page, keys), (std::vector<int>{-1, -1, pick_out, -1}));
  EXPECT_EQ(by_key(page, "ocio-path").text, "");
  // No inputs: the folder cannot be decided.
  EXPECT_EQ(by_key(page, "output-folder").text, "Saved beside the source automatically");
  // With an input and no explicit folder, the output folder is derived from the source, so for
  // /media/shots/a.mov it lies under /media/shots/. Only the start is checked, which leaves the
  // folder's own name open.
  f.s().form.inputs.push_back({"/media/shots/a.mov"});
  EXPECT_TRUE(by_key(section(f, SettingsSection::PipelineSection), "output-folder")
                  .text.starts_with("/media/shots/"));
}

TEST(SettingsView, PresetButtonsKeepDuplicatesAndClipLongNames) {
  ViewFixture f;
  const std::string long_name(500, 'n');
  state::StateStore store;
  // The store holds two presets of the same name, a name of 500 characters and a name that is also
  // a translation key. Each must get its own button, in stored order.
  store.state.presets = {{"리뷰", {}}, {"리뷰", {}}, {long_name, {}}, {"프리셋", {}}};
  f.s().settings.state_store = store;
  f.s().settings.language = UiLanguage::En;
  const Element page = section(f, SettingsSection::PresetsSection);
  const Element& list = by_key(page, "preset-list");
  ASSERT_EQ(list.children.size(), 4u);
  const std::vector<std::string> names = {"리뷰", "리뷰", long_name, "프리셋"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Element& b = list.children[i];
    ASSERT_TRUE(b.on_press.has_value());
    // The message carries the full name even where the label is clipped, as otherwise the long
    // preset could not be found again.
    EXPECT_EQ(std::get<m::ApplySavedPreset>(*b.on_press).name, names[i]);
  }
  EXPECT_EQ(list.children[3].text, "프리셋");  // a translation key, still shown as stored
  // A clipped label has one character more than the limit, because something is added after the
  // cut to mark it.
  EXPECT_EQ(text::char_count(list.children[2].text), kPresetLabelChars + 1);
  // The long name consists of one-byte letters, so cutting by bytes here does not split a
  // character.
  EXPECT_EQ(list.children[2].text.substr(0, 80), long_name.substr(0, 80));

  // The setting holds either a store or an error text. With the error the list element must still
  // exist, as by_key would report it missing, but it has no children.
  f.s().settings.state_store = std::string("state.json: 읽을 수 없음");
  EXPECT_TRUE(by_key(section(f, SettingsSection::PresetsSection), "preset-list").children.empty());
}

TEST(SettingsView, DuringAJobOnlyUngatedControlsCarryMessages) {
  ViewFixture f;
  state::StateStore store;
  // One preset is needed so that the button "preset-0" exists and can be seen to be disabled.
  store.state.presets = {{"a", {}}};
  f.s().settings.state_store = store;
  f.s().jobs.job.running = true;

  const Element display = section(f, SettingsSection::DisplaySection);
  // Reset is left out of this list on purpose of scope: it follows loading and the stored path,
  // which this test does not set.
  for (const char* key : {"theme-light", "theme-dark", "theme-pro-dark", "background-pick"})
    EXPECT_FALSE(by_key(display, key).on_press.has_value()) << key;
  EXPECT_FALSE(by_key(display, "language").on_text);

  const Element tools = section(f, SettingsSection::MediaToolsSection);
  // The fields stay in the tree during a job and lose just their handlers, so the values remain
  // readable. The same holds for the check boxes and the save button below.
  for (const char* key : {"workers", "retries"})
    EXPECT_FALSE(all_of(by_key(tools, key), ElementKind::TextInput).at(0)->on_text) << key;
  EXPECT_FALSE(by_key(tools, "tool-details").on_toggle);
  EXPECT_FALSE(by_key(tools, "auto-copy-gif").on_toggle);
  EXPECT_FALSE(by_key(tools, "save-settings").on_press.has_value());

  const Element presets = section(f, SettingsSection::PresetsSection);
  // Neither typing a preset name, saving one nor applying one may be possible during a job,
  // although the list itself is still shown.
  EXPECT_FALSE(all_of(by_key(presets, "preset-name"), ElementKind::TextInput).at(0)->on_text);
  EXPECT_FALSE(by_key(presets, "save-preset").on_press.has_value());
  EXPECT_FALSE(by_key(presets, "preset-0").on_press.has_value());

  // Checking for updates does not depend on the job, unlike installing, rolling back and cleaning
  // the cache.
  EXPECT_TRUE(by_key(section(f, SettingsSection::AppUpdateSection), "update-check").on_press);
  const Element report = section(f, SettingsSection::ErrorReportSection);
  const Element& write = by_key(report, "write-feedback");
  ASSERT_TRUE(write.on_press.has_value());
  // The button sends the same message as a navigation button, with 7 for the feedback tab, so a
  // problem can be reported while the job is still running.
  EXPECT_EQ(std::get<m::TabSelected>(*write.on_press).tab, 7);
  // The strip stays live too, so the other sections can be reached during a job.
  EXPECT_TRUE(by_key(report, "section-0").on_press.has_value());
}

}  // namespace
}  // namespace velk::views
