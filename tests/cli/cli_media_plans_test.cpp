/*
 * Compares the complete JSON that handle_media_command gives for dry runs of convert, grid, scenes
 * and download. The fixture's plan_text runs one command, checks that the temporary folder is the
 * same before and after, and returns the JSON with that folder's path replaced. The last test
 * calls the handler directly, because it expects failures instead of plans.
 */
#include "cli/cli_media_plans.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_media.hpp"
#include "support/cli_results.hpp"
#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velk::testing::failure_text;
using velk::testing::parsed;
using velk::testing::replace_all;
using velk::testing::result_json;
using velk::testing::ScopedCwd;
using velk::testing::TempFolder;
using velk::testing::tree;
using velk::testing::write_file;

// ---------------------------------------------------------------------------
// Dry-run plans: the whole printed object, and nothing created.

class PlanTest : public ::testing::Test {
 protected:
  // The plans succeed on this content because they do not need decodable media. The real run in
  // the last test relies on it to fail.
  void SetUp() override { write_file(root_ / "clip.mov", "not media"); }

  std::string plan_text(std::vector<std::string> args) {
    const auto before = tree(root_.path());
    CliCommandResult r = handle_media_command(parsed(args), CancelFlag(), ProgressSender());
    // An EXPECT, because ASSERT macros return without a value and do not compile in a function
    // that returns a string. The text comparison therefore still runs after a mismatch here.
    EXPECT_EQ(tree(root_.path()), before) << "a dry run created something";
    // The folder's path differs from run to run, so it is swapped for a fixed mark. The literals
    // below list their keys alphabetically, the order in which nlohmann::json stores and dumps
    // them by default.
    return replace_all(result_json(r).dump(), root_.path().string(), "{root}");
  }

  TempFolder root_;
  // Must stay declared after root_: members are initialised in declaration order, and this one
  // reads the folder's path.
  std::string clip_ = (root_ / "clip.mov").string();
};

TEST_F(PlanTest, ConvertPlan) {
  // --crf 20 shows up twice: as mp4Quality among the resolved options, where the other values are
  // defaults, and under its own name in rawArguments. A flag given without a value, such as
  // --dry-run, is recorded as "true". The default output folder is shown relative to the word
  // source, not as a real path.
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
  // The missing input turns both input checks false, yet the plan still reports ok. The cols value
  // given on the command line stays text, while the default rows is a number, so changing either
  // type breaks this comparison.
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
  // This plan needs the existing clip, since scenes refuses a missing input even in a dry run. Its
  // options repeat the raw arguments and add no defaults.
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
  // Both destinations below are resolved against the working directory, which is why it is moved
  // into the folder that plan_text watches and masks.
  ScopedCwd cwd(root_.path());
  EXPECT_EQ(plan_text({"download", "--url", "https://example.invalid/v", "--dry-run"}),
            R"({"action":"download-video","checks":{"outputsCreated":false},)"
            R"("command":"download","destination":"{root}/Downloads","end":null,"gif":null,)"
            R"("mode":"dry-run","ok":true,"output":null,"outputFormat":null,"quality":"best",)"
            R"("start":null,"url":"https://example.invalid/v"})");
  // Times become seconds: 1:05 is 60 + 5 = 65.0, and a plain 70 is 70.0. The destination is the
  // parent folder of --output, and the gif settings are filled in though none were given.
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
  // A dry run still validates its values: 5s is not an accepted time, so the result is a failure
  // and not a plan.
  auto bad = handle_media_command(
      parsed({"convert", "--input", clip_, "--dry-run", "--type", "video-to-seq", "--start", "5s"}),
      CancelFlag(), ProgressSender());
  EXPECT_EQ(failure_text(bad), "--start 값이 올바르지 않습니다.");
  // --dry-run off runs the command: here it fails on a file that is no media
  // (or on the tool search) before scenes makes its folder.
  auto run = handle_media_command(parsed({"scenes", "--input", clip_, "--dry-run", "off"}),
                                  CancelFlag(), ProgressSender());
  // The failure's text is left unchecked because it depends on whether the tools are found on the
  // machine.
  EXPECT_TRUE(std::holds_alternative<CliFailure>(run));
  // This is the default folder beside the clip, where a run that got further would put its scenes.
  EXPECT_FALSE(fs::exists(root_ / "Halvorix_Converted"));
}

}  // namespace
}  // namespace velk::cli
