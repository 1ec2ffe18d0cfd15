// test-labels: tools
// The preview jobs on the real engine: a picked 2 s clip is probed, gets its
// input thumbnail, its IN/OUT frames and a scrub frame; five PNG frames are
// grouped into one sequence.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/frame_jobs.hpp"
#include "shell/input_handlers.hpp"
#include "shell/library_listing.hpp"
#include "shell/shell_services.hpp"
#include "support/preview_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::pump_until;
using velk::testing::quote;
using velk::testing::ScopedEnv;
using velk::testing::sh;
using velk::testing::TempFolder;

// Each test makes its media with ffmpeg in a temporary folder, boots a state on the default
// services and sends one MediaPicked message through app_update. Background results are read only
// after pump_until has seen the matching running flags and pending counts drop, while the sequence
// grouping is checked straight after the message. is_jpeg wants an image that is present and whose
// bytes start with FF D8, the JPEG start marker, so an empty optional gives false.
bool is_jpeg(const std::optional<ImageHandle>& image) {
  return image && (*image)->bytes.rfind("\xFF\xD8", 0) == 0;
}

// Member order matters: the state folder variable is set from tmp before app_boot runs, and on
// destruction the state goes first, while the variable and the folder still exist.
struct Desktop {
  TempFolder tmp;
  ScopedEnv state_dir{"VELK_STATE_DIR", (tmp / "state").string()};
  std::unique_ptr<AppState> s =
      app_boot(std::make_shared<const ShellServices>(default_services())).state;
};

TEST(PreviewJobsE2E, APickedClipIsProbedThumbnailedAndFramed) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Desktop d;
  ASSERT_TRUE(d.s->tools.tool_paths) << d.s->tools.tool_paths.error();
  const fs::path clip = d.tmp / "clip.mp4";
  ASSERT_EQ(sh(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25 "
                           "-t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p {}",
                           quote(clip))),
            0);
  AppState& s = *d.s;
  (void)app_update(s, msg::MediaPicked{std::vector<fs::path>{clip}});
  // The four flags cover separate jobs, so waiting for the probe alone could leave the images
  // below unset.
  ASSERT_TRUE(pump_until(s, [&] {
    return !s.jobs.probe.running && s.jobs.input_thumbs_pending == 0 && !s.jobs.range.running &&
           !s.jobs.scrub.running;
  }));
  EXPECT_EQ(s.status.status_text, "h264 · 320×240 · 25.000 fps · 2.000초");
  EXPECT_EQ(s.form.trim_end_text, "2.000000");
  const Thumbnail* thumb = thumbnail_for(s.preview.input_thumbnails, clip);
  ASSERT_NE(thumb, nullptr);
  EXPECT_TRUE(is_jpeg(thumb->image)) << thumb->caption;
  ASSERT_TRUE(s.preview.range_frames);
  EXPECT_TRUE(is_jpeg(s.preview.range_frames->in_frame));
  EXPECT_TRUE(is_jpeg(s.preview.range_frames->out_frame));
  EXPECT_TRUE(is_jpeg(s.preview.preview_frame));
  ASSERT_TRUE(s.jobs.range_request);
  // At 25 fps a frame lasts 1/25 = 0.04 s, so the last frame of the 2 s clip starts at 1.96, and
  // the OUT frame is requested there.
  EXPECT_DOUBLE_EQ(s.jobs.range_request->out_seconds, 2 - 0.04);
}

TEST(PreviewJobsE2E, FivePngFramesFormOneSequence) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Desktop d;
  ASSERT_EQ(sh(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                           "-frames:v 5 -start_number 1 {}",
                           quote(d.tmp / "shot.%04d.png"))),
            0);
  std::vector<fs::path> frames;
  for (int i = 1; i <= 5; ++i) frames.push_back(d.tmp / fmt::format("shot.{:04d}.png", i));
  // Only the third frame is picked, so the other four inputs have to come from the folder.
  AppState& s = *d.s;
  (void)app_update(s, msg::MediaPicked{std::vector<fs::path>{frames[2]}});
  EXPECT_EQ(s.status.status_text, "시퀀스 감지 · 1개 시퀀스 · 5 프레임");
  EXPECT_EQ(s.form.inputs.size(), 5u);
  EXPECT_EQ(s.form.conversion_kind, ConversionKind::SequenceVideo);
  ASSERT_TRUE(pump_until(s, [&] { return s.jobs.input_thumbs_pending == 0; }));
}

}  // namespace
}  // namespace velk::shell
