// The form-edit messages: a row per variant (the fields it changes on the
// screens, or none), bytes that name no enumerator, the grid page and arrangement
// algorithms, the kind change, the resize keys, the colour configuration and
// the input moves past the ends of the list.

#include "shell/form_edits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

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

// The paths are numbered in list order, so a swap or a removal can be read from them. The selected
// input and the grid page are left for the caller to set.
void set_inputs(AppState& s, std::size_t n) {
  s.form.inputs.clear();
  for (std::size_t i = 0; i < n; ++i) s.form.inputs.push_back({"/in/" + std::to_string(i)});
}

// The form as the screens read it, one printed value a field (lists by
// their length), with the saved setting and the status line beside it.
using Shown = std::map<std::string, std::string>;

// The order of the branches matters: bool is arithmetic too and would print as 1 or 0 if the
// number branch came first. Enumerators print as their number, and what is left has to convert to
// a string.
template <class T>
std::string printed(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<int>(v));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(v);
  } else if constexpr (std::is_same_v<T, fs::path>) {
    return v.string();
  } else {
    return std::string(v);
  }
}
// An empty optional gets a word of its own, so it differs from an optional that holds an empty
// string.
template <class T>
std::string printed(const std::optional<T>& v) {
  return v ? printed(*v) : "none";
}
template <class T>
std::string printed(const std::vector<T>& v) {
  return std::to_string(v.size()) + " items";
}

// The edit test guards just the fields listed here. A new form field needs an entry, or an edit
// that changes it by mistake goes unseen.
Shown shown(const AppState& s) {
  const FormRecord& f = s.form;
  std::string checked;
  // Printed as indices and not as a count, so ticking one scene in place of another would show.
  for (std::size_t i : f.checked_scenes) checked += std::to_string(i) + " ";
  return {
      {"conversion_kind", printed(f.conversion_kind)},
      {"codec", printed(f.codec)},
      {"crf", printed(f.crf)},
      {"width_text", f.width_text},
      {"height_text", f.height_text},
      {"fps_text", f.fps_text},
      {"first_frame_text", f.first_frame_text},
      {"timecode", printed(f.timecode)},
      {"frame_number", printed(f.frame_number)},
      {"gif_fps_text", f.gif_fps_text},
      {"gif_loop", printed(f.gif_loop)},
      {"gif_quality", printed(f.gif_quality)},
      {"prores_profile", printed(f.prores_profile)},
      {"image_format", printed(f.image_format)},
      {"jpeg_quality_text", f.jpeg_quality_text},
      {"columns_text", f.columns_text},
      {"rows_text", f.rows_text},
      {"cell_width_text", f.cell_width_text},
      {"cell_height_text", f.cell_height_text},
      {"grid_sizing_text", f.grid_sizing_text},
      {"grid_background_text", f.grid_background_text},
      {"grid_filename", printed(f.grid_filename)},
      {"color_purpose", printed(f.color_purpose)},
      {"ocio_config_path", printed(f.ocio_config_path)},
      {"input_space_text", f.input_space_text},
      {"output_space_text", f.output_space_text},
      {"plane_text", f.plane_text},
      {"all_planes", printed(f.all_planes)},
      {"threshold_text", f.threshold_text},
      {"minimum_text", f.minimum_text},
      {"workers_text", f.workers_text},
      {"retries_text", f.retries_text},
      {"quality_text", f.quality_text},
      {"trim_start_text", f.trim_start_text},
      {"trim_end_text", f.trim_end_text},
      {"reference_link_text", f.reference_link_text},
      {"colour_spaces", printed(f.colour_spaces)},
      {"ocio_error", printed(f.ocio_error)},
      {"colour_space_search_text", f.colour_space_search_text},
      {"explicit_output_dir", printed(f.explicit_output_dir)},
      {"output_target", printed(f.output_target)},
      {"output_target_chosen", printed(f.output_target_chosen)},
      {"scenes", printed(f.scenes)},
      {"selected_scene", printed(f.selected_scene)},
      {"inputs", printed(f.inputs)},
      {"selected_input", printed(f.selected_input)},
      {"grid_page", printed(f.grid_page)},
      {"edit_assets", printed(f.edit_assets.has_value())},
      {"scene_export_scope", f.scene_export_scope},
      {"checked_scenes", checked},
      {"custom_size", printed(f.custom_size)},
      {"snap", printed(f.snap)},
      {"time_label_frames", printed(f.time_label_frames)},
      {"reference_output_mode", printed(f.reference_output_mode)},
      {"scene_batch_gif", printed(f.scene_batch_gif)},
      {"tool_path_details", printed(f.tool_path_details)},
      {"preset_panel_open", printed(f.preset_panel_open)},
      {"preset_name_text", f.preset_name_text},
      {"settings.auto_copy_gif", printed(s.settings.auto_copy_gif)},
      {"status_text", s.status.status_text},
  };
}

// Each edit changes what the screens show of the form in exactly these
// fields and no other, and asks for no task. Bytes that name no enumerator
// and a scene past the list change nothing.
TEST(FormEdits, EachEditChangesOnlyItsFields) {
  // Long enough to show that an edit stores its text whole, without a length limit.
  const std::string long_text(10'000, 'x');
  struct Row {
    const char* what;
    Message message;
    // The new value for each field that changes. An empty map says that the message must leave the
    // form as it was.
    Shown changed;
  };
  // Texts are stored as typed, even "abc" for a height or "101" for a JPEG quality. Some edits
  // reach a second field: a width or height marks the size as custom, an output space turns the
  // purpose to Custom, and Preserve copies the input space to the output. The last rows carry
  // bytes one past the known values, or a scene index with no scenes loaded.
  const Row rows[] = {
      {"InputSelected", msg::InputSelected{7}, {{"selected_input", "7"}}},
      {"EditorLabelModeToggled",
       msg::EditorLabelModeToggled{true},
       {{"time_label_frames", "true"}}},
      {"SnapToggled", msg::SnapToggled{false}, {{"snap", "false"}}},
      {"CrfChanged", msg::CrfChanged{255}, {{"crf", "255"}}},
      {"WidthChanged",
       msg::WidthChanged{long_text},
       {{"width_text", long_text}, {"custom_size", "true"}}},
      {"HeightChanged",
       msg::HeightChanged{"abc"},
       {{"height_text", "abc"}, {"custom_size", "true"}}},
      {"TimecodeToggled", msg::TimecodeToggled{true}, {{"timecode", "true"}}},
      {"FrameNumberToggled", msg::FrameNumberToggled{true}, {{"frame_number", "true"}}},
      {"GifFpsChanged", msg::GifFpsChanged{"-1"}, {{"gif_fps_text", "-1"}}},
      {"GifLoopToggled", msg::GifLoopToggled{false}, {{"gif_loop", "false"}}},
      {"GifQualitySelected",
       msg::GifQualitySelected{2},
       {{"gif_quality", printed(GifQuality::Small)}}},
      {"ProresProfileSelected", msg::ProresProfileSelected{9}, {{"prores_profile", "9"}}},
      {"WorkersChanged", msg::WorkersChanged{"0"}, {{"workers_text", "0"}}},
      {"RetriesChanged", msg::RetriesChanged{""}, {{"retries_text", ""}}},
      {"FpsChanged", msg::FpsChanged{"29.97"}, {{"fps_text", "29.97"}}},
      {"FirstFrameChanged", msg::FirstFrameChanged{"+1"}, {{"first_frame_text", "+1"}}},
      {"ImageFormatSelected",
       msg::ImageFormatSelected{1},
       {{"image_format", printed(ImageFormat::Jpeg)}}},
      {"JpegQualityChanged", msg::JpegQualityChanged{"101"}, {{"jpeg_quality_text", "101"}}},
      {"GridBackgroundChanged",
       msg::GridBackgroundChanged{"white"},
       {{"grid_background_text", "white"}}},
      {"GridFilenameToggled", msg::GridFilenameToggled{true}, {{"grid_filename", "true"}}},
      {"CellWidthChanged", msg::CellWidthChanged{"1"}, {{"cell_width_text", "1"}}},
      {"CellHeightChanged", msg::CellHeightChanged{"2"}, {{"cell_height_text", "2"}}},
      {"ColorSpaceSearchChanged",
       msg::ColorSpaceSearchChanged{"ACES"},
       {{"colour_space_search_text", "ACES"}}},
      {"OutputSpaceSelected",
       msg::OutputSpaceSelected{"o"},
       {{"output_space_text", "o"}, {"color_purpose", printed(Purpose::Custom)}}},
      {"ThresholdChanged", msg::ThresholdChanged{"0.9"}, {{"threshold_text", "0.9"}}},
      {"MinimumChanged", msg::MinimumChanged{"2"}, {{"minimum_text", "2"}}},
      {"SceneExportScopeSelected",
       msg::SceneExportScopeSelected{"all_scenes"},
       {{"scene_export_scope", "all_scenes"}}},
      {"SceneBatchFormatSelected", msg::SceneBatchFormatSelected{1}, {{"scene_batch_gif", "true"}}},
      {"PlaneChanged", msg::PlaneChanged{"diffuse"}, {{"plane_text", "diffuse"}}},
      {"AllPlanesToggled", msg::AllPlanesToggled{true}, {{"all_planes", "true"}}},
      {"QualityChanged", msg::QualityChanged{"480"}, {{"quality_text", "480"}}},
      {"ReferenceOutputModeSelected",
       msg::ReferenceOutputModeSelected{1},
       {{"reference_output_mode", "1"}}},
      {"ToolPathDetailsToggled",
       msg::ToolPathDetailsToggled{true},
       {{"tool_path_details", "true"}}},
      {"AutoCopyGifToggled", msg::AutoCopyGifToggled{false}, {{"settings.auto_copy_gif", "false"}}},
      {"PresetNameChanged", msg::PresetNameChanged{long_text}, {{"preset_name_text", long_text}}},
      {"PresetPanelToggled", msg::PresetPanelToggled{true}, {{"preset_panel_open", "true"}}},
      {"ColorPurposeSelected preserve",
       msg::ColorPurposeSelected{4},
       {{"color_purpose", printed(Purpose::Preserve)}, {"output_space_text", "ACES - ACEScg"}}},
      {"CodecSelected 5", msg::CodecSelected{5}, {}},
      {"GifQualitySelected 3", msg::GifQualitySelected{3}, {}},
      {"ImageFormatSelected 3", msg::ImageFormatSelected{3}, {}},
      {"ConversionKindSelected 7", msg::ConversionKindSelected{7}, {}},
      {"ColorPurposeSelected 6", msg::ColorPurposeSelected{6}, {}},
      {"ReferenceOutputModeSelected 2", msg::ReferenceOutputModeSelected{2}, {}},
      {"SceneBatchFormatSelected 2", msg::SceneBatchFormatSelected{2}, {}},
      {"SceneChecked past the scenes", msg::SceneChecked{0, true}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto calls = std::make_shared<ShellCalls>();
    // A fresh state for each row, so no row sees the edits of another.
    auto s = fake_state_real_switch(calls);
    // The Preserve row expects the output to take over the input space, so its default has to be
    // this name.
    ASSERT_EQ(s->form.input_space_text, "ACES - ACEScg");
    Shown want = shown(*s);
    for (const auto& [field, value] : r.changed) {
      ASSERT_TRUE(want.contains(field)) << field;
      // A field that already held the new value would let a row pass without the edit doing
      // anything.
      ASSERT_NE(want[field], value) << field << " already shows the edit";
      want[field] = value;
    }
    // The rows are const and read by reference, so the update gets a clone to consume.
    Task t = app_update(*s, clone_message(r.message));
    EXPECT_TRUE(t.empty());
    // The whole map is compared, which is what catches a change in a field the row does not name.
    EXPECT_EQ(shown(*s), want);
  }
}

// Covers what an edit sets off beyond its own field: the chosen output file is forgotten, the grid
// page goes back to the start, and thumbnail jobs are started.
TEST(FormEdits, FollowUpsRestartThumbnailsAndForgetTheChosenFile) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state_real_switch(calls);
  auto thumbs = [&] { return calls->count["start_input_thumbnails"]; };
  s->form.output_target = fs::path("/o/a.mp4");
  s->form.output_target_chosen = true;
  app_update(*s, msg::CodecSelected{static_cast<std::uint8_t>(Codec::Hevc)});
  EXPECT_EQ(s->form.codec, Codec::Hevc);
  // Both halves go together: the path, and the mark that the user chose it.
  EXPECT_FALSE(s->form.output_target);
  EXPECT_FALSE(s->form.output_target_chosen);

  s->form.grid_page = 3;
  int before = thumbs();
  app_update(*s, msg::ColumnsChanged{"2"});
  EXPECT_EQ(s->form.columns_text, "2");
  // Page 3 was counted with the old number of cells, so a new column or row count starts again
  // from the first page.
  EXPECT_EQ(s->form.grid_page, 0u);
  s->form.grid_page = 3;
  app_update(*s, msg::RowsChanged{"x"});
  EXPECT_EQ(s->form.rows_text, "x");
  EXPECT_EQ(s->form.grid_page, 0u);
  // One start for the columns and one for the rows. The "x" that is no number still counts as an
  // edit.
  EXPECT_EQ(thumbs(), before + 2);

  const int scrubs = calls->count["start_scrub_thumbnail_job"];
  app_update(*s, msg::ScrubThumbnailsRequested{});
  EXPECT_EQ(calls->count["start_scrub_thumbnail_job"], scrubs + 1);

  // Ticking needs a scene at that index; with two scenes, 0 and 1 are both valid.
  s->form.scenes.resize(2);
  app_update(*s, msg::SceneChecked{1, true});
  app_update(*s, msg::SceneChecked{0, true});
  app_update(*s, msg::SceneChecked{1, false});
  // Scene 1 was ticked and then unticked, so just 0 is left.
  EXPECT_EQ(s->form.checked_scenes, (std::set<std::size_t>{0}));
  EXPECT_TRUE(scene_scope_available(*s, "current_scene"));
  // The tick on scene 0 is still in checked_scenes, yet without scenes it cannot make the scope
  // available. The range scope needs no scenes.
  s->form.scenes.clear();
  EXPECT_TRUE(scene_scope_available(*s, "selected_range"));
  EXPECT_FALSE(scene_scope_available(*s, "current_scene"));
  EXPECT_FALSE(scene_scope_available(*s, "checked_scenes"));

  // The OCIO file dialog and its cancel.
  Task t = app_update(*s, msg::PickOcioConfig{});
  // The update opens no dialog itself. It returns a description of one, whose result function
  // turns the answer into the next message.
  ASSERT_EQ(t.items.size(), 1u);
  const auto& dialog = std::get<task_item::FileDialog>(t.items[0]);
  EXPECT_EQ(dialog.kind, task_item::FileDialog::Kind::OpenFile);
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].first, "OCIO");
  EXPECT_EQ(dialog.filters[0].second, std::vector<std::string>{"ocio"});
  // A closed dialog gives no path. It still becomes a normal message, and handling that message
  // leaves the configuration alone.
  Message cancelled = dialog.result(std::nullopt);
  EXPECT_FALSE(std::get<msg::OcioConfigPicked>(cancelled).path);
  const auto path = s->form.ocio_config_path;
  app_update(*s, std::move(cancelled));
  EXPECT_EQ(s->form.ocio_config_path, path);
}

// A move is a swap with the input at selected plus step. It needs both positions inside the list,
// and otherwise the whole message is ignored.
TEST(FormEdits, InputMovesStayInsideTheList) {
  struct Case {
    const char* what;
    std::size_t count;
    std::size_t selected;
    std::int32_t step;
    std::size_t moved_to;  // == selected when nothing happens
  };
  // A target outside the list is refused, not clamped: 2 plus the smallest int32 lies far below 0,
  // so the selection stays at 2. In the row with selection 5 the target 5 - 4 = 1 would be valid,
  // but the selection is not.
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
    // With a single cell per page the page number equals the input's index, so the expected page
    // is simply the new position.
    s->form.columns_text = "1";
    s->form.rows_text = "1";
    s->form.output_target = fs::path("/o/a.mp4");
    auto before = s->form.inputs;
    app_update(*s, msg::InputMoved{c.step});
    EXPECT_EQ(s->form.selected_input, c.moved_to);
    // A refused move has no side effects: the output file is still set and no thumbnails are
    // started.
    if (c.moved_to == c.selected) {
      EXPECT_EQ(s->form.inputs.size(), before.size());
      EXPECT_TRUE(s->form.output_target) << "nothing happened";
      EXPECT_EQ(calls->count["start_input_thumbnails"], 0);
      continue;
    }
    // Both places are checked, so the neighbour has to move the other way and not be overwritten.
    EXPECT_EQ(s->form.inputs[c.moved_to].path, before[c.selected].path);
    EXPECT_EQ(s->form.inputs[c.selected].path, before[c.moved_to].path);
    EXPECT_EQ(s->form.grid_page, c.moved_to) << "one cell per page";
    EXPECT_FALSE(s->form.output_target);
    EXPECT_EQ(calls->count["start_input_thumbnails"], 1);
  }
}

// Removing erases nothing directly. It dispatches the remaining paths as a new pick, so the
// shorter list goes through the same handling as a fresh choice of files.
TEST(FormEdits, RemovingAnInputDispatchesTheShorterList) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  set_inputs(*s, 3);
  s->form.selected_input = 1;
  Task t = app_update(*s, msg::InputRemoved{});
  ASSERT_EQ(t.items.size(), 1u);
  const Message& m = std::get<task_item::Dispatch>(t.items[0]).message;
  // The paths are optional, so their presence is asserted before they are read.
  const auto& paths = std::get<msg::MediaPicked>(m).paths;
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<fs::path>{"/in/0", "/in/2"}));
  EXPECT_EQ(s->form.inputs.size(), 3u) << "the list changes through the dispatch";
  // The first dispatch was inspected but not run, so the list still has three inputs and 3 is the
  // first index past its end.
  s->form.selected_input = 3;
  t = app_update(*s, msg::InputRemoved{});
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(std::get<msg::MediaPicked>(std::get<task_item::Dispatch>(t.items[0]).message).paths,
            (std::vector<fs::path>{"/in/0", "/in/1", "/in/2"}))
      << "an index past the end removes nothing";
}

// Unlike an input move, a page step that goes too far stops at the first or last page. With 5
// inputs the last page is 1, so 0 + 5 gives 1 and 1 - 3 gives 0. An empty list stays on page 0.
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
    // The selection goes to the first input of the page: page 1 with four cells selects index 4.
    EXPECT_EQ(s->form.selected_input, c.new_page * 4);
    // Thumbnails are started even where the page does not change, as with 4 inputs that fill one
    // page.
    EXPECT_EQ(calls->count["start_input_thumbnails"], 1);
  }
}

// The expected values follow the square root rounded up for the columns, and then as many rows as
// the inputs need. 5 inputs give 3 columns and 2 rows, and 7 give 3 and 3. Both numbers stay
// between 1 and 10, so 0 inputs make a 1 x 1 grid and 250 make 10 x 10.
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
    // A page left over from the old arrangement, to show that it is reset.
    s->form.grid_page = 2;
    app_update(*s, msg::GridAutoArrange{});
    EXPECT_EQ(s->form.columns_text, c.columns);
    EXPECT_EQ(s->form.rows_text, c.rows);
    EXPECT_EQ(s->form.grid_page, 0u);
  }
}

TEST(FormEdits, GridOutputSizesAndResizeKeys) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  // The second round picks the same entry again and must end in the same state.
  for (int i = 0; i < 2; ++i) {
    app_update(*s, msg::GridOutputSizeSelected{"Full HD · 1920×1080"});
    EXPECT_EQ(s->form.grid_sizing_text, "전체 해상도 지정");
    EXPECT_EQ(s->form.width_text, "1920");
    EXPECT_EQ(s->form.height_text, "1080");
  }
  // Choosing the cell size changes the sizing mode alone, so the full size typed before is still
  // there when the user switches back.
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
    // Set before each key, so that the check below shows the key clearing it.
    s->form.custom_size = true;
    app_update(*s, msg::ResizePresetSelected{std::string(p.key)});
    EXPECT_FALSE(s->form.custom_size);
    // The key is worked out again from the form, so a preset whose texts did not match its own key
    // would fail here.
    EXPECT_EQ(resize_preset_key(*s), p.key);
  }
  // A size that belongs to no preset, so a change to the texts and a false preset match would both
  // be noticed.
  s->form.width_text = "1280";
  s->form.height_text = "720";
  app_update(*s, msg::ResizePresetSelected{"custom"});
  EXPECT_TRUE(s->form.custom_size);
  EXPECT_EQ(s->form.width_text, "1280");
  EXPECT_EQ(resize_preset_key(*s), "custom");
  // An unknown key is not read as a size: the height stays 720 and not 600. The custom mark is
  // cleared all the same, and the key still reads custom because the texts match no preset.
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
    // A position other than 0, to show that the new range moves the scrub point back to its start.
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
    // The edit assets are not there yet, so the change asks for them by a dispatch and does not
    // start the job itself.
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(std::get<task_item::Dispatch>(t.items[0]).message.index(),
              msg::ReferenceEditAssets::kIndex);
    // Clip again: the range stays.
    s->form.trim_end_text = "1.0";
    // With the assets in place and the kind already Clip there is nothing to request. The typed
    // end of 1.0 and the scrub id show that the range was not set up again.
    s->form.edit_assets = previews::EditAssets{};
    EXPECT_TRUE(app_update(*s, msg::ConversionKindSelected{2}).empty());
    EXPECT_EQ(s->form.trim_end_text, "1.0");
    EXPECT_EQ(s->jobs.scrub_request_id, scrub + 1);
  }
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  // The codec is replaced when the new kind does not take it: Video keeps GIF, while SequenceVideo
  // falls back to H.264.
  s->form.codec = Codec::Gif;
  app_update(*s, msg::ConversionKindSelected{static_cast<std::uint8_t>(ConversionKind::Video)});
  EXPECT_EQ(s->form.codec, Codec::Gif);
  app_update(*s,
             msg::ConversionKindSelected{static_cast<std::uint8_t>(ConversionKind::SequenceVideo)});
  EXPECT_EQ(s->form.codec, Codec::H264);
  EXPECT_TRUE(app_update(*s, msg::ConversionKindSelected{2}).empty()) << "no media: no assets";
  // The three decimals are the form's initial text. A range that had been set would read 0.000000.
  EXPECT_EQ(s->form.trim_start_text, "0.000") << "no media: the range is left";
}

// A loaded configuration keeps a space it still names and replaces one it does not, preferring a
// space that is not marked as data. A configuration that cannot be read leaves the previous one in
// use.
TEST(FormEdits, SetOcioConfigKeepsOrReplacesTheSpaces) {
  TempFolder dir;
  // The flag beside each name marks a data space. The first file starts with one, so taking the
  // first entry blindly would give Raw and not Linear.
  velk::testing::write_ocio_config(dir / "mixed.ocio",
                                   {{"Raw", true}, {"Linear", false}, {"ACES - ACEScg", false}});
  velk::testing::write_ocio_config(dir / "data.ocio", {{"Raw", true}, {"Raw", true}, {"N", true}});
  ShellServices svc = velk::testing::fake_services(std::make_shared<ShellCalls>());
  // The real reader takes the place of the fake, because the test depends on what is in the files.
  svc.read_ocio_colorspaces = [](const fs::path& p) { return read_ocio_colorspaces(p); };
  // Counts the saves that would reach the store. Calling set_ocio_config directly is not expected
  // to add to it.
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

  // This file names neither of the current spaces and has no space without the data mark, so both
  // fall to its first entry.
  set_ocio_config(*s, dir / "data.ocio");
  EXPECT_EQ(s->form.input_space_text, "Raw") << "all data: the first";
  EXPECT_EQ(s->form.output_space_text, "Raw");
  EXPECT_EQ(s->form.colour_spaces.size(), 3u) << "duplicate names are kept";

  // A failure changes nothing but the error and the status.
  const auto spaces = s->form.colour_spaces;
  s->form.colour_space_search_text = "keep";
  // One path that does not exist and one that is a folder. Both must end as an error with the old
  // list, spaces and search text intact.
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
  // The failed read left an error pending, which holds back the save. The good file that follows
  // clears it, and the settings are saved once.
  EXPECT_EQ(saves, 0);
  app_update(*s, msg::OcioConfigPicked{dir / "mixed.ocio"});
  EXPECT_EQ(saves, 1);
}

// Under Preserve the output has to equal the input, so it follows and the purpose stays. Under
// another purpose the output is left alone, and the purpose becomes Custom because the pair was
// chosen by hand.
TEST(FormEdits, InputSpaceUnderPreserveFollowsToTheOutput) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  s->form.color_purpose = Purpose::Preserve;
  // An old error, to show that picking a space clears it.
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
  // Values that differ from the defaults, so the reset has something to change.
  s->form.color_purpose = Purpose::Custom;
  s->form.ocio_config_path = fs::path("/ocio/picked.ocio");
  app_update(*s, msg::ResetOcioConfig{});
  EXPECT_EQ(s->status.status_text, "no store");
  // The default is set even though the save was refused: the change is not rolled back, and the
  // refusal shows in the status alone.
  EXPECT_EQ(s->form.ocio_config_path, fs::path("/ocio/default.ocio"));
}

}  // namespace
}  // namespace velk::shell
