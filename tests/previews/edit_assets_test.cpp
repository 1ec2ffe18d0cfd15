// test-labels: tools
// Editing assets of a generated 12 s clip with the real tools behind an
// ffmpeg wrapper that logs the seek of every call.
#include "previews/edit_assets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/test_support.hpp"

namespace velk::previews {
namespace {

using testing::quote;

// Gives each test its own clip, cache root and tool paths. Because the wrapper passes every call
// on to the real ffmpeg, the builds produce real files, while the log and the marker let a test
// count frame grabs and react to the first one.
class EditAssetsBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    // The tone matters as well as the picture, since a silent clip would give a flat waveform.
    ASSERT_EQ(testing::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=320x180:rate=30:d=12 "
                          "-f lavfi -i sine=frequency=440:duration=12 -c:v libx264 -preset "
                          "ultrafast -pix_fmt yuv420p -c:a aac -shortest " +
                          quote(dir_ / "clip.mp4")),
              0);
    // Logs the seek of every frame grab (an "image2pipe" run) and touches
    // "grabbed" on each.
    const fs::path d = dir_.path();
    // The arguments are padded with spaces so that image2pipe matches as a whole word. The loop
    // remembers the previous argument and logs the one after -ss. The marker is touched before
    // exec starts the real tool, so a watcher sees it while the grab is still ahead or running.
    tools_.ffmpeg = testing::write_script(
        dir_ / "fake-ffmpeg",
        "case \" $* \" in *\" image2pipe \"*) prev=\n  for a; do [ \"$prev\" = -ss ] && echo "
        "\"$a\" >> " +
            quote(d / "seeks") + " && touch " + quote(d / "grabbed") +
            "; prev=$a; done;;\nesac\nexec " + quote(testing::which("ffmpeg")) + " \"$@\"\n");
    tools_.ffprobe = testing::which("ffprobe");
    source_ = *probe_media_uncancellable(tools_.ffprobe, dir_ / "clip.mp4");
    // Not created here, so building must make the folders itself, and a test can tell from their
    // absence that no work was done.
    root_ = dir_ / "state" / "edit-cache";
  }

  Result<EditAssets> build(const CancelFlag& cancel = {}) {
    return build_edit_assets(tools_, source_, root_, cancel, ProgressSender{});
  }

  // Valid while the root holds a single key folder. Before the first build there is none to
  // return.
  fs::path key_folder() const { return root_ / testing::names_in(root_).at(0); }

  testing::TempFolder dir_;
  tools::ToolPaths tools_;
  MediaInfo source_;
  fs::path root_;
};

TEST_F(EditAssetsBuild, BuildsOnceThenReusesWithTheSamePaths) {
  auto first = build();
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->reused);
  ASSERT_EQ(first->filmstrip.size(), 12u);
  ASSERT_EQ(first->waveform.size(), 256u);
  // Proves that the audio was really read and that the 256 values are not just zeros.
  EXPECT_GT(*std::max_element(first->waveform.begin(), first->waveform.end()), 0.05f);
  EXPECT_TRUE(fs::is_regular_file(first->proxy));
  EXPECT_EQ(first->proxy.parent_path(), first->filmstrip[0].parent_path());
  std::vector<std::string> seeks = testing::read_lines(dir_ / "seeks");
  std::vector<std::string> want;
  // Twelve frames over 12 seconds are taken at the middle of their second, from 0.5 to 11.5, and
  // the log must show them in that order.
  for (int i = 0; i < 12; ++i) want.push_back(fmt::format("{:.6f}", i + 0.5));
  EXPECT_EQ(seeks, want);

  auto again = build();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->reused);
  EditAssets same = *again;
  // The flag is the one permitted difference between the two results, so it is levelled before
  // comparing paths and values.
  same.reused = false;
  EXPECT_EQ(same, *first);
  // The log has not grown, so the second call grabbed no frame.
  EXPECT_EQ(testing::read_lines(dir_ / "seeks").size(), 12u);

  // The pointer and the manifest as stored.
  const fs::path key = key_folder();
  // The pointer is a JSON string with the bare folder name, without a path or a line break.
  EXPECT_EQ(testing::read_file(key / "current.json"),
            "\"" + first->proxy.parent_path().filename().string() + "\"");
  auto manifest =
      read_edit_cache_manifest(testing::read_file(first->proxy.parent_path() / "manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->identity.path, fs::canonical(dir_ / "clip.mp4"));
  EXPECT_EQ(manifest->identity.version, 1u);
  // Equal to the first result as returned, so the manifest is stored with the reuse flag unset.
  EXPECT_EQ(manifest->assets, *first);

  // A touched source gets another key folder; the old one stays.
  ASSERT_EQ(testing::sh("touch -d '2001-02-03 04:05:06' " + quote(dir_ / "clip.mp4")), 0);
  auto touched = build();
  ASSERT_TRUE(touched) << touched.error();
  EXPECT_FALSE(touched->reused);
  EXPECT_EQ(testing::names_in(root_).size(), 2u);
  EXPECT_TRUE(fs::exists(first->proxy));
}

TEST_F(EditAssetsBuild, AnyDoubtAboutTheStoredSetRebuildsAndKeepsIt) {
  auto first = build();
  ASSERT_TRUE(first) << first.error();
  const fs::path key = key_folder();
  const fs::path set = first->proxy.parent_path();
  const std::string pointer = testing::read_file(key / "current.json");
  const std::string manifest = testing::read_file(set / "manifest.json");
  // Parsing into an ordered object keeps the fields in their written order, so the stored text
  // differs by the intended change.
  auto edited = [&](auto change) {
    auto j = nlohmann::ordered_json::parse(manifest);
    change(j);
    return j.dump(2);
  };
  struct Case {
    const char* name;
    std::string pointer;
    std::string manifest;
  };
  // Every case breaks either the pointer or the manifest. The padded pointer is still valid JSON
  // and fails by its length. The path through ".." leads to the very same frame file and is
  // refused all the same. The changed size makes the manifest describe a source other than the one
  // at hand.
  const Case cases[] = {
      {"pointer escapes", "\"../x\"", manifest},
      {"pointer with a dot", "\"assets.x\"", manifest},
      {"pointer without the prefix", "\"x_1\"", manifest},
      {"pointer beyond the read limit", pointer + std::string(70000, ' '), manifest},
      {"eleven frames", pointer,
       edited([](auto& j) { j["assets"]["filmstrip"].erase(j["assets"]["filmstrip"].begin()); })},
      {"waveform above 1", pointer, edited([](auto& j) { j["assets"]["waveform"][3] = 1.5; })},
      {"proxy outside its folder", pointer,
       edited([&](auto& j) { j["assets"]["proxy"] = (dir_ / "clip.mp4").string(); })},
      {"frame through ..", pointer, edited([&](auto& j) {
         j["assets"]["filmstrip"][0] = (set / ".." / set.filename() / "frame_00.jpg").string();
       })},
      {"missing key", pointer, edited([](auto& j) { j["identity"].erase("version"); })},
      {"other size", pointer, edited([](auto& j) { j["identity"]["size"] = 1; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written again for each case, because the rebuild of the previous case has
    // moved the pointer to its own set.
    testing::write_file(key / "current.json", c.pointer);
    testing::write_file(set / "manifest.json", c.manifest);
    // Counted after the writes, so the difference below comes from the rebuild alone.
    const auto sets = testing::names_in(key).size();
    auto got = build();
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->reused);
    // One more name means that a new set was added beside the old one and no staging folder was
    // left behind.
    EXPECT_EQ(testing::names_in(key).size(), sets + 1);
    EXPECT_TRUE(fs::exists(set / "proxy.mp4"));
  }
}

TEST_F(EditAssetsBuild, CancelDuringTheFilmstripLeavesNoStagingAndThePointerAlone) {
  auto first = build();
  ASSERT_TRUE(first) << first.error();
  const fs::path key = key_folder();
  // Names a set that does not exist, which forces a rebuild. The odd value also shows later
  // whether the cancelled build wrote to the pointer.
  testing::write_file(key / "current.json", "\"assets_gone\"");
  // The first build left this marker. If it stayed, the watcher would cancel at once and not
  // during the filmstrip.
  fs::remove(dir_ / "grabbed");
  CancelFlag cancel;
  std::atomic<bool> done = false;
  std::thread watcher([&] {
    // `done` ends the wait if the build returns without grabbing a frame, so that join cannot
    // hang.
    while (!done && !fs::exists(dir_ / "grabbed"))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancel.set();
  });
  auto got = build(cancel);
  done = true;
  watcher.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "취소됨");
  EXPECT_EQ(testing::read_file(key / "current.json"), "\"assets_gone\"");
  for (const auto& name : testing::names_in(key))
    EXPECT_FALSE(name.starts_with(".velk-stage-")) << name;
  EXPECT_EQ(testing::names_in(key).size(), 2u);  // the first set and the pointer
}

// A name the manifest cannot hold, in the source or in the cache root, is refused before a
// folder is made or a tool runs, not when the manifest is written at the end.
TEST_F(EditAssetsBuild, NameThatIsNotUtf8IsRefusedBeforeAnyWork) {
  const fs::path odd = dir_ / std::string("clip-\xff.mp4");
  fs::copy_file(dir_ / "clip.mp4", odd);
  const fs::path ran = dir_ / "tool-ran";
  // These tools do nothing but leave a trace, so the single file `ran` shows whether either was
  // started.
  const tools::ToolPaths recording{
      testing::write_script(dir_ / "ffmpeg-ran", "touch " + quote(ran) + "\n"),
      testing::write_script(dir_ / "ffprobe-ran", "touch " + quote(ran) + "\n")};
  struct Case {
    fs::path source;
    fs::path root;
  };
  for (const Case& c :
       {Case{odd, root_}, Case{dir_ / "clip.mp4", dir_ / std::string("r\xfe") / "edit"}}) {
    SCOPED_TRACE(c.root.string());
    MediaInfo media = source_;
    // The rest of the media information comes from a real probe, which leaves the path as the one
    // thing wrong in the first case.
    media.path = c.source;
    auto got = build_edit_assets(recording, media, c.root, CancelFlag{}, ProgressSender{});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(ran));
    // No build has succeeded in this test, so a root that exists here would have been made by the
    // refused call.
    EXPECT_FALSE(fs::exists(c.root));
  }
}

TEST(EditAssetsRecords, FilmstripTimesStopBeforeTheProxyEnds) {
  for (std::size_t i = 0; i < 12; ++i) {
    // The time is the middle of one of twelve equal parts. The limit of one frame before the end,
    // 12 - 1/30, is not reached.
    EXPECT_DOUBLE_EQ(filmstrip_time(i, 12, 12, 30), i + 0.5);
    // Parts of 0.5 seconds put the last middle at 5.75, but at 2 frames per second the final frame
    // starts at 6 - 1/2 = 5.5, so the time is cut to that.
    EXPECT_DOUBLE_EQ(filmstrip_time(i, 6, 6, 2), std::min(0.25 + 0.5 * i, 5.5));
  }
  // The third argument sets the limit: 0.01 - 1/2 is negative, and the result stops at 0.
  EXPECT_DOUBLE_EQ(filmstrip_time(0, 1, 0.01, 2), 0.0);
}

TEST(EditAssetsRecords, ManifestKeepsNanosecondsBeyond64Bits) {
  EditCacheManifest m;
  m.identity.path = "/m/clip.mp4";
  m.identity.size = 42;
  // Two to the 64th plus 5 is 18446744073709551621. It overflows 64 bits, and a double would lose
  // the 5.
  m.identity.modified_nanos = (json::u128{1} << 64) + 5;
  m.assets.proxy = "/e/k/assets_1/proxy.mp4";
  // A single frame reads back without error, so the reader itself does not insist on twelve,
  // although a build does not reuse a set with eleven.
  m.assets.filmstrip = {"/e/k/assets_1/frame_00.jpg"};
  // Both values are exact in binary, so the equality check after the round trip needs no
  // tolerance.
  m.assets.waveform = {0.5f, 0.25f};
  m.assets.duration = 12;
  m.assets.fps = 30;
  auto text = edit_manifest_to_json(m);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(
      text->starts_with("{\n  \"identity\": {\n    \"path\": \"/m/clip.mp4\",\n    "
                        "\"size\": 42,\n    \"modified_nanos\": 18446744073709551621,"))
      << *text;
  EXPECT_FALSE(text->ends_with("\n"));
  auto back = read_edit_cache_manifest(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->identity, m.identity);
  EXPECT_EQ(back->assets, m.assets);
  m.identity.path = fs::path(std::string("/m/\xff.mp4"));
  EXPECT_EQ(edit_manifest_to_json(m).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace velk::previews
