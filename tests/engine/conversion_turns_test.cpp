// test-labels: tools
// Conversions in turn, each one's result check beside the next one's encode:
// real encodes of a small generated clip behind wrappers that log every
// encode and can fail the n-th result probe.

#include "engine/conversion_turns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk::pipeline {
namespace {

namespace fs = std::filesystem;
using velk::testing::names_in;
using velk::testing::quote;
using velk::testing::read_lines;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::which;
using velk::testing::write_file;
using velk::testing::write_script;

// Covers a run without failure and a failure at the first and at the second result check. With the
// second check failing, a is delivered, b fails and c has already been encoded by then: three
// encodes, one published file, and no stage event for c because the outcomes ended before it.
TEST(ConversionTurns, OutcomesAndEventsComeInJobOrderAndStopAtTheFirstFailure) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  ASSERT_EQ(sh("ffmpeg -hide_banner -nostdin -v error -f lavfi -i "
               "testsrc2=size=160x120:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p " +
               quote(dir / "clip.mp4")),
            0);
  auto media = probe_media_uncancellable(which("ffprobe"), dir / "clip.mp4");
  ASSERT_TRUE(media) << media.error();
  const fs::path encodes = dir / "encodes";
  const fs::path checks = dir / "checks";
  // Holds the number of the result probe that must fail. The wrapper adds its line to the checks
  // log before it counts, so the count starts at 1 and a stored 0 never matches.
  const fs::path fail_at = dir / "fail-at";
  // Encodes and result probes write into ".velk-encode-" temporaries.
  const tools::ToolPaths tools{
      write_script(dir / "ffmpeg",
                   "for a; do last=$a; done\ncase $last in *.velk-encode-*) echo \"$last\" >> " +
                       quote(encodes) + ";; esac\nexec " + quote(which("ffmpeg")) + " \"$@\"\n"),
      write_script(dir / "ffprobe",
                   "for a; do last=$a; done\ncase $last in *.velk-encode-*)\n  echo x >> " +
                       quote(checks) + "\n  [ \"$(wc -l < " + quote(checks) + ")\" = \"$(cat " +
                       quote(fail_at) + ")\" ] && exit 1;;\nesac\nexec " + quote(which("ffprobe")) +
                       " \"$@\"\n")};

  struct Case {
    int failing_check;  // 0: none
    std::vector<std::string> outcomes;
    std::size_t encodes;  // the job after a failing check has encoded beside it
    std::vector<std::string> published;
    std::vector<std::string> stages;
  };
  const std::string check(conversion_text::kStageCheckSuffix);
  const std::vector<Case> cases = {
      {0,
       {"a.mp4", "b.mp4", "c.mp4"},
       3,
       {"a.mp4", "b.mp4", "c.mp4"},
       {"a", "a" + check, "b", "b" + check, "c", "c" + check}},
      {1, {"failed"}, 2, {}, {"a", "a" + check}},
      {2, {"a.mp4", "failed"}, 3, {"a.mp4"}, {"a", "a" + check, "b", "b" + check}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_check);
    const fs::path out = dir / ("out" + std::to_string(c.failing_check));
    fs::create_directory(out);
    // The wrappers are shared by all the cases and only append, so both logs must be removed for
    // the counts to start again.
    fs::remove(encodes);
    fs::remove(checks);
    write_file(fail_at, std::to_string(c.failing_check));
    ProgressChannel channel = make_progress_channel();
    std::vector<std::string> outcomes;
    {
      // The turns object is given a sender, so it lives in an inner scope and is gone before the
      // channel is drained.
      ConversionTurns turns(tools, CancelFlag{}, channel.sender);
      // An empty outcome means that no job has been settled yet and the loop goes on. A settled
      // one is recorded, and a failure returns false to stop the loop.
      auto note = [&](std::optional<Result<fs::path>> outcome) {
        if (!outcome) return true;
        outcomes.push_back(*outcome ? (*outcome)->filename().string() : "failed");
        return outcome->has_value();
      };
      bool going = true;
      for (const char* name : {"a", "b", "c"}) {
        ConversionJob job;
        job.media = *media;
        job.output = out / (std::string(name) + ".mp4");
        job.end = media->duration;
        // The outcome returned here can belong to an earlier job than the one just passed in,
        // because a job's check runs beside the next encode. Outcomes are therefore recorded by
        // file name and not by the loop's name.
        if (!(going = note(turns.run(job, name)))) break;
      }
      // Collects the outcome still pending after the last job. It is skipped after a failure,
      // which has already ended the sequence.
      if (going) note(turns.finish());
    }
    channel.sender = ProgressSender();
    std::vector<std::string> stages;
    for (const ProgressEvent& e : velk::testing::drain(channel.receiver)) {
      if (const auto* s = std::get_if<event::Stage>(&e)) stages.push_back(s->text);
    }
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(read_lines(encodes).size(), c.encodes);
    EXPECT_EQ(names_in(out), c.published);  // no temporary left behind
    EXPECT_EQ(stages, c.stages);
  }
}

}  // namespace
}  // namespace velk::pipeline
