// test-labels: tools
// Real builds of a generated 10-second clip with the real ffmpeg and ffprobe
// behind wrappers that log every call.
#include "previews/scrub_atlas.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/probe.hpp"
#include "previews/atlas_cache.hpp"
#include "previews/scrub_tiles.hpp"
#include "support/test_support.hpp"

namespace velk::atlas {
namespace {

using testing::names_in;
using testing::quote;
using Calls = std::vector<std::vector<std::string>>;

// Arguments are logged one per line, so this marker is what separates one run from the next; an
// argument equal to it would split a run in two.
constexpr const char* kEnd = "--end--";

// The fixture generates one soundless clip and hands the builder wrapped tools that log what they
// are asked to do. Its own probes call the real ffprobe directly, so the log counts that the tests
// compare hold just the builder's calls. The logs are never cleared within a test: later checks
// compare with an earlier count or with a running total.
class ScrubAtlasBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    // 320x180 gives a 640x360 proxy, so every tile is 320x180.
    ASSERT_EQ(testing::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x180:rate=25:d=10 "
                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                          quote(dir_ / "clip.mp4")),
              0);
    tools_.ffmpeg = wrapper("ffmpeg");
    tools_.ffprobe = wrapper("ffprobe");
    auto info = probe_media_uncancellable(testing::which("ffprobe"), dir_ / "clip.mp4");
    ASSERT_TRUE(info) << info.error();
    media_ = *info;
    // The folder is not created here, so the first build also has to create it along with its
    // parent.
    root_ = dir_ / "state" / "dense-preview-cache";
  }

  // Logs its arguments to <tool>.log, holds while the file "hold" exists
  // (until "go" appears), then runs the real tool.
  fs::path wrapper(const std::string& tool) {
    const fs::path d = dir_.path();
    // printf repeats its format for each argument, giving one line apiece, and the marker ends the
    // run. The hold loop gives up after 400 rounds of 0.05 s, about 20 s, so a failed test cannot
    // hang forever. exec then replaces the shell with the real tool, which keeps the same process
    // id, output streams and exit status.
    return testing::write_script(dir_ / ("fake-" + tool),
                                 "printf '%s\\n' \"$@\" " + std::string(kEnd) + " >> " +
                                     quote(d / (tool + ".log")) + "\nif [ -e " + quote(d / "hold") +
                                     " ]; then touch " + quote(d / "started") +
                                     "; i=0; while [ ! -e " + quote(d / "go") +
                                     " ] && [ $i -lt 400 ]; do sleep 0.05; "
                                     "i=$((i+1)); done; fi\nexec " +
                                     quote(testing::which(tool)) + " \"$@\"\n");
  }

  // Splits the log into runs: the list starts with one empty run, arguments go to the last run,
  // and each marker opens another. Lines a, b, marker, c, marker give {a, b}, {c} and an empty
  // run.
  Calls calls(const std::string& tool) const {
    Calls out(1);
    for (std::string& line : testing::read_lines(dir_ / (tool + ".log"))) {
      if (line == kEnd) {
        out.emplace_back();
      } else {
        out.back().push_back(std::move(line));
      }
    }
    // Drops the run opened by the final marker. With an empty log it drops the initial one
    // instead, so the answer is zero calls.
    out.pop_back();
    return out;
  }

  // Folder, source name and media are fixed, so two calls differ just by options, the cancel flag
  // or a change to the clip on disk. The flag is passed by value, yet the cancel test sets its own
  // copy to stop a running build, so copies must share one state.
  Result<AtlasResult> build(const AtlasOptions& options = {}, CancelFlag cancel = {}) {
    return build_scrub_atlas(tools_, media_, options, root_, "local", media_.path.string(), cancel,
                             {});
  }

  // Polls for at most 400 × 25 ms = 10 s, well inside the wrapper's 20 s hold. The assertion at
  // the end leaves this function alone, not the calling test, so callers go on to release or
  // cancel the held build even after a timeout.
  static void wait_for(const fs::path& p) {
    for (int i = 0; i < 400 && !fs::exists(p); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(fs::exists(p));
  }

  testing::TempFolder dir_;
  tools::ToolPaths tools_;
  MediaInfo media_;
  fs::path root_;
};

TEST_F(ScrubAtlasBuild, WritesTheEntryThenReusesItWithoutFfmpeg) {
  auto r = build();
  ASSERT_TRUE(r) << r.error();
  // The key is 64 lowercase hex digits and doubles as the entry's folder name.
  EXPECT_TRUE(std::regex_match(r->source_key, std::regex("[0-9a-f]{64}")));
  const fs::path entry = root_ / r->source_key;
  EXPECT_FALSE(r->cached);
  EXPECT_EQ(r->proxy_path, entry / "proxy.mp4");
  EXPECT_EQ(r->sprite_path, entry / "atlas-0000.jpg");
  EXPECT_EQ(r->frame_rate, media_.fps);
  // Times are written in whole seconds, with the milliseconds fixed at .000.
  EXPECT_TRUE(
      std::regex_match(r->created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)")));
  EXPECT_EQ(r->plan, *plan_atlas_profile(media_.duration, AtlasOptions{}));
  // Lock files live beside the entries, not inside them, so a lock can exist before its entry does
  // and outlive a failed build.
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{".locks", r->source_key}));
  EXPECT_EQ(names_in(root_ / ".locks"), (std::vector<std::string>{r->source_key + ".lock"}));
  EXPECT_EQ(names_in(entry), (std::vector<std::string>{"atlas-0000.jpg", "atlas-0001.jpg",
                                                       "manifest.json", "proxy.mp4"}));
  const std::string manifest = testing::read_file(entry / "manifest.json");
  // The file has to be byte for byte what serialising the returned result gives, so a result field
  // changed after the manifest is written would show up here.
  EXPECT_EQ(manifest, *write_atlas_result(*r));

  // The sheets hold the planned grids of 320x180 tiles, the last one too.
  std::uint64_t total = 0;
  // 120 tiles are planned: 64 fill the first 8x8 sheet and 56 go to the second, which keeps the
  // full 8x8 size with its last cells unfilled.
  for (const Segment& s : r->plan.segments) {
    SCOPED_TRACE(s.file_name);
    auto jpeg = probe_media_uncancellable(testing::which("ffprobe"), entry / s.file_name);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(jpeg->width, 320 * s.columns);
    EXPECT_EQ(jpeg->height, 180 * s.rows);
    total += fs::file_size(entry / s.file_name);
  }
  // The total covers the sheets; the proxy and the manifest are not counted.
  EXPECT_EQ(r->total_bytes, total);
  auto proxy = probe_media_uncancellable(testing::which("ffprobe"), entry / "proxy.mp4");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->height, 360u);
  EXPECT_FALSE(proxy->has_audio);

  const Calls ffmpeg = calls("ffmpeg");
  ASSERT_EQ(ffmpeg.size(), 3u);  // the proxy, then one run per segment
  // The output path is the last argument. Comparing just its ten-character tail keeps the check
  // independent of the folder the proxy is first written to.
  EXPECT_EQ(ffmpeg[0].back().substr(ffmpeg[0].back().size() - 10), "/proxy.mp4");
  // The second sheet's first tile lies at 5.378151260504202 s; its cut starts two proxy frames
  // (30 fps) before it.
  EXPECT_EQ(ffmpeg[2][6], "5.311484593837536");
  // The two lead-in frames, 2/30 = 0.0667 s, are subtracted again so that the first tile falls at
  // time 0 of the filter chain. The interval is 10/119 = 0.08403 s, and 56 intervals make the
  // 4.70588 s of padding, which repeats the last picture so that the sheet can be filled. These
  // arguments are checked by position, so an option added ahead of them shifts both indexes.
  EXPECT_EQ(
      ffmpeg[2][10],
      "setpts=PTS-0.06666666666666643/TB,tpad=stop_mode=clone:stop_duration=4.705882352941177,"
      "fps=fps=1/0.08403361344537816:start_time=0:"
      "round=up,scale=320:-2:flags=lanczos,"
      "tile=8x8:nb_frames=56:padding=0:margin=0");

  // A second call answers from the entry: no ffmpeg, one probe, the manifest's content kept and
  // its time refreshed; the cache limits are not part of the identity.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Moving the time back an hour makes the refresh visible even on a file system with coarse
  // timestamps.
  fs::last_write_time(entry / "manifest.json", old_time);
  const std::size_t probes = calls("ffprobe").size();
  AtlasOptions other_limits;
  other_limits.max_entries = 3;
  auto again = build(other_limits);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->cached);
  // This flag is the one field allowed to differ, so it is levelled before the whole results are
  // compared.
  again->cached = false;
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(calls("ffmpeg").size(), 3u);
  EXPECT_EQ(calls("ffprobe").size(), probes + 1);
  EXPECT_EQ(testing::read_file(entry / "manifest.json"), manifest);
  EXPECT_GT(fs::last_write_time(entry / "manifest.json"), old_time);

  // A touched source is another source: a new entry beside the old one.
  fs::last_write_time(media_.path, fs::last_write_time(media_.path) + std::chrono::seconds(5));
  auto touched = build();
  ASSERT_TRUE(touched) << touched.error();
  EXPECT_FALSE(touched->cached);
  EXPECT_NE(touched->source_key, r->source_key);
  // Three names: the lock folder, the old entry and the new one.
  EXPECT_EQ(names_in(root_).size(), 3u);
}

TEST_F(ScrubAtlasBuild, ReusedSourceMakesNoProxy) {
  AtlasOptions o;
  o.reuse_source = true;
  auto r = build(o);
  ASSERT_TRUE(r) << r.error();
  // The result carries the resolved path, so the expected one is resolved too in case the
  // temporary folder is reached through a link.
  const fs::path canonical = fs::canonical(media_.path);
  EXPECT_EQ(r->proxy_path, canonical);
  EXPECT_EQ(names_in(root_ / r->source_key),
            (std::vector<std::string>{"atlas-0000.jpg", "atlas-0001.jpg", "manifest.json"}));
  const Calls ffmpeg = calls("ffmpeg");
  ASSERT_EQ(ffmpeg.size(), 2u);
  // Both segment runs read the source itself, where an ordinary build would read the proxy. The
  // input path is at index 8 of each run.
  for (const auto& args : ffmpeg) EXPECT_EQ(args[8], canonical.string());
  auto again = build(o);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->cached);
  EXPECT_EQ(calls("ffmpeg").size(), 2u);
}

// Clips whose frame n is grey 16 + 4n (25 fps, losslessly coded), cut from the source itself:
// every tile shows the last frame at or before its time, and a video stream that ends before
// the file (a longer sound track) is planned over its own length, its last frame in the last
// tile, no tile past its end.
TEST(ScrubAtlasTiles, EachTileShowsTheLastFrameAtOrBeforeItsTime) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  testing::TempFolder dir;
  // No wrappers here, since this test judges pictures and not calls.
  const tools::ToolPaths tools{testing::which("ffmpeg"), testing::which("ffprobe")};
  struct Case {
    std::string name;
    double video;                 // seconds of video
    std::optional<double> sound;  // seconds of a sound track
  };
  // The second case asks for 1.5 s, or 37.5 frames; the clip gets 38, so its video lasts 1.52 s
  // inside a file of 2.0 s.
  for (const Case& c : {Case{"video-only", 2.0, std::nullopt}, Case{"short-video", 1.5, 2.0}}) {
    SCOPED_TRACE(c.name);
    const fs::path clip = dir / (c.name + ".mp4");
    std::string make = fmt::format(
        "ffmpeg -v error -nostdin -f lavfi -i "
        "\"color=black:s=64x36:r=25:d={},format=yuv420p,geq=lum='16+4*N':cb=128:cr=128\" ",
        c.video);
    if (c.sound)
      make += fmt::format("-f lavfi -i sine=frequency=440:duration={} -c:a aac ", *c.sound);
    ASSERT_EQ(testing::sh(make + "-c:v libx264 -qp 0 -pix_fmt yuv420p " + quote(clip)), 0);
    auto media = probe_media_uncancellable(tools.ffprobe, clip);
    ASSERT_TRUE(media) << media.error();
    // The video stream's own length: its frames at 25 fps.
    ASSERT_TRUE(media->video_duration);
    const double video = *media->video_duration;
    EXPECT_NEAR(video, std::ceil(c.video * 25) / 25, 1e-3);
    // The file's duration follows the sound track when there is one. Planning from it would put
    // tiles where the second clip has no video left.
    EXPECT_DOUBLE_EQ(media->duration, c.sound.value_or(video));

    AtlasOptions options;
    options.reuse_source = true;
    // At 12 tiles a second, rounded up, the clips get 24 and 19 tiles, so the second segment holds
    // 8 and 3.
    options.tiles_per_segment = 16;  // two segments: the second one cut after a seek
    auto atlas =
        build_scrub_atlas(tools, *media, options, dir / "cache", "local", c.name, CancelFlag{}, {});
    ASSERT_TRUE(atlas) << atlas.error();
    const AtlasProfile& plan = atlas->plan;
    EXPECT_EQ(plan.duration, video);
    ASSERT_EQ(plan.frame_count, static_cast<std::uint64_t>(std::ceil(video * 12)));
    ASSERT_EQ(plan.segments.size(), 2u);

    previews::ScrubTileCache cache;
    for (std::uint64_t k = 0; k < plan.frame_count; ++k) {
      const double time = static_cast<double>(k) * plan.interval;
      SCOPED_TRACE(::testing::Message() << "tile " << k << " at " << time);
      auto tile = previews::load_or_decode_scrub_tile(cache, *atlas, time, CancelFlag{});
      ASSERT_TRUE(tile) << tile.error();
      ASSERT_EQ(tile->frame, k);
      // The red byte of the centre pixel is enough because the picture is grey, and the centre is
      // furthest from neighbouring tiles that JPEG coding could blend in.
      const std::uint8_t grey =
          tile->pixels[(tile->height / 2 * tile->width + tile->width / 2) * 4];
      // Full-range JPEG: frame n decodes to about 4 x 255 / 219 x n.
      const long shown = std::lround(grey / (4.0 * 255.0 / 219.0));
      const long last_frame = std::lround(video * 25) - 1;
      // The small addend keeps a product such as 24.9999999 from dropping to the frame before. The
      // minimum covers a tile at the very end: 2.0 s gives frame 50, while the last one is 49.
      EXPECT_EQ(shown, std::min<long>(static_cast<long>(std::floor(time * 25 + 1e-6)), last_frame));
    }
  }
}

TEST_F(ScrubAtlasBuild, ASecondBuildOfTheSameEntryFailsAtOnce) {
  testing::write_file(dir_ / "hold", "");
  Result<AtlasResult> first = fail("not run");
  std::thread t([&] { first = build(); });
  // By now the first build is inside a tool run, so it must already hold the entry's lock when the
  // second build asks for it.
  wait_for(dir_ / "started");
  const auto t0 = std::chrono::steady_clock::now();
  auto second = build();
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The first build is released and joined before any fatal assertion, because returning from the
  // test with a joinable thread would end the whole process.
  testing::write_file(dir_ / "go", "");
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "이 소스의 썸네일이 이미 준비 중입니다.");
  // A build that waited for the lock would be stuck until the hold ended, far beyond this limit.
  EXPECT_LT(waited, std::chrono::seconds(2));
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->cached);
}

TEST_F(ScrubAtlasBuild, CancelDuringTheProxyLeavesNoStaging) {
  testing::write_file(dir_ / "hold", "");  // no "go": the proxy run waits until killed
  CancelFlag cancel;
  std::thread t([&] {
    // Cancelling once a tool has started makes the flag interrupt a running process instead of
    // being noticed before the work begins.
    wait_for(dir_ / "started");
    cancel.set();
  });
  auto r = build({}, cancel);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "취소됨");
  // Neither an entry nor a partly built folder remains next to the locks.
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{".locks"}));
  EXPECT_EQ(names_in(root_ / ".locks").size(), 1u);  // the lock file stays
}

TEST_F(ScrubAtlasBuild, StaleEntriesAreRebuiltOnlyWhenTheyAreProvablyOurs) {
  AtlasOptions o;
  o.reuse_source = true;
  auto r = build(o);
  ASSERT_TRUE(r) << r.error();
  const fs::path entry = root_ / r->source_key;
  // An untouched copy outside the cache restores the entry for each case, and later shows whether
  // a build reached through the link.
  const fs::path copy = dir_ / "entry-copy";
  fs::copy(entry, copy);
  const std::string manifest = testing::read_file(entry / "manifest.json");
  std::string foreign_key = manifest;
  // The replacement has the same length, so the manifest stays well formed and differs just in
  // naming another key.
  foreign_key.replace(foreign_key.find(r->source_key), 64, std::string(64, '0'));

  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string want;  // "" when the entry is rebuilt
  };
  const Case cases[] = {
      {"a segment deleted", [&] { fs::remove(entry / "atlas-0001.jpg"); }, ""},
      {"a segment emptied", [&] { testing::write_file(entry / "atlas-0000.jpg", ""); }, ""},
      {"a foreign file", [&] { testing::write_file(entry / "notes.txt", "mine"); },
       std::string(build_text::kStaleUnmanaged)},
      {"a segment gone and a foreign file",
       [&] {
         fs::remove(entry / "atlas-0001.jpg");
         testing::write_file(entry / "notes.txt", "mine");
       },
       std::string(build_text::kStaleUnmanaged)},
      {"a segment gone and a sub-folder",
       [&] {
         fs::remove(entry / "atlas-0001.jpg");
         fs::create_directory(entry / "sub");
       },
       std::string(build_text::kStaleUnmanaged)},
      {"another key", [&] { testing::write_file(entry / "manifest.json", foreign_key); },
       std::string(build_text::kStaleKept)},
      {"a truncated manifest",
       [&] { testing::write_file(entry / "manifest.json", manifest.substr(0, 100)); },
       std::string(build_text::kStaleUnreadable)},
      {"a manifest of 8 MiB + 1",
       [&] {
         // Trailing spaces are valid after JSON, so the size is the sole reason to refuse this
         // manifest.
         testing::write_file(entry / "manifest.json",
                             manifest + std::string(kManifestReadLimit + 1 - manifest.size(), ' '));
       },
       std::string(build_text::kStaleUnreadable)},
      {"the entry is a link",
       [&] {
         // The link leads to a complete, valid entry, so the refusal has to come from the link
         // itself and not from what is behind it.
         fs::remove_all(entry);
         fs::create_directory_symlink(copy, entry);
       },
       std::string(build_text::kStaleKept)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(entry);
    fs::copy(copy, entry);
    c.spoil();
    // Taken after the damage, so a refused build is shown to leave the spoilt entry with the names
    // it had, foreign files included.
    const auto before = testing::names_in(entry);
    const std::size_t runs = calls("ffmpeg").size();
    auto again = build(o);
    if (c.want.empty()) {
      ASSERT_TRUE(again) << again.error();
      EXPECT_FALSE(again->cached);
      // A rebuild runs ffmpeg once for each of the two segments and makes no proxy, as the source
      // is reused.
      EXPECT_EQ(calls("ffmpeg").size(), runs + 2);
      EXPECT_EQ(names_in(entry), names_in(copy));
    } else {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), c.want);
      EXPECT_EQ(names_in(entry), before);
      EXPECT_EQ(calls("ffmpeg").size(), runs);
    }
    // In the link case, deleting or rebuilding through the link would change this folder.
    EXPECT_EQ(names_in(copy),
              (std::vector<std::string>{"atlas-0000.jpg", "atlas-0001.jpg", "manifest.json"}));
  }
}

}  // namespace
}  // namespace velk::atlas
