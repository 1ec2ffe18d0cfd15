// test-labels: tools
// The desktop's conversion and clip jobs on the real engine, queue and
// records: a Video batch into the library, a Grid, a GIF clip with either
// setting of the copy switch, and a clip encode cancelled mid-run.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/conversion_job.hpp"
#include "shell/shell_services.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::names_in;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::ScopedEnv;
using velk::testing::sh;
using velk::testing::TempFolder;

// Runs whole desktop jobs on short clips that ffmpeg generates with a test pattern and a tone.
// Each test boots an application state in its own temporary folder, fills in the form, sends a
// start message and then ticks until the worker's result has been applied. The outcome is read
// from the status text, the output target and the files on disk, and for the video batch also from
// the saved state.
void make_clip(const fs::path& out, double seconds, const char* size = "320x240") {
  ASSERT_EQ(sh(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size={}:rate=25 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t {} -c:v libx264 "
                           "-preset ultrafast -pix_fmt yuv420p -c:a aac {}",
                           size, seconds, quote(out))),
            0);
}

// Member order matters: the folder must exist before the environment variable names a path in it,
// and the variable must be set before the constructor body boots the application. Destruction runs
// in reverse, so the application state goes first and the folder last.
struct Desktop {
  TempFolder tmp;
  ScopedEnv state_dir{"VELK_STATE_DIR", (tmp / "state").string()};
  std::unique_ptr<AppState> s;
  int copies = 0;
  Desktop() {
    ShellServices svc = default_services();
    // The platform has no GIF clipboard: count the copies the job asks for.
    svc.engine.copy_gif_to_clipboard = [this](const fs::path&) -> Result<void> {
      ++copies;
      return ok();
    };
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
  }
  void start(Message m) { (void)app_update(*s, std::move(m)); }
  void tick() { (void)app_update(*s, msg::Tick{}); }
  // Ticks every 20 ms until the job's Finished has been applied.
  void finish(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A job that no longer counts as running may still hold its thread, so both must be over
    // before the state is inspected. The deadline turns a stuck job into a failure instead of an
    // endless loop.
    while ((job_running(*s) || s->jobs.job.thread) && std::chrono::steady_clock::now() < deadline) {
      tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This leaves only finish() when it fails; the calling test continues with its own checks.
    ASSERT_FALSE(job_running(*s)) << s->status.status_text;
  }
};

TEST(DesktopJobs, VideoBatchLandsInTheLibraryAndSurvivesAReload) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Desktop d;
  // The tool paths were looked up during boot; without them no job could start.
  ASSERT_TRUE(d.s->tools.tool_paths) << d.s->tools.tool_paths.error();
  make_clip(d.tmp / "a.mp4", 2);
  make_clip(d.tmp / "b.mp4", 2);
  d.s->form.inputs = {InputItem{d.tmp / "a.mp4"}, InputItem{d.tmp / "b.mp4"}};
  d.s->form.conversion_kind = ConversionKind::Video;
  d.s->form.codec = Codec::H264;
  d.start(msg::StartConversion{});
  ASSERT_TRUE(job_running(*d.s)) << d.s->status.status_text;
  d.finish();
  ASSERT_TRUE(d.s->form.output_target);
  const fs::path folder = *d.s->form.output_target;
  // No output folder was chosen, so the job makes one beside the inputs.
  EXPECT_EQ(folder.parent_path(), d.tmp / "Halvorix_Converted");
  // rfind with position 0 is a prefix test; the rest of the name is left open.
  EXPECT_EQ(folder.filename().string().rfind("Video___Video_", 0), 0u) << folder;
  EXPECT_EQ(d.s->status.status_text, "작업 완료 · " + folder.string());
  EXPECT_EQ(d.s->jobs.job_progress, 1.0f);
  const auto names = names_in(folder);
  // Two videos and the batch report, with no temporary file left over.
  EXPECT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_TRUE(fs::is_regular_file(folder / "batch-report.json"));
  int mp4s = 0;
  for (const auto& n : names) mp4s += fs::path(n).extension() == ".mp4" ? 1 : 0;
  EXPECT_EQ(mp4s, 2);
  // The announced folder was imported once: the folder and both files lead
  // the library and the history, also after reading state.json again.
  auto reloaded = state::load_state(d.tmp / "state");
  ASSERT_TRUE(reloaded) << reloaded.error();
  for (const auto* list : {&reloaded->state.library, &reloaded->state.history}) {
    // Fatal, because entries 1 and 2 are indexed below.
    ASSERT_GE(list->size(), 3u);
    EXPECT_EQ(list->front().path, folder);
    EXPECT_EQ(list->front().kind, "directory");
    EXPECT_EQ((*list)[1].path.parent_path(), folder);
    EXPECT_EQ((*list)[2].path.parent_path(), folder);
  }
  // The state folder started out empty, so the three entries are the folder and its two videos.
  EXPECT_EQ(reloaded->state.library.size(), 3u) << "imported once";
}

TEST(DesktopJobs, GridOfFourIntoItsOwnFolder) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Desktop d;
  std::vector<InputItem> inputs;
  for (int i = 0; i < 4; ++i) {
    make_clip(d.tmp / fmt::format("{}.mp4", i), 1);
    inputs.push_back(InputItem{d.tmp / fmt::format("{}.mp4", i)});
  }
  d.s->form.inputs = inputs;
  d.s->nav.tab = Tab::Grid;
  d.s->nav.active_mode = WorkflowMode::Grid;
  // The form holds text as a user would type it. Two columns by two rows give exactly one cell for
  // each of the four clips.
  d.s->form.columns_text = "2";
  d.s->form.rows_text = "2";
  d.s->form.grid_sizing_text = "셀 크기 지정";
  // Cells of 160x120 are half the clips' 320x240, so the aspect stays the same.
  d.s->form.cell_width_text = "160";
  d.s->form.cell_height_text = "120";
  d.start(msg::StartConversion{});
  d.finish();
  ASSERT_TRUE(d.s->form.output_target);
  const fs::path out = *d.s->form.output_target;
  EXPECT_EQ(out.filename().string().rfind("Grid_Output_", 0), 0u) << out;
  EXPECT_EQ(d.s->status.status_text.rfind("작업 완료 · ", 0), 0u) << d.s->status.status_text;
  EXPECT_TRUE(fs::exists(out)) << out;
}

TEST(DesktopJobs, GifClipWithEitherCopySetting) {
  VELK_REQUIRE_TOOL("ffmpeg");
  for (bool copy : {true, false}) {
    // A new desktop per setting starts the copy count at 0 and keeps the first run's output away
    // from the second.
    Desktop d;
    make_clip(d.tmp / "shot.mp4", 2);
    d.s->settings.auto_copy_gif = copy;
    d.s->form.inputs = {InputItem{d.tmp / "shot.mp4"}};
    MediaInfo media;
    {
      auto probed = probe_media_uncancellable(d.s->tools.tool_paths->ffprobe, d.tmp / "shot.mp4");
      ASSERT_TRUE(probed) << probed.error();
      media = *probed;
    }
    // The clip start works on the media details of the opened reference, so the probe result is
    // put there by hand before the message is sent.
    d.s->preview.reference_editor_media = media;
    d.s->form.conversion_kind = ConversionKind::Clip;
    d.s->form.codec = Codec::Gif;
    d.s->form.trim_start_text = "0.5";
    d.s->form.trim_end_text = "1.5";
    d.start(msg::StartClipEncode{});
    // Checked before any tick, so this text comes from handling the start message itself. The
    // typed 0.5 and 1.5 are shown with three decimals.
    EXPECT_EQ(d.s->status.status_text, "변환 시작 · 0.500–1.500초 · GIF");
    d.finish();
    ASSERT_TRUE(d.s->form.output_target);
    const fs::path gif = *d.s->form.output_target;
    EXPECT_EQ(gif.extension(), ".gif");
    EXPECT_EQ(read_file(gif).substr(0, 6), "GIF89a");
    EXPECT_EQ(d.s->status.status_text, "작업 완료 · " + gif.string());
    // The job must ask for exactly one copy when the switch is on and none when it is off.
    EXPECT_EQ(d.copies, copy ? 1 : 0);
  }
}

TEST(DesktopJobs, ACancelledClipEncodeLeavesNothing) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Desktop d;
  // Twenty seconds at 1280x720 give the encode enough work to be still running when the cancel
  // arrives.
  make_clip(d.tmp / "long.mp4", 20, "1280x720");
  d.s->form.inputs = {InputItem{d.tmp / "long.mp4"}};
  auto probed = probe_media_uncancellable(d.s->tools.tool_paths->ffprobe, d.tmp / "long.mp4");
  ASSERT_TRUE(probed) << probed.error();
  d.s->preview.reference_editor_media = *probed;
  d.s->form.conversion_kind = ConversionKind::Clip;
  d.s->form.codec = Codec::H264;
  d.s->form.trim_start_text = "0";
  d.s->form.trim_end_text = "20";
  fs::create_directories(d.tmp / "out");
  // An explicit folder that starts out empty lets the test see any leftover file.
  d.s->form.explicit_output_dir = d.tmp / "out";
  d.start(msg::StartClipEncode{});
  ASSERT_TRUE(job_running(*d.s));
  // Cancel after the first progress of the encode.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The loop ends on the first progress, on the end of the job or at the deadline. The assertion
  // after it rejects a job that finished too early to be cancelled.
  while (!d.s->status.progress_fraction && job_running(*d.s) &&
         std::chrono::steady_clock::now() < deadline) {
    d.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(job_running(*d.s)) << d.s->status.status_text;
  d.start(msg::CancelJob{});
  // Cancelling is only a request at this point: the status changes at once, while the job ends
  // later, during finish().
  EXPECT_EQ(d.s->status.status_text, "취소 중 · 임시 파일을 정리합니다.");
  d.finish();
  EXPECT_EQ(d.s->status.status_text, "취소됨");
  EXPECT_TRUE(names_in(d.tmp / "out").empty()) << ::testing::PrintToString(names_in(d.tmp / "out"));
  // The job fields are idle again: another start works.
  d.s->form.trim_end_text = "0.5";
  // Reuses the same state with the range cut to half a second, so a cancel flag or thread left
  // from the first run would show here.
  d.start(msg::StartClipEncode{});
  d.finish();
  EXPECT_EQ(d.s->status.status_text.rfind("작업 완료 · ", 0), 0u) << d.s->status.status_text;
}

}  // namespace
}  // namespace velk::shell
