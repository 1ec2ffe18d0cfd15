// test-labels: tools
#include "engine/grid.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "base/text.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "support/test_support.hpp"

namespace velk::grid {
namespace {

using velk::testing::names_if_present;
using velk::testing::quote;
using velk::testing::read_lines;
using velk::testing::sh;
using velk::testing::TempFolder;

// Tests the grid renderer from its arithmetic up to whole renders. Sizing, tile positions and
// request checks need no media; the other tests build short lavfi clips and stills, render them,
// then probe the pages, read the arguments caught by a recording script or measure pixels. Several
// tests list the folders afterwards, because a failed or cancelled render must leave neither
// output nor temporaries. Where label files matter, TMPDIR is pointed at a folder inside the
// test's own, so that leftovers there can be seen too.
tools::ToolPaths real_tools() { return {"ffmpeg", "ffprobe"}; }

MediaInfo sized(std::uint32_t w, std::uint32_t h) {
  MediaInfo m;
  m.width = w;
  m.height = h;
  m.duration = 1.0;
  return m;
}

// A clip from lavfi `source` of `seconds` at 24 fps.
fs::path make_clip(const fs::path& path, const std::string& source, double seconds) {
  // The rate and length are appended with ":", so `source` must already carry an option:
  // "testsrc2=s=320x240" becomes "testsrc2=s=320x240:r=24:d=1.000000". It goes to the shell
  // unquoted and so must hold no characters special to it.
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source +
                          ":r=24:d=" + std::to_string(seconds) + " -pix_fmt yuv420p " + quote(path);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
  // function that returns one. A failed command marks the test failed, but the path is still
  // returned.
  EXPECT_EQ(sh(cmd), 0) << cmd;
  return path;
}

fs::path make_still(const fs::path& path, const std::string& size) {
  EXPECT_EQ(
      sh("ffmpeg -v error -y -f lavfi -i color=c=orange:s=" + size + " -frames:v 1 " + quote(path)),
      0);
  return path;
}

// A wrapper around the real ffmpeg that keeps its first and its last
// argument list ("first.log", "args.log"), one argument a line.
fs::path recording_ffmpeg(const fs::path& folder) {
  const fs::path log = folder / "args.log";
  const fs::path first = folder / "first.log";
  // The copy to "first.log" is made when that file does not exist yet, so later runs leave it
  // alone while "args.log" moves on. exec then replaces the script with ffmpeg, whose output and
  // exit code reach the caller unchanged.
  return velk::testing::write_recording_script(folder / "ffmpeg-rec", log,
                                               "[ -e " + quote(first) + " ] || cp " + quote(log) +
                                                   " " + quote(first) + "\nexec ffmpeg \"$@\"\n");
}

// A request for `inputs` into the new folder `output`: pages of `columns` x
// `rows` cells of `cell_width` x `cell_height` pixels.
GridRequest grid_request(fs::path output, std::uint32_t columns, std::uint32_t rows,
                         std::uint32_t cell_width, std::uint32_t cell_height,
                         std::vector<fs::path> inputs = {}) {
  GridRequest request;
  request.inputs = std::move(inputs);
  request.output = std::move(output);
  request.columns = columns;
  request.rows = rows;
  request.cell_width = cell_width;
  request.cell_height = cell_height;
  return request;
}

// The argument after `key`, or "" when there is none.
std::string value_after(const std::vector<std::string>& args, const std::string& key) {
  auto it = std::find(args.begin(), args.end(), key);
  // The end is tested before it + 1 is formed. With a repeated key, such as "-i", the first one
  // counts.
  return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

TEST(GridSettings, SizingModesRoundDownAndCheckRange) {
  // The largest width comes from the first and the largest height from the second, giving
  // 1920x1440, a size that neither input has.
  const std::vector<MediaInfo> mixed = {sized(1920, 1080), sized(640, 1440)};
  const std::vector<MediaInfo> small = {sized(320, 240)};
  struct Case {
    const char* name;
    std::vector<MediaInfo> inputs;
    GridSizing sizing;
    std::uint32_t columns, rows, cw, ch;
    // Empty when the settings must be refused; `error` then holds the expected text.
    std::optional<CellDimensions> cell;
    const char* error;
  };
  // Rounding down to even comes before the range check. That is why 8193 passes as 8192 while 8194
  // is refused, and why 1 fails as 0. A total is divided first: 1000 / 3 = 333, then 332; 19 / 10
  // = 1, then 0. The source and total modes are given 0 for the cell size, which they must ignore.
  const std::vector<Case> cases = {
      {"source maxima taken apart", mixed, grid_sizing::SourceBased{}, 2, 2, 0, 0,
       CellDimensions{1920, 1440}, ""},
      {"source at least 1280x720", small, grid_sizing::SourceBased{}, 1, 1, 0, 0,
       CellDimensions{1280, 720}, ""},
      {"source with no inputs",
       {},
       grid_sizing::SourceBased{},
       1,
       1,
       0,
       0,
       CellDimensions{1280, 720},
       ""},
      {"total 3840x2160 in 3x3",
       {},
       grid_sizing::TotalResolution{3840, 2160},
       3,
       3,
       0,
       0,
       CellDimensions{1280, 720},
       ""},
      {"total 1000 in 3 rounds 333 down",
       {},
       grid_sizing::TotalResolution{1000, 1000},
       3,
       3,
       0,
       0,
       CellDimensions{332, 332},
       ""},
      {"cell odd sizes round down",
       {},
       grid_sizing::CellSize{},
       1,
       1,
       8193,
       721,
       CellDimensions{8192, 720},
       ""},
      {"cell 3 rounds to 2", {}, grid_sizing::CellSize{}, 1, 1, 3, 3, CellDimensions{2, 2}, ""},
      {"cell 1 rounds to 0",
       {},
       grid_sizing::CellSize{},
       1,
       1,
       1,
       720,
       std::nullopt,
       grid_text::kBadCellSize.data()},
      {"cell 8194 too wide",
       {},
       grid_sizing::CellSize{},
       1,
       1,
       8194,
       720,
       std::nullopt,
       grid_text::kBadCellSize.data()},
      {"total too small for 10 columns",
       {},
       grid_sizing::TotalResolution{19, 720},
       10,
       1,
       0,
       0,
       std::nullopt,
       grid_text::kBadCellSize.data()},
      {"no columns",
       {},
       grid_sizing::CellSize{},
       0,
       1,
       100,
       100,
       std::nullopt,
       grid_text::kBadLayout.data()},
      {"eleven rows",
       {},
       grid_sizing::CellSize{},
       1,
       11,
       100,
       100,
       std::nullopt,
       grid_text::kBadLayout.data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_grid_settings(c.inputs, c.sizing, c.columns, c.rows, c.cw, c.ch);
    if (c.cell) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.cell);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(GridSettings, TilePositions) {
  const CellDimensions cell{320, 180};
  // Cells fill row by row: index 3 in 2 columns is column 1, row 1, hence 320_180, and index 6 in
  // 3 columns is column 0, row 2, hence 0_360.
  EXPECT_EQ(grid_tile_position(0, 2, cell), "0_0");
  EXPECT_EQ(grid_tile_position(1, 2, cell), "320_0");
  EXPECT_EQ(grid_tile_position(3, 2, cell), "320_180");
  EXPECT_EQ(grid_tile_position(6, 3, cell), "0_360");
  // Large grids stay exact past 32 bits.
  EXPECT_EQ(grid_tile_position(99, 10, CellDimensions{8192, 8192}), "73728_73728");
}

// Request checks come before anything is created; a background that passes
// gets as far as probing the (missing) input.
TEST(RenderGrid, RequestChecksInOrder) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::size_t inputs;
    std::uint32_t columns, rows;
    std::uint8_t crf;
    double fps;
    const char* background;
    std::string_view error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The inputs do not exist, so an error other than kInputNotFound shows that its check ran before
  // probing, and kInputNotFound shows that the request checks passed. The last case sits on the
  // upper limits, crf 51 and 240 fps, with 52 and 240.5 refused above. NaN is neither below 1 nor
  // above 240, so the fps check has to catch it as well.
  const std::vector<Case> cases = {
      {"no inputs", 0, 2, 2, 18, 24, "black", grid_text::kBadLayoutOrNoInputs},
      {"eleven columns", 1, 11, 2, 18, 24, "black", grid_text::kBadLayoutOrNoInputs},
      {"no rows", 1, 2, 0, 18, 24, "black", grid_text::kBadLayoutOrNoInputs},
      {"crf 52", 1, 2, 2, 52, 24, "black", grid_text::kBadCrfOrFps},
      {"fps below 1", 1, 2, 2, 18, 0.5, "black", grid_text::kBadCrfOrFps},
      {"fps above 240", 1, 2, 2, 18, 240.5, "black", grid_text::kBadCrfOrFps},
      {"fps NaN", 1, 2, 2, 18, nan, "black", grid_text::kBadCrfOrFps},
      {"capital Black", 1, 2, 2, 18, 24, "Black", grid_text::kBadBackground},
      {"five hex digits", 1, 2, 2, 18, 24, "#12345", grid_text::kBadBackground},
      {"not hex", 1, 2, 2, 18, 24, "#12345G", grid_text::kBadBackground},
      {"white with spaces passes", 1, 2, 2, 18, 24, "  white\t", probe_text::kInputNotFound},
      {"mixed-case hex passes", 1, 2, 2, 18, 24, "#1A2b3C", probe_text::kInputNotFound},
      {"crf 51 and fps 240 pass", 1, 1, 1, 51, 240, "gray", probe_text::kInputNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a count of 0 this makes an empty list, which is how the "no inputs" case comes about.
    GridRequest request = grid_request(dir / "out", c.columns, c.rows, 1280, 720,
                                       std::vector<fs::path>(c.inputs, dir / "missing.mp4"));
    GridOptions options;
    options.crf = c.crf;
    options.fps = c.fps;
    options.background = c.background;
    auto r = render_grid(real_tools(), request, options, CancelFlag(), ProgressSender());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(names_if_present(dir.path()).empty()) << "nothing may be left behind";
  }
}

TEST(RenderToOutput, RefusesBadTargetsAndChecksLength) {
  VELK_REQUIRE_TOOL("ffmpeg");
  TempFolder dir;
  // The list ends without an output path; render_to_output gets the target separately and can
  // write to a temporary first.
  const std::vector<std::string> one_second = {
      "-f", "lavfi", "-i", "testsrc2=s=64x64:r=24:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"};
  // The content is read back after the refusals, to show that an existing file is not overwritten.
  velk::testing::write_file(dir / "taken.mp4", "x");
  struct Case {
    const char* name;
    fs::path output;
    std::string_view error;
  };
  // std::filesystem takes ".mp4" as a file name without an extension, so it fails like "plain".
  // "bare.mp4" has an extension but no parent path.
  for (const Case& c : std::vector<Case>{
           {"existing output", dir / "taken.mp4", grid_text::kOutputExists},
           {"no extension", dir / "plain", grid_text::kNoExtension},
           {"hidden name only", dir / ".mp4", grid_text::kNoExtension},
           {"bare name", "bare.mp4", grid_text::kNoOutputFolder},
       }) {
    SCOPED_TRACE(c.name);
    auto r = render_to_output(real_tools(), one_second, c.output, CancelFlag(), 1.0, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(velk::testing::read_file(dir / "taken.mp4"), "x");

  // ffmpeg itself succeeds here, but the clip lasts 1 second where 3 were promised. The error
  // gives the measured length, then the expected one. The listing at the end of the test also
  // shows that "long.mp4" was not left behind.
  auto wrong = render_to_output(real_tools(), one_second, dir / "long.mp4", CancelFlag(), 3.0, {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "출력 길이 검증 실패: 1.000/3.000초");

  auto good = render_to_output(real_tools(), one_second, dir / "good.mp4", CancelFlag(), 1.0, {});
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, dir / "good.mp4");
  EXPECT_EQ(names_if_present(dir.path()), (std::vector<std::string>{"good.mp4", "taken.mp4"}))
      << "no .velk-render- temporary may stay";
}

TEST(RenderToOutput, FfmpegFailurePassesThroughAndRemovesTemporary) {
  VELK_REQUIRE_TOOL("ffmpeg");
  TempFolder dir;
  // No expected length is passed, so the failure has to come from ffmpeg, which cannot open its
  // input.
  auto r = render_to_output(real_tools(), {"-i", (dir / "absent.mp4").string()}, dir / "o.mp4",
                            CancelFlag(), std::nullopt, {});
  ASSERT_FALSE(r);
  // rfind from position 0 is a prefix test; the exit code and ffmpeg's own message after it are
  // left open.
  EXPECT_EQ(r.error().rfind("ffmpeg 실패 (exit code: ", 0), 0u) << r.error();
  EXPECT_TRUE(names_if_present(dir.path()).empty());
}

struct GridFixture {
  TempFolder dir;
  std::vector<fs::path> inputs;
};

// Seven inputs of several sizes and lengths, named with spaces, quotes, "%"
// and ":", the fifth a still picture.
void make_seven(GridFixture& f) {
  // The inputs get a subfolder so that a listing of the outer folder shows just "in" and whatever
  // the render left beside it.
  const fs::path in = f.dir / "in";
  fs::create_directory(in);
  // Order matters: at 2 x 2 the first four make page one, whose longest clip is 2 seconds, and the
  // last three make page two, where the still and the 1 second clip outlast the half second one.
  f.inputs = {
      make_clip(in / "it's a clip.mp4", "testsrc2=s=320x240", 1.0),
      make_clip(in / "100% done.mp4", "testsrc2=s=640x360", 2.0),
      make_clip(in / "a:b, c.mp4", "color=c=blue:s=200x300", 1.5),
      make_clip(in / "say \"hi\".mp4", "testsrc2=s=160x90", 1.0),
      make_still(in / "still pic.png", "300x200"),
      make_clip(in / "여섯 six.mp4", "testsrc2=s=320x180", 1.0),
      make_clip(in / "seven.mp4", "testsrc2=s=320x180", 0.5),
  };
}

// 7 inputs at 2 x 2: a page of 4 cells and a short page of 3 that keeps
// the full 2 x 2 frame.
TEST(RenderGrid, SevenInputsMakeFullSizePages) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  GridFixture f;
  make_seven(f);
  GridRequest request = grid_request(f.dir / "grids", 2, 2, 320, 180, f.inputs);
  GridOptions options;
  // The three overlays are switched on together, so odd file names, timecode and frame number have
  // to work in one filter graph.
  options.labels = true;
  options.timecode = true;
  options.frame_number = true;
  // The blanks around the colour must be trimmed before it reaches ffmpeg.
  options.background = " #1A2b3C ";

  auto r = render_grid(real_tools(), request, options, CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, request.output);
  // Pages are numbered from 1 with three digits.
  EXPECT_EQ(names_if_present(request.output),
            (std::vector<std::string>{"grid_001.mp4", "grid_002.mp4"}));
  EXPECT_EQ(names_if_present(f.dir.path()), (std::vector<std::string>{"grids", "in"}))
      << "no staging folder may stay";

  // Page lengths: the longest input of each page (the still counts 1 s).
  const double lengths[] = {2.0, 1.0};
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    auto info =
        probe_media_uncancellable("ffprobe", request.output / fmt::format("grid_{:03}.mp4", p + 1));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, 640u);
    EXPECT_EQ(info->height, 360u);
    // At 24 fps a frame lasts about 0.042 seconds, so the tolerance allows a page to be two frames
    // off.
    EXPECT_NEAR(info->duration, lengths[p], 0.1);
    EXPECT_NEAR(info->fps, 24.0, 0.01);
  }
}

// Three pages: each page's fractions stay in its share and the caller sees
// 0.33, 0.66 and 0.99 after the pages.
TEST(RenderGrid, ProgressIsRescaledPerPage) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  const fs::path clip = make_clip(dir / "c.mp4", "testsrc2=s=160x90", 1.0);
  // One cell a page, so three inputs make three pages; using the same clip three times is allowed.
  GridRequest request = grid_request(dir / "out", 1, 1, 160, 90, {clip, clip, clip});

  // Events are read after the render has returned, so the channel must hold them without making
  // the sender wait for a reader.
  auto [tx, rx] = make_progress_channel();
  auto r = render_grid(real_tools(), request, GridOptions(), CancelFlag(), tx);
  // Drops this side's sender. While one is still alive, the recv loop below would wait for more
  // events instead of ending.
  tx = ProgressSender();
  ASSERT_TRUE(r) << r.error();

  std::vector<float> fractions;
  while (auto e = rx.recv()) {
    if (auto* progress = std::get_if<event::Progress>(&*e)) fractions.push_back(progress->fraction);
  }
  std::vector<float> marks;
  // Counts the page marks seen so far, and so also names the page whose share the next fraction
  // must fall in.
  std::size_t page = 0;
  for (float v : fractions) {
    // The mark that ends page index 0 is 1 / 3 * 0.99 = 0.33. What is not a mark must lie in the
    // current share, for page index 1 from 0.33 to 0.66, so a second 0.33 right after the first
    // still passes as the start of that share.
    const bool is_mark = std::abs(v - static_cast<float>(page + 1) / 3.0f * 0.99f) < 1e-6f;
    if (is_mark) {
      marks.push_back(v);
      ++page;
      continue;
    }
    EXPECT_GE(v, static_cast<float>(page) / 3.0f * 0.99f - 1e-6f) << "page " << page;
    EXPECT_LE(v, static_cast<float>(page + 1) / 3.0f * 0.99f + 1e-6f) << "page " << page;
  }
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_NEAR(marks[0], 0.33, 1e-6);
  EXPECT_NEAR(marks[1], 0.66, 1e-6);
  EXPECT_NEAR(marks[2], 0.99, 1e-6);
  // No fraction may follow the last page's mark.
  EXPECT_EQ(fractions.back(), marks[2]);
}

// A still picture beside a longer video is held to the page's length, and a
// lone cell goes through "null" yet keeps the full frame.
TEST(RenderGrid, LoneCellAndHeldStill) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  // Used in ffmpeg's place below; it still renders real pages, so both the arguments and the
  // results can be checked.
  const fs::path wrapper = recording_ffmpeg(dir.path());
  const fs::path video = make_clip(dir / "ten.mp4", "testsrc2=s=320x180", 3.0);
  // The upper-case extension checks that stills are recognised whatever the case: "-loop" is
  // expected for this file below.
  const fs::path still = make_still(dir / "still.PNG", "320x180");

  // Two cells a page: the video and one still share page one, and the second still is alone on
  // page two.
  GridRequest request = grid_request(dir / "out", 2, 1, 160, 90, {video, still, still});
  GridOptions options;
  auto r = render_grid({wrapper, "ffprobe"}, request, options, CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();

  // The last page, one cell of a 2 x 1 grid.
  const std::vector<std::string> args = read_lines(dir / "args.log");
  const auto at = [&](const std::string& key) { return value_after(args, key); };
  EXPECT_EQ(at("-loop"), "1");
  const std::string graph = at("-filter_complex");
  // ffmpeg's xstack filter takes no fewer than two inputs, so a single cell needs another way to
  // the [stacked] label.
  EXPECT_NE(graph.find("[v0]null[stacked]"), std::string::npos) << graph;
  // The pad restores the full page: 2 columns of 160 make 320, 1 row of 90 stays 90, with the cell
  // at the top left.
  EXPECT_NE(graph.find("[stacked]pad=320:90:0:0:color=black[out]"), std::string::npos) << graph;
  // With no video on the page, its length is the 1 second that a still counts for.
  EXPECT_EQ(at("-t"), "1");

  auto last = probe_media_uncancellable("ffprobe", request.output / "grid_002.mp4");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->width, 320u);
  EXPECT_EQ(last->height, 90u);

  auto first = probe_media_uncancellable("ffprobe", request.output / "grid_001.mp4");
  ASSERT_TRUE(first) << first.error();
  EXPECT_NEAR(first->duration, 3.0, 0.1) << "the still is held as long as the video";

  // The first page: the still's last frame is held for the rest of the
  // video's length, and the page lasts as long as the video.
  auto video_info = probe_media_uncancellable("ffprobe", video);
  auto still_info = probe_media_uncancellable("ffprobe", still);
  ASSERT_TRUE(video_info && still_info);
  // If the still were not shorter there would be no padding to look for, and the checks below
  // would mean nothing.
  ASSERT_LT(still_info->duration, video_info->duration);
  const std::vector<std::string> page_one = read_lines(dir / "first.log");
  const std::string page_graph = value_after(page_one, "-filter_complex");
  // The padding is the difference of the probed lengths: 3 seconds less 1 gives "2.000000". Both
  // lengths are probed again here rather than assumed, so the text matches to the last digit.
  const std::string held =
      fmt::format("tpad=stop_mode=clone:stop_duration={}[v1]",
                  text::format_fixed(video_info->duration - still_info->duration, 6));
  EXPECT_NE(page_graph.find(held), std::string::npos) << page_graph;
  // The first "tpad" in the graph is the one that ends in [v1], so none stands in front of it for
  // cell 0.
  EXPECT_EQ(page_graph.find("tpad"), page_graph.find(held)) << "the video itself is not padded";
  EXPECT_EQ(value_after(page_one, "-t"), pipeline::ffmpeg_rate(video_info->duration));
}

// A still cell whose path held "%" was read as a numbered pattern: its probe and
// its page's ffmpeg found no file.
TEST(RenderGrid, StillCellsWhosePathsHoldAPercent) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  // ffmpeg would write a "%d" name as a pattern too, so the stills are copies.
  const fs::path still = make_still(dir / "still.png", "320x180");
  GridRequest request = grid_request(dir / "out", 2, 1, 160, 90);
  // One name holds a complete "%d" pattern, the other a bare percent sign; both must be opened as
  // plain names.
  for (const char* name : {"50%d_still.png", "100% done.png"}) {
    fs::copy_file(still, dir / name);
    request.inputs.push_back(dir / name);
  }
  auto r = render_grid(real_tools(), request, GridOptions(), CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();
  auto page = probe_media_uncancellable("ffprobe", request.output / "grid_001.mp4");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->width, 320u);
  EXPECT_EQ(page->height, 90u);
  // Both cells are stills, so the page gets the length of one still.
  EXPECT_NEAR(page->duration, 1.0, 0.1);
}

// Label files live under the system's temporary folder; a folder whose name
// holds a quote, a colon and a backslash must still reach drawtext intact.
TEST(RenderGrid, LabelPathWithQuoteColonAndBackslash) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  // The C++ literal "\\" is a single backslash in the folder's name. These characters have a
  // meaning in ffmpeg's filter syntax, so an unescaped path would be cut short or misread.
  const fs::path tmp = dir / "tmp it's a:b\\c";
  fs::create_directory(tmp);
  // Set after `dir` exists and before the render, so the label folder alone is moved. The target
  // must already be a folder, as std::filesystem reports an error for a temporary path that is not
  // one.
  velk::testing::ScopedEnv env("TMPDIR", tmp.string());
  const fs::path clip = make_clip(dir / "x'y%z.mp4", "testsrc2=s=160x90", 0.5);

  GridRequest request = grid_request(dir / "out", 1, 1, 320, 180, {clip});
  GridOptions options;
  options.labels = true;
  auto r = render_grid(real_tools(), request, options, CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(request.output / "grid_001.mp4"));
  EXPECT_TRUE(names_if_present(tmp).empty()) << "the label folder is removed";
}

// The label item names the label file and sizes its text from the cell
// height: H x 0.075 kept within 16 to 72.
TEST(RenderGrid, LabelItemAndFontSize) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  velk::testing::ScopedEnv env("TMPDIR", tmp.string());
  // The label shows the name as it is: nothing of it reaches the filter parser.
  const std::string name = "it's, 100%.mp4";
  const fs::path clip = make_clip(dir / name, "testsrc2=s=160x90", 0.5);
  // Records the arguments and keeps the label file, then fails: only the
  // graph and the label are of interest.
  const fs::path log = dir / "args.log";
  const fs::path label = dir / "label.txt";
  // The label folder has a random name and is gone once render_grid returns, so the script finds
  // it by wildcard and copies the file while it runs. Its exit code 1 makes the render fail, which
  // leaves "out" absent and lets the three rounds share one output path.
  const fs::path ffmpeg = velk::testing::write_recording_script(
      dir / "ffmpeg-rec", log,
      "cp " + quote(tmp) + "/.tmp*/name_0.txt " + quote(label) + "\nexit 1\n");
  // 180 * 0.075 = 13.5 is raised to 16, 720 * 0.075 = 54 is used as it is, and 1440 * 0.075 = 108
  // is cut to 72.
  for (auto [height, size] : {std::pair{180u, 16u}, {720u, 54u}, {1440u, 72u}}) {
    SCOPED_TRACE(height);
    GridRequest request = grid_request(dir / "out", 1, 1, 320, height, {clip});
    GridOptions options;
    options.labels = true;
    ASSERT_FALSE(render_grid({ffmpeg, "ffprobe"}, request, options, CancelFlag(), {}));
    const std::vector<std::string> args = read_lines(dir / "args.log");
    auto graph = std::find(args.begin(), args.end(), "-filter_complex");
    ASSERT_NE(graph, args.end());
    ++graph;
    // "expansion=none" keeps drawtext from giving "%" in the label a meaning. The random part of
    // the path is left out by checking its end here and its beginning below.
    const std::string expected_tail = fmt::format(
        "/name_0.txt':expansion=none:x=14:y=14:fontcolor=white:fontsize={}:box=1:"
        "boxcolor=black@0.6",
        size);
    EXPECT_NE(graph->find(expected_tail), std::string::npos) << *graph;
    EXPECT_NE(graph->find(":textfile='" + tmp.string() + "/.tmp"), std::string::npos) << *graph;
    EXPECT_EQ(velk::testing::read_file(label), name);
    // Without this a round whose script copied nothing would pass on the label of the round
    // before.
    fs::remove(label);
    EXPECT_TRUE(names_if_present(tmp).empty());
  }
}

TEST(RenderGrid, BadInputsLeaveNothing) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  const fs::path clip = make_clip(dir / "ok.mp4", "testsrc2=s=160x90", 0.5);
  velk::testing::write_file(dir / "notes.txt", "not media");

  GridRequest request = grid_request(dir / "out", 2, 1, 160, 90);
  GridOptions options;

  // An input ffprobe cannot read, on the second page after a finished first.
  request.inputs = {clip, clip, dir / "notes.txt"};
  // Page one can be rendered by itself, yet the whole grid must fail: the listing at the end shows
  // no "out" folder with a finished first page in it.
  auto unreadable = render_grid(real_tools(), request, options, CancelFlag(), {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind("도구 실행 실패 (", 0), 0u) << unreadable.error();

  // 10 x 10 cells of 4096 x 4096 pixels.
  request.inputs = {clip};
  // 4096 is an acceptable cell size and 10 x 10 an acceptable layout; their product, 40960 x 40960
  // or about 1.68 billion pixels, is what gets refused.
  request.columns = 10;
  request.rows = 10;
  request.cell_width = 4096;
  request.cell_height = 4096;
  auto huge = render_grid(real_tools(), request, options, CancelFlag(), {});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), grid_text::kTooManyPixels);

  EXPECT_EQ(names_if_present(dir.path()), (std::vector<std::string>{"notes.txt", "ok.mp4"}));
}

TEST(RenderGrid, CancelMidGridLeavesNoTemporaries) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  velk::testing::ScopedEnv env("TMPDIR", tmp.string());
  // Long enough that the render is still busy when the first progress event arrives; a short clip
  // could finish before the cancel takes effect.
  const fs::path clip = make_clip(dir / "long.mp4", "testsrc2=s=640x360", 20.0);

  GridRequest request = grid_request(dir / "out", 2, 2, 1280, 720, {clip, clip, clip, clip, clip});
  GridOptions options;
  options.labels = true;
  options.timecode = true;

  CancelFlag cancel;
  auto [tx, rx] = make_progress_channel();
  // The flag is captured by value, so this works because copies of a CancelFlag share one state.
  // The thread reads on after cancelling, until the channel closes; setting the flag again changes
  // nothing.
  std::thread watcher([&rx, cancel] {
    while (auto e = rx.recv()) {
      if (std::holds_alternative<event::Progress>(*e)) cancel.set();
    }
  });
  auto r = render_grid(real_tools(), request, options, cancel, tx);
  // Must come before join: with this sender alive the watcher's recv would not end, and join would
  // wait for ever.
  tx = ProgressSender();
  watcher.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), process_text::kCancelled);
  EXPECT_EQ(names_if_present(dir.path()), (std::vector<std::string>{"long.mp4", "tmp"}))
      << "no output, staging folder or render temporary";
  EXPECT_TRUE(names_if_present(tmp).empty()) << "no label folder";
}

// The Grid preview draws each clip where fit_in_cell puts it; the render
// must put it there too: white sources of three shapes in 640 x 360 cells,
// their bright boxes in the first frame measured.
TEST(FitInCell, TheRenderPlacesEachSourceWhereTheRuleSays) {
  // These checks stand before the tool requirements because they need no ffmpeg.
  EXPECT_EQ(fit_in_cell(1920, 1080, {640, 360}), (CellFit{0, 0, 640, 360}));
  // The width is 720 * 360 / 1280 = 202.5, rounded to 203, and the free 437 pixels give an offset
  // of 218. In the next line the height 337.5 becomes 338 and half of the free 22 is 11, yet 10 is
  // expected: offsets go down to an even number.
  EXPECT_EQ(fit_in_cell(720, 1280, {640, 360}), (CellFit{218, 0, 203, 360}));
  EXPECT_EQ(fit_in_cell(4096, 2160, {640, 360}), (CellFit{0, 10, 640, 338}));
  EXPECT_EQ(fit_in_cell(0, 0, {640, 360}), (CellFit{0, 0, 640, 360})) << "size unknown";
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  const std::pair<int, int> sizes[] = {{1920, 1080}, {720, 1280}, {4096, 2160}};
  GridRequest request = grid_request(dir / "out", 3, 1, 640, 360);
  for (const auto& [w, h] : sizes)
    request.inputs.push_back(make_clip(dir / fmt::format("white_{}x{}.mp4", w, h),
                                       fmt::format("color=c=white:s={}x{}", w, h), 0.5));
  auto r = render_grid(real_tools(), request, GridOptions{}, CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();
  const fs::path frame = dir / "frame.gray";
  // Gray output is one byte a pixel without row padding, so a pixel's place in the file can be
  // computed directly.
  ASSERT_EQ(sh("ffmpeg -v error -y -i " + quote(request.output / "grid_001.mp4") +
               " -frames:v 1 -f rawvideo -pix_fmt gray " + quote(frame)),
            0);
  const std::string pixels = velk::testing::read_file(frame);
  // Guards the indexing below: three cells of 640 make rows of 1920 bytes, 360 of them.
  ASSERT_EQ(pixels.size(), 1920u * 360u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The box starts inside out, so the first bright pixel sets its four sides. A cell with no
    // bright pixel keeps left at 640 and right at -1 and fails the checks.
    int left = 640, right = -1, top = 360, bottom = -1;
    // Cell k begins k * 640 bytes into each row. 128 splits white source from black background,
    // and the cast keeps bright bytes from turning negative where char is signed.
    for (int y = 0; y < 360; ++y)
      for (int x = 0; x < 640; ++x)
        if (static_cast<unsigned char>(pixels[y * 1920 + k * 640 + x]) > 128) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    const CellFit fit = fit_in_cell(static_cast<std::uint32_t>(sizes[k].first),
                                    static_cast<std::uint32_t>(sizes[k].second), {640, 360});
    // Two pixels of slack absorb blurring at the edges from scaling, halved chroma and
    // compression.
    EXPECT_NEAR(left, fit.x, 2);
    EXPECT_NEAR(top, fit.y, 2);
    // `right` is the last bright column, while fit.x + fit.width is one past it, hence the + 1:
    // for the portrait source 218 + 203 = 421, so column 420 should be the last.
    EXPECT_NEAR(right + 1, fit.x + fit.width, 2);
    EXPECT_NEAR(bottom + 1, fit.y + fit.height, 2);
  }
}

}  // namespace
}  // namespace velk::grid
