// The form-edit messages: a row per variant (payload to field, follow-up or
// nothing), bytes that name no enumerator, the grid page and arrangement
// algorithms, the kind change, the resize keys, the colour configuration and
// the input moves past the ends of the list.

#include "shell/form_edits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/form_options.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state_real_switch;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;

void set_inputs(AppState& s, std::size_t n) {
  s.form.inputs.clear();
  for (std::size_t i = 0; i < n; ++i) s.form.inputs.push_back({"/in/" + std::to_string(i)});
}

TEST(FormEdits, EachMessageStoresItsPayload) {
  const std::string long_text(10'000, 'x');
  struct Row {
    const char* what;
    Message message;
    std::function<bool(const AppState&)> stored;
  };
  const FormRecord start{};
  const Row rows[] = {
      {"InputSelected", msg::InputSelected{7},
       [](const AppState& s) { return s.form.selected_input == 7; }},
      {"EditorLabelModeToggled", msg::EditorLabelModeToggled{true},
       [](const AppState& s) { return s.form.time_label_frames; }},
      {"SnapToggled", msg::SnapToggled{false}, [](const AppState& s) { return !s.form.snap; }},
      {"CrfChanged", msg::CrfChanged{255}, [](const AppState& s) { return s.form.crf == 255; }},
      {"WidthChanged", msg::WidthChanged{long_text},
       [&](const AppState& s) { return s.form.width_text == long_text && s.form.custom_size; }},
      {"HeightChanged", msg::HeightChanged{"abc"},
       [](const AppState& s) { return s.form.height_text == "abc" && s.form.custom_size; }},
      {"TimecodeToggled", msg::TimecodeToggled{true},
       [](const AppState& s) { return s.form.timecode; }},
      {"FrameNumberToggled", msg::FrameNumberToggled{true},
       [](const AppState& s) { return s.form.frame_number; }},
      {"GifFpsChanged", msg::GifFpsChanged{"-1"},
       [](const AppState& s) { return s.form.gif_fps_text == "-1"; }},
      {"GifLoopToggled", msg::GifLoopToggled{false},
       [](const AppState& s) { return !s.form.gif_loop; }},
      {"GifQualitySelected", msg::GifQualitySelected{2},
       [](const AppState& s) { return s.form.gif_quality == GifQuality::Small; }},
      {"ProresProfileSelected", msg::ProresProfileSelected{9},
       [](const AppState& s) { return s.form.prores_profile == 9; }},
      {"WorkersChanged", msg::WorkersChanged{"0"},
       [](const AppState& s) { return s.form.workers_text == "0"; }},
      {"RetriesChanged", msg::RetriesChanged{""},
       [](const AppState& s) { return s.form.retries_text.empty(); }},
      {"FpsChanged", msg::FpsChanged{"29.97"},
       [](const AppState& s) { return s.form.fps_text == "29.97"; }},
      {"FirstFrameChanged", msg::FirstFrameChanged{"+1"},
       [](const AppState& s) { return s.form.first_frame_text == "+1"; }},
      {"ImageFormatSelected", msg::ImageFormatSelected{1},
       [](const AppState& s) { return s.form.image_format == ImageFormat::Jpeg; }},
      {"JpegQualityChanged", msg::JpegQualityChanged{"101"},
       [](const AppState& s) { return s.form.jpeg_quality_text == "101"; }},
      {"GridBackgroundChanged", msg::GridBackgroundChanged{"white"},
       [](const AppState& s) { return s.form.grid_background_text == "white"; }},
      {"GridFilenameToggled", msg::GridFilenameToggled{true},
       [](const AppState& s) { return s.form.grid_filename; }},
      {"CellWidthChanged", msg::CellWidthChanged{"1"},
       [](const AppState& s) { return s.form.cell_width_text == "1"; }},
      {"CellHeightChanged", msg::CellHeightChanged{"2"},
       [](const AppState& s) { return s.form.cell_height_text == "2"; }},
      {"ColorSpaceSearchChanged", msg::ColorSpaceSearchChanged{"ACES"},
       [](const AppState& s) { return s.form.colour_space_search_text == "ACES"; }},
      {"OutputSpaceSelected", msg::OutputSpaceSelected{"o"},
       [](const AppState& s) {
         return s.form.output_space_text == "o" && s.form.color_purpose == Purpose::Custom &&
                !s.form.ocio_error;
       }},
      {"ThresholdChanged", msg::ThresholdChanged{"0.9"},
       [](const AppState& s) { return s.form.threshold_text == "0.9"; }},
      {"MinimumChanged", msg::MinimumChanged{"2"},
       [](const AppState& s) { return s.form.minimum_text == "2"; }},
      {"SceneExportScopeSelected", msg::SceneExportScopeSelected{"all_scenes"},
       [](const AppState& s) { return s.form.scene_export_scope == "all_scenes"; }},
      {"SceneBatchFormatSelected", msg::SceneBatchFormatSelected{1},
       [](const AppState& s) { return s.form.scene_batch_gif; }},
      {"PlaneChanged", msg::PlaneChanged{"diffuse"},
       [](const AppState& s) { return s.form.plane_text == "diffuse"; }},
      {"AllPlanesToggled", msg::AllPlanesToggled{true},
       [](const AppState& s) { return s.form.all_planes; }},
      {"QualityChanged", msg::QualityChanged{"480"},
       [](const AppState& s) { return s.form.quality_text == "480"; }},
      {"ReferenceOutputModeSelected", msg::ReferenceOutputModeSelected{1},
       [](const AppState& s) { return s.form.reference_output_mode == 1; }},
      {"ToolPathDetailsToggled", msg::ToolPathDetailsToggled{true},
       [](const AppState& s) { return s.form.tool_path_details; }},
      {"AutoCopyGifToggled", msg::AutoCopyGifToggled{false},
       [](const AppState& s) { return !s.settings.auto_copy_gif; }},
      {"PresetNameChanged", msg::PresetNameChanged{long_text},
       [&](const AppState& s) { return s.form.preset_name_text == long_text; }},
      {"PresetPanelToggled", msg::PresetPanelToggled{true},
       [](const AppState& s) { return s.form.preset_panel_open; }},
      {"ColorPurposeSelected preserve", msg::ColorPurposeSelected{4},
       [](const AppState& s) {
         return s.form.color_purpose == Purpose::Preserve &&
                s.form.output_space_text == s.form.input_space_text;
       }},
      // Bytes that name no enumerator change nothing.
      {"CodecSelected 5", msg::CodecSelected{5},
       [&](const AppState& s) { return s.form.codec == start.codec; }},
      {"GifQualitySelected 3", msg::GifQualitySelected{3},
       [&](const AppState& s) { return s.form.gif_quality == start.gif_quality; }},
      {"ImageFormatSelected 3", msg::ImageFormatSelected{3},
       [&](const AppState& s) { return s.form.image_format == start.image_format; }},
      {"ConversionKindSelected 7", msg::ConversionKindSelected{7},
       [&](const AppState& s) { return s.form.conversion_kind == start.conversion_kind; }},
      {"ColorPurposeSelected 6", msg::ColorPurposeSelected{6},
       [&](const AppState& s) { return s.form.color_purpose == start.color_purpose; }},
      {"ReferenceOutputModeSelected 2", msg::ReferenceOutputModeSelected{2},
       [](const AppState& s) { return s.form.reference_output_mode == 0; }},
      {"SceneBatchFormatSelected 2", msg::SceneBatchFormatSelected{2},
       [](const AppState& s) { return !s.form.scene_batch_gif; }},
      {"SceneChecked past the scenes", msg::SceneChecked{0, true},
       [](const AppState& s) { return s.form.checked_scenes.empty(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto calls = std::make_shared<ShellCalls>();
    auto s = fake_state_real_switch(calls);
    Task t = app_update(*s, clone_message(r.message));
    EXPECT_TRUE(t.empty());
    EXPECT_TRUE(r.stored(*s));
  }
}

TEST(FormEdits, FollowUpsRestartThumbnailsAndForgetTheChosenFile) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state_real_switch(calls);
  auto thumbs = [&] { return calls->count["start_input_thumbnails"]; };
  s->form.output_target = fs::path("/o/a.mp4");
  s->form.output_target_chosen = true;
  app_update(*s, msg::CodecSelected{static_cast<std::uint8_t>(Codec::Hevc)});
  EXPECT_EQ(s->form.codec, Codec::Hevc);
  EXPECT_FALSE(s->form.output_target);
  EXPECT_FALSE(s->form.output_target_chosen);

  s->form.grid_page = 3;
  int before = thumbs();
  app_update(*s, msg::ColumnsChanged{"2"});
  EXPECT_EQ(s->form.columns_text, "2");
  EXPECT_EQ(s->form.grid_page, 0u);
  s->form.grid_page = 3;
  app_update(*s, msg::RowsChanged{"x"});
  EXPECT_EQ(s->form.rows_text, "x");
  EXPECT_EQ(s->form.grid_page, 0u);
  EXPECT_EQ(thumbs(), before + 2);

  const int scrubs = calls->count["start_scrub_thumbnail_job"];
  app_update(*s, msg::ScrubThumbnailsRequested{});
  EXPECT_EQ(calls->count["start_scrub_thumbnail_job"], scrubs + 1);

  s->form.scenes.resize(2);
  app_update(*s, msg::SceneChecked{1, true});
  app_update(*s, msg::SceneChecked{0, true});
  app_update(*s, msg::SceneChecked{1, false});
  EXPECT_EQ(s->form.checked_scenes, (std::set<std::size_t>{0}));
  EXPECT_TRUE(scene_scope_available(*s, "current_scene"));
  s->form.scenes.clear();
  EXPECT_TRUE(scene_scope_available(*s, "selected_range"));
  EXPECT_FALSE(scene_scope_available(*s, "current_scene"));
  EXPECT_FALSE(scene_scope_available(*s, "checked_scenes"));

  // The OCIO file dialog and its cancel.
  Task t = app_update(*s, msg::PickOcioConfig{});
  ASSERT_EQ(t.items.size(), 1u);
  const auto& dialog = std::get<task_item::FileDialog>(t.items[0]);
  EXPECT_EQ(dialog.kind, task_item::FileDialog::Kind::OpenFile);
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].first, "OCIO");
  EXPECT_EQ(dialog.filters[0].second, std::vector<std::string>{"ocio"});
  Message cancelled = dialog.result(std::nullopt);
  EXPECT_FALSE(std::get<msg::OcioConfigPicked>(cancelled).path);
  const auto path = s->form.ocio_config_path;
  app_update(*s, std::move(cancelled));
  EXPECT_EQ(s->form.ocio_config_path, path);
}

TEST(FormEdits, InputMovesStayInsideTheList) {
  struct Case {
    const char* what;
    std::size_t count;
    std::size_t selected;
    std::int32_t step;
    std::size_t moved_to;  // == selected when nothing happens
  };
  const Case cases[] = {
      {"down one", 3, 0, 1, 1},
      {"up one", 3, 2, -1, 1},
      {"first up: nothing", 3, 0, -1, 0},
      {"last down: nothing", 3, 2, 1, 2},
      {"min int32", 3, 2, std::numeric_limits<std::int32_t>::min(), 2},
      {"max int32", 3, 0, std::numeric_limits<std::int32_t>::max(), 0},
      // A selection left past the end by a shorter list: no swap (read past the end before).
      {"selection past the end", 2, 5, -4, 5},
      {"selection at the end", 2, 2, -1, 2},
      {"empty list", 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto calls = std::make_shared<ShellCalls>();
    auto s = fake_state_real_switch(calls);
    set_inputs(*s, c.count);
    s->form.selected_input = c.selected;
    s->form.columns_text = "1";
    s->form.rows_text = "1";
    s->form.output_target = fs::path("/o/a.mp4");
    auto before = s->form.inputs;
    app_update(*s, msg::InputMoved{c.step});
    EXPECT_EQ(s->form.selected_input, c.moved_to);
    if (c.moved_to == c.selected) {
      EXPECT_EQ(s->form.inputs.size(), before.size());
      EXPECT_TRUE(s->form.output_target) << "nothing happened";
      EXPECT_EQ(calls->count["start_input_thumbnails"], 0);
      continue;
    }
    EXPECT_EQ(s->form.inputs[c.moved_to].path, before[c.selected].path);
    EXPECT_EQ(s->form.inputs[c.selected].path, before[c.moved_to].path);
    EXPECT_EQ(s->form.grid_page, c.moved_to) << "one cell per page";
    EXPECT_FALSE(s->form.output_target);
    EXPECT_EQ(calls->count["start_input_thumbnails"], 1);
  }
}

TEST(FormEdits, RemovingAnInputDispatchesTheShorterList) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  set_inputs(*s, 3);
  s->form.selected_input = 1;
  Task t = app_update(*s, msg::InputRemoved{});
  ASSERT_EQ(t.items.size(), 1u);
  const Message& m = std::get<task_item::Dispatch>(t.items[0]).message;
  const auto& paths = std::get<msg::MediaPicked>(m).paths;
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<fs::path>{"/in/0", "/in/2"}));
  EXPECT_EQ(s->form.inputs.size(), 3u) << "the list changes through the dispatch";
  s->form.selected_input = 3;
  t = app_update(*s, msg::InputRemoved{});
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(std::get<msg::MediaPicked>(std::get<task_item::Dispatch>(t.items[0]).message).paths,
            (std::vector<fs::path>{"/in/0", "/in/1", "/in/2"}))
      << "an index past the end removes nothing";
}

TEST(FormEdits, GridPagesClampToTheList) {
  struct Case {
    std::size_t inputs;
    std::size_t page;
    std::int32_t step;
    std::size_t new_page;
  };
  // 2 x 2 cells: 5 inputs make 2 pages.
  const Case cases[] = {{0, 0, 1, 0},
                        {5, 0, 1, 1},
                        {5, 0, 5, 1},
                        {5, 1, -3, 0},
                        {5, 1, std::numeric_limits<std::int32_t>::min(), 0},
                        {5, 0, std::numeric_limits<std::int32_t>::max(), 1},
                        {4, 0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inputs) + " inputs, page " + std::to_string(c.page) + " step " +
                 std::to_string(c.step));
    auto calls = std::make_shared<ShellCalls>();
    auto s = fake_state_real_switch(calls);
    set_inputs(*s, c.inputs);
    s->form.columns_text = "2";
    s->form.rows_text = "2";
    s->form.grid_page = c.page;
    app_update(*s, msg::GridPageChanged{c.step});
    EXPECT_EQ(s->form.grid_page, c.new_page);
    EXPECT_EQ(s->form.selected_input, c.new_page * 4);
    EXPECT_EQ(calls->count["start_input_thumbnails"], 1);
  }
}

TEST(FormEdits, AutoArrangeMakesANearSquareGrid) {
  struct Case {
    std::size_t inputs;
    const char* columns;
    const char* rows;
  };
  const Case cases[] = {{0, "1", "1"}, {1, "1", "1"},     {4, "2", "2"},    {5, "3", "2"},
                        {7, "3", "3"}, {100, "10", "10"}, {250, "10", "10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
    set_inputs(*s, c.inputs);
    s->form.grid_page = 2;
    app_update(*s, msg::GridAutoArrange{});
    EXPECT_EQ(s->form.columns_text, c.columns);
    EXPECT_EQ(s->form.rows_text, c.rows);
    EXPECT_EQ(s->form.grid_page, 0u);
  }
}

TEST(FormEdits, GridOutputSizesAndResizeKeys) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  for (int i = 0; i < 2; ++i) {
    app_update(*s, msg::GridOutputSizeSelected{"Full HD · 1920×1080"});
    EXPECT_EQ(s->form.grid_sizing_text, "전체 해상도 지정");
    EXPECT_EQ(s->form.width_text, "1920");
    EXPECT_EQ(s->form.height_text, "1080");
  }
  app_update(*s, msg::GridOutputSizeSelected{"셀 크기 지정"});
  EXPECT_EQ(s->form.grid_sizing_text, "셀 크기 지정");
  EXPECT_EQ(s->form.width_text, "1920");
  EXPECT_EQ(s->form.height_text, "1080");
  app_update(*s, msg::GridOutputSizeSelected{"HD · 1280×720"});
  EXPECT_EQ(s->form.width_text, "1280");
  app_update(*s, msg::GridOutputSizeSelected{"4K · 3840×2160"});
  EXPECT_EQ(s->form.height_text, "2160");

  // Each key shows itself afterwards; custom and unknown keys keep the texts.
  for (const ResizePreset& p : kResizePresets) {
    SCOPED_TRACE(p.key);
    s->form.custom_size = true;
    app_update(*s, msg::ResizePresetSelected{std::string(p.key)});
    EXPECT_FALSE(s->form.custom_size);
    EXPECT_EQ(resize_preset_key(*s), p.key);
  }
  s->form.width_text = "1280";
  s->form.height_text = "720";
  app_update(*s, msg::ResizePresetSelected{"custom"});
  EXPECT_TRUE(s->form.custom_size);
  EXPECT_EQ(s->form.width_text, "1280");
  EXPECT_EQ(resize_preset_key(*s), "custom");
  app_update(*s, msg::ResizePresetSelected{"800:600"});
  EXPECT_FALSE(s->form.custom_size);
  EXPECT_EQ(s->form.height_text, "720");
  EXPECT_EQ(resize_preset_key(*s), "custom") << "1280 x 720 is no preset";
}

TEST(FormEdits, ChoosingClipSetsTheRangeAndAsksForTheAssets) {
  struct Case {
    double duration;
    const char* out;
  };
  for (const Case& c : {Case{3.2, "3.200000"}, Case{12.0, "5.000000"}}) {
    SCOPED_TRACE(c.duration);
    auto calls = std::make_shared<ShellCalls>();
    auto s = fake_state_real_switch(calls);
    MediaInfo media;
    media.duration = c.duration;
    s->preview.reference_editor_media = media;
    s->preview.scrub_time = 2;
    s->form.output_target = fs::path("/o/a.mp4");
    const std::uint64_t scrub = s->jobs.scrub_request_id;
    Task t = app_update(*s, msg::ConversionKindSelected{2});
    EXPECT_EQ(s->form.conversion_kind, ConversionKind::Clip);
    EXPECT_EQ(s->form.trim_start_text, "0.000000");
    EXPECT_EQ(s->form.trim_end_text, c.out);
    EXPECT_EQ(s->preview.scrub_time, 0);
    EXPECT_EQ(s->jobs.scrub_request_id, scrub + 1);
    EXPECT_EQ(calls->count["start_scrub_thumbnail_job"], 1);
    EXPECT_EQ(s->form.codec, Codec::Gif);
    EXPECT_FALSE(s->form.output_target);
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(std::get<task_item::Dispatch>(t.items[0]).message.index(),
              msg::ReferenceEditAssets::kIndex);
    // Clip again: the range stays.
    s->form.trim_end_text = "1.0";
    s->form.edit_assets = previews::EditAssets{};
    EXPECT_TRUE(app_update(*s, msg::ConversionKindSelected{2}).empty());
    EXPECT_EQ(s->form.trim_end_text, "1.0");
    EXPECT_EQ(s->jobs.scrub_request_id, scrub + 1);
  }
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  s->form.codec = Codec::Gif;
  app_update(*s, msg::ConversionKindSelected{static_cast<std::uint8_t>(ConversionKind::Video)});
  EXPECT_EQ(s->form.codec, Codec::Gif);
  app_update(*s,
             msg::ConversionKindSelected{static_cast<std::uint8_t>(ConversionKind::SequenceVideo)});
  EXPECT_EQ(s->form.codec, Codec::H264);
  EXPECT_TRUE(app_update(*s, msg::ConversionKindSelected{2}).empty()) << "no media: no assets";
  EXPECT_EQ(s->form.trim_start_text, "0.000") << "no media: the range is left";
}

TEST(FormEdits, SetOcioConfigKeepsOrReplacesTheSpaces) {
  TempFolder dir;
  velk::testing::write_ocio_config(dir / "mixed.ocio",
                                   {{"Raw", true}, {"Linear", false}, {"ACES - ACEScg", false}});
  velk::testing::write_ocio_config(dir / "data.ocio", {{"Raw", true}, {"Raw", true}, {"N", true}});
  ShellServices svc = velk::testing::fake_services(std::make_shared<ShellCalls>());
  svc.read_ocio_colorspaces = [](const fs::path& p) { return read_ocio_colorspaces(p); };
  int saves = 0;
  svc.save_settings = [&saves](AppState&) {
    ++saves;
    return Result<void>(ok());
  };
  auto s = app_boot(std::make_shared<const ShellServices>(svc)).state;
  s->form.color_purpose = Purpose::Custom;

  s->form.input_space_text = "ACES - ACEScg";
  s->form.output_space_text = "Output - sRGB";
  s->form.colour_space_search_text = "x";
  set_ocio_config(*s, dir / "mixed.ocio");
  EXPECT_EQ(s->form.input_space_text, "ACES - ACEScg") << "kept: the list names it";
  EXPECT_EQ(s->form.output_space_text, "Linear") << "the first non-data space";
  EXPECT_EQ(s->form.ocio_config_path, dir / "mixed.ocio");
  EXPECT_TRUE(s->form.colour_space_search_text.empty());
  EXPECT_EQ(s->status.status_text, "OCIO · 3 색공간");

  set_ocio_config(*s, dir / "data.ocio");
  EXPECT_EQ(s->form.input_space_text, "Raw") << "all data: the first";
  EXPECT_EQ(s->form.output_space_text, "Raw");
  EXPECT_EQ(s->form.colour_spaces.size(), 3u) << "duplicate names are kept";

  // A failure changes nothing but the error and the status.
  const auto spaces = s->form.colour_spaces;
  s->form.colour_space_search_text = "keep";
  for (const char* bad : {"missing.ocio", "."}) {
    SCOPED_TRACE(bad);
    set_ocio_config(*s, dir / bad);
    ASSERT_TRUE(s->form.ocio_error);
    EXPECT_EQ(s->status.status_text, *s->form.ocio_error);
    EXPECT_EQ(s->form.ocio_config_path, dir / "data.ocio");
    EXPECT_EQ(s->form.colour_spaces, spaces);
    EXPECT_EQ(s->form.input_space_text, "Raw");
    EXPECT_EQ(s->form.colour_space_search_text, "keep");
  }
  // The picked file saves the settings unless an error is pending.
  app_update(*s, msg::OcioConfigPicked{dir / "missing.ocio"});
  EXPECT_EQ(saves, 0);
  app_update(*s, msg::OcioConfigPicked{dir / "mixed.ocio"});
  EXPECT_EQ(saves, 1);
}

TEST(FormEdits, InputSpaceUnderPreserveFollowsToTheOutput) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  s->form.color_purpose = Purpose::Preserve;
  s->form.ocio_error = "old";
  app_update(*s, msg::InputSpaceSelected{"Input - ARRI"});
  EXPECT_EQ(s->form.input_space_text, "Input - ARRI");
  EXPECT_EQ(s->form.output_space_text, "Input - ARRI");
  EXPECT_EQ(s->form.color_purpose, Purpose::Preserve);
  EXPECT_FALSE(s->form.ocio_error);
  s->form.color_purpose = Purpose::Vfx;
  app_update(*s, msg::InputSpaceSelected{"Other"});
  EXPECT_EQ(s->form.output_space_text, "Input - ARRI");
  EXPECT_EQ(s->form.color_purpose, Purpose::Custom);
}

TEST(FormEdits, ASettingsSaveFailureIsTheStatusAndTheValueStays) {
  // The fake store failed to load: every settings save is refused with its text.
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  s->form.color_purpose = Purpose::Custom;
  s->form.ocio_config_path = fs::path("/ocio/picked.ocio");
  app_update(*s, msg::ResetOcioConfig{});
  EXPECT_EQ(s->status.status_text, "no store");
  EXPECT_EQ(s->form.ocio_config_path, fs::path("/ocio/default.ocio"));
}

}  // namespace
}  // namespace velk::shell
