// Form number parsing, the ordered start checks of the clip and Reference
// jobs and of the job settings, and the start-button rule across screens.

#include "shell/form_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/pipeline.hpp"
#include "shell/app_boot.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_services;
using velk::testing::fake_state;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;
using velk::testing::write_file;

// Covers what the parsers accept, not only what they refuse: one leading plus is fine, but nothing
// is trimmed, so the callers decide what blank or padded text means.
TEST(FormRules, UnsignedAndDecimalParsersFollowTheFormGrammar) {
  struct Row {
    std::string_view text;
    std::optional<std::uint32_t> u32;
  };
  const std::vector<Row> u32_rows = {
      {"+720", 720},  {"720", 720}, {"0", 0},    {"4294967295", 4294967295u},
      {" 720", {}},   {"720 ", {}}, {"-1", {}},  {"", {}},
      {"+", {}},      {"-", {}},    {"++1", {}}, {"4294967296", {}},
      {"\u0663", {}}, {"0x10", {}}, {"1.0", {}}, {"1e3", {}},
  };
  for (const Row& r : u32_rows) EXPECT_EQ(parse_u32_text(r.text), r.u32) << "[" << r.text << "]";
  // 255 and 256 sit on either side of the 8-bit limit. A parser that narrowed a wider result would
  // turn 256 into 0.
  EXPECT_EQ(parse_u8_text("255"), 255);
  EXPECT_EQ(parse_u8_text("256"), std::nullopt);
  // The text is 2^64 - 1, so this line holds only where size_t has 64 bits.
  EXPECT_EQ(parse_usize_text("18446744073709551615"), SIZE_MAX);
  EXPECT_EQ(parse_usize_text("18446744073709551616"), std::nullopt);

  // Unlike the integer parser, the decimal one takes exponents, a bare leading dot and a minus
  // sign.
  EXPECT_EQ(parse_decimal_text("1e3"), 1000.0);
  EXPECT_EQ(parse_decimal_text(".5"), 0.5);
  EXPECT_EQ(parse_decimal_text("-2.5"), -2.5);
  // NaN and inf come through as numbers, so a caller that needs a finite value has to check that
  // itself. A refused text would become 0 here and fail the check, because 0 is neither NaN nor
  // infinite.
  EXPECT_TRUE(std::isnan(parse_decimal_text("NaN").value_or(0)));
  EXPECT_TRUE(std::isinf(parse_decimal_text("inf").value_or(0)));
  // Refused forms include the decimal comma, surrounding spaces, hexadecimal and an exponent
  // without digits before it.
  for (std::string_view bad : {"1,5", " 1", "1 ", "", ".", "0x10", "e3"}) {
    EXPECT_EQ(parse_decimal_text(bad), std::nullopt) << "[" << bad << "]";
  }
}

// The order is height, fps, first frame, GIF fps. A row that breaks two fields proves which one is
// read first, because only the earlier field's text may come back.
TEST(FormRules, JobSettingsChecksRunInOrderAndBlankHeightMeansNone) {
  struct Row {
    std::function<void(FormRecord&)> edit;
    std::string_view error;
  };
  // Reordering the checks in build_job_settings changes which message the user sees first, and
  // these pairs catch it. For example, fps "1,5" together with first frame "x" must answer with
  // the fps text.
  const std::vector<Row> rows = {
      // A height typed with a space fails before the bad fps is looked at.
      {[](FormRecord& f) {
         f.height_text = " 720";
         f.fps_text = "x";
       },
       form_text::kHeight},
      {[](FormRecord& f) { f.height_text = "-1"; }, form_text::kHeight},
      {[](FormRecord& f) {
         f.fps_text = "1,5";
         f.first_frame_text = "x";
       },
       form_text::kFps},
      {[](FormRecord& f) {
         f.first_frame_text = " 1";
         f.gif_fps_text = "x";
       },
       form_text::kFirstFrame},
      {[](FormRecord& f) { f.gif_fps_text = ""; }, form_text::kGifFps},
  };
  for (const Row& r : rows) {
    // Each row edits its own new state, so a field broken by one row cannot cause the error
    // expected of the next.
    auto s = fake_state(std::make_shared<ShellCalls>());
    r.edit(s->form);
    auto got = build_job_settings(*s);
    ASSERT_FALSE(got) << r.error;
    EXPECT_EQ(got.error(), r.error);
  }

  auto s = fake_state(std::make_shared<ShellCalls>());
  // Only spaces means no height was asked for, while " 720" in the table above is an error.
  // Blankness is judged on the whole text, but a number is read exactly as typed.
  s->form.height_text = "   ";
  s->form.fps_text = "29.97";
  s->form.first_frame_text = "+1";
  s->form.gif_fps_text = "99999";  // ranges are the options check's business
  s->form.timecode = true;
  s->form.gif_quality = GifQuality::Small;
  auto got = build_job_settings(*s);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->height, std::nullopt);
  // Compared exactly, so the parser has to give the same double as the literal, with no detour
  // through a narrower type.
  EXPECT_EQ(got->fps, 29.97);
  EXPECT_EQ(got->first, 1u);
  EXPECT_EQ(got->gif_fps, 99999u);
  EXPECT_TRUE(got->timecode);
  EXPECT_EQ(got->gif_quality, GifQuality::Small);
  s->form.height_text = "+720";
  EXPECT_EQ(build_job_settings(*s)->height, 720u);
}

// A state on a temporary folder: one probed input, the output folder chosen.
struct Fixture {
  // Declared before the state, so the folder outlives it: members are destroyed in reverse order.
  TempFolder tmp;
  std::unique_ptr<AppState> s = fake_state(std::make_shared<ShellCalls>());
  Fixture() {
    fs::create_directories(tmp / "out");
    // The folder has to exist, because a chosen output folder that is missing is an error and is
    // not created.
    s->form.explicit_output_dir = tmp / "out";
    // The file is only named and never written to disk. The form checks that use this fixture
    // therefore must not depend on the input being present.
    s->form.inputs = {InputItem{tmp / "shot.mov"}};
    MediaInfo media;
    media.path = tmp / "shot.mov";
    media.duration = 10;
    media.width = 1920;
    media.height = 1080;
    s->preview.reference_editor_media = media;
    // The range 1 to 3.5 lies inside the 10 s of media, so the untouched fixture passes the clip
    // checks and each test breaks just what it is about.
    s->form.trim_start_text = "1";
    s->form.trim_end_text = "3.5";
    s->form.conversion_kind = ConversionKind::Clip;
  }
};

// The order is input count, probed media, output folder, start, end, height, width, and last the
// engine's range check.
TEST(FormRules, ClipJobChecksRunInOrder) {
  struct Row {
    std::function<void(Fixture&)> edit;
    std::string error;
  };
  // Most rows break two neighbouring steps and expect the text of the earlier one. With a second
  // input and no probed media, for example, the answer is about the one video, not about picking
  // an input.
  const std::vector<Row> rows = {
      {[](Fixture& x) {
         x.s->form.inputs.push_back(InputItem{x.tmp / "b.mov"});
         x.s->preview.reference_editor_media.reset();
       },
       std::string(form_text::kClipOneVideo)},
      {[](Fixture& x) {
         x.s->preview.reference_editor_media.reset();
         // fs::remove deletes a directory only when it is empty, which holds here because nothing
         // has been written into it.
         fs::remove(x.tmp / "out");
       },
       std::string(form_text::kPickInput)},
      {[](Fixture& x) {
         fs::remove(x.tmp / "out");
         x.s->form.trim_start_text = "x";
       },
       std::string(output_text::kFolderMissing)},
      {[](Fixture& x) {
         // The leading space alone makes the start invalid. It is not trimmed to 1.
         x.s->form.trim_start_text = " 1";
         x.s->form.trim_end_text = "x";
       },
       std::string(form_text::kClipStart)},
      {[](Fixture& x) {
         // An empty end is an error and does not mean the end of the media.
         x.s->form.trim_end_text = "";
         x.s->form.height_text = "x";
       },
       std::string(form_text::kClipEnd)},
      {[](Fixture& x) {
         x.s->form.height_text = "x";
         x.s->form.width_text = "x";
       },
       std::string(form_text::kHeight)},
      {[](Fixture& x) { x.s->form.width_text = "1,920"; }, std::string(form_text::kClipWidth)},
      // Passed every form check: the engine's own range check speaks last.
      {[](Fixture& x) { x.s->form.trim_end_text = "0.5"; },
       std::string(pipeline::conversion_text::kBadRange)},
  };
  for (const Row& r : rows) {
    // A new fixture for each row also brings a new folder on disk, which matters because several
    // rows delete the output folder.
    Fixture x;
    r.edit(x);
    auto got = clip_job_from_form(*x.s);
    ASSERT_FALSE(got) << r.error;
    EXPECT_EQ(got.error(), r.error);
  }
}

// Compares the three ways to an output path: a chosen folder, a default folder beside the input,
// and a picked file.
TEST(FormRules, ClipJobNamesAFreeFileAndCreatesItsFolder) {
  Fixture x;
  x.s->form.explicit_output_dir = x.tmp / "out" / "new";  // missing: a failure, nothing made
  EXPECT_EQ(clip_job_from_form(*x.s).error(), output_text::kFolderMissing);
  EXPECT_FALSE(fs::exists(x.tmp / "out" / "new"));

  x.s->form.explicit_output_dir.reset();  // beside the input, made on demand
  x.s->form.codec = Codec::Gif;
  // As with the height, a width of only spaces means none was given, which is checked below as an
  // empty optional.
  x.s->form.width_text = "  ";
  auto job = clip_job_from_form(*x.s);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->output.parent_path(), x.tmp / "Halvorix_Converted");
  EXPECT_TRUE(fs::is_directory(x.tmp / "Halvorix_Converted"));
  // The extension follows the codec, not the input's .mov.
  EXPECT_EQ(job->output.extension(), ".gif");
  // free_name is set only when the name was generated, and it holds the bare file name without the
  // folder. The picked file further down leaves it empty.
  EXPECT_EQ(job->free_name, job->output.filename().string());
  EXPECT_EQ(job->width, std::nullopt);
  EXPECT_EQ(job->start, 1.0);
  EXPECT_EQ(job->end, 3.5);
  EXPECT_EQ(job->codec, Codec::Gif);

  // A picked file is taken as it is and never renumbered.
  x.s->form.output_target = x.tmp / "picked.gif";
  // The path and this flag are set together. The flag marks the path as the user's choice, as
  // opposed to one a conversion start has stored in the same field.
  x.s->form.output_target_chosen = true;
  job = clip_job_from_form(*x.s);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->output, x.tmp / "picked.gif");
  EXPECT_EQ(job->free_name, std::nullopt);
}

// The order is link against loaded preview, start, end, folder, width, fps. The clip job differs:
// it looks at the folder before the times, so the two sequences cannot simply be shared.
TEST(FormRules, ReferenceExportChecksRunInOrder) {
  struct Row {
    std::function<void(Fixture&)> edit;
    std::string error;
  };
  // In the rows with two faults the earlier check must win. Start "a" with the folder deleted
  // reports the start, and the deleted folder with width "x" reports the folder.
  const std::vector<Row> rows = {
      // The loaded preview is of the link without the trailing space.
      {[](Fixture& x) { x.s->form.reference_link_text += " "; },
       std::string(form_text::kPrepareLink)},
      {[](Fixture& x) { x.s->preview.reference_preview.link_text.clear(); },
       std::string(form_text::kPrepareLink)},
      {[](Fixture& x) {
         x.s->form.trim_start_text = "a";
         fs::remove(x.tmp / "out");
       },
       std::string(form_text::kReferenceStart)},
      {[](Fixture& x) {
         x.s->form.trim_end_text = "b";
         fs::remove(x.tmp / "out");
       },
       std::string(form_text::kReferenceEnd)},
      {[](Fixture& x) {
         fs::remove(x.tmp / "out");
         x.s->form.width_text = "x";
       },
       std::string(output_text::kFolderMissing)},
      {[](Fixture& x) {
         x.s->form.width_text = "x";
         x.s->form.fps_text = "x";
       },
       std::string(form_text::kWidth)},
      {[](Fixture& x) { x.s->form.fps_text = "x"; }, std::string(form_text::kFps)},
  };
  for (const Row& r : rows) {
    Fixture x;
    x.s->nav.tab = Tab::Reference;
    // Both link texts start out equal, so a row that leaves them alone gets past the preview check
    // and reaches the fault it is about.
    x.s->form.reference_link_text = "https://example.invalid/v/1";
    x.s->preview.reference_preview.link_text = "https://example.invalid/v/1";
    r.edit(x);
    auto got = reference_export_from_form(*x.s);
    ASSERT_FALSE(got) << r.error;
    EXPECT_EQ(got.error(), r.error);
  }

  Fixture x;
  x.s->nav.tab = Tab::Reference;
  // The text "l" is no usable link, yet the export accepts it. This step compares the two texts
  // only. Whether the link is well formed is a matter for the start button, tested below.
  x.s->form.reference_link_text = x.s->preview.reference_preview.link_text = "l";
  x.s->form.width_text = "+640";
  auto got = reference_export_from_form(*x.s);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->width, 640u);
  EXPECT_EQ(got->output.path.parent_path(), x.tmp / "out");
  EXPECT_TRUE(got->output.path.filename().string().starts_with("Reference_conv_"));
}

// The untouched fixture can start, so each row shows the effect of its own edit. Rows that expect
// true are as important as the others: they show which conditions do not apply to a kind or a
// screen.
TEST(FormRules, StartButtonMatrix) {
  struct Row {
    std::string_view name;
    std::function<void(Fixture&)> edit;
    bool enabled;
  };
  // The cell text is captured by value because the returned function is called long after this
  // call has ended.
  auto grid = [](std::string cell) {
    return [cell](Fixture& x) {
      x.s->nav.tab = Tab::Grid;
      // With 4 by 4 cells of 2048 by 2048 the grid has 2^26 pixels, under the limit of 2^27. Cells
      // of 4096 make it 2^28, which is over.
      x.s->form.columns_text = x.s->form.rows_text = "4";
      x.s->form.grid_sizing_text = grid_sizing_text::kCellSize;
      x.s->form.cell_width_text = x.s->form.cell_height_text = cell;
    };
  };
  // Mode 0 takes the whole video and mode 1 a range. The second argument is the link the loaded
  // preview belongs to, which matters only for a range.
  auto reference = [](std::uint8_t mode, std::string loaded) {
    return [mode, loaded](Fixture& x) {
      x.s->nav.tab = Tab::Reference;
      x.s->form.reference_link_text = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
      x.s->preview.reference_preview.link_text = loaded;
      x.s->form.reference_output_mode = mode;
    };
  };
  const std::string link = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  const std::vector<Row> rows = {
      {"clip, one input, free name", [](Fixture&) {}, true},
      {"a job runs", [](Fixture& x) { x.s->jobs.job.running = true; }, false},
      {"a probe runs", [](Fixture& x) { x.s->jobs.probe.running = true; }, false},
      {"no tools", [](Fixture& x) { x.s->tools.tool_paths = fail("none"); }, false},
      {"no inputs", [](Fixture& x) { x.s->form.inputs.clear(); }, false},
      {"no probed media", [](Fixture& x) { x.s->preview.reference_editor_media.reset(); }, false},
      {"chosen folder deleted", [](Fixture& x) { fs::remove(x.tmp / "out"); }, false},
      {"picked file exists",
       [](Fixture& x) {
         // The file really exists, so starting would overwrite it. A picked name is not
         // renumbered, so the button has to stay off.
         write_file(x.tmp / "taken.mp4", "x");
         x.s->form.output_target = x.tmp / "taken.mp4";
         x.s->form.output_target_chosen = true;
       },
       false},
      {"picked file is a dangling link",
       [](Fixture& x) {
         // fs::exists follows links and reports false for this one, so a plain existence test
         // would call the name free. The directory entry itself counts as taken.
         fs::create_symlink(x.tmp / "nowhere", x.tmp / "dangling.mp4");
         x.s->form.output_target = x.tmp / "dangling.mp4";
         x.s->form.output_target_chosen = true;
       },
       false},
      {"picked free file, chosen folder gone",
       [](Fixture& x) {
         // A picked file carries its own folder, so the loss of the chosen output folder no longer
         // matters. Without a pick, the same deletion turns the button off.
         fs::remove(x.tmp / "out");
         x.s->form.output_target = x.tmp / "free.mp4";
         x.s->form.output_target_chosen = true;
       },
       true},
      {"MovAces with a pending OCIO error",
       [](Fixture& x) {
         // The colour error blocks this kind but not Video, as the next row shows with the same
         // error set.
         x.s->form.conversion_kind = ConversionKind::MovAces;
         x.s->form.ocio_error = "bad config";
       },
       false},
      {"Video with a pending OCIO error",
       [](Fixture& x) {
         x.s->form.conversion_kind = ConversionKind::Video;
         x.s->form.ocio_error = "bad config";
       },
       true},
      {"AcesPng needs no probed media",
       [](Fixture& x) {
         x.s->form.conversion_kind = ConversionKind::AcesPng;
         x.s->preview.reference_editor_media.reset();
       },
       true},
      {"two inputs need no free name",
       [](Fixture& x) {
         x.s->form.inputs.push_back(InputItem{x.tmp / "b.mov"});
         x.s->form.output_target_chosen = true;  // nothing picked: only one-input jobs care
       },
       true},
      {"grid 4x4 of 2048", grid("2048"), true},
      {"grid 4x4 of 4096 is over the pixel limit", grid("4096"), false},
      {"grid with pending thumbnails",
       [&](Fixture& x) {
         // Builds the grid edit and applies it at once, then breaks one more thing, so the extra
         // line alone explains the disabled button.
         grid("2048")(x);
         x.s->jobs.input_thumbs_pending = 1;
       },
       false},
      {"grid with columns not a number",
       [&](Fixture& x) {
         grid("2048")(x);
         x.s->form.columns_text = "four";
       },
       false},
      {"grid enables a Clip kind without media",
       [&](Fixture& x) {
         grid("2048")(x);
         // The kind is still Clip from the fixture, and on the Convert screen a Clip without
         // probed media cannot start. On the Grid screen the kind has no say.
         x.s->preview.reference_editor_media.reset();
       },
       true},
      {"reference whole video", reference(0, ""), true},
      {"reference range, preview of this link", reference(1, link), true},
      {"reference range, preview off by a trailing space", reference(1, link + " "), false},
      {"reference range without a selection",
       [&](Fixture& x) {
         reference(1, link)(x);
         // A range needs the probed media as well as a matching preview. The whole-video rows need
         // no preview.
         x.s->preview.reference_editor_media.reset();
       },
       false},
      {"reference with a bad link",
       [&](Fixture& x) {
         reference(0, "")(x);
         x.s->form.reference_link_text = "not a link";
       },
       false},
  };
  for (const Row& r : rows) {
    Fixture x;
    r.edit(x);
    // The row name goes into the message because the edits are functions and cannot be printed.
    EXPECT_EQ(can_start_job(*x.s), r.enabled) << r.name;
  }
}

// Unlike the clip and Reference jobs, a conversion start refuses only for a colour error or a
// missing folder. Other broken fields travel inside the request, so a job is not stopped by a
// field it does not use.
TEST(FormRules, ConversionStartStopsOnlyForColourAndFolderThenCarriesParseResults) {
  Fixture x;
  ShellServices svc = fake_services(std::make_shared<ShellCalls>());
  // A fixed clock makes the generated names predictable: 42 ns after the epoch gives the suffix
  // 42. The conversion to the clock's own duration must be implicit, so this compiles only where
  // system_clock ticks at least as finely as a nanosecond.
  svc.wall_now = [] { return std::chrono::system_clock::time_point{std::chrono::nanoseconds{42}}; };
  x.s->services = std::make_shared<const ShellServices>(std::move(svc));
  AppState& s = *x.s;
  // Without a chosen folder the output goes beside the input and is created on demand. That is
  // what makes the check for no folder after the colour error meaningful.
  s.form.explicit_output_dir.reset();
  s.form.conversion_kind = ConversionKind::MovAces;
  s.form.ocio_error = "OCIO 설정 오류";
  EXPECT_EQ(convert_request_from_form(s).error(), "OCIO 설정 오류");
  EXPECT_FALSE(fs::exists(x.tmp / "shot_ACEScg_EXR")) << "nothing made before the folder step";
  s.form.ocio_error.reset();
  s.form.explicit_output_dir = x.tmp / "gone";
  EXPECT_EQ(convert_request_from_form(s).error(), output_text::kFolderMissing);
  // A refused start leaves the form's output target untouched. Only a successful one stores it, as
  // checked further down.
  EXPECT_EQ(s.form.output_target, std::nullopt);

  // Broken fields are carried, not refused; the job reports the one it needs.
  s.form.explicit_output_dir.reset();
  s.form.conversion_kind = ConversionKind::Video;
  s.form.ocio_error = "only the colour kinds stop";
  // Each text is broken in a different way: padded, not a number, negative, or one over the 8-bit
  // limit. None of them may stop the request.
  s.form.width_text = " 640";
  s.form.height_text = " 720";
  s.form.fps_text = "x";
  s.form.workers_text = "-1";
  s.form.jpeg_quality_text = "256";
  s.form.all_planes = true;
  s.form.ocio_config_path = "/ocio/config.ocio";
  auto r = convert_request_from_form(s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output_path, x.tmp / "Halvorix_Converted" / "Video___Video_42");
  EXPECT_TRUE(fs::is_directory(x.tmp / "Halvorix_Converted"));
  EXPECT_FALSE(fs::exists(r->output_path)) << "the job makes its own folder";
  // The request also writes its output path back into the form, so the call changes the state it
  // reads from.
  EXPECT_EQ(s.form.output_target, r->output_path);
  EXPECT_EQ(r->inputs, std::vector<fs::path>{x.tmp / "shot.mov"});
  // Width, settings and grid sizing keep their error text for the job to report. Fps, workers and
  // JPEG quality just become empty when they cannot be read.
  EXPECT_EQ(r->width.error(), form_text::kWidth);
  // The fps is broken as well, but the settings check reads the height first, so the height text
  // is the one carried.
  EXPECT_EQ(r->settings.error(), form_text::kHeight);
  EXPECT_EQ(r->fps, std::nullopt);
  EXPECT_EQ(r->workers, std::nullopt);
  // The test never sets retries or the start frame, so 1 and 1001 are what the form holds by
  // default.
  EXPECT_EQ(r->retries, std::optional<std::size_t>{1});
  EXPECT_EQ(r->jpeg_quality, std::nullopt);
  EXPECT_EQ(r->start_frame, std::optional<std::uint32_t>{1001});
  EXPECT_EQ(r->plane, std::nullopt);
  ASSERT_TRUE(r->colour);
  EXPECT_EQ(r->colour->config, fs::path("/ocio/config.ocio"));
  EXPECT_EQ(r->kind, ConversionKind::Video);

  // The kind is still Video, so the different folder and name show that the tab decides the output
  // place. The clock still gives 42.
  s.nav.tab = Tab::Grid;
  s.form.all_planes = false;
  s.form.grid_sizing_text = grid_sizing_text::kTotal;
  // Total sizing reads the ordinary width and height fields. The empty width makes it fail, and
  // the failure is carried in the request like the others.
  s.form.width_text = "";
  auto grid = convert_request_from_form(s);
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(grid->output_path, x.tmp / "Grid_Output" / "Grid_Output_42");
  EXPECT_EQ(grid->grid_sizing.error(), form_text::kGridResolution);
  // With all_planes off the request names one plane. With it on, as in the first request, the
  // plane is empty.
  EXPECT_EQ(grid->plane, std::optional<std::string>{"beauty"});
  EXPECT_EQ(grid->tab, Tab::Grid);
}

TEST(FormRules, GridSizingAndPageCells) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  // A reference into the state, so the edits made through it are what grid_cell_count sees further
  // down.
  FormRecord& f = s->form;
  f.grid_sizing_text = grid_sizing_text::kTotal;
  f.width_text = "";
  f.height_text = "1080";
  EXPECT_EQ(grid_sizing_from_form(f).error(), form_text::kGridResolution);
  f.width_text = "+1920";
  auto total = grid_sizing_from_form(f);
  ASSERT_TRUE(total);
  // get_if gives a null pointer when another sizing is held, so the next assertion has to come
  // before the fields are read.
  auto* res = std::get_if<grid::grid_sizing::TotalResolution>(&*total);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->width, 1920u);
  EXPECT_EQ(res->height, 1080u);
  f.grid_sizing_text = grid_sizing_text::kCellSize;
  f.cell_width_text = "wide";  // the job reports this later
  EXPECT_TRUE(std::holds_alternative<grid::grid_sizing::CellSize>(*grid_sizing_from_form(f)));
  // The sizing text is compared as a whole. This one ends in a space, matches neither choice, and
  // falls back to SourceBased without an error.
  f.grid_sizing_text = "셀 크기 지정 ";
  EXPECT_TRUE(std::holds_alternative<grid::grid_sizing::SourceBased>(*grid_sizing_from_form(f)));

  struct Row {
    std::string columns, rows;
    std::uint32_t cells;
  };
  // Each side is held between 1 and 10, and a text that cannot be read counts as 1. So "0" by "+3"
  // gives 1 x 3 = 3, and the overlong number by "12" gives 1 x 10 = 10.
  for (const Row& r : std::vector<Row>{{"4", "5", 20},
                                       {"0", "+3", 3},
                                       {"x", "", 1},
                                       {"99999999999999999999", "12", 10},
                                       {"10", "10", 100}}) {
    f.columns_text = r.columns;
    f.rows_text = r.rows;
    EXPECT_EQ(grid_cell_count(*s), r.cells) << r.columns << "x" << r.rows;
  }
}

TEST(FormRules, KindNamesAndLabels) {
  EXPECT_EQ(conversion_kind_from_name("ExrExtract"), ConversionKind::ExrExtract);
  // Names must match in case too, so a differently written name gives no kind instead of a near
  // match.
  EXPECT_EQ(conversion_kind_from_name("exrextract"), std::nullopt);
  EXPECT_EQ(conversion_kind_label(ConversionKind::MovAces), "Video → ACEScg EXR");
  EXPECT_EQ(conversion_kind_label(ConversionKind::ExrExtract), "EXR Layer Extract");
}

// One still image suggests AcesPng, several suggest SequenceVideo, and everything else, including
// no input, falls back to Video. The extension's case does not matter.
TEST(FormRules, SuggestedKindFollowsTheFirstInputsExtension) {
  struct Row {
    // Plain strings can carry bytes that are not UTF-8. In the \xffg row the escape ends before
    // the g, because g is not a hexadecimal digit.
    std::vector<std::string> inputs;
    ConversionKind want;
  };
  const std::vector<Row> rows = {
      {{}, ConversionKind::Video},
      {{"/a/shot.EXR"}, ConversionKind::AcesPng},
      {{"/a/shot.0001.exr", "/a/shot.0002.exr"}, ConversionKind::SequenceVideo},
      {{"/a/b.tar.JPEG"}, ConversionKind::AcesPng},
      {{"/a/take.mov"}, ConversionKind::Video},
      {{"/a/.png"}, ConversionKind::Video},  // the dot starts the name: no extension
      {{"/a/png"}, ConversionKind::Video},
      {{"/a/frame."}, ConversionKind::Video},
      {{"/a/.."}, ConversionKind::Video},
      {{"/"}, ConversionKind::Video},
      {{"/a/x.p\xffg"}, ConversionKind::Video},        // not UTF-8
      {{"/a/\xff\xfe.tga"}, ConversionKind::AcesPng},  // only the extension must be text
  };
  for (const Row& r : rows) {
    auto s = velk::testing::fake_state(std::make_shared<velk::testing::ShellCalls>());
    for (const std::string& p : r.inputs) s->form.inputs.push_back(InputItem{p});
    EXPECT_EQ(image_input_default_kind(*s), r.want) << (r.inputs.empty() ? "none" : r.inputs[0]);
  }
}

TEST(FormRules, GridPixelLimit) {
  // 8 x 8 x 4096 x 4096 is 2^30, eight times the limit.
  EXPECT_FALSE(grid_fits_pixel_limit(GridGeometry{8, 8, 4096, 4096}));
  EXPECT_TRUE(grid_fits_pixel_limit(GridGeometry{4, 4, 2048, 2048}));
  EXPECT_TRUE(grid_fits_pixel_limit(GridGeometry{1, 2, 8192, 8192}));  // exactly 2^27
  // 2^32 x 2^32 is 2^64, which wraps to 0 in 64 bits. An unchecked product would therefore look
  // like an empty grid and fit.
  EXPECT_FALSE(grid_fits_pixel_limit(GridGeometry{1ull << 32, 1ull << 32, 1, 2}))
      << "an overflowing product is over the limit";
  // The check also takes a failed geometry and answers no, so a caller can pass the result on
  // without testing it first.
  EXPECT_FALSE(grid_fits_pixel_limit(Result<GridGeometry>(fail("열을 입력해주세요."))));
}

}  // namespace
}  // namespace velk::shell
