// test-labels: tools
// The scene operations against `velk serve` on a clip of three solid shots:
// the analysis answer and its cache, the clamped settings, the local batch
// export and its refusals.

#include "http/api_scenes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/api_references.hpp"
#include "support/serve_process.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::CurlResult;
using velk::testing::error_body;
using velk::testing::post_json;
using velk::testing::quote;
using Server = velk::testing::ServeServer;
using velk::testing::TempFolder;

using velk::testing::kVelk;

// The keys of a JSON object in the order the text gives them.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class SceneOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("curl");
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    // The real ffmpeg behind a wrapper that logs every run but the version check.
    runs_ = tmp / "ffmpeg-runs";
    wrapper_ = velk::testing::write_script(
        tmp / "ffmpeg",
        "for a; do [ \"$a\" = -version ] && exec ffmpeg \"$@\"; done\necho run >> " + quote(runs_) +
            "\nexec ffmpeg \"$@\"\n");
  }

  int ffmpeg_runs() const { return static_cast<int>(velk::testing::read_lines(runs_).size()); }

  // The three-shot clip at uploads/shots.mp4 of the server's root.
  void make_clip(const Server& s) {
    ASSERT_EQ(velk::testing::make_three_shot_clip(s.root() / "uploads" / "shots.mp4"), 0);
  }

  TempFolder tmp;
  fs::path runs_;
  fs::path wrapper_;
};

TEST_F(SceneOperations, AnalysisAnswersItsMembersAndRepeatsFromTheCache) {
  velk::testing::ScopedEnv env("VELK_FFMPEG", wrapper_.string());
  Server s(tmp.path());
  make_clip(s);
  const std::string body = R"({"sourcePath":"uploads/shots.mp4"})";
  const CurlResult first = post_json(tmp, s, "analyze-scene-cuts", body);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(ffmpeg_runs(), 1);
  const auto answer = nlohmann::ordered_json::parse(first.body);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"result", "success"}));
  EXPECT_EQ(answer["success"], true);
  const auto& result = answer["result"];
  EXPECT_EQ(keys_of(result),
            (std::vector<std::string>{"cached", "cuts", "detectorVersion", "duration", "frameRate",
                                      "minSceneLength", "scenes", "sourcePath", "threshold"}));
  EXPECT_EQ(result["cached"], false);
  EXPECT_EQ(result["detectorVersion"], "ffmpeg-scene-v1");
  EXPECT_EQ(result["sourcePath"], fs::canonical(s.root() / "uploads" / "shots.mp4").string());
  EXPECT_EQ(result["threshold"], 0.32);
  EXPECT_EQ(result["minSceneLength"], 0.5);
  EXPECT_EQ(result["frameRate"], 25.0);
  EXPECT_NEAR(result["duration"].get<double>(), 3.0, 0.05);
  ASSERT_EQ(result["cuts"].size(), 2u) << first.body;
  EXPECT_EQ(keys_of(result["cuts"][0]), (std::vector<std::string>{"score", "time"}));
  EXPECT_NEAR(result["cuts"][0]["time"].get<double>(), 1.0, 0.05);
  EXPECT_NEAR(result["cuts"][1]["time"].get<double>(), 2.0, 0.05);
  ASSERT_EQ(result["scenes"].size(), 3u);
  EXPECT_EQ(keys_of(result["scenes"][1]),
            (std::vector<std::string>{"duration", "end", "index", "start"}));
  EXPECT_EQ(result["scenes"][1]["index"], 1);

  // The same request again: the cache answers, ffmpeg's analysis does not run.
  const CurlResult second = post_json(tmp, s, "analyze-scene-cuts", body);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(ffmpeg_runs(), 1);
  auto repeated = nlohmann::ordered_json::parse(second.body);
  EXPECT_EQ(repeated["result"]["cached"], true);
  repeated["result"]["cached"] = false;
  EXPECT_EQ(repeated, answer);
  EXPECT_EQ(velk::testing::names_in(s.root() / "output" / "scene-cut-cache").size(), 1u);

  // Settings are read leniently and clamped; the answer shows what was used.
  struct Setting {
    std::string options;
    double threshold, min_length;
  };
  const std::vector<Setting> settings = {
      {R"({"threshold":5})", 0.99, 0.5},          {R"({"threshold":-1})", 0.01, 0.5},
      {R"({"threshold":null})", 0.01, 0.5},       {R"({"threshold":"abc"})", 0.32, 0.5},
      {R"({"threshold":"0.4"})", 0.4, 0.5},       {R"({"minSceneLength":-2})", 0.32, 0.0},
      {R"({"minSceneLength":[1.5]})", 0.32, 1.5},
  };
  for (const Setting& c : settings) {
    const CurlResult r = post_json(
        tmp, s, "analyze-scene-cuts",
        R"({"sourcePath":"uploads/shots.mp4","options":)" + c.options + "}", "setting.json");
    ASSERT_EQ(r.status, 200) << c.options << r.body;
    const auto got = nlohmann::json::parse(r.body)["result"];
    EXPECT_EQ(got["threshold"], c.threshold) << c.options;
    EXPECT_EQ(got["minSceneLength"], c.min_length) << c.options;
  }

  // A source that is no video fails the probe (500); one outside the
  // allowed folders is refused before admission (403).
  velk::testing::write_file(s.root() / "uploads" / "notes.mp4", "not a video");
  const CurlResult unreadable =
      post_json(tmp, s, "analyze-scene-cuts", R"({"sourcePath":"uploads/notes.mp4"})");
  EXPECT_EQ(unreadable.status, 500) << unreadable.body;
  const CurlResult outside =
      post_json(tmp, s, "analyze-scene-cuts", R"({"sourcePath":"/etc/hostname"})");
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.body, error_body("분석할 수 없는 소스 경로입니다."));
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(SceneOperations, BatchExportWritesClipsIntoANewScenesFolder) {
  Server s(tmp.path());
  make_clip(s);
  const std::string range = R"("selection":{"mode":"selected_range","range":{"start":0,"end":1}})";
  auto export_with = [&](const std::string& extra) {
    return post_json(tmp, s, "export-scene-batch",
                     R"({"options":{"sourcePath":"uploads/shots.mp4",)" + range + extra + "}}",
                     "export.json");
  };
  // Without "outputFormat" the clips are MP4; a present null reads as GIF.
  for (const auto& [extra, extension] :
       std::vector<std::pair<std::string, std::string>>{{"", ".mp4"},
                                                        {R"(,"outputFormat":null)", ".gif"},
                                                        {R"(,"outputFormat":"GIF")", ".gif"}}) {
    const auto before = velk::testing::names_in(s.root() / "output");
    const CurlResult r = export_with(extra);
    ASSERT_EQ(r.status, 200) << extra << r.body;
    std::vector<std::string> made;
    for (const std::string& name : velk::testing::names_in(s.root() / "output")) {
      if (name.starts_with("Scenes_") &&
          std::find(before.begin(), before.end(), name) == before.end()) {
        made.push_back(name);
      }
    }
    ASSERT_EQ(made.size(), 1u) << extra;
    EXPECT_EQ(made[0].find_first_not_of("0123456789", 7), std::string::npos) << made[0];
    const fs::path batch = s.root() / "output" / made[0];
    std::vector<std::string> clips;
    for (const std::string& name : velk::testing::names_in(batch)) {
      if (name.ends_with(extension)) clips.push_back(name);
    }
    EXPECT_EQ(clips.size(), 1u) << extra << " " << r.body;
    // The answer is the export's report, as written beside the clips.
    EXPECT_EQ(nlohmann::json::parse(r.body),
              nlohmann::json::parse(velk::testing::read_file(batch / "scene-export-report.json")))
        << r.body;
  }

  // Refusals answer 400 with their texts and create no batch folder.
  fs::create_directories(s.root() / "output" / "youtube-preview-cache" / "abc");
  ASSERT_EQ(velk::testing::make_three_shot_clip(s.root() / "output" / "youtube-preview-cache" /
                                                "abc" / "proxy.mp4"),
            0);
  const auto before = velk::testing::names_in(s.root() / "output");
  struct Refusal {
    std::string body, text;
  };
  const std::vector<Refusal> refusals = {
      {R"({"sourcePath":"uploads/shots.mp4","options":{)" + range + "}}", "Input path is required"},
      {R"({"options":{"sourcePath":"output/youtube-preview-cache/abc/proxy.mp4",)" + range + "}}",
       "YouTube preview cannot be a local batch export source"},
      {R"({"options":{"sourcePath":"uploads/shots.mp4","outputFormat":"webm",)" + range + "}}",
       "Segment format must be gif or mp4"},
      {R"({"options":{"sourcePath":"uploads/shots.mp4","gifQuality":"Smooth",)" + range + "}}",
       "Invalid GIF quality"},
      {R"({"options":{"sourcePath":"uploads/shots.mp4","gifFps":2.5,)" + range + "}}",
       "Expected unsigned integer"},
  };
  for (const Refusal& f : refusals) {
    const CurlResult r = post_json(tmp, s, "export-scene-batch", f.body, "refused.json");
    EXPECT_EQ(r.status, 400) << f.body;
    EXPECT_EQ(r.body, error_body(f.text)) << f.body;
  }
  EXPECT_EQ(velk::testing::names_in(s.root() / "output"), before);
  EXPECT_EQ(s.stop(), 0);
}

TEST(SceneExportAdapter, SegmentOptionsBecomeTheClipSettings) {
  SegmentOptions segment;
  segment.codec = Codec::H264;
  segment.width = 320;
  segment.gif_loop = false;
  segment.gif_quality = GifQuality::Small;
  segment.output.gif_fps = 12;
  const SceneExportOptions clip = scene_export_options_of(segment);
  EXPECT_EQ(clip.codec, Codec::H264);
  EXPECT_EQ(clip.width, std::optional<std::uint32_t>(320));
  EXPECT_FALSE(clip.gif_loop);
  EXPECT_EQ(clip.gif_quality, GifQuality::Small);
  EXPECT_EQ(clip.prores_profile, 2);
  EXPECT_EQ(clip.burn_in.gif_fps, 12u);
  EXPECT_EQ(clip.burn_in.fps, 24.0);
  EXPECT_EQ(clip.burn_in.start_frame, 1001u);
  EXPECT_FALSE(clip.burn_in.height);
  EXPECT_FALSE(clip.burn_in.timecode);
  EXPECT_FALSE(clip.burn_in.frame_number);
}

}  // namespace
}  // namespace velk::http
