// test-labels: tools
// The scrub operations against `velk serve`: the edit proxy and atlas of an
// uploaded clip with URLs the file routes serve, its cache and the
// reuseSource rule, and the reference preview with its atlas through a fake
// yt-dlp.

#include "http/api_previews.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// The id after v= comes back as videoId in the metadata and as the folder name in the preview
// cache URLs.
const std::string kLink = "https://www.youtube.com/watch?v=abcdefghijk";

// The members of an atlas answer, as the answer tree orders them.
const std::vector<std::string> kAtlasKeys = {"actualFps",  "cached",
                                             "columns",    "createdAt",
                                             "duration",   "estimatedBytesPerFrame",
                                             "frameCount", "frameRate",
                                             "interval",   "maxBytes",
                                             "maxFrames",  "profile",
                                             "proxyPath",  "rows",
                                             "segments",   "sourceKey",
                                             "spritePath", "success",
                                             "targetFps",  "tilesPerSegment",
                                             "totalBytes"};

// Adds members to a key list and sorts the result, because the answers being checked list their
// keys alphabetically. Both lists are copies, so kAtlasKeys itself stays as it is.
std::vector<std::string> with(std::vector<std::string> keys, std::vector<std::string> more) {
  keys.insert(keys.end(), more.begin(), more.end());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Runs the scrub operations through a real server. The base class brings tmp, the ffmpeg wrapper
// and its run counter, by which a test can tell a cached answer from a fresh one.
class ScrubOperations : public velk::testing::CountedFfmpegTest {
 protected:
  // A GET through the file routes: its status and Content-Type line.
  std::pair<int, bool> fetch(const Server& s, const std::string& url, const std::string& type) {
    // The type is matched as the beginning of the header's value, so parameters after it don't
    // matter. Returning a pair lets a caller check status and type in one comparison.
    const CurlResult r = velk::testing::curl(tmp, s.base() + url);
    return {r.status, r.headers.find("Content-Type: " + type) != std::string::npos};
  }
};

// Posts the same request twice: the first must build proxy and atlas, the second must answer from
// what was stored.
TEST_F(ScrubOperations, EditProxyUrlsAreServedAndARepeatComesFromTheCache) {
  // Set before the server starts, because a process takes its environment over at launch. Without
  // it the runs counted further down would not pass through the wrapper.
  velk::testing::ScopedEnv env("VELK_FFMPEG", wrapper_.string());
  Server s(tmp.path());
  ASSERT_EQ(velk::testing::make_three_shot_clip(s.root() / "uploads" / "shots.mp4"), 0);
  const std::string body = R"({"sourcePath":"uploads/shots.mp4","options":{"tilesPerSegment":16}})";
  const CurlResult first = post_json(tmp, s, "prepare-edit-proxy", body);
  ASSERT_EQ(first.status, 200) << first.body;
  // The ordered type keeps the members as they were sent; plain nlohmann::json would sort them and
  // hide a wrong order.
  const auto answer = nlohmann::ordered_json::parse(first.body);
  EXPECT_EQ(keys_of(answer), with(kAtlasKeys, {"proxyUrl", "spriteUrl"}));
  EXPECT_EQ(answer["cached"], false);
  // The source key names the entry's folder in the cache, so the URLs and the disk path of the
  // proxy can all be derived from it.
  const std::string key = answer["sourceKey"];
  const std::string entry_url = "/output/edit-proxy-cache/" + key + "/";
  EXPECT_EQ(answer["proxyUrl"], entry_url + "proxy.mp4");
  // The disk path is compared in canonical form. That works just after the request, since
  // canonical needs the cache folder to exist.
  EXPECT_EQ(answer["proxyPath"],
            (fs::canonical(s.root() / "output" / "edit-proxy-cache") / key / "proxy.mp4").string());
  // 3 s at 12 frames a second in sheets of 16: three segments.
  const auto& segments = answer["segments"];
  // 36 frames fill two sheets of 16 and leave 4 for the third. The count is asserted because
  // segments[0] is read next.
  ASSERT_EQ(segments.size(), 3u) << first.body;
  EXPECT_EQ(keys_of(segments[0]),
            (std::vector<std::string>{"columns", "end", "fileName", "firstFrame", "frameCount",
                                      "index", "rows", "start", "url"}));
  // The sprite URL of the whole answer is that of the first sheet; the others are reached through
  // the segments.
  EXPECT_EQ(answer["spriteUrl"], entry_url + "atlas-0000.jpg");
  EXPECT_EQ(fetch(s, answer["proxyUrl"], "video/mp4"), std::make_pair(200, true));
  for (const auto& segment : segments) {
    EXPECT_EQ(segment["url"], entry_url + segment["fileName"].get<std::string>());
    EXPECT_EQ(fetch(s, segment["url"], "image/jpeg"), std::make_pair(200, true)) << segment;
  }

  // The same request again answers from the entry: no ffmpeg run, the same URLs.
  const int runs = ffmpeg_runs();
  const CurlResult second = post_json(tmp, s, "prepare-edit-proxy", body);
  ASSERT_EQ(second.status, 200) << second.body;
  // The count taken before the second request must not have moved. The cached flag alone could be
  // true even if work had been done again.
  EXPECT_EQ(ffmpeg_runs(), runs);
  auto repeated = nlohmann::ordered_json::parse(second.body);
  EXPECT_EQ(repeated["cached"], true);
  // The flag is the one member allowed to differ, so it is put back before comparing. Everything
  // else, createdAt included, has to equal the first answer.
  repeated["cached"] = false;
  EXPECT_EQ(repeated, answer);
  EXPECT_EQ(s.stop(), 0);
}

// Covers the inputs that are turned down, then a source that may serve as its own proxy and one
// that needs a proxy made.
TEST_F(ScrubOperations, ReuseSourceNeedsAServedSource) {
  Server s(tmp.path());
  ASSERT_EQ(velk::testing::make_three_shot_clip(s.root() / "uploads" / "shots.mp4"), 0);
  // The same clip lies in both folders, so a different outcome for the two can come from the
  // location alone.
  fs::copy_file(s.root() / "uploads" / "shots.mp4", s.root() / "dev-samples" / "shots.mp4");
  velk::testing::write_file(s.root() / "uploads" / "notes.mp4", "not a video");
  const fs::path cache = s.root() / "output" / "edit-proxy-cache";

  // Refusals answer 400 and leave nothing in the atlas cache.
  struct Refusal {
    std::string body, text;  // an empty text: the probe's own message
  };
  // The second body has its path inside options, where it does not count as the input. The third
  // path lies outside the input folders. The fourth has an allowed place and a video name but text
  // for content, so it is refused when probed.
  const std::vector<Refusal> refusals = {
      {R"({"sourcePath":"uploads/shots.mp4","options":{"reuseSource":true}})",
       "HTTP reuseSource requires a source under output or dev-samples."},
      {R"({"options":{"sourcePath":"uploads/shots.mp4"}})", "Input path is required"},
      {R"({"sourcePath":"/etc/hostname"})", "Source is outside the allowed input directories"},
      {R"({"sourcePath":"uploads/notes.mp4"})", ""},
  };
  for (const Refusal& r : refusals) {
    const CurlResult got = post_json(tmp, s, "prepare-edit-proxy", r.body, "refused.json");
    EXPECT_EQ(got.status, 400) << r.body;
    if (!r.text.empty()) {
      EXPECT_EQ(got.body, error_body(r.text)) << r.body;
    }
    // Checked after each request, so a leftover is reported with the body that caused it. The
    // cache folder may not exist yet, which counts as empty.
    EXPECT_EQ(velk::testing::names_if_present(cache).size(), 0u) << r.body;
  }

  // A served source is its own proxy; the text "true" is no JSON true.
  const CurlResult own =
      post_json(tmp, s, "prepare-edit-proxy",
                R"({"sourcePath":"dev-samples/shots.mp4","options":{"reuseSource":true}})");
  ASSERT_EQ(own.status, 200) << own.body;
  const auto reused = nlohmann::json::parse(own.body);
  // The URL points at the source in dev-samples, not into the cache. The sheets are still made, so
  // the sprite URL is fetched too.
  EXPECT_EQ(reused["proxyUrl"], "/dev-samples/shots.mp4");
  EXPECT_EQ(reused["proxyPath"], fs::canonical(s.root() / "dev-samples" / "shots.mp4").string());
  EXPECT_EQ(fetch(s, reused["spriteUrl"], "image/jpeg"), std::make_pair(200, true));
  const CurlResult text =
      post_json(tmp, s, "prepare-edit-proxy",
                R"({"sourcePath":"uploads/shots.mp4","options":{"reuseSource":"true"}})");
  ASSERT_EQ(text.status, 200) << text.body;
  const auto made = nlohmann::json::parse(text.body);
  // With the string "true" the option counts as not set. The request is then not refused as the
  // first one was, although the source lies in uploads, and the proxy is a new file in the cache
  // entry.
  EXPECT_EQ(made["proxyUrl"],
            "/output/edit-proxy-cache/" + made["sourceKey"].get<std::string>() + "/proxy.mp4");
  EXPECT_EQ(s.stop(), 0);
}

// Follows one link through three requests: a first run that does the work, a repeat from the
// caches and a refusal.
TEST_F(ScrubOperations, ReferencePreviewAnswersItsAtlasAndTheProxyRoute) {
  const fs::path clip = tmp / "clip.mp4";
  ASSERT_EQ(velk::testing::make_three_shot_clip(clip), 0);
  velk::testing::FakeYtDlp fake(tmp.path());
  fake.set("FAKE_YTDLP_CLIP", clip.string());
  // The record names the page webpage_url and has no thumbnail; the answer turns these into
  // webpageUrl and an empty string. The id matches the one in kLink.
  velk::testing::write_file(tmp / "meta.json",
                            R"({"id":"abcdefghijk","title":"Clip","duration":3.0,)"
                            R"("webpage_url":"https://www.youtube.com/watch?v=abcdefghijk",)"
                            R"("uploader":"Up","width":64,"height":48})");
  fake.set("FAKE_YTDLP_OUT", (tmp / "meta.json").string());
  Server s(tmp.path());

  const CurlResult first =
      post_json(tmp, s, "prepare-youtube-preview", R"({"url":")" + kLink + R"("})");
  ASSERT_EQ(first.status, 200) << first.body;
  const auto answer = nlohmann::ordered_json::parse(first.body);
  // The outer members are in alphabetical order while the metadata inside keeps another, so both
  // checks need the ordered parse.
  EXPECT_EQ(keys_of(answer),
            (std::vector<std::string>{"cacheRoot", "cached", "duration", "frameRate", "height",
                                      "metadata", "proxyPath", "proxyUrl", "size", "sprite",
                                      "spriteUrl", "success", "title", "videoId", "width"}));
  // The metadata keeps its record's order; no thumbnail reads as "".
  EXPECT_EQ(keys_of(answer["metadata"]),
            (std::vector<std::string>{"id", "title", "duration", "thumbnail", "webpageUrl",
                                      "uploader", "width", "height"}));
  EXPECT_EQ(answer["metadata"]["thumbnail"], "");
  EXPECT_EQ(answer["proxyUrl"], "/youtube-preview-cache/abcdefghijk/proxy.mp4");
  EXPECT_EQ(fetch(s, answer["proxyUrl"], "video/mp4"), std::make_pair(200, true));
  const auto& sprite = answer["sprite"];
  // The nested atlas has exactly the common members. Its proxyUrl and spriteUrl belong to the
  // outer answer, unlike in prepare-edit-proxy, where they stand beside the atlas members.
  EXPECT_EQ(keys_of(sprite), kAtlasKeys);
  EXPECT_EQ(sprite["proxyPath"], answer["proxyPath"]);  // cut from the preview, no second proxy
  EXPECT_EQ(answer["spriteUrl"], sprite["segments"][0]["url"]);
  EXPECT_EQ(answer["spriteUrl"], "/output/edit-proxy-cache/" +
                                     sprite["sourceKey"].get<std::string>() + "/atlas-0000.jpg");
  EXPECT_EQ(fetch(s, answer["spriteUrl"], "image/jpeg"), std::make_pair(200, true));
  // The atlas entry holds one sheet and its manifest but no proxy.mp4, because the video stays in
  // the preview cache.
  EXPECT_EQ(velk::testing::names_in(s.root() / "output" / "edit-proxy-cache" /
                                    sprite["sourceKey"].get<std::string>()),
            (std::vector<std::string>{"atlas-0000.jpg", "manifest.json"}));
  // Fixes the count that the later checks compare with: it must still be 2 after the repeat and
  // after the refusal.
  ASSERT_EQ(fake.runs().size(), 2u);  // the metadata and the 360p download

  // With the metadata given, both caches answer and yt-dlp does not run.
  const CurlResult second = post_json(
      tmp, s, "prepare-youtube-preview",
      R"({"url":")" + kLink + R"(","options":{"metadata":)" + answer["metadata"].dump() + "}}");
  ASSERT_EQ(second.status, 200) << second.body;
  const auto again = nlohmann::json::parse(second.body);
  // Two caches are involved, each with its own flag: the outer one for the preview video, the one
  // in sprite for the atlas cut from it.
  EXPECT_EQ(again["cached"], true);
  EXPECT_EQ(again["sprite"]["cached"], true);
  EXPECT_EQ(again["proxyUrl"], answer["proxyUrl"]);
  EXPECT_EQ(again["spriteUrl"], answer["spriteUrl"]);
  EXPECT_EQ(fake.runs().size(), 2u);

  // A refused link answers 400 and starts no yt-dlp run.
  const CurlResult refused =
      post_json(tmp, s, "prepare-youtube-preview", R"({"url":"http://localhost/v.mp4"})");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(fake.runs().size(), 2u);
  EXPECT_EQ(s.stop(), 0);
}

}  // namespace
}  // namespace velk::http
