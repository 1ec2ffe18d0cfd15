// The HTTP API's pieces that need no listener: error bodies, the guard's
// host test, body typing, serve options, relative-path checks, content
// types, HTTP dates and the path guards on a real folder tree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/api_errors.hpp"
#include "http/api_files.hpp"
#include "http/api_paths.hpp"
#include "http/api_router.hpp"
#include "http/api_server.hpp"
#include "http/api_state.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempFolder;
using velk::testing::write_file;

// Calls the API's helper functions directly on fixed inputs and compares their full results, down
// to the exact error texts. run_api_server is called too, but with arguments that make it return
// early, so nothing is served. The tests up to the ApiPaths fixture share no state and build what
// they need themselves. The fixture's tests start from a fresh temporary folder and an ApiState
// made by build_api_state, whose resolved root is the base for the output, input and URL helpers.
// Path checks run on real folders and links, because the outcome depends on where a link leads and
// not just on its spelling.
TEST(ApiErrors, BodyIsFourSortedCompactMembersWithTheTextTwice) {
  const ApiResponse r = api_error_response(403, "Only same-origin loopback requests are allowed");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(
      r.body,
      R"({"error":"Only same-origin loopback requests are allowed",)"
      R"("message":"Only same-origin loopback requests are allowed","ok":false,"success":false})");
  // An empty text keeps both text members as empty strings instead of dropping them.
  EXPECT_EQ(api_error_response(400, "").body,
            R"({"error":"","message":"","ok":false,"success":false})");
  // Raw UTF-8, escapes only where JSON needs them.
  EXPECT_EQ(api_error_from_record(500, "취소됨 \"q\"\n").body,
            "{\"error\":\"취소됨 \\\"q\\\"\\n\",\"message\":\"취소됨 \\\"q\\\"\\n\",\"ok\":false,"
            "\"success\":false}");
  // The caller picks just the status here; the message text comes from the function itself.
  EXPECT_EQ(api_error_from_multipart(413).status, 413);
  EXPECT_NE(api_error_from_multipart(400).body.find("Error parsing `multipart/form-data` request"),
            std::string::npos);
}

// The three initializers are the job number, whether it was cancelled, and the fault text if there
// was one. With the flag set, job 7 reads as cancelled; with a text instead, job 9 reads as ended
// by a fault.
TEST(ApiErrors, JoinFailureNamesTheJobAndHowItEnded) {
  EXPECT_EQ(api_error_from_join({7, true, std::nullopt}).status, 500);
  EXPECT_NE(api_error_from_join({7, true, std::nullopt}).body.find("job 7 was cancelled"),
            std::string::npos);
  const ApiResponse faulted = api_error_from_join({9, false, std::string("bad \"x\"")});
  // The fault text is escaped twice: once when it is quoted inside the message, giving "bad
  // \"x\"", and again when the message becomes a JSON string. The inner quotes therefore arrive
  // with three backslashes and the outer ones with one.
  EXPECT_NE(faulted.body.find(R"(job 9 ended by a fault: \"bad \\\"x\\\"\")"), std::string::npos)
      << faulted.body;
}

TEST(ApiErrors, FormFieldUtf8FailuresNameTheBadSequence) {
  struct Case {
    std::string bytes;
    std::string want;  // "" for valid text
  };
  // The index is where the bad sequence starts, and the byte count is how much of it was well
  // formed before the break. In a, E2, 82, 28 the sequence starts at 1 and two bytes fit before 28
  // breaks it. "Incomplete" is for text that ends while the sequence could still have been
  // finished. ED A0 fails after one byte because A0 may not follow ED.
  const std::vector<Case> cases = {
      {"plain 한글", ""},
      {"\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"a\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = multipart_field_text(c.bytes);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.bytes;
    } else {
      // Stops here on unexpected success, before error() is read from a result that holds a value.
      ASSERT_FALSE(got.has_value()) << c.want;
      EXPECT_EQ(got.error(), c.want);
    }
  }
}

TEST(ApiGuard, LoopbackHostIsByteExactWithThePort) {
  EXPECT_TRUE(is_loopback_host(8080, "127.0.0.1:8080"));
  EXPECT_TRUE(is_loopback_host(8080, "localhost:8080"));
  for (const char* refused :
       {"LOCALHOST:8080", "localhost", "localhost:08080", "[::1]:8080", "localhost:8080/",
        "localhost.:8080", "127.0.0.1:8081", " localhost:8080", "127.0.0.1:80800", ""}) {
    EXPECT_FALSE(is_loopback_host(8080, refused)) << refused;
  }
}

TEST(ApiBody, JsonContentTypes) {
  // Letter case and parameters after the semicolon do not matter, and a +json suffix counts under
  // application/. The refused list shows that the suffix does not help under text/ and that
  // application/jsonx is not matched by its beginning.
  for (const char* yes : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                          "application/vnd.x+json; charset=utf-8"}) {
    EXPECT_TRUE(is_json_content_type(yes)) << yes;
  }
  for (const char* no : {"", "text/json", "application/jsonx", "text/plain+json", "application/",
                         "multipart/form-data"}) {
    EXPECT_FALSE(is_json_content_type(no)) << no;
  }
}

TEST(ServeOptions, PairsHelpAndTheirFailures) {
  const fs::path def = "/default/root";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" when it parses
  };
  // Arguments are read as name and value pairs, and a missing value is reported before an unknown
  // name: --verbose alone lacks a value, --verbose 1 is unknown. --port=3000 is not split at the
  // equals sign, so the whole word is the unknown name. 65536 is one past the highest port, and a
  // port may carry one plus sign but needs digits after it.
  const std::vector<Case> cases = {
      {{"--port"}, "Missing value for --port"},
      {{"--verbose"}, "Missing value for --verbose"},
      {{"--verbose", "1"}, "Unknown serve option --verbose"},
      {{"--port=3000", "--root", "x"}, "Unknown serve option --port=3000"},
      {{"--port", "-1"}, "Invalid port"},
      {{"--port", "65536"}, "Invalid port"},
      {{"--port", "80a"}, "Invalid port"},
      {{"--port", "+"}, "Invalid port"},
      {{"--port", ""}, "Invalid port"},
      {{"--port", "++1"}, "Invalid port"},
      {{"--port", "1", "-h", "--bogus"}, ""},  // help after complete pairs wins
  };
  for (const Case& c : cases) {
    Result<ServeOptions> got = parse_serve_options(c.args, def);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.error;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // -h stands where a name is expected, so parsing ends there; otherwise --bogus would fail for
  // lack of a value.
  Result<ServeOptions> help = parse_serve_options({"--port", "1", "-h", "--bogus"}, def);
  EXPECT_TRUE(help->help);

  // Here -h stands where a value is expected, so it becomes the root and help stays off. A
  // repeated --root keeps the last value, while --allow-input collects its values in order.
  // "+08080" is read as 8080.
  Result<ServeOptions> full =
      parse_serve_options({"--port", "+08080", "--root", "a", "--root", "-h", "--allow-input", "x",
                           "--allow-input", "y"},
                          def);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_FALSE(full->help);
  EXPECT_EQ(full->port, 8080);
  EXPECT_EQ(full->root, "-h");
  EXPECT_EQ(full->allow_inputs, (std::vector<std::string>{"x", "y"}));
  Result<ServeOptions> none = parse_serve_options({}, def);
  EXPECT_EQ(none->port, 3000);
  EXPECT_EQ(none->root, def);
}

TEST(ServeStart, FailuresReachStandardErrorWithStatusOne) {
  TempFolder tmp;
  // The first callable fails when run, which makes the server give up instead of staying in its
  // serving loop.
  const StopSignal broken{[]() -> Result<void> { return fail("sigaction failed"); },
                          [] { return false; }};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_api_server({"--port", "0", "--root", (tmp / "r").string()}, broken), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "sigaction failed\n");
  EXPECT_TRUE(fs::is_directory(tmp / "r/output"));  // prepared before the failure

  write_file(tmp / "file", "x");
  ::testing::internal::CaptureStderr();
  // The stop signal is still the failing one, yet the folder error is what comes out, so allowed
  // inputs are checked before it is used. The path exists but is a regular file, which is not
  // enough.
  EXPECT_EQ(run_api_server(
                {"--root", (tmp / "r").string(), "--allow-input", (tmp / "file").string()}, broken),
            1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "--allow-input requires an existing directory\n");

  ::testing::internal::CaptureStdout();
  // Help succeeds despite the failing stop signal, so it is answered before any of the start-up
  // steps that could fail.
  EXPECT_EQ(run_api_server({"--help"}, broken), 0);
  const std::string usage = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(usage.rfind("VELK Zedodar Strale HTTP API\nserve [--port 3000]", 0), 0u);
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 4);
}

TEST(ApiState, DataFoldersMustResolveInsideTheRoot) {
  TempFolder tmp;
  fs::create_directories(tmp / "root");
  fs::create_directories(tmp / "elsewhere");
  // By its spelling root/output lies inside the root; its real place shows only once the link is
  // followed.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "root/output");
  Result<ApiState> escaped = build_api_state(tmp / "root", 0, {});
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(escaped.error(), "API data directories must stay inside the configured root");

  Result<ApiState> missing = build_api_state(tmp / "r2", 0, {(tmp / "nope").string()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);

  fs::create_directories(tmp / "extra");
  fs::create_directory_symlink(tmp / "extra", tmp / "extra-link");
  // Neither r3 nor r3/new exists yet. The canonical call below throws on a missing path, so it
  // also proves that the root was created.
  Result<ApiState> ok = build_api_state(tmp / "r3/new", 5, {(tmp / "extra-link").string()});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  const fs::path root = fs::canonical(tmp / "r3/new");
  EXPECT_EQ(ok->root, root);
  // The root's own three folders come first, then the extra ones in resolved form: extra-link is
  // listed as extra.
  EXPECT_EQ(ok->allowed_inputs,
            (std::vector<fs::path>{root / "uploads", root / "output", root / "dev-samples",
                                   fs::canonical(tmp / "extra")}));
  EXPECT_FALSE(ok->shutdown->load());
  EXPECT_TRUE(ok->media_slots->try_acquire());
  EXPECT_EQ(ok->port, 5);
}

TEST(ApiFiles, RelativePathsMustBePlainNames) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // Backslashes count as separators, and doubled separators and inner "." steps are dropped. A
  // ".." step is refused even where it would stay inside, but only as a whole name, so "a/..b"
  // passes. A leading "./" is refused too, as are absolute paths and drive letters.
  const std::vector<Case> cases = {
      {"a/./b.png", "a/b.png"}, {"a\\b.png", "a/b.png"},    {"a//b", "a/b"},
      {"./b.png", nullptr},     {"../state.json", nullptr}, {"a/../b", nullptr},
      {"a\\..\\b", nullptr},    {"/etc/passwd", nullptr},   {"\\\\srv\\share", nullptr},
      {"C:x", nullptr},         {"c:\\x", nullptr},         {"", nullptr},
      {".hidden", ".hidden"},   {"a/..b", "a/..b"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = checked_relative_path(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.in;
    } else {
      EXPECT_EQ(got.value_or("<refused>"), c.out) << c.in;
    }
  }
  // The explicit length keeps the zero byte in the string; built from the bare literal it would
  // end at "a" and be accepted.
  EXPECT_FALSE(checked_relative_path(std::string("a\0b", 3)).has_value());
}

TEST(ApiFiles, ContentTypesAndDates) {
  EXPECT_EQ(content_type_for("clip.MOV"), "video/quicktime");
  EXPECT_EQ(content_type_for("a.mp4"), "video/mp4");
  EXPECT_EQ(content_type_for("x.json"), "application/json");
  EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
  // A name that is just a dot and letters has no extension, so it gets the fallback type.
  EXPECT_EQ(content_type_for(".png"), "application/octet-stream");
  EXPECT_EQ(content_type_for("a.weird"), "application/octet-stream");
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // A leap day in a century year: 2000 divides by 400, so it has a 29 February.
  EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // Only the fixed-length form that http_date writes is shown to parse; the long weekday with a
  // two-digit year is refused, and so is a zone other than GMT.
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), std::nullopt);
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 UTC"), std::nullopt);
}

TEST(ApiFiles, PreviewIds) {
  EXPECT_TRUE(is_reference_preview_id("abc_DEF-09"));
  // The length limit is 128 characters, and at least one is needed.
  EXPECT_TRUE(is_reference_preview_id(std::string(128, 'a')));
  EXPECT_FALSE(is_reference_preview_id(std::string(129, 'a')));
  EXPECT_FALSE(is_reference_preview_id(""));
  EXPECT_FALSE(is_reference_preview_id("a.b"));
}

class ApiPaths : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running on an empty state.
  void SetUp() override {
    Result<ApiState> built = build_api_state(tmp / "root", 0, {(tmp / "extra").string()});
    ASSERT_TRUE(built.has_value()) << built.error();
    state = *built;
  }
  static fs::path make_extra(const TempFolder& t) {
    fs::create_directories(t / "extra");
    return t / "extra";
  }
  TempFolder tmp;
  // Members are initialized in declaration order, so this must stay below tmp. It also has to
  // create the folder before SetUp runs, as build_api_state fails on an allowed input that does
  // not exist.
  fs::path extra = make_extra(tmp);
  ApiState state;
};

TEST_F(ApiPaths, OutputDirStaysInsideTheOutputRoot) {
  const fs::path out = state.root / "output";
  // No value and an empty value both select the output root itself.
  EXPECT_EQ(*api_output_dir(state, std::nullopt), out);
  EXPECT_EQ(*api_output_dir(state, std::string()), out);
  EXPECT_EQ(*api_output_dir(state, std::string("output/a/b")), out / "a/b");
  EXPECT_TRUE(fs::is_directory(out / "a/b"));
  EXPECT_EQ(*api_output_dir(state, (out / "abs").string()), out / "abs");

  const std::string inside = "API outputs must stay inside the output directory";
  EXPECT_EQ(api_output_dir(state, std::string("renders")).error(), inside);
  // This would end up at output/c, inside the root, but a ".." step is refused rather than worked
  // out.
  EXPECT_EQ(api_output_dir(state, std::string("output/a/../c")).error(), inside);
  EXPECT_EQ(api_output_dir(state, (tmp / "elsewhere").string()).error(), inside);
  EXPECT_FALSE(fs::exists(state.root / "renders"));
  EXPECT_FALSE(fs::exists(out / "c"));

  // Links out of the output root: nothing is created on the far side.
  fs::create_directories(tmp / "far");
  fs::create_directory_symlink(tmp / "far", out / "link");
  EXPECT_EQ(api_output_dir(state, std::string("output/link/new")).error(), inside);
  // The link's target does not exist, so there is no real place to compare with the root. Any
  // error will do here, as long as nothing gets created.
  fs::create_symlink(tmp / "gone/x", out / "dangling");
  EXPECT_FALSE(api_output_dir(state, std::string("output/dangling/new")).has_value());
  EXPECT_FALSE(fs::exists(tmp / "far/new"));
  EXPECT_FALSE(fs::exists(tmp / "gone"));
}

TEST_F(ApiPaths, InputPathsMustBeFilesInAllowedFolders) {
  write_file(state.root / "uploads/clip.mov", "x");
  write_file(extra / "e.mov", "x");
  write_file(tmp / "secret.mov", "x");
  fs::create_symlink(tmp / "secret.mov", state.root / "uploads/link.mov");
  // Links are judged by where they lead: this one joins two allowed folders and is accepted, the
  // one above leaves them and is refused. The accepted answer is the target, not the link.
  fs::create_symlink(state.root / "uploads/clip.mov", state.root / "output/inner.mov");
  EXPECT_EQ(*check_api_input_path(state, "uploads/clip.mov"), state.root / "uploads/clip.mov");
  EXPECT_EQ(*check_api_input_path(state, (extra / "e.mov").string()),
            fs::canonical(extra / "e.mov"));
  EXPECT_EQ(*check_api_input_path(state, "output/inner.mov"), state.root / "uploads/clip.mov");
  const std::string outside = "Source is outside the allowed input directories";
  // The folder exists and is allowed, but an input has to be a file.
  EXPECT_EQ(check_api_input_path(state, "uploads").error(), outside);
  EXPECT_EQ(check_api_input_path(state, "uploads/link.mov").error(), outside);
  EXPECT_EQ(check_api_input_path(state, (tmp / "secret.mov").string()).error(), outside);
  EXPECT_EQ(check_api_input_path(state, "").error(), "Input path is required");
  EXPECT_NE(check_api_input_path(state, "uploads/none.mov").error().find("No such file"),
            std::string::npos);
}

TEST_F(ApiPaths, FileUrlsNameTheServingRoute) {
  const fs::path& root = state.root;
  EXPECT_EQ(api_file_url(root, root / "output/job 1/a.mp4"), "/output/job 1/a.mp4");
  EXPECT_EQ(api_file_url(root, root / "dev-samples/s.mov"), "/dev-samples/s.mov");
  // A bare # or ? would cut the path short in a URL, and a bare % would read as the start of an
  // escape. Spaces stay as they are.
  EXPECT_EQ(api_file_url(root, root / "output/100% #1?.mp4"), "/output/100%25 %231%3F.mp4");
  // output2 shares its first letters with output, so the folder has to match as a whole name. An
  // empty string means that no route serves the file.
  EXPECT_EQ(api_file_url(root, root / "output2/a.mp4"), "");
  EXPECT_EQ(api_file_url(root, root / "uploads/a.mp4"), "");
  EXPECT_EQ(api_file_url(root, tmp / "a.mp4"), "");
}

}  // namespace
}  // namespace velk::http
