// test-labels: tools
// The scene operations against `velk serve` on a clip of three solid shots:
// the analysis answer and its cache, the clamped settings, the local and the
// reference batch exports and their refusals.

#include "http/api_scenes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/api_references.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/serve_process.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::CurlResult;
using velk::testing::error_body;
using velk::testing::keys_of;
using velk::testing::post_json;
using velk::testing::quote;
using Server = velk::testing::ServeServer;
using velk::testing::TempFolder;

using velk::testing::kVelk;

// The base class supplies the temporary folder, an ffmpeg wrapper and the count of its runs. A
// test that wants the server's runs counted has to point VELK_FFMPEG at the wrapper before it
// starts the server.
class SceneOperations : public velk::testing::CountedFfmpegTest {
 protected:
  // The three-shot clip at uploads/shots.mp4 of the server's root.
  void make_clip(const Server& s) {
    // A fatal failure returns from this helper only. The calling test goes on and then fails at
    // its first use of the clip.
    ASSERT_EQ(velk::testing::make_three_shot_clip(s.root() / "uploads" / "shots.mp4"), 0);
  }
};

TEST_F(SceneOperations, AnalysisAnswersItsMembersAndRepeatsFromTheCache) {
  // Set ahead of the server, which finds its ffmpeg through the environment it is started with.
  velk::testing::ScopedEnv env("VELK_FFMPEG", wrapper_.string());
  Server s(tmp.path());
  make_clip(s);
  const std::string body = R"({"sourcePath":"uploads/shots.mp4"})";
  const CurlResult first = post_json(tmp, s, "analyze-scene-cuts", body);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(ffmpeg_runs(), 1);
  // The ordered type keeps the keys as sent, so the key lists below check their order as well as
  // their names.
  const auto answer = nlohmann::ordered_json::parse(first.body);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"result", "success"}));
  EXPECT_EQ(answer["success"], true);
  const auto& result = answer["result"];
  EXPECT_EQ(keys_of(result),
            (std::vector<std::string>{"cached", "cuts", "detectorVersion", "duration", "frameRate",
                                      "minSceneLength", "scenes", "sourcePath", "threshold"}));
  EXPECT_EQ(result["cached"], false);
  EXPECT_EQ(result["detectorVersion"], "ffmpeg-scene-v1");
  // The request gives a path relative to the server's root; the answer names the resolved absolute
  // one.
  EXPECT_EQ(result["sourcePath"], fs::canonical(s.root() / "uploads" / "shots.mp4").string());
  // The request has no options, so this value and the next are the defaults.
  EXPECT_EQ(result["threshold"], 0.32);
  EXPECT_EQ(result["minSceneLength"], 0.5);
  EXPECT_EQ(result["frameRate"], 25.0);
  // The three shots last a second each, which puts the cuts at 1 and 2. The tolerance of 0.05 is a
  // little more than one frame, which takes 0.04 seconds at 25 frames per second.
  EXPECT_NEAR(result["duration"].get<double>(), 3.0, 0.05);
  ASSERT_EQ(result["cuts"].size(), 2u) << first.body;
  EXPECT_EQ(keys_of(result["cuts"][0]), (std::vector<std::string>{"score", "time"}));
  EXPECT_NEAR(result["cuts"][0]["time"].get<double>(), 1.0, 0.05);
  EXPECT_NEAR(result["cuts"][1]["time"].get<double>(), 2.0, 0.05);
  // Two cuts split the clip into three scenes, and their index counts from 0: the middle one has
  // index 1.
  ASSERT_EQ(result["scenes"].size(), 3u);
  EXPECT_EQ(keys_of(result["scenes"][1]),
            (std::vector<std::string>{"duration", "end", "index", "start"}));
  EXPECT_EQ(result["scenes"][1]["index"], 1);

  // The same request again: the cache answers, ffmpeg's analysis does not run.
  const CurlResult second = post_json(tmp, s, "analyze-scene-cuts", body);
  ASSERT_EQ(second.status, 200) << second.body;
  // The count from the first request has not moved, so the answer came without another analysis.
  EXPECT_EQ(ffmpeg_runs(), 1);
  auto repeated = nlohmann::ordered_json::parse(second.body);
  EXPECT_EQ(repeated["result"]["cached"], true);
  // This flag is the one permitted difference. Once it is set back, the comparison covers
  // everything else, the key order included, because the ordered type compares its members in
  // sequence.
  repeated["result"]["cached"] = false;
  EXPECT_EQ(repeated, answer);
  // Both requests share one cache entry; a second name here would mean that the key differed
  // between equal requests.
  EXPECT_EQ(velk::testing::names_in(s.root() / "output" / "scene-cut-cache").size(), 1u);

  // Settings are read leniently and clamped; the answer shows what was used.
  struct Setting {
    std::string options;
    double threshold, min_length;
  };
  // The threshold is held between 0.01 and 0.99, so 5 becomes 0.99 and -1 becomes 0.01. null reads
  // as 0 and is then raised to 0.01, while a text that is no number falls back to 0.32. A numeric
  // text and a list holding one number are read as that number. A negative scene length becomes 0.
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
    // Both values are checked in each row, so changing one setting is also shown to leave the
    // other at its default.
    EXPECT_EQ(got["threshold"], c.threshold) << c.options;
    EXPECT_EQ(got["minSceneLength"], c.min_length) << c.options;
  }

  // A source that is no video fails the probe (500); one outside the
  // allowed folders is refused before admission (403).
  velk::testing::write_file(s.root() / "uploads" / "notes.mp4", "not a video");
  // The name and the folder are acceptable and only the content is wrong, so the request gets as
  // far as the probe.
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
  // The first second is exactly the first shot, so each export is expected to make a single clip.
  const std::string range = R"("selection":{"mode":"selected_range","range":{"start":0,"end":1}})";
  // The source path and the extra members all go inside "options", where this operation reads
  // them.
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
    // The rows share one server and earlier batch folders stay, so the new folder is found by
    // comparing with the names from before the request.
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
    // "Scenes_" takes the first seven characters; no character but a digit may follow, and npos
    // says that none was found.
    EXPECT_EQ(made[0].find_first_not_of("0123456789", 7), std::string::npos) << made[0];
    const fs::path batch = s.root() / "output" / made[0];
    std::vector<std::string> clips;
    for (const std::string& name : velk::testing::names_in(batch)) {
      // The folder also holds the JSON report, so clips are picked out by the extension the row
      // expects.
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
  // A real clip is put into the preview cache, so its refusal below is due to where it lies and
  // not to a missing or unreadable file.
  ASSERT_EQ(velk::testing::make_three_shot_clip(s.root() / "output" / "youtube-preview-cache" /
                                                "abc" / "proxy.mp4"),
            0);
  // Taken after the preview folder has been made, so that folder does not show up as a change at
  // the end.
  const auto before = velk::testing::names_in(s.root() / "output");
  struct Refusal {
    std::string body, text;
  };
  // The first row puts the source path beside "options" instead of inside, where it counts as
  // missing. The last two name no format and so would be MP4, yet their GIF settings are still
  // checked.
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
  // Compares the full list of names, so a leftover of any kind fails, not only a new batch folder.
  EXPECT_EQ(velk::testing::names_in(s.root() / "output"), before);
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(SceneOperations, ReferenceBatchExportCutsTheCachedSource) {
  const fs::path clip = tmp / "clip.mp4";
  ASSERT_EQ(velk::testing::make_three_shot_clip(clip), 0);
  velk::testing::FakeYtDlp fake(tmp.path());
  // The fake's settings have to be in place before the server starts and inherits them.
  fake.set("FAKE_YTDLP_CLIP", clip.string());
  // This record has a title but no duration, so the look-up itself succeeds and the export has to
  // notice the gap.
  velk::testing::write_file(tmp / "meta.json", R"({"id":"abcdefghijk","title":"No length"})");
  fake.set("FAKE_YTDLP_OUT", (tmp / "meta.json").string());
  Server s(tmp.path());
  const std::string link = "https://www.youtube.com/watch?v=abcdefghijk";
  const std::string range = R"("selection":{"mode":"selected_range","range":{"start":0,"end":1}})";

  // Refusals answer 500 and create no batch folder; a refused link runs no
  // yt-dlp, metadata without a length stops after the look-up.
  const auto before = velk::testing::names_in(s.root() / "output");
  const CurlResult bad_link =
      post_json(tmp, s, "export-youtube-scene-batch",
                R"({"url":"http://localhost/v.mp4","options":{)" + range + "}}");
  EXPECT_EQ(bad_link.status, 500) << bad_link.body;
  // The bad link is turned down before anything is asked of yt-dlp.
  EXPECT_EQ(fake.runs().size(), 0u);
  const CurlResult no_length = post_json(tmp, s, "export-youtube-scene-batch",
                                         R"({"url":")" + link + R"(","options":{)" + range + "}}");
  EXPECT_EQ(no_length.status, 500);
  EXPECT_EQ(no_length.body, error_body("Reference duration is unavailable"));
  // The single run is the look-up. Without a length the request goes no further, so no download is
  // added.
  EXPECT_EQ(fake.runs().size(), 1u);
  EXPECT_EQ(velk::testing::names_in(s.root() / "output"), before);

  // The front end's metadata copy spares the look-up: one run, the download
  // of the whole source into the API's source cache, and the clip is named
  // after the title.
  const CurlResult done = post_json(
      tmp, s, "export-youtube-scene-batch",
      R"({"url":")" + link + R"(","options":{"metadata":{"id":"abcdefghijk","title":"My Ref",)" +
          R"("duration":3},)" + range + "}}");
  ASSERT_EQ(done.status, 200) << done.body;
  // The log already held the look-up of the failed request, so a total of two means that this
  // export added one.
  ASSERT_EQ(fake.runs().size(), 2u);
  EXPECT_TRUE(fs::is_directory(s.root() / "output" / "reference-source-cache" / "abcdefghijk"));
  std::vector<std::string> made;
  for (const std::string& name : velk::testing::names_in(s.root() / "output")) {
    // No earlier request of this test left a batch folder, so the names need no comparison with an
    // older list.
    if (name.starts_with("Scenes_")) made.push_back(name);
  }
  ASSERT_EQ(made.size(), 1u);
  const fs::path batch = s.root() / "output" / made[0];
  // The clip name is made of the title with its space turned into an underscore, the shot number
  // counted from 1, and the range in milliseconds with nine digits: 0 to 1 second gives
  // 000000000-000001000. As the whole list is compared, no working file may remain beside the clip
  // and the report.
  EXPECT_EQ(velk::testing::names_in(batch),
            (std::vector<std::string>{"My_Ref_shot_001_000000000-000001000.mp4",
                                      "scene-export-report.json"}));
  EXPECT_EQ(nlohmann::json::parse(done.body),
            nlohmann::json::parse(velk::testing::read_file(batch / "scene-export-report.json")));
  EXPECT_EQ(s.stop(), 0);
}

// A scene export reads its clip settings as a segment export does, but for
// MP4 when no format is given; the rest of the output settings are fixed.
TEST(SceneExportOptions, ReadFromTheSegmentOptionsWithMp4ByDefault) {
  Result<json::Document> body =
      json::parse(R"({"gifQuality":"small","gifLoop":false,"gifFps":12,"gifWidth":320})");
  ASSERT_TRUE(body) << body.error();
  // The second argument is the format to use when the request names none, which is the case here.
  Result<SegmentOptions> clip = api_segment_options(body->root(), "mp4");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->codec, Codec::H264);
  EXPECT_EQ(clip->crf, 18);
  // The request asks for a width of 320, but an MP4 takes none from "gifWidth". The GIF frame
  // rate, quality and loop settings are read all the same.
  EXPECT_FALSE(clip->width);
  EXPECT_FALSE(clip->gif_loop);
  EXPECT_EQ(clip->gif_quality, GifQuality::Small);
  EXPECT_EQ(clip->prores_profile, 2);
  EXPECT_EQ(clip->burn_in.gif_fps, 12u);
  EXPECT_EQ(clip->burn_in.fps, 24.0);
  EXPECT_EQ(clip->burn_in.start_frame, 1001u);
  // No burn-in member was given, so the height, the timecode and the frame number all stay off.
  EXPECT_FALSE(clip->burn_in.height);
  EXPECT_FALSE(clip->burn_in.timecode);
  EXPECT_FALSE(clip->burn_in.frame_number);
}

}  // namespace
}  // namespace velk::http
