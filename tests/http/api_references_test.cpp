// test-labels: tools
// The reference operations with a fake yt-dlp: metadata answers in the
// record's field order, the download's quality and "path" rules against
// `velk serve`, the segment export through the source cache, and its
// reading of its request (in process, over a recording export).

#include "http/api_references.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "downloads/download.hpp"
#include "http/api_state.hpp"
#include "support/media_fixtures.hpp"
#include "support/serve_process.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::CurlResult;
using velk::testing::error_body;
using velk::testing::post_json;
using velk::testing::quote;
using velk::testing::read_lines;
using velk::testing::ScopedEnv;
using Server = velk::testing::ServeServer;
using velk::testing::TempFolder;
using velk::testing::write_file;

using velk::testing::kVelk;
const fs::path kFakeYtDlp = fs::path(VELK_TEST_DIR) / "support/fake_tools/fake_ytdlp.sh";
// The eleven characters after "v=" are the id that the expected answers, the metadata copies and
// the source cache folder names below repeat.
const std::string kLink = "https://www.youtube.com/watch?v=abcdefghijk";

// The argument lists of the fake's runs other than version and help checks.
std::vector<std::vector<std::string>> ytdlp_runs(const fs::path& log) {
  // Rebuilds the runs from a flat log in which a marker line opens a call and each later line is
  // one argument. The lines "=== call", "--version", "=== call", "a", "b" give two runs, of which
  // only {"a", "b"} is returned.
  std::vector<std::vector<std::string>> runs;
  for (const std::string& line : read_lines(log)) {
    if (line == "=== call") {
      runs.emplace_back();
    } else if (!runs.empty()) {
      // Lines ahead of the first marker are dropped, since back() on an empty vector is undefined.
      runs.back().push_back(line);
    }
  }
  // A run is left out only when the check is its sole argument. One that passes "--version" beside
  // other arguments still counts.
  std::erase_if(runs, [](const std::vector<std::string>& r) {
    return r.size() == 1 && (r[0] == "--version" || r[0] == "--help");
  });
  return runs;
}

// Compares whole arguments, so a value that is merely part of a longer argument is not found.
bool has(const std::vector<std::string>& args, const std::string& value) {
  return std::find(args.begin(), args.end(), value) != args.end();
}

class ReferenceOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("curl");
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
  }
  TempFolder tmp;
  // Members are built in the order they are declared: the folder, then the two paths in it, then
  // the variables that pass those paths on. Moving a variable above its path would read an unbuilt
  // member. All of them are set before a test body starts its server.
  fs::path log_ = tmp / "ytdlp.log";
  fs::path out_ = tmp / "ytdlp.json";
  ScopedEnv ytdlp_{"VELK_YT-DLP", kFakeYtDlp.string()};
  ScopedEnv log_env_{"FAKE_YTDLP_LOG", log_.string()};
  ScopedEnv out_env_{"FAKE_YTDLP_OUT", out_.string()};
};

TEST_F(ReferenceOperations, MetadataAnswersKeepTheRecordsFieldOrder) {
  Server s(tmp.path());
  struct Case {
    std::string printed;  // what yt-dlp prints
    int status;
    std::string body;
  };
  // The first row prints the id "x", yet the answer has the id from the link. The second shows the
  // fill-ins: a missing duration becomes null, missing texts become empty, missing sizes become 0,
  // and the page address is the requested link. A duration that is present but zero is an error
  // instead.
  const std::vector<Case> cases = {
      {R"({"id":"x","title":"A clip","duration":12.5,"thumbnail":"https://i.example.invalid/t.jpg",)"
       R"("webpage_url":"https://www.youtube.com/watch?v=abcdefghijk","uploader":"Someone",)"
       R"("width":1920,"height":1080})",
       200,
       R"({"metadata":{"id":"abcdefghijk","title":"A clip","duration":12.5,)"
       R"("thumbnail":"https://i.example.invalid/t.jpg",)"
       R"("webpageUrl":"https://www.youtube.com/watch?v=abcdefghijk","uploader":"Someone",)"
       R"("width":1920,"height":1080},"success":true})"},
      {R"({"title":"Bare"})", 200,
       R"({"metadata":{"id":"abcdefghijk","title":"Bare","duration":null,"thumbnail":"",)"
       R"("webpageUrl":"https://www.youtube.com/watch?v=abcdefghijk","uploader":"","width":0,)"
       R"("height":0},"success":true})"},
      {R"({"title":"Zero","duration":0})", 500, error_body("영상 길이가 올바르지 않습니다.")},
  };
  for (const Case& c : cases) {
    // The one server serves all rows, so what the fake prints is changed through its file before
    // each request.
    write_file(out_, c.printed);
    const CurlResult r = post_json(tmp, s, "youtube-metadata", R"({"url":")" + kLink + R"("})");
    EXPECT_EQ(r.status, c.status) << c.printed;
    // Compared as text, because the members of "metadata" follow the record's order and not the
    // alphabet, which a parsed nlohmann::json would no longer show.
    EXPECT_EQ(r.body, c.body) << c.printed;
  }
  const std::size_t runs = ytdlp_runs(log_).size();
  // One run for each request, although all of them name the same link: metadata is looked up
  // afresh every time.
  EXPECT_EQ(runs, cases.size());
  // A refused link, or a link that is no text, starts no yt-dlp run.
  for (const char* body : {R"({"url":"http://localhost/v.mp4"})", R"({"url":5})"}) {
    const CurlResult r = post_json(tmp, s, "youtube-metadata", body);
    EXPECT_EQ(r.status, 500) << body;
  }
  EXPECT_EQ(ytdlp_runs(log_).size(), runs);

  EXPECT_EQ(s.stop(), 0);
}

TEST_F(ReferenceOperations, SegmentExportCutsTheRangeThroughTheSourceCache) {
  // The range download hands over a two-second 1080p-profile clip.
  const fs::path clip = tmp / "range.mp4";
  // The generated picture has no end of its own, so "-t 2" sets the length. Two seconds is also
  // the length of the range asked for below, from 1 to 3.
  ASSERT_EQ(velk::testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i "
                              "testsrc2=size=192x108:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p " +
                              quote(clip)),
            0);
  // Has to precede the server, which passes its environment on to the fake.
  ScopedEnv clip_env("FAKE_YTDLP_CLIP", clip.string());
  Server s(tmp.path());
  const std::string metadata =
      R"("metadata":{"id":"abcdefghijk","title":"Mine","duration":9,"thumbnail":null})";
  const CurlResult r =
      post_json(tmp, s, "export-youtube-segment",
                R"({"url":")" + kLink + R"(","options":{"outputFormat":"MP4","start":1,"end":3,)" +
                    metadata + "}}");
  ASSERT_EQ(r.status, 200) << r.body;
  // The ordered type keeps the keys as they were sent; the plain one would sort them and make the
  // order check below meaningless.
  const nlohmann::ordered_json answer = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  // The outer members are in alphabetical order, while those inside "metadata" keep the record's
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"duration", "end", "format", "metadata", "outputPath",
                                            "path", "start", "success"}));
  // The copy is not echoed but read into a record and written again: 9 comes back as 9.0, the null
  // thumbnail as an empty text, and the members it lacked with their empty values.
  EXPECT_EQ(answer["metadata"].dump(),
            R"({"id":"abcdefghijk","title":"Mine","duration":9.0,"thumbnail":"",)"
            R"("webpageUrl":"","uploader":"","width":0,"height":0})");
  EXPECT_EQ(answer["duration"], 2.0);
  // The format was asked for as "MP4" and is answered in lower case.
  EXPECT_EQ(answer["format"], "mp4");
  EXPECT_EQ(answer["path"], answer["outputPath"]);
  const fs::path output = answer["path"].get<std::string>();
  EXPECT_EQ(output.parent_path(), fs::canonical(s.root() / "output"));
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(output.filename().string().rfind("Reference_", 0), 0u) << output;
  EXPECT_EQ(output.extension(), ".mp4");
  EXPECT_NEAR(velk::testing::probed_seconds(velk::testing::which("ffprobe"), output), 2.0, 0.1);
  // The metadata copy spared the look-up: one run, the range download, whose
  // source stays in the API's source cache.
  const auto runs = ytdlp_runs(log_);
  // Fatal, because the next line reads runs[0].
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(has(runs[0], "--download-sections")) << runs[0].size();
  EXPECT_TRUE(fs::is_directory(s.root() / "output" / "reference-source-cache" / "abcdefghijk"));

  // A range past the reference's end is the export's refusal: nothing is
  // downloaded.
  const CurlResult late =
      post_json(tmp, s, "export-youtube-segment",
                R"({"url":")" + kLink + R"(","options":{"start":8,"end":9.5,)" + metadata + "}}");
  // The start of 8 lies inside the nine seconds of the metadata copy; the end of 9.5 alone causes
  // the refusal.
  EXPECT_EQ(late.status, 500);
  EXPECT_EQ(late.body, error_body("내보내기 구간 또는 출력 경로를 확인해주세요."));
  // The count is unchanged from the first export, so the refused one started neither a look-up nor
  // a download.
  EXPECT_EQ(ytdlp_runs(log_).size(), 1u);
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(ReferenceOperations, DownloadQualityAndPathRules) {
  const fs::path clip = tmp / "clip.mp4";
  // Makes a clip with both picture and sound. Neither generated source ends by itself; "-t 2"
  // stands after both inputs and so limits the output.
  ASSERT_EQ(velk::testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i "
                              "testsrc2=size=128x72:rate=25 -f lavfi -i sine -t 2 -c:v libx264 "
                              "-pix_fmt yuv420p -c:a aac " +
                              quote(clip)),
            0);
  ScopedEnv clip_env("FAKE_YTDLP_CLIP", clip.string());
  Server s(tmp.path());
  // The answers give resolved paths, so the expected folder starts from the canonical root.
  const fs::path downloads = fs::canonical(s.root()) / "output" / "downloads";
  struct Case {
    std::string members;  // after "url"
    std::string quality;  // the quality yt-dlp is asked for
    bool answers_file;    // "path" is "outputPath", else "outputDirectory"
  };
  // A "quality" that is text wins over "format", as the row with "worst" and "best" shows. One
  // that is null gives way to "format", and the number 720 on its own leaves the default. "path"
  // names the file only where the deciding text is "best": leaving both members out also downloads
  // the best quality but answers the folder.
  const std::vector<Case> cases = {
      {"", "best", false},
      {R"(,"quality":"best")", "best", true},
      {R"(,"format":"best")", "best", true},
      {R"(,"quality":720)", "best", false},
      {R"(,"format":"worst","quality":"best")", "best", true},
      {R"(,"format":"720")", "720", false},
      {R"(,"format":"best","quality":null)", "best", true},
  };
  for (const Case& c : cases) {
    const CurlResult r =
        post_json(tmp, s, "download-video", R"({"url":")" + kLink + R"(")" + c.members + "}");
    ASSERT_EQ(r.status, 200) << c.members << " " << r.body;
    const nlohmann::json result = nlohmann::json::parse(r.body);
    const fs::path file = result["outputPath"].get<std::string>();
    EXPECT_EQ(file.parent_path(), downloads) << r.body;
    EXPECT_TRUE(fs::is_regular_file(file)) << r.body;
    EXPECT_EQ(result["outputDirectory"], downloads.string()) << r.body;
    // The rows differ in this member only; "outputPath" and "outputDirectory" are present in all
    // of them.
    EXPECT_EQ(result["path"], result[c.answers_file ? "outputPath" : "outputDirectory"])
        << c.members;
    const auto runs = ytdlp_runs(log_);
    ASSERT_FALSE(runs.empty());
    // The log grows from row to row, so the last run is the one this request started. The selector
    // is dereferenced without a check, so a row's quality has to be one that the function knows.
    EXPECT_TRUE(has(runs.back(), *downloads::download_format_selector(c.quality))) << c.members;
    // The link has to be the last argument of the run.
    EXPECT_EQ(runs.back().back(), kLink);
  }
  // A refused link or quality fails with the command line's message (500)
  // and downloads nothing.
  const std::size_t runs = ytdlp_runs(log_).size();
  for (const char* body :
       {R"({"url":"http://localhost/v.mp4"})",
        R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","quality":"4k"})"}) {
    const CurlResult r = post_json(tmp, s, "download-video", body, "refused.json");
    EXPECT_EQ(r.status, 500) << body;
    EXPECT_EQ(nlohmann::json::parse(r.body)["ok"], false) << r.body;
  }
  EXPECT_EQ(ytdlp_runs(log_).size(), runs);
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(ReferenceOperations, SegmentExportReadsItsRequestBeforeExporting) {
  Result<ApiState> state = build_api_state(tmp / "root", 0, {});
  ASSERT_TRUE(state) << state.error();
  // Keeps what one export was called with. The link is stored as a string of its own, because the
  // export gets only a view of it.
  struct Call {
    std::string link;
    metadata::Metadata record;
    double start = 0, end = 0;
    fs::path output, cache;
    downloads::SegmentEncode encode;
  };
  std::vector<Call> calls;
  ApiReferenceServices services;
  services.export_reference_segment =
      [&](const tools::ToolPaths&, std::string_view link, const metadata::Metadata& record,
          double start, double end, const fs::path& output, const downloads::SegmentEncode& encode,
          const fs::path& cache, const CancelFlag&, const ProgressSender&) -> Result<fs::path> {
    // The values follow the members of Call, where the encode settings come last, and not the
    // parameter order, where they come before the cache folder.
    calls.push_back({std::string(link), record, start, end, output, cache, encode});
    write_file(output, "clip");
    return output;
  };
  // The duration is given as text here and has to be read as the number 30.
  const std::string copy =
      R"("metadata":{"id":"abcdefghijk","title":"Mine","duration":"30","thumbnail":null})";
  // Wraps the option members in a full request and runs the operation in process. The parsed
  // document stays alive until the call returns, since the operation gets its root.
  auto run = [&](const std::string& options) {
    Result<json::Document> body =
        json::parse(R"({"url":")" + kLink + R"(","options":{)" + options + "}}");
    // Not an ASSERT, because gtest's fatal checks need a function that returns void.
    EXPECT_TRUE(body) << options;
    return run_export_youtube_segment(*state, body->root(), CancelFlag(), ProgressSender(),
                                      services);
  };

  // The front end's copy of the metadata is used: no yt-dlp run at all.
  const ApiJobResult gif = run(copy + R"(,"start":null,"end":5)");
  // The result is either the JSON answer or an error text, so the type held already tells success
  // from refusal.
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(gif));
  EXPECT_TRUE(ytdlp_runs(log_).empty());
  ASSERT_EQ(calls.size(), 1u);
  // Refers into the vector, so it may be used only until `calls` is cleared or grows with the next
  // export.
  const Call& c = calls[0];
  EXPECT_EQ(c.link, kLink);
  EXPECT_EQ(c.record.title, "Mine");
  EXPECT_EQ(c.record.duration, 30.0);
  // A start of null reads as 0, whereas a missing start is refused further down.
  EXPECT_EQ(c.start, 0.0);
  EXPECT_EQ(c.end, 5.0);
  EXPECT_EQ(c.cache, state->root / "output" / "reference-source-cache");
  EXPECT_EQ(c.output.parent_path(), state->root / "output");
  const std::string name = c.output.filename().string();
  EXPECT_TRUE(name.starts_with("Reference_") && name.ends_with(".gif")) << name;
  // "Reference_" takes positions 0 to 9, and from there to the extension nothing but digits may
  // stand. "Reference_123.gif" has 17 characters and its first non-digit at 13, which is 17 - 4.
  EXPECT_EQ(name.find_first_not_of("0123456789", 10), name.size() - 4) << name;
  // The request names no output setting, so from here to the quality check these are the defaults:
  // GIF, 480 wide, 15 frames per second, looping, balanced quality.
  EXPECT_EQ(c.encode.codec, Codec::Gif);
  EXPECT_EQ(c.encode.crf, 18);
  EXPECT_EQ(c.encode.width, std::optional<std::uint32_t>(480));
  EXPECT_EQ(c.encode.burn_in.gif_fps, 15u);
  EXPECT_EQ(c.encode.burn_in.fps, 24.0);
  EXPECT_EQ(c.encode.burn_in.start_frame, 1001u);
  EXPECT_TRUE(c.encode.gif_loop);
  EXPECT_EQ(c.encode.gif_quality, GifQuality::Balanced);
  const std::string path = c.output.string();
  EXPECT_EQ(std::get<nlohmann::ordered_json>(gif).dump(),
            R"({"duration":5.0,"end":5.0,"format":"gif","metadata":{"id":"abcdefghijk",)"
            R"("title":"Mine","duration":30.0,"thumbnail":"","webpageUrl":"","uploader":"",)"
            R"("width":0,"height":0},"outputPath":")" +
                path + R"(","path":")" + path + R"(","start":0.0,"success":true})");

  // Segment option readings.
  calls.clear();
  // An MP4 takes no width from "gifWidth", and the text "x" there is not refused. The frame rate
  // may come as text, so "12" is read as 12.
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(
      run(copy + R"(,"start":1,"end":2,"outputFormat":"MP4","gifWidth":"x","gifFps":"12")")));
  // "original" stands for no width at all, which leaves the size of the source.
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(
      run(copy + R"(,"start":1,"end":2,"gifWidth":"original","gifQuality":"smooth",)"
                 R"("gifLoop":false)")));
  // Fatal, because both entries are indexed below.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].encode.codec, Codec::H264);
  EXPECT_FALSE(calls[0].encode.width);
  EXPECT_EQ(calls[0].encode.burn_in.gif_fps, 12u);
  EXPECT_TRUE(calls[0].output.string().ends_with(".mp4"));
  EXPECT_FALSE(calls[1].encode.width);
  EXPECT_EQ(calls[1].encode.gif_quality, GifQuality::Smooth);
  EXPECT_FALSE(calls[1].encode.gif_loop);

  // Refusals, in the order the request is read; nothing is exported.
  calls.clear();
  struct Refusal {
    std::string options, text;
  };
  // Each row has one fault. The first lacks "start" altogether; the third has a width that is not
  // whole; the fourth shows that quality names are case-sensitive and are checked for an MP4 as
  // well.
  const std::vector<Refusal> refusals = {
      {copy + R"(,"end":5)", "Segment start and end are required"},
      {copy + R"(,"start":1,"end":5,"outputFormat":"webm")", "Segment format must be gif or mp4"},
      {copy + R"(,"start":1,"end":5,"gifWidth":480.5)", "Expected unsigned integer"},
      {copy + R"(,"start":1,"end":5,"gifQuality":"Smooth","outputFormat":"mp4")",
       "Invalid GIF quality"},
      {copy + R"(,"start":"soon","end":5)", "Invalid start"},
  };
  for (const Refusal& f : refusals) {
    const ApiJobResult r = run(f.options);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << f.options;
    EXPECT_EQ(std::get<std::string>(r), f.text) << f.options;
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(ytdlp_runs(log_).empty());

  // A copy for another reference, or without a positive duration, is not
  // used: the metadata is asked for.
  write_file(out_, R"({"title":"Fetched","duration":40})");
  // The first copy has a good duration but another id, the second the right id but a duration of
  // 0. Either flaw alone makes the operation ask yt-dlp.
  for (const std::string& other :
       {std::string(R"("metadata":{"id":"zzzzzzzzzzz","duration":30})"),
        std::string(R"("metadata":{"id":"abcdefghijk","duration":0})")}) {
    ASSERT_TRUE(
        std::holds_alternative<nlohmann::ordered_json>(run(other + R"(,"start":1,"end":2)")));
    EXPECT_EQ(calls.back().record.title, "Fetched") << other;
  }
  // The log was still empty after the refusals, so this is one look-up for each of the two copies.
  EXPECT_EQ(ytdlp_runs(log_).size(), 2u);

  // The default export takes the metadata's duration as the reference's
  // length: a looked-up record without one is refused before any download.
  write_file(out_, R"({"title":"No length"})");
  Result<json::Document> body =
      json::parse(R"({"url":")" + kLink + R"(","options":{"start":1,"end":2}})");
  ASSERT_TRUE(body);
  // No services are passed, so the built-in export runs here and not the recording one.
  const ApiJobResult unknown =
      run_export_youtube_segment(*state, body->root(), CancelFlag(), ProgressSender());
  ASSERT_TRUE(std::holds_alternative<std::string>(unknown));
  EXPECT_EQ(std::get<std::string>(unknown), "레퍼런스 영상 길이를 확인할 수 없습니다.");
  // The third run is the look-up for this request; a download would have added a fourth.
  EXPECT_EQ(ytdlp_runs(log_).size(), 3u);
}

}  // namespace
}  // namespace velk::http
