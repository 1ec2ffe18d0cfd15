// The build's pure parts (key text, segment arguments, seek rule), the proxy
// it cuts from, and the refusals it reaches before running any tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "previews/scrub_atlas.hpp"
#include "support/test_support.hpp"

namespace velk::atlas {
namespace {

using testing::names_if_present;

// What a shell command writes on stdout.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AtlasKey, TextAndDigest) {
  AtlasSourceFacts f;
  f.canonical = "/media/클립 \"a\"\\b\n\x01.mp4";
  f.size = 1234;
  f.modified = static_cast<json::u128>(UINT64_MAX) * 10 + 5;  // beyond 64 bits
  AtlasOptions o;
  o.max_entries = 1;  // the cache limits are not part of the key
  o.max_cache_bytes = 7;
  auto text = atlas_key_text("local", "라벨\t", f, o);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "[\"scrub-atlas-segmented-jpeg-v3\",\"local\",\"라벨\\t\","
            "\"/media/클립 \\\"a\\\"\\\\b\\n\\u0001.mp4\",1234,184467440737095516155,12.0,"
            "18000,536870912,65536,64,false]");
  EXPECT_EQ(*text, *atlas_key_text("local", "라벨\t", f, AtlasOptions{}));
  o.target_fps = 7.25;
  o.reuse_source = true;
  auto changed = atlas_key_text("youtube", "", f, o);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->find(",\"youtube\",\"\","), std::string::npos);
  EXPECT_TRUE(changed->ends_with(",7.25,18000,536870912,65536,64,true]")) << *changed;

  f.canonical = std::string("/bad\xfe");
  auto bad = atlas_key_text("local", "", f, o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");

  EXPECT_EQ(sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The proxy the atlas is cut from, as ffprobe sees it: a 1920x1080 clip at
// 25 fps with sound becomes 640x360 H.264 at 30 fps, every frame a key
// frame, no sound, its index in front; a file already there is kept.
TEST(AtlasProxy, IsASmallAllKeyFrameVideoAtThirtyFps) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  testing::TempFolder dir;
  const fs::path source = dir / "source.mov";
  ASSERT_EQ(testing::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=25:d=1 "
                        "-f lavfi -i sine=d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                        "-c:a aac -shortest " +
                        testing::quote(source)),
            0);
  const fs::path proxy = dir / "proxy.mp4";
  auto make_proxy = [&] {
    std::string command = testing::quote(testing::which("ffmpeg"));
    for (const std::string& arg : scrub_proxy_args(source, proxy))
      command += " " + testing::quote(arg);
    return testing::sh(command + " 2>/dev/null");
  };
  ASSERT_EQ(make_proxy(), 0);

  const std::string probe =
      "ffprobe -v error -of default=noprint_wrappers=1 " + testing::quote(proxy);
  EXPECT_EQ(
      output_of(probe +
                " -show_entries stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate"),
      "codec_name=h264\ncodec_type=video\nwidth=640\nheight=360\npix_fmt=yuv420p\n"
      "r_frame_rate=30/1\n");
  const std::string flags = output_of(probe + " -select_streams v -show_entries packet=flags");
  // One line a frame, each flagged K (a key frame).
  EXPECT_EQ(std::count(flags.begin(), flags.end(), '\n'), 30) << flags;
  EXPECT_EQ(count_of(flags, "flags=K"), 30u) << flags;

  const std::string bytes = testing::read_file(proxy);
  ASSERT_NE(bytes.find("mdat"), std::string::npos);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

  EXPECT_NE(make_proxy(), 0);
  EXPECT_EQ(testing::read_file(proxy), bytes);
}

TEST(AtlasCommands, SegmentArgumentsAndSeeks) {
  const AtlasProfile plan = *plan_atlas_profile(10.0, AtlasOptions{});
  const Segment& last = plan.segments[1];
  EXPECT_EQ(
      atlas_segment_args(AtlasSeek{5.3, 0.078151260504202}, "/v.mp4", plan, last,
                         "/s/atlas-0001.jpg"),
      (std::vector<std::string>{
          "-nostdin", "-v", "error", "-filter_threads", "2", "-ss", "5.3", "-i", "/v.mp4", "-vf",
          "setpts=PTS-0.078151260504202/TB,tpad=stop_mode=clone:stop_duration=4.705882352941177,"
          "fps=fps=1/0.08403361344537816:start_time=0:"
          "round=up,scale=320:-2:flags=lanczos,"
          "tile=8x8:nb_frames=56:padding=0:margin=0",
          "-frames:v", "1", "-q:v", "5", "/s/atlas-0001.jpg"}));
  // Seek times never use an exponent.
  EXPECT_EQ(atlas_segment_args(AtlasSeek{1e-7, 0}, "/v", plan, last, "/o")[6], "0.0000001");
  EXPECT_EQ(atlas_segment_args(AtlasSeek{}, "/v", plan, last, "/o")[6], "0");

  // A cut starts two frames before its first tile, never before 0, and never past the last
  // frame of the video.
  struct SeekCase {
    double start, duration, fps;
    AtlasSeek want;
  };
  for (const SeekCase& c :
       {SeekCase{3.0, 10.0, 25.0, {2.92, 0.08}}, SeekCase{0.05, 10.0, 25.0, {0.0, 0.05}},
        SeekCase{0.0, 10.0, 25.0, {0.0, 0.0}}, SeekCase{3.0, 2.0, 25.0, {1.88, 0.08}}}) {
    SCOPED_TRACE(c.start);
    const AtlasSeek got = atlas_segment_seek(c.start, c.duration, c.fps);
    EXPECT_NEAR(got.seek, c.want.seek, 1e-9);
    EXPECT_NEAR(got.lead, c.want.lead, 1e-9);
  }

  // The plan follows a video stream that ends before the file, never one that runs longer.
  MediaInfo media;
  media.duration = 10.0;
  EXPECT_EQ(atlas_plan_duration(media), 10.0);
  media.video_duration = 8.0;
  EXPECT_EQ(atlas_plan_duration(media), 8.0);
  media.video_duration = 10.5;
  EXPECT_EQ(atlas_plan_duration(media), 10.0);

  // A 0.5 s proxy at 30 fps: every seek lands at most on its last frame.
  for (const Segment& s : plan.segments) {
    EXPECT_LE(atlas_seek_time(s.start, 0.5, 30.0), 0.5 - 1.0 / 30);
  }
  EXPECT_EQ(atlas_seek_time(0.0, 0.5, 30.0), 0.0);
  EXPECT_EQ(atlas_seek_time(3.0, 0.01, 30.0), 0.0);  // shorter than a frame: seek to 0
  EXPECT_EQ(atlas_seek_time(3.0, 10.0, 30.0), 3.0);
}

// A source file, and tools that must never run (they record a call).
class AtlasBuildRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir_ / "clip.mp4", "not really a video");
    media_.path = dir_ / "clip.mp4";
    media_.duration = 10;
    media_.fps = 25;
    tools_.ffmpeg = testing::write_script(dir_ / "ffmpeg", "touch " + testing::quote(ran()) + "\n");
    tools_.ffprobe =
        testing::write_script(dir_ / "ffprobe", "touch " + testing::quote(ran()) + "\n");
  }
  fs::path ran() const { return dir_ / "tool-ran"; }

  Result<AtlasResult> build(const fs::path& root, AtlasOptions options = {},
                            CancelFlag cancel = {}) {
    return build_scrub_atlas(tools_, media_, options, root, "local", "clip", cancel, {});
  }

  testing::TempFolder dir_;
  tools::ToolPaths tools_;
  MediaInfo media_;
};

TEST_F(AtlasBuildRefusal, BadInputBeforeAnyFolderIsMade) {
  const fs::path root = dir_ / "cache";
  AtlasOptions zero;
  zero.max_frames = 0;
  CancelFlag cancelled;
  cancelled.set();
  struct Case {
    std::string name;
    double duration;
    AtlasOptions options;
    CancelFlag cancel;
    std::string want;
  };
  const Case cases[] = {
      {"zero duration", 0.0, {}, {}, std::string(options_text::kBadDuration)},
      {"NaN duration", std::nan(""), {}, {}, std::string(options_text::kBadDuration)},
      {"infinite duration", INFINITY, {}, {}, std::string(options_text::kBadDuration)},
      {"options out of range", 10.0, zero, {}, std::string(options_text::kBadSettings)},
      {"cancelled", 10.0, {}, cancelled, "취소됨"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media_.duration = c.duration;
    auto r = build(root, c.options, c.cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    EXPECT_FALSE(fs::exists(root));
  }
  media_.path = dir_ / "missing.mp4";
  media_.duration = 10;
  auto r = build(root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(ENOENT));
  EXPECT_FALSE(fs::exists(ran()));
}

TEST_F(AtlasBuildRefusal, LinksAtTheRootLocksOrLockFile) {
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);

  fs::create_directory_symlink(outside, dir_ / "root-link");
  auto r = build(dir_ / "root-link");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), build_text::kRootIsLink);

  const fs::path root = dir_ / "cache";
  fs::create_directory(root);
  fs::create_directory_symlink(outside, root / ".locks");
  r = build(root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), build_text::kLocksIsLink);
  fs::remove(root / ".locks");

  // The lock file is named by the key, computed here as the build computes it.
  fs::create_directory(root / ".locks");
  const std::string key = [&] {
    AtlasSourceFacts f;
    f.canonical = fs::canonical(media_.path);
    f.size = fs::file_size(f.canonical);
    f.modified = static_cast<json::u128>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::file_clock::to_sys(fs::last_write_time(f.canonical)).time_since_epoch())
            .count());
    return sha256::hex(*atlas_key_text("local", "clip", f, AtlasOptions{}));
  }();
  fs::create_symlink(outside / "target.lock", root / ".locks" / (key + ".lock"));
  r = build(root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), build_text::kLockIsLink);

  EXPECT_TRUE(names_if_present(outside).empty());
  EXPECT_EQ(names_if_present(root), (std::vector<std::string>{".locks"}));
  EXPECT_FALSE(fs::exists(ran()));
}

}  // namespace
}  // namespace velk::atlas
