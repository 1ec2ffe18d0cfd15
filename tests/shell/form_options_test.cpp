// The form as options and back, the mode switch of a preset of the other
// tool, the chosen output file across presets, the colour configuration a
// preset names, and the three preset messages over a real state.json.

#include "shell/form_options.hpp"

#include <gtest/gtest.h>

#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/workspace.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state_real_switch;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;

// A form with every field away from its start value.
void fill_form(AppState& s) {
  FormRecord& f = s.form;
  // The mode is set directly here, without a TabSelected message, so no workspace is stored on the
  // way and the active tab stays as it was.
  s.nav.form_mode = WorkflowMode::Convert;
  f.conversion_kind = ConversionKind::SequenceVideo;
  f.codec = Codec::ProResAlpha;
  f.crf = 23;
  f.width_text = " 1280";
  // This height is not a number and is far longer than a sensible entry. Together with the leading
  // space in the width it shows that the texts pass through unparsed, untrimmed and at full
  // length.
  f.height_text = std::string(10'000, 'h');
  f.fps_text = "23.976";
  f.first_frame_text = "1";
  f.timecode = f.frame_number = true;
  f.gif_fps_text = "12";
  f.gif_loop = false;
  f.gif_quality = GifQuality::Small;
  f.prores_profile = 4;
  f.image_format = ImageFormat::Exr;
  f.jpeg_quality_text = "70";
  f.columns_text = "3";
  f.rows_text = "2";
  f.cell_width_text = "320";
  f.cell_height_text = "180";
  f.grid_sizing_text = "셀 크기 지정";
  f.grid_background_text = "#102030";
  f.grid_filename = true;
  f.color_purpose = Purpose::Custom;
  f.ocio_config_path = fs::path("/ocio/other.ocio");
  f.input_space_text = "in space";
  f.output_space_text = "out space";
  f.plane_text = "diffuse";
  f.all_planes = true;
  f.threshold_text = "0.4";
  f.minimum_text = "1.5";
  f.workers_text = "8";
  f.retries_text = "3";
  f.quality_text = "720";
}

// The comparison is made on Options, not on the forms, so a form field that neither direction
// carries would go unnoticed. A new field needs its own value in fill_form to be covered by this
// round trip.
TEST(FormOptions, OptionsFromFormAndBackIsTheIdentity) {
  auto filled = fake_state_real_switch(std::make_shared<ShellCalls>());
  fill_form(*filled);
  const Options o = options_from_form(*filled);
  EXPECT_EQ(o.height.size(), 10'000u) << "texts are kept as typed";
  EXPECT_EQ(o.width, " 1280");

  // The target has to be a fresh state: a field that apply_options_to_form forgets keeps its start
  // value here and the comparison fails, whereas on the filled form it would already hold the
  // right value.
  auto fresh = fake_state_real_switch(std::make_shared<ShellCalls>());
  apply_options_to_form(*fresh, o, "p");
  EXPECT_EQ(options_from_form(*fresh), o);
  EXPECT_EQ(fresh->status.status_text, "프리셋 적용 · p");
  // And onto the filled form itself.
  apply_options_to_form(*filled, o, "p");
  EXPECT_EQ(options_from_form(*filled), o);
}

TEST(FormOptions, APresetOfTheOtherToolSwitchesModeAndDropsItsWorkspace) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  // Visiting Grid and going back to Convert leaves a stored Grid form in the workspaces, which is
  // the precondition for the discard checked further down.
  app_update(*s, msg::TabSelected{1});
  s->form.columns_text = "9";  // the stored Grid form, to be discarded
  app_update(*s, msg::TabSelected{0});
  ASSERT_TRUE(s->nav.workspaces.contains(WorkflowMode::Grid));
  s->form.inputs = {{"/in/a.mov"}};
  s->form.reference_link_text = "https://example.invalid/v";
  s->form.reference_output_mode = 1;

  // The preset is built from the current Convert form and then differs in tool and columns, so the
  // mode change below comes from the tool text.
  Options grid = options_from_form(*s);
  grid.tool = "Grid";
  grid.columns = "2";
  apply_options_to_form(*s, grid, "grid preset");
  EXPECT_EQ(s->nav.tab, Tab::Grid);
  EXPECT_EQ(s->nav.active_mode, WorkflowMode::Grid);
  EXPECT_EQ(s->nav.form_mode, WorkflowMode::Grid);
  // The two modes are treated differently: the stored form of the mode being entered is dropped,
  // while the form of the mode being left is stored, with its one input. That input also stays in
  // the live form, so it ends up in both places.
  EXPECT_FALSE(s->nav.workspaces.contains(WorkflowMode::Grid));
  ASSERT_TRUE(s->nav.workspaces.contains(WorkflowMode::Convert));
  EXPECT_EQ(s->nav.workspaces.at(WorkflowMode::Convert).inputs.size(), 1u);
  EXPECT_EQ(s->form.inputs.size(), 1u) << "the current form goes on in the other mode";
  EXPECT_EQ(s->form.columns_text, "2");
  // Carrying the form over has limits: the reference link and its output mode are reset by the
  // switch.
  EXPECT_TRUE(s->form.reference_link_text.empty());
  EXPECT_EQ(s->form.reference_output_mode, 0);

  // "grid" is not "Grid": Convert.
  Options lower = grid;
  // The state is in Grid at this point, so falling back to Convert is a real switch and not just
  // an unchanged mode.
  lower.tool = "grid";
  apply_options_to_form(*s, lower, "x");
  EXPECT_EQ(s->nav.tab, Tab::Convert);
  EXPECT_EQ(s->nav.active_mode, WorkflowMode::Convert);
}

// A chosen output path is kept when its extension fits what the preset's operation and codec
// produce; otherwise the path and its chosen flag are cleared together.
TEST(FormOptions, TheChosenOutputFileSurvivesOnlyAMatchingExtension) {
  struct Case {
    const char* file;
    bool chosen;
    const char* operation;
    Codec codec;
    bool kept;
  };
  // The comparison is case-sensitive, so .MP4 is dropped for H264 while .mp4 stays. The last
  // extension counts, so a.x.gif passes for Gif, and a file named just mp4 has no extension and
  // fails. A matching extension is not enough for SequenceVideo, nor for a path that was not
  // chosen.
  const Case cases[] = {
      {"/o/a.MP4", true, "Video", Codec::H264, false},
      {"/o/a.mp4", true, "Video", Codec::H264, true},
      {"/o/a.mp4", true, "SequenceVideo", Codec::H264, false},
      {"/o/a.mp4", false, "Video", Codec::H264, false},
      {"/o/a.mov", true, "Clip", Codec::ProRes, true},
      {"/o/a.mp4", true, "Clip", Codec::Gif, false},
      {"/o/a.x.gif", true, "Clip", Codec::Gif, true},
      {"/o/mp4", true, "Video", Codec::H264, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + c.operation);
    // Each case needs its own state, because applying the options may clear the very fields being
    // tested.
    auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
    s->form.output_target = fs::path(c.file);
    s->form.output_target_chosen = c.chosen;
    Options o = options_from_form(*s);
    o.operation = c.operation;
    o.codec = c.codec;
    apply_options_to_form(*s, o, "p");
    EXPECT_EQ(s->form.output_target.has_value(), c.kept);
    EXPECT_EQ(s->form.output_target_chosen, c.kept);
  }
}

TEST(FormOptions, TheConfigurationOfAPresetIsReadAgain) {
  TempFolder dir;
  velk::testing::write_ocio_config(dir / "ok.ocio", {{"Utility - Raw", true},
                                                     {"ACES - ACEScg", false},
                                                     {"Output - sRGB", false},
                                                     {"Output - Rec.709", false}});
  // Four kinds of unreadable configuration are used: a path that does not exist, a directory, a
  // symlink that points to itself and so can never be resolved, and a file with no content.
  fs::create_directory(dir / "folder.ocio");
  fs::create_symlink(dir / "loop.ocio", dir / "loop.ocio");
  { std::ofstream(dir / "empty.ocio"); }
  // The fakes are kept except for two real services: the mode switch, and the colour space reader,
  // which has to go through the files made above. Both are replaced before app_boot, since the
  // services are handed over as const.
  ShellServices svc = velk::testing::fake_services(std::make_shared<ShellCalls>());
  svc.switch_workflow_mode = default_services().switch_workflow_mode;
  svc.read_ocio_colorspaces = [](const fs::path& p) { return read_ocio_colorspaces(p); };
  auto s = app_boot(std::make_shared<const ShellServices>(svc)).state;

  Options o = options_from_form(*s);
  // The Web purpose normally picks its own spaces. The typed names serve as markers that show
  // whether that step ran.
  o.color_purpose = Purpose::Web;
  o.input_space = "typed in";
  o.output_space = "typed out";
  for (const char* bad : {"missing.ocio", "folder.ocio", "loop.ocio", "empty.ocio"}) {
    SCOPED_TRACE(bad);
    o.config = dir / bad;
    apply_options_to_form(*s, o, "p");
    // A failed read empties the list and leaves its message in ocio_error. The rest of the preset
    // is still applied, and the status line reports success as usual.
    EXPECT_TRUE(s->form.colour_spaces.empty());
    ASSERT_TRUE(s->form.ocio_error);
    EXPECT_FALSE(s->form.ocio_error->empty());
    EXPECT_EQ(s->form.input_space_text, "typed in") << "the purpose step is skipped";
    EXPECT_EQ(s->form.output_space_text, "typed out");
    EXPECT_EQ(s->status.status_text, "프리셋 적용 · p");
  }
  // The good file comes last, on the same state, so it also shows that the error left by the
  // earlier failures is cleared. The purpose step now runs and replaces both typed names with
  // spaces found in the file.
  o.config = dir / "ok.ocio";
  s->form.colour_space_search_text = "aces";
  apply_options_to_form(*s, o, "p");
  EXPECT_EQ(s->form.colour_spaces.size(), 4u);
  EXPECT_FALSE(s->form.ocio_error);
  EXPECT_TRUE(s->form.colour_space_search_text.empty());
  EXPECT_EQ(s->form.input_space_text, "ACES - ACEScg") << "web: scene-linear in, sRGB out";
  EXPECT_EQ(s->form.output_space_text, "Output - sRGB");
}

TEST(FormOptions, AClipWithMediaAndNoAssetsAsksForTheAssets) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  Options o = options_from_form(*s);
  o.operation = "Clip";
  // Task items are compared by their variant index: 5 is ScrollToStart and 8 is Dispatch, as the
  // std::get calls below confirm. Reordering the alternatives of TaskItem changes these numbers.
  auto kinds_of = [](const Task& t) {
    std::vector<std::size_t> v;
    for (const TaskItem& i : t.items) v.push_back(i.index());
    return v;
  };
  Task t = apply_options_to_form(*s, o, "p");
  EXPECT_EQ(kinds_of(t), std::vector<std::size_t>{5}) << "no media: only the scroll";
  const auto& scroll = std::get<task_item::ScrollToStart>(t.items[0]);
  EXPECT_EQ(scroll.ids, (std::vector<std::string>{"workflow-settings", "workflow-sources",
                                                  "workflow-editor", "reference-settings",
                                                  "settings-content", "library-results"}));
  // Media is present and edit_assets is still unset, so a request for the assets is added. It is
  // expected ahead of the scroll, and the order is part of the check.
  s->preview.reference_editor_media = MediaInfo{};
  t = apply_options_to_form(*s, o, "p");
  ASSERT_EQ(kinds_of(t), (std::vector<std::size_t>{8, 5}));
  EXPECT_EQ(std::get<task_item::Dispatch>(t.items[0]).message.index(),
            msg::ReferenceEditAssets::kIndex);
  // Once assets exist, even default-constructed ones, the request is no longer made.
  s->form.edit_assets = previews::EditAssets{};
  EXPECT_EQ(kinds_of(apply_options_to_form(*s, o, "p")), std::vector<std::size_t>{5});
  // An operation that names no kind leaves the kind.
  o.operation = "Transcode";
  // The kind is Clip because of the earlier calls; an unknown operation text must not reset it.
  apply_options_to_form(*s, o, "p");
  EXPECT_EQ(s->form.conversion_kind, ConversionKind::Clip);
}

TEST(FormOptions, ResizePresetKeys) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  struct Case {
    const char* width;
    const char* height;
    std::string_view key;
  };
  // Blank or whitespace-only sides count as empty and are written as -2, and surrounding spaces
  // are ignored, so " 1920 " by 1080 gives 1920:1080. The pair has to match as a whole: 1280 alone
  // and 720 alone have keys, but 1280 by 720 is custom.
  const Case cases[] = {{"", "", "original"},      {" ", "\t", "original"},
                        {"", "720", "-2:720"},     {"", "1080", "-2:1080"},
                        {"1920", "", "1920:-2"},   {" 1920 ", "1080", "1920:1080"},
                        {"1280", "", "1280:-2"},   {"3840", "2160", "3840:2160"},
                        {"1280", "720", "custom"}, {"640", "", "custom"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + "x" + c.height);
    s->form.width_text = c.width;
    s->form.height_text = c.height;
    s->form.custom_size = false;
    EXPECT_EQ(resize_preset_key(*s), c.key);
    // The flag wins over the texts, even for sizes that have a key of their own and for two empty
    // fields.
    s->form.custom_size = true;
    EXPECT_EQ(resize_preset_key(*s), "custom");
  }
}

TEST(Presets, BuiltinPresetsApplyOrReportAndWaitForTheProbe) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  app_update(*s, msg::ApplyBuiltinPreset{"nope"});
  EXPECT_EQ(s->status.status_text, "알 수 없는 기본 프리셋입니다.");
  // The message left by the unknown name acts as a marker: a request during a probe changes
  // nothing, not even the status text.
  s->jobs.probe.running = true;
  app_update(*s, msg::ApplyBuiltinPreset{"simple"});
  EXPECT_EQ(s->status.status_text, "알 수 없는 기본 프리셋입니다.") << "ignored while probing";
  s->jobs.probe.running = false;
  app_update(*s, msg::ApplyBuiltinPreset{"simple"});
  EXPECT_EQ(s->status.status_text, "프리셋 적용 · simple");
}

TEST(Presets, SavedPresetsSurviveAReloadAndApplyByExactName) {
  TempFolder dir;
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  // Without a loaded store nothing happens.
  s->form.preset_name_text = "mine";
  s->form.preset_panel_open = true;
  // With no store, saving and applying are silent: the status keeps its text and the panel stays
  // open.
  const std::string before = s->status.status_text;
  app_update(*s, msg::SavePreset{});
  EXPECT_EQ(s->status.status_text, before);
  EXPECT_TRUE(s->form.preset_panel_open);
  app_update(*s, msg::ApplySavedPreset{"mine"});
  EXPECT_EQ(s->status.status_text, before);

  s->settings.state_store = state::load_state(dir.path()).value();
  // A name made of spaces counts as missing, and the panel stays open so that it can be corrected.
  s->form.preset_name_text = "  ";
  app_update(*s, msg::SavePreset{});
  EXPECT_EQ(s->status.status_text, "프리셋 이름을 입력해주세요.");
  EXPECT_TRUE(s->form.preset_panel_open);

  s->form.preset_name_text = "mine";
  s->form.fps_text = "30";
  s->form.color_purpose = Purpose::Custom;
  app_update(*s, msg::SavePreset{});
  EXPECT_EQ(s->status.status_text, "프리셋 저장 완료");
  EXPECT_FALSE(s->form.preset_panel_open);
  // Reading the folder again shows that the preset was written to disk and not just added to the
  // store in memory.
  auto reloaded = state::load_state(dir.path());
  ASSERT_TRUE(reloaded);
  ASSERT_EQ(reloaded->state.presets.size(), 1u);
  EXPECT_EQ(reloaded->state.presets[0].name, "mine");

  s->settings.state_store = std::move(*reloaded);
  // The field is moved away from the saved 30, so that a preset that applies can be told from one
  // that is not found.
  s->form.fps_text = "12";
  app_update(*s, msg::ApplySavedPreset{"Mine"});
  EXPECT_EQ(s->form.fps_text, "12") << "names match exactly";
  app_update(*s, msg::ApplySavedPreset{"mine"});
  EXPECT_EQ(s->form.fps_text, "30");
  EXPECT_EQ(s->status.status_text, "프리셋 적용 · mine");

  // A form that does not validate is not saved.
  s->form.fps_text = "fast";
  app_update(*s, msg::SavePreset{});
  EXPECT_NE(s->status.status_text, "프리셋 저장 완료");
}

}  // namespace
}  // namespace velk::shell
