// test-labels: tools
// The library operations: output preview resolution, library item metadata
// and failure reports, against `velk serve` and, for the limits and the
// clock, in process.

#include "http/api_library.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/platform.hpp"
#include "http/api_state.hpp"
#include "support/serve_process.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::CurlResult;
using velk::testing::error_body;
using velk::testing::post_json;
using velk::testing::read_file;
using Server = velk::testing::ServeServer;
using velk::testing::TempFolder;
using velk::testing::write_file;

using velk::testing::kVelk;

// Drives the library routes from outside: a test starts its own server on the fixture's folder,
// posts JSON through curl and compares the answers. The server is a local of the test body, so it
// is gone before tmp, a member, removes the folder beneath it. The limit and the fixed clock need
// direct calls, which the plain TESTs further down make.
class LibraryOperations : public ::testing::Test {
 protected:
  void SetUp() override { VELK_REQUIRE_TOOL("curl"); }
  TempFolder tmp;
};

// Lays out a small tree under output and compares whole response bodies as text, so a changed key
// order, a missing key or an extra one fails as surely as a wrong value.
TEST_F(LibraryOperations, OutputPreviewPicksVideosFirstInNameOrder) {
  Server s(tmp.path());
  // Expected paths are compared as strings with what the server answers, so symbolic links in the
  // temporary path are resolved first. The call throws for a missing path, so the server has to
  // come first and its root must exist by now.
  const fs::path out = fs::canonical(s.root()) / "output";
  for (const char* name :
       {"mix/b.png", "mix/a.mp4", "mix/c.MOV", "gifs/still.png", "gifs/anim.gif", "case/a.mp4",
        "case/B.mp4", "none/notes.txt", "notes.txt", "clip.mov", "links/real.txt"}) {
    fs::create_directories((out / name).parent_path());
    write_file(out / name, "x");
  }
  // Two entries that look like videos by name and must not count: a folder called x.mp4 and a link
  // to a real video. Beside them lie just text files, so none and links both expect 0 candidates.
  fs::create_directories(out / "none" / "x.mp4");
  fs::create_symlink(out / "mix" / "a.mp4", out / "links" / "to.mp4");
  const std::string o = out.string() + "/";
  // Expected answer when a preview exists. The preview is given relative to output, as in
  // "mix/a.mp4"; previewName is its last part, "a.mp4", and previewPath the absolute form.
  auto found = [&](const std::string& path, const std::string& preview, const std::string& type,
                   int count) {
    return R"({"candidateCount":)" + std::to_string(count) + R"(,"exists":true,"outputPath":")" +
           o + path + R"(","previewAvailable":true,"previewName":")" +
           fs::path(preview).filename().string() + R"(","previewPath":")" + o + preview +
           R"(","previewType":")" + type + R"("})";
  };
  // Expected answer for a path that exists but has nothing to show. It keeps candidateCount and an
  // explicit null previewName, two keys that the answers for missing paths leave out.
  auto nothing = [&](const std::string& path, int count) {
    return R"({"candidateCount":)" + std::to_string(count) + R"(,"exists":true,"outputPath":")" +
           o + path +
           R"(","previewAvailable":false,"previewName":null,"previewPath":null,"previewType":null})";
  };
  // One answer for three inputs: no outputPath, an empty one and one that is not a string. These
  // are no errors, so the status stays 200.
  const std::string absent =
      R"({"exists":false,"outputPath":null,"previewAvailable":false,"previewPath":null,)"
      R"("previewType":null})";
  struct Case {
    std::string body, want;
  };
  // In mix the video a.mp4 wins over b.png, and c.MOV still counts as one of the 3 candidates. In
  // case, B.mp4 comes before a.mp4 because capitals sort first in byte order. A text file inside a
  // folder is not counted, yet notes.txt named directly gives a count of 1 without a preview.
  // Paths may be relative to the root, like output/mix, or absolute, like the gifs one; a missing
  // path is still echoed in absolute form.
  const std::vector<Case> cases = {
      {R"({"outputPath":"output/mix"})", found("mix", "mix/a.mp4", "video", 3)},
      {R"({"outputPath":")" + o + R"(gifs"})", found("gifs", "gifs/anim.gif", "image", 2)},
      {R"({"outputPath":"output/case"})", found("case", "case/B.mp4", "video", 2)},
      {R"({"outputPath":"output/none"})", nothing("none", 0)},
      {R"({"outputPath":"output/links"})", nothing("links", 0)},
      {R"({"outputPath":"output/notes.txt"})", nothing("notes.txt", 1)},
      {R"({"outputPath":"output/clip.mov"})", found("clip.mov", "clip.mov", "video", 1)},
      {R"({"outputPath":"output/gone/here.mp4"})",
       R"({"exists":false,"outputPath":")" + o +
           R"(gone/here.mp4","previewAvailable":false,"previewPath":null,"previewType":null})"},
      {R"({})", absent},
      {R"({"outputPath":""})", absent},
      {R"({"outputPath":7})", absent},
  };
  for (const Case& c : cases) {
    const CurlResult r = post_json(tmp, s, "resolve-output-preview", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, c.want) << c.body;
  }
  // The second path climbs back out: output/a/.. is output, and one more step up is the root
  // itself, which "." names directly. The root is not an allowed folder although output inside it
  // is. Either of two messages will do here; the status must be 400.
  for (const char* refused : {R"({"outputPath":"/etc"})", R"({"outputPath":"output/a/../.."})",
                              R"({"outputPath":"."})"}) {
    const CurlResult r = post_json(tmp, s, "resolve-output-preview", refused);
    EXPECT_EQ(r.status, 400) << refused;
    EXPECT_TRUE(r.body == error_body("Path outside allowed directories") ||
                r.body == error_body("Invalid path"))
        << refused << " " << r.body;
  }
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(LibraryOperations, LibraryItemMetadataDescribesWhatIsThere) {
  Server s(tmp.path());
  const fs::path root = fs::canonical(s.root());
  write_file(root / "uploads" / "clip.mp4", std::string(1234, 'v'));
  fs::create_directories(root / "output" / "sub");
  write_file(root / "output" / "sub" / "take 1.mp4", "abc");
  // Checks the status without ending the test, so the body is still returned and the comparison at
  // the call shows what came instead.
  auto metadata = [&](const std::string& body) {
    const CurlResult r = post_json(tmp, s, "library-item-metadata", body);
    EXPECT_EQ(r.status, 200) << body << r.body;
    return r.body;
  };
  // The answer when no usable path was given, the same for a missing filePath and for a number.
  const std::string none =
      R"({"createdAt":null,"exists":false,"fileUrl":"","isFile":false,"mediaKind":"unknown",)"
      R"("path":"","size":null})";
  EXPECT_EQ(metadata("{}"), none);
  EXPECT_EQ(metadata(R"({"filePath":5})"), none);
  // The media kind is taken from the name, so a file that does not exist still reads as video. Its
  // path comes back absolute while size and creation time stay null.
  EXPECT_EQ(metadata(R"({"filePath":"output/gone.mp4"})"),
            R"({"createdAt":null,"exists":false,"fileUrl":"","isFile":false,"mediaKind":"video",)"
            R"("path":")" +
                (root / "output" / "gone.mp4").string() + R"(","size":null})");

  // Uploads are not served: no URL. The creation time is whole seconds.
  const std::string upload = metadata(R"({"filePath":"uploads/clip.mp4"})");
  std::smatch m;
  // The creation time can't be known in advance, so a pattern fixes its form and the other members
  // literally. The match has to succeed before m[2] is read, hence ASSERT. The groups point into
  // upload, which must stay alive and unchanged until then.
  ASSERT_TRUE(std::regex_match(
      upload, m,
      std::regex(R"re(\{"createdAt":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)","exists":true,)re"
                 R"re("fileUrl":"","isFile":true,"mediaKind":"video","path":"([^"]+)",)re"
                 R"re("size":1234\})re")))
      << upload;
  EXPECT_EQ(m[2], (root / "uploads" / "clip.mp4").string());

  // fileUrl holds the plain space of "take 1.mp4", not %20. The fetch below has to encode it
  // itself and gets the same three bytes that size reports.
  const auto served = nlohmann::json::parse(metadata(R"({"filePath":"output/sub/take 1.mp4"})"));
  EXPECT_EQ(served["fileUrl"], "/output/sub/take 1.mp4");
  EXPECT_EQ(served["size"], 3);
  const CurlResult fetched = velk::testing::curl(tmp, s.base() + "/output/sub/take%201.mp4");
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, "abc");

  // A folder exists but is not a file, and it gets no URL even though it lies under the served
  // output folder.
  const auto folder = nlohmann::json::parse(metadata(R"({"filePath":"output/sub"})"));
  EXPECT_EQ(folder["exists"], true);
  EXPECT_EQ(folder["isFile"], false);
  EXPECT_EQ(folder["fileUrl"], "");
  EXPECT_EQ(folder["mediaKind"], "unknown");

  const CurlResult outside =
      post_json(tmp, s, "library-item-metadata", R"({"filePath":"/etc/hostname"})");
  EXPECT_EQ(outside.status, 400);
  EXPECT_EQ(outside.body, error_body("Path outside allowed directories"));
  EXPECT_EQ(s.stop(), 0);
}

// Sends two reports and checks the name, place and exact text of the first, then that the second
// leaves it untouched.
TEST_F(LibraryOperations, FailureReportsAreNewFilesHoldingTheWholeBody) {
  Server s(tmp.path());
  // The keys are deliberately out of order, options before error and b before a, so the sorting
  // checked below can't come about by chance. The Korean text has to survive the round trip.
  const std::string body = R"({"options":{"b":1,"a":[true,"텍스트"]},"error":"boom"})";
  const CurlResult first = post_json(tmp, s, "build-failure-report", body);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto answer = nlohmann::json::parse(first.body);
  // The first 22 characters end just before the closing quote of the key reportFile, so this pins
  // the order of the two members without depending on the path.
  EXPECT_EQ(first.body.substr(0, 22), R"({"ok":true,"reportFile)");
  const fs::path report = answer["reportFile"].get<std::string>();
  EXPECT_EQ(report.parent_path(), fs::canonical(s.root()) / "output");
  // The number in the name has no leading zero and no sign.
  EXPECT_TRUE(std::regex_match(report.filename().string(),
                               std::regex(R"(halvorix-failure-[1-9][0-9]*\.json)")))
      << report;
  const std::string text = read_file(report);
  ASSERT_TRUE(text.starts_with("{\n  \"createdAt\": \"")) << text;
  // The file ends with the closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
  const auto written = nlohmann::json::parse(text);
  EXPECT_EQ(written["payload"], nlohmann::json::parse(body));
  EXPECT_EQ(written["ok"], true);
  // Indented two spaces, keys sorted at every level, as the writer lays it out.
  std::string want = failure_report_text(nlohmann::json::parse(body), 0);
  // The expected text is built for time 0, which prints as this epoch stamp. Replacing it with the
  // stamp from the file lets the rest be compared byte for byte. If the stamp were absent, find
  // would return npos and replace would throw.
  const std::string epoch = "1970-01-01T00:00:00.000Z";
  want.replace(want.find(epoch), epoch.size(), written["createdAt"].get<std::string>());
  EXPECT_EQ(text, want);
  EXPECT_LT(text.find("\"a\": ["), text.find("\"b\": 1"));

  const CurlResult second = post_json(tmp, s, "build-failure-report", R"({"n":2})", "2.json");
  ASSERT_EQ(second.status, 200) << second.body;
  // A new report gets a file of its own, and the first one is read again to show that its text has
  // not changed.
  EXPECT_NE(nlohmann::json::parse(second.body)["reportFile"], answer["reportFile"]);
  EXPECT_EQ(read_file(report), text);
  EXPECT_EQ(s.stop(), 0);
}

// Calls the job directly with a clock stuck at 42, so both runs want the name
// halvorix-failure-42.json. Over HTTP such a collision would be a matter of luck.
TEST(LibraryJobs, FailureReportNeverReplacesAFileOfItsName) {
  TempFolder tmp;
  Result<ApiState> state = build_api_state(tmp / "root", 0, {});
  ASSERT_TRUE(state) << state.error();
  const auto clock = [] { return json::u128{42}; };
  Result<json::Document> body = json::parse(R"({"a":1})");
  ASSERT_TRUE(body);
  const ApiJobResult first = run_build_failure_report(*state, body->root(), clock);
  // A job result holds either the JSON answer or, on failure, an error text as a string. The tests
  // tell the two apart by the type held.
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(first));
  const fs::path report = state->root / "output" / "halvorix-failure-42.json";
  const std::string kept = read_file(report);
  const ApiJobResult second = run_build_failure_report(*state, body->root(), clock);
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  // The second run fails with the system's own text for a file that already exists, instead of
  // replacing the file or picking another name.
  EXPECT_EQ(std::get<std::string>(second), platform::os_error_text(EEXIST));
  EXPECT_EQ(read_file(report), kept);
}

// Tests both sides of the boundary: exactly the limit is accepted, one more file fails the whole
// job.
TEST(LibraryJobs, PreviewCollectionStopsAtItsLimit) {
  TempFolder tmp;
  Result<ApiState> state = build_api_state(tmp / "root", 0, {});
  ASSERT_TRUE(state) << state.error();
  const fs::path folder = state->root / "output" / "many";
  fs::create_directories(folder);
  // Numbers from 0 to the limit less one give exactly the limit in files, f0.png to f65535.png.
  // The %.0f format keeps the numbers as plain digits, and xargs splits the names over several
  // touch runs where one command line could not hold them.
  ASSERT_EQ(velk::testing::sh("cd " + velk::testing::quote(folder) + " && seq -f 'f%.0f.png' 0 " +
                              std::to_string(kPreviewCandidateLimit - 1) + " | xargs touch"),
            0);
  // Confirms the setup first; with a file too few, the check one past the limit would stay within
  // it.
  ASSERT_EQ(velk::testing::names_in(folder).size(), kPreviewCandidateLimit);
  Result<json::Document> body = json::parse(R"({"outputPath":"output/many"})");
  ASSERT_TRUE(body);
  const ApiJobResult full = run_resolve_output_preview(*state, body->root());
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(full));
  EXPECT_EQ(std::get<nlohmann::json>(full)["candidateCount"], kPreviewCandidateLimit);
  // f0.png sorts first, since no other name begins with f0.
  EXPECT_EQ(std::get<nlohmann::json>(full)["previewName"], "f0.png");
  // One entry more, and it counts whatever the listing order: the last entry
  // looked at finds the candidates full.
  std::ofstream(folder / "more.png");
  const ApiJobResult over = run_resolve_output_preview(*state, body->root());
  ASSERT_TRUE(std::holds_alternative<std::string>(over));
  // Too many files give an error, not a shortened list or a preview chosen from part of the
  // folder.
  EXPECT_EQ(std::get<std::string>(over), "Preview collection exceeds 65536 files");
}

// Videos come first whatever the case of their extension, so c.MOV ranks with them. Within each
// group the order is by path with capitals first: A.webm before a.mp4, B.gif before b.png. A path
// without an extension, o/a/b, sorts among the others.
TEST(LibraryJobs, VideoFirstOrder) {
  std::vector<fs::path> paths = {"o/b.png", "o/c.MOV", "o/a.mp4", "o/B.gif", "o/A.webm", "o/a/b"};
  std::stable_sort(paths.begin(), paths.end(), video_first_order);
  EXPECT_EQ(paths, (std::vector<fs::path>{"o/A.webm", "o/a.mp4", "o/c.MOV", "o/B.gif", "o/a/b",
                                          "o/b.png"}));
}

}  // namespace
}  // namespace velk::http
