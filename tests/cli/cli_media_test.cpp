#include "cli/cli_media.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_args.hpp"
#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velk::testing::TempFolder;
using velk::testing::write_file;

CliInvocation parsed(const std::vector<std::string>& args) {
  auto inv = parse_cli_args(args);
  EXPECT_TRUE(inv) << (inv ? "" : inv.error());
  return inv ? *inv : CliInvocation{};
}

// Runs with the current folder changed, restoring it afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Every entry below `root`, as relative texts, to show that nothing was made.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

json result_json(const CliCommandResult& r) {
  if (const auto* f = std::get_if<CliFailure>(&r)) {
    ADD_FAILURE() << f->message;
    return json();
  }
  return std::get<json>(r);
}

std::string failure_text(const CliCommandResult& r) {
  if (const auto* f = std::get_if<CliFailure>(&r)) return f->message;
  ADD_FAILURE() << "unexpected success: " << std::get<json>(r).dump();
  return {};
}

// ---------------------------------------------------------------------------
// Output folders.

TEST(CliOutputFolders, DefaultFolderTable) {
  struct Case {
    std::vector<std::string> args;
    std::string folder;  // beside the input
  };
  const std::vector<Case> cases = {
      {{"grid", "--input", "/shots/a.mov"}, "Grid_Output"},
      {{"convert", "--input", "/shots/a.mov"}, "Halvorix_Converted"},
      {{"scenes", "--input", "/shots/a.mov"}, "Halvorix_Converted"},
      {{"convert", "--type", "aces-to-png", "--input", "/shots/a.exr"}, "Halvorix_Converted_ACES"},
      {{"convert", "--type", "mov-to-aces", "--input", "/shots/shot_010_.mov"},
       "shot_010_ACEScg_EXR"},
      {{"convert", "--type", "mov-to-aces", "--input", "/shots/take.v2.mov"}, "take.v2_ACEScg_EXR"},
      {{"convert", "--type", "mov-to-aces", "--input", "/shots/.mov"}, ".mov_ACEScg_EXR"},
      {{"convert", "--type", "exr-extract", "--input", "/shots/a.exr", "--plane", "diffuse/albedo"},
       "EXR_Extracted_diffuse_albedo"},
      {{"convert", "--type", "exr-extract", "--input", "/shots/a.exr"}, "EXR_Extracted_C"},
      {{"convert", "--type", "exr-extract", "--input", "/shots/a.exr", "--plane", "x",
        "--extract-all"},
       "EXR_Extracted_All"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto dir = cli_default_output_dir(parsed(c.args));
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path("/shots") / c.folder);
  }
  auto no_input = cli_default_output_dir(parsed({"grid"}));
  ASSERT_FALSE(no_input);
  EXPECT_EQ(no_input.error(), "--input이 필요합니다.");
  auto root_input = cli_default_output_dir(parsed({"convert", "--input", "/"}));
  ASSERT_FALSE(root_input);
  EXPECT_EQ(root_input.error(), "입력 상위 폴더가 없습니다.");
}

TEST(CliOutputFolders, NamedPathsAndExactOutput) {
  TempFolder root;
  ScopedCwd cwd(root.path());
  const fs::path input = root / "shots" / "plate.mov";

  auto download = cli_default_output_dir(parsed({"download", "--url", "x"}));
  ASSERT_TRUE(download);
  EXPECT_EQ(*download, root / "Downloads");

  // Nothing is created by the folder lookups.
  auto lookup = cli_out_dir_option(parsed({"convert", "--input", input.string()}));
  ASSERT_TRUE(lookup);
  EXPECT_TRUE(tree(root.path()).empty());

  auto named =
      cli_output_folder(parsed({"convert", "--input", input.string()}), "converted", "mp4");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->parent_path(), root / "shots" / "Halvorix_Converted");
  EXPECT_TRUE(std::regex_match(named->filename().string(), std::regex("converted_[0-9]+\\.mp4")));
  EXPECT_TRUE(fs::is_directory(named->parent_path()));
  EXPECT_FALSE(fs::exists(*named));

  auto grid =
      cli_output_folder(parsed({"grid", "--input", input.string()}), "Grid_Output", std::nullopt);
  ASSERT_TRUE(grid);
  EXPECT_TRUE(std::regex_match(grid->filename().string(), std::regex("Grid_Output_[0-9]+")));

  auto exact = cli_output_folder(parsed({"convert", "--input", "x", "--output", "out/clip.mp4"}),
                                 "converted", "mp4");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, root / "out" / "clip.mp4");
  EXPECT_TRUE(fs::is_directory(root / "out"));

  auto at_root =
      cli_output_folder(parsed({"convert", "--input", "x", "--output", "/"}), "converted", "mp4");
  ASSERT_FALSE(at_root);
  EXPECT_EQ(at_root.error(), "출력 상위 폴더가 없습니다.");
}

// ---------------------------------------------------------------------------
// Input resolution.

TEST(ResolveMediaInputs, FoldersSequencesAndRepeats) {
  TempFolder root;
  fs::create_directories(root / "imgs" / "sub");
  write_file(root / "imgs" / "b.png", "b");
  write_file(root / "imgs" / "a.png", "a");
  write_file(root / "imgs" / "sub" / "c.png", "c");
  auto listed = resolve_media_inputs(parsed({"convert", "--input", (root / "imgs").string()}));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::vector<fs::path>{root / "imgs" / "a.png", root / "imgs" / "b.png"}));

  fs::create_directories(root / "empty");
  auto empty = resolve_media_inputs(parsed({"grid", "--input", (root / "empty").string()}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "입력이 비어 있습니다.");

  fs::create_directories(root / "seq");
  for (int f = 1001; f <= 1003; ++f)
    write_file(root / "seq" / ("shot." + std::to_string(f) + ".png"), "x");
  const std::string frame = (root / "seq" / "shot.1002.png").string();
  auto seq = resolve_media_inputs(parsed({"convert", "--input", frame, frame}));
  ASSERT_TRUE(seq) << seq.error();
  EXPECT_EQ(*seq,
            (std::vector<fs::path>{root / "seq" / "shot.1001.png", root / "seq" / "shot.1002.png",
                                   root / "seq" / "shot.1003.png"}));
  // grid does not expand sequences.
  auto grid = resolve_media_inputs(parsed({"grid", "--input", frame}));
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->size(), 1u);

  // Non-image inputs naming the same file both stay.
  write_file(root / "clip.mov", "m");
  const std::string clip = (root / "clip.mov").string();
  auto twice = resolve_media_inputs(parsed({"convert", "--input", clip, clip}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 2u);

  // A link to a file is that file.
  fs::create_symlink(root / "clip.mov", root / "link.mov");
  auto link = resolve_media_inputs(parsed({"scenes", "--input", (root / "link.mov").string()}));
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->front(), root / "link.mov");
}

TEST(ResolveMediaInputs, MissingInputs) {
  TempFolder root;
  const std::string missing = (root / "missing.mov").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: kept as it is
  };
  const std::vector<Case> cases = {
      {{"convert"}, "--input이 필요합니다."},
      {{"scenes", "--input", missing}, "입력 파일이 없습니다: " + missing},
      {{"grid", "--input", missing}, "입력 파일이 없습니다: " + missing},
      {{"scenes", "--input", missing, "--dry-run"}, "입력 파일이 없습니다: " + missing},
      {{"grid", "--input", missing, "--dry-run"}, ""},
      {{"convert", "--input", missing, "--dry-run"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.message);
    auto r = resolve_media_inputs(parsed(c.args));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, std::vector<fs::path>{fs::path(missing)});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
    }
  }
  CliInvocation no_values;
  no_values.command = "convert";
  no_values.options["input"] = {};
  auto r = resolve_media_inputs(no_values);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "입력이 비어 있습니다.");
}

// ---------------------------------------------------------------------------
// Dry-run plans: the whole printed object, and nothing created.

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(root_ / "clip.mov", "not media"); }

  std::string plan_text(std::vector<std::string> args) {
    const auto before = tree(root_.path());
    CliCommandResult r = handle_media_command(parsed(args), CancelFlag(), ProgressSender());
    EXPECT_EQ(tree(root_.path()), before) << "a dry run created something";
    return replace_all(result_json(r).dump(), root_.path().string(), "{root}");
  }

  TempFolder root_;
  std::string clip_ = (root_ / "clip.mov").string();
};

TEST_F(PlanTest, ConvertPlan) {
  EXPECT_EQ(
      plan_text({"convert", "--input", clip_, "--dry-run", "--crf", "20"}),
      R"({"checks":{"inputExists":true,"inputIsFile":true,"outputsCreated":false},)"
      R"("command":"convert","conversionType":"video-to-mp4","input":"{root}/clip.mov",)"
      R"("inputCount":1,"mode":"dry-run","ok":true,"options":{"conversionType":"video-to-mp4",)"
      R"("extractAll":false,"framerate":"24","jpgQuality":"90","mp4Quality":"20",)"
      R"("outputFormat":"png","preserveAlpha":false,"proresProfile":"2",)"
      R"("resolution":"original","showFrameNumber":false,"showTimecode":false,)"
      R"("startFrame":"1001","videoCodec":"h264"},"outputPolicy":{"defaultOutputDir":)"
      R"("source/Halvorix_Converted","output":null,"sampleFirst":"clip.mov"},)"
      R"("rawArguments":{"crf":["20"],"dry-run":["true"],"input":["{root}/clip.mov"]},)"
      R"("resolvedInputCount":1,"resolvedInputs":["{root}/clip.mov"]})");
}

TEST_F(PlanTest, GridPlanKeepsAMissingInput) {
  EXPECT_EQ(
      plan_text({"grid", "--input", (root_ / "gone.mov").string(), "--dry-run", "--cols", "3"}),
      R"({"checks":{"inputExists":false,"inputIsFile":false,"outputsCreated":false},)"
      R"("command":"grid","conversionType":"video-to-mp4","input":"{root}/gone.mov",)"
      R"("inputCount":1,"mode":"dry-run","ok":true,"options":{"burnInFilename":true,)"
      R"("cols":"3","resolution":"original","rows":5,"showFrameNumber":false,)"
      R"("showTimecode":false},"outputPolicy":null,"rawArguments":{"cols":["3"],)"
      R"("dry-run":["true"],"input":["{root}/gone.mov"]},"resolvedInputCount":1,)"
      R"("resolvedInputs":["{root}/gone.mov"]})");
}

TEST_F(PlanTest, ScenesPlan) {
  EXPECT_EQ(
      plan_text({"scenes", "--input", clip_, "--dry-run", "--threshold", "0.4"}),
      R"({"checks":{"inputExists":true,"inputIsFile":true,"outputsCreated":false},)"
      R"("command":"scenes","conversionType":"video-to-mp4","input":"{root}/clip.mov",)"
      R"("inputCount":1,"mode":"dry-run","ok":true,"options":{"dry-run":["true"],)"
      R"("input":["{root}/clip.mov"],"threshold":["0.4"]},"outputPolicy":null,)"
      R"("rawArguments":{"dry-run":["true"],"input":["{root}/clip.mov"],"threshold":["0.4"]},)"
      R"("resolvedInputCount":1,"resolvedInputs":["{root}/clip.mov"]})");
}

TEST_F(PlanTest, DownloadPlans) {
  ScopedCwd cwd(root_.path());
  EXPECT_EQ(plan_text({"download", "--url", "https://example.invalid/v", "--dry-run"}),
            R"({"action":"download-video","checks":{"outputsCreated":false},)"
            R"("command":"download","destination":"{root}/Downloads","end":null,"gif":null,)"
            R"("mode":"dry-run","ok":true,"output":null,"outputFormat":null,"quality":"best",)"
            R"("start":null,"url":"https://example.invalid/v"})");
  EXPECT_EQ(
      plan_text({"download", "--url", "https://example.invalid/v", "--dry-run", "--output-format",
                 "gif", "--start", "1:05", "--end", "70", "--output", "clips/a.gif"}),
      R"({"action":"export-youtube-segment","checks":{"outputsCreated":false},)"
      R"("command":"download","destination":"{root}/clips","end":70.0,)"
      R"("gif":{"fps":15,"loop":true,"quality":"balanced","width":480},"mode":"dry-run",)"
      R"("ok":true,"output":"{root}/clips/a.gif","outputFormat":"gif","quality":"best",)"
      R"("start":65.0,"url":"https://example.invalid/v"})");
}

TEST_F(PlanTest, PlanFailuresAndARealRunFlag) {
  auto bad = handle_media_command(
      parsed({"convert", "--input", clip_, "--dry-run", "--type", "video-to-seq", "--start", "5s"}),
      CancelFlag(), ProgressSender());
  EXPECT_EQ(failure_text(bad), "--start 값이 올바르지 않습니다.");
  // --dry-run off runs the command: here it fails on a file that is no media
  // (or on the tool search) before scenes makes its folder.
  auto run = handle_media_command(parsed({"scenes", "--input", clip_, "--dry-run", "off"}),
                                  CancelFlag(), ProgressSender());
  EXPECT_TRUE(std::holds_alternative<CliFailure>(run));
  EXPECT_FALSE(fs::exists(root_ / "Halvorix_Converted"));
}

// ---------------------------------------------------------------------------
// Staged names and the relay.

TEST(CliResultNames, Table) {
  CliInvocation convert = parsed({"convert", "--input", "x"});
  CliInvocation grid = parsed({"grid", "--input", "x"});
  CliInvocation grid_3x2 = parsed({"grid", "--input", "x", "--cols", "3", "--rows", "2"});
  struct Case {
    const CliInvocation* inv;
    std::string type;
    std::string stem;
    std::string staged;
    std::string expected;
  };
  const std::string stamp = "2025-03-01T09-15-42-000Z";
  const std::vector<Case> cases = {
      {&convert, "video-to-seq", "clip", "frame.000001.png", "clip_conv_0001.png"},
      {&convert, "video-to-seq", "clip", "frame.12345.jpg", "clip_conv_12345.jpg"},
      {&convert, "mov-to-aces", "shot_", "frame.000012.exr", "shot.0012.exr"},
      {&convert, "aces-to-png", "a", "plate.1001.png", "plate.1001.png"},
      {&convert, "video-to-seq", "clip", "frame_7", "clip_conv_0007.png"},
      {&grid, "video-to-mp4", "x", "grid_001.mp4", "Grid_4x5_Part1_" + stamp + ".mp4"},
      {&grid_3x2, "video-to-mp4", "x", "grid_002.mp4", "Grid_3x2_Part2_" + stamp + ".mp4"},
      {&grid, "video-to-mp4", "x", "part_+7.mp4", "Grid_4x5_Part7_" + stamp + ".mp4"},
      {&grid, "video-to-mp4", "x", "part_-7.mp4", "part_-7.mp4"},
      {&grid, "video-to-mp4", "x", "part_.mp4", "part_.mp4"},
      {&grid, "video-to-mp4", "x", "cover.mp4", "cover.mp4"},
      {&grid, "video-to-mp4", "x", "part_4294967296.mp4", "part_4294967296.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.staged);
    ResultNaming naming{c.inv, c.type, stamp, c.stem};
    auto r = cli_result_names(naming, fs::path("/stage/result") / c.staged);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_name, c.expected);
    EXPECT_EQ(r->staged_path, fs::path("/stage/result") / c.staged);
  }
  ResultNaming naming{&convert, "video-to-seq", stamp, "clip"};
  auto none = cli_result_names(naming, fs::path("/"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "결과 파일 이름 오류");
}

TEST(RelayCliProgress, HoldsFractionsBelowOneAndDropsStagingPaths) {
  auto [inner_tx, inner_rx] = make_progress_channel();
  auto [outer_tx, outer_rx] = make_progress_channel();
  inner_tx.send(event::Stage{"영상 변환"});
  inner_tx.send(event::Progress{0.5f});
  inner_tx.send(event::Progress{1.0f});
  inner_tx.send(event::Progress{std::numeric_limits<float>::quiet_NaN()});
  inner_tx.send(event::OutputPath{"/out/.velk-cli-abcdef/result"});
  inner_tx.send(event::Log{"done"});
  inner_tx = ProgressSender();
  relay_cli_progress(std::move(inner_rx), outer_tx);
  outer_tx = ProgressSender();
  std::vector<ProgressEvent> got;
  while (auto ev = outer_rx.recv()) got.push_back(std::move(*ev));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(std::get<event::Stage>(got[0]).text, "영상 변환");
  EXPECT_FLOAT_EQ(std::get<event::Progress>(got[1]).fraction, 0.5f);
  EXPECT_FLOAT_EQ(std::get<event::Progress>(got[2]).fraction, 0.999f);
  EXPECT_FLOAT_EQ(std::get<event::Progress>(got[3]).fraction, 0.999f);
  EXPECT_EQ(std::get<event::Log>(got[4]).text, "done");
}

TEST(RelayCliProgress, GoneReceiverStillDrains) {
  auto [inner_tx, inner_rx] = make_progress_channel();
  ProgressSender outer;
  {
    auto [tx, rx] = make_progress_channel();
    outer = tx;
  }
  for (int i = 0; i < 1000; ++i) inner_tx.send(event::Progress{0.1f});
  inner_tx = ProgressSender();
  relay_cli_progress(std::move(inner_rx), outer);  // returns: nothing blocks
  SUCCEED();
}

// ---------------------------------------------------------------------------
// Command checks that run before any tool (the tool search comes first, so
// these use fake tools that answer their version commands).

class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path ffmpeg =
        velk::testing::write_script(root_ / "ffmpeg", "echo 'ffmpeg version 6.0'\nexit 0\n");
    const fs::path ffprobe =
        velk::testing::write_script(root_ / "ffprobe", "echo 'ffprobe version 6.0'\nexit 0\n");
    ffmpeg_env_.emplace("VELK_FFMPEG", ffmpeg.string());
    ffprobe_env_.emplace("VELK_FFPROBE", ffprobe.string());
    write_file(root_ / "a.mov", "x");
    write_file(root_ / "b.mov", "x");
  }
  TempFolder root_;
  std::optional<velk::testing::ScopedEnv> ffmpeg_env_;
  std::optional<velk::testing::ScopedEnv> ffprobe_env_;
};

TEST_F(FakeToolsTest, ChecksBeforeAnyFolderIsCreated) {
  const std::string a = (root_ / "a.mov").string();
  const std::string b = (root_ / "b.mov").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"convert", "--type", "clip-to-gif", "--input", a, b},
       "클립/GIF는 영상 1개를 선택해주세요."},
      {{"convert", "--type", "mp4-to-avi", "--input", a}, "알 수 없는 변환 방식입니다."},
      {{"convert", "--type", "video-to-mp4", "--input", a, b, "--video-codec", "vp9"},
       "영상 코덱 오류"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CliInvocation inv = parsed(c.args);
    auto r = run_media_command(inv, {a, b}, CancelFlag(), ProgressSender());
    EXPECT_EQ(failure_text(r), c.message);
    EXPECT_FALSE(fs::exists(root_ / "Halvorix_Converted"));
  }
  auto workers = run_media_command(
      parsed({"convert", "--input", a, b, "--workers", "abc", "--out-dir", (root_ / "w").string()}),
      {a, b}, CancelFlag(), ProgressSender());
  EXPECT_EQ(failure_text(workers), "--workers 값이 올바르지 않습니다.");
  CliInvocation other;
  other.command = "transcode";
  EXPECT_EQ(failure_text(run_media_command(other, {a}, CancelFlag(), ProgressSender())),
            "지원하지 않는 명령입니다.");
}

TEST_F(FakeToolsTest, GridOptionErrors) {
  const std::string a = (root_ / "a.mov").string();
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--resolution", "1920x1080"}, "해상도는 width:height 형식입니다."},
      {{"--resolution", ":1080"}, "너비 오류"},
      {{"--resolution", "1920:"}, "높이 오류"},
      {{"--crf", "-1"}, "--crf 값이 올바르지 않습니다."},
      {{"--crf", "256"}, "--crf 값이 올바르지 않습니다."},
      {{"--cols", "x"}, "--cols 값이 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front() + " " + c.options.back());
    std::vector<std::string> args = {"grid", "--input", a, "--out-dir", (root_ / "g").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(failure_text(run_media_command(parsed(args), {a}, CancelFlag(), ProgressSender())),
              c.message);
  }
}

TEST_F(FakeToolsTest, DownloadWithoutTheReferenceServices) {
  auto r = run_media_command(parsed({"download", "--url", "https://example.invalid/v", "--out-dir",
                                     (root_ / "d").string()}),
                             {}, CancelFlag(), ProgressSender());
  EXPECT_EQ(failure_text(r), "지원하지 않는 명령입니다.");
  auto half = run_media_command(parsed({"download", "--url", "https://example.invalid/v", "--start",
                                        "5", "--out-dir", (root_ / "d").string()}),
                                {}, CancelFlag(), ProgressSender());
  EXPECT_EQ(failure_text(half), "구간 다운로드에는 --start와 --end가 모두 필요합니다.");
}

TEST_F(FakeToolsTest, IconvertNoteOncePerManagedRun) {
  const std::string a = (root_ / "a.mov").string();
  auto notes = [&](CliInvocation inv) {
    auto [tx, rx] = make_progress_channel();
    (void)handle_media_command(inv, CancelFlag(), tx);
    tx = ProgressSender();
    int count = 0;
    while (auto ev = rx.recv()) {
      if (const auto* log = std::get_if<event::Log>(&*ev)) {
        count += log->text == media_text::kIconvertNote ? 1 : 0;
      }
    }
    return count;
  };
  const std::vector<std::string> args = {"scenes", "--input", a, "--iconvert", "/opt/iconvert"};
  EXPECT_EQ(notes(parsed(args)), 1);
  std::vector<std::string> dry = args;
  dry.push_back("--dry-run");
  EXPECT_EQ(notes(parsed(dry)), 0);
  CliInvocation unmanaged = parsed(args);
  unmanaged.managed_placement = false;
  EXPECT_EQ(notes(unmanaged), 0);
}

// A download service that leaves `files` in the folder it is given, reports
// that folder (inside the staging folder) and a finished fraction.
DownloadServices fake_downloads(std::vector<std::string> files) {
  DownloadServices d;
  d.download_reference_video =
      [files](const tools::ToolPaths&, const std::string&, const std::string&,
              const fs::path& folder, std::optional<std::pair<double, double>>, bool,
              const CancelFlag&, const ProgressSender& progress) -> Result<fs::path> {
    fs::create_directories(folder);
    for (const std::string& f : files) write_file(folder / f, f);
    progress.send(event::Progress{1.0f});
    progress.send(event::OutputPath{folder});
    return folder;
  };
  return d;
}

struct Collected {
  CliCommandResult result;
  std::vector<ProgressEvent> events;
};

Collected run_download(const std::vector<std::string>& args, const DownloadServices& d) {
  auto [tx, rx] = make_progress_channel();
  Collected c{handle_media_command(parsed(args), CancelFlag(), tx, d), {}};
  tx = ProgressSender();
  while (auto ev = rx.recv()) c.events.push_back(std::move(*ev));
  return c;
}

TEST_F(FakeToolsTest, StagedDownloadPublishesAndReportsItsFile) {
  const fs::path out = root_ / "refs";
  Collected one =
      run_download({"download", "--url", "https://example.invalid/v", "--out-dir", out.string()},
                   fake_downloads({"video.mp4"}));
  json r = result_json(one.result);
  EXPECT_EQ(r["action"], "download-video");
  EXPECT_EQ(r["outputPath"], (out / "video.mp4").string());
  EXPECT_EQ(r["path"], r["outputPath"]);
  EXPECT_EQ(r["outputDirectory"], out.string());
  EXPECT_EQ(r["outputFiles"], json::array({(out / "video.mp4").string()}));
  EXPECT_EQ(tree(out), (std::vector<std::string>{".velk-cli.lock", "video.mp4"}));
  // Fractions stay below 1 until the files are in place; the staging folder
  // is never named.
  ASSERT_FALSE(one.events.empty());
  for (std::size_t i = 0; i < one.events.size(); ++i) {
    EXPECT_FALSE(std::holds_alternative<event::OutputPath>(one.events[i]));
    if (const auto* p = std::get_if<event::Progress>(&one.events[i])) {
      EXPECT_FLOAT_EQ(p->fraction, i + 1 == one.events.size() ? 1.0f : 0.999f);
    }
  }
  EXPECT_TRUE(std::holds_alternative<event::Progress>(one.events.back()));

  Collected two =
      run_download({"download", "--url", "https://example.invalid/v", "--out-dir", out.string()},
                   fake_downloads({"a.m4a", "video.mp4"}));
  json r2 = result_json(two.result);
  EXPECT_EQ(r2["outputPath"], out.string());
  EXPECT_EQ(r2["outputFiles"],
            json::array({(out / "a_2.m4a").string(), (out / "video_2.mp4").string()}));
}

TEST_F(FakeToolsTest, ExactDownloadPath) {
  write_file(root_ / "taken.mp4", "mine");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling.mp4");
  for (const std::string taken : {"taken.mp4", "dangling.mp4"}) {
    SCOPED_TRACE(taken);
    bool called = false;
    DownloadServices d = fake_downloads({"video.mp4"});
    auto inner = d.download_reference_video;
    d.download_reference_video = [&called, inner](auto&&... a) {
      called = true;
      return inner(a...);
    };
    Collected c = run_download(
        {"download", "--url", "https://example.invalid/v", "--output", (root_ / taken).string()},
        d);
    EXPECT_EQ(failure_text(c.result), "출력 파일이 이미 있습니다.");
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(velk::testing::read_file(root_ / "taken.mp4"), "mine");

  const fs::path exact = root_ / "new" / "deep" / "clip.mp4";
  Collected placed =
      run_download({"download", "--url", "https://example.invalid/v", "--output", exact.string()},
                   fake_downloads({"video.mp4"}));
  json r = result_json(placed.result);
  EXPECT_EQ(r["outputPath"], exact.string());
  EXPECT_EQ(r["outputDirectory"], exact.parent_path().string());
  EXPECT_EQ(velk::testing::read_file(exact), "video.mp4");
  EXPECT_EQ(tree(exact.parent_path()), std::vector<std::string>{"clip.mp4"});

  const fs::path second = root_ / "two" / "clip.mp4";
  Collected many =
      run_download({"download", "--url", "https://example.invalid/v", "--output", second.string()},
                   fake_downloads({"a.mp4", "b.mp4"}));
  EXPECT_EQ(failure_text(many.result), "정확한 다운로드 출력 경로에는 결과 파일 1개가 필요합니다.");
  EXPECT_TRUE(tree(second.parent_path()).empty());  // no staging folder left
}

}  // namespace
}  // namespace velk::cli
