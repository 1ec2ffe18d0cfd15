// test-labels: tools
// POST /convert against a running `velk serve`: an upload converted and
// served, the odd forms classified with nothing left behind, and the upload
// and media slots refusing at once.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http/api_paths.hpp"
#include "support/serve_process.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::body_of;
using velk::testing::curl;
using velk::testing::CurlResult;
using velk::testing::error_body;
using velk::testing::names_in;
using velk::testing::quote;
using velk::testing::raw;
using velk::testing::read_file;
using velk::testing::ServeServer;
using velk::testing::sh;
using velk::testing::status_of;
using velk::testing::TempFolder;

// Sends uploads to a real server process and checks both its answers and what is left on disk.
// Most request bodies are put together by hand from field, file_part and files, ended by closed
// and sent by post_form, so broken or unusual forms can be sent byte for byte. Each test starts
// its own server on the fixture's temporary folder and looks into the uploads and output folders
// after the answers. The slot test also runs several clients in threads and relies on waiting for
// visible signs of progress, not on fixed pauses.
const std::string kBoundary = "velk-test-7Hq";

// A part opens with its own delimiter line and ends with the line break that the next delimiter
// needs, so parts can be joined in any order. Name and value go in unescaped.
std::string field(const std::string& name, const std::string& value) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
         value + "\r\n";
}

// A file part with the Content-Disposition parameters as given.
std::string file_part(const std::string& params, const std::string& bytes) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; " + params +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
}

// The name is not escaped either, which lets slashes, backslashes and an empty name reach the
// server exactly as written.
std::string files(const std::string& name, const std::string& bytes) {
  return file_part("name=\"files\"; filename=\"" + name + "\"", bytes);
}

// Leaving this call out gives a body that never ends properly, which one of the cases below
// depends on.
std::string closed(const std::string& parts) { return parts + "--" + kBoundary + "--\r\n"; }

// The request head of a form upload of `length` body bytes.
std::string form_head(const ServeServer& s, std::size_t length) {
  // The length is a parameter so that it can differ from what is really sent. Content-Length has
  // to stay after the type and ahead of Connection: the oversize checks cut the head at that
  // header and write both lines anew.
  return "POST /convert HTTP/1.1\r\nHost: " + s.host() +
         "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
         "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

std::string post_form(const ServeServer& s, const std::string& body, int timeout_ms = 60000) {
  return raw(s.port(), form_head(s, body.size()) + body, timeout_ms);
}

std::vector<std::string> request_folders(const ServeServer& s) {
  std::vector<std::string> out;
  for (const std::string& name : names_in(s.root() / "uploads")) {
    // The .velk-mark names share the prefix and are left out, so the result counts upload folders
    // alone.
    if (name.rfind(".velk-upload-", 0) == 0 && !name.ends_with(".velk-mark")) out.push_back(name);
  }
  return out;
}

// Polls every 20 ms for up to a minute. The condition is tested before the clock, so one that
// already holds returns true at once; running out of time returns false for the caller to assert
// on.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class UploadProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("curl");
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    clip = tmp / "clip.mov";
    // One second at 25 frames per second and 64x48 pixels: 25 small frames, a real video that
    // converts quickly.
    ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25:d=1 "
                 "-pix_fmt yuv420p " +
                 quote(clip)),
              0);
    clip_bytes = read_file(clip);
  }
  TempFolder tmp;
  fs::path clip;
  std::string clip_bytes;
};

TEST_F(UploadProcess, UploadIsConvertedAnsweredAndServedWithNothingLeftInUploads) {
  ServeServer s(tmp.path());
  const CurlResult r = curl(tmp, s.base() + "/convert",
                            "-F files=@" + quote(clip) +
                                " -F conversionType=video-to-mp4 -F mp4Quality=18"
                                " -F outputDir=output/web");
  ASSERT_EQ(r.status, 200) << r.body;
  const nlohmann::json result = nlohmann::json::parse(r.body);
  EXPECT_EQ(result["message"], "변환 성공!");
  EXPECT_EQ(result["success"], true);
  const fs::path out = result["outputPath"].get<std::string>();
  // The reported path is compared with the resolved root, because the temporary folder may itself
  // be reached through a link.
  EXPECT_TRUE(lies_inside(out, fs::canonical(s.root()) / "output" / "web")) << out;
  // Turning the reported path into a URL and fetching it shows that the result is reachable by a
  // client, and the size check that it arrives whole.
  const CurlResult served = curl(tmp, s.base() + api_file_url(fs::canonical(s.root()), out));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.size(), fs::file_size(out));
  EXPECT_TRUE(names_in(s.root() / "uploads").empty());
  // The log is read after the stop, when the process has nothing more to write.
  EXPECT_EQ(s.stop(), 0);
  EXPECT_NE(read_file(tmp / "stderr").find("\n[API] "), std::string::npos);
}

TEST_F(UploadProcess, OddFormsAreClassifiedAndARefusedUploadLeavesNothing) {
  ServeServer s(tmp.path());
  const std::string ok_dir = field("outputDir", "output/ok");
  const std::string convert = field("conversionType", "video-to-mp4") + ok_dir;
  std::string many_fields;
  // f0 to f128 make 129 fields, one more than a form may have.
  for (int i = 0; i < 129; ++i) many_fields += field("f" + std::to_string(i), "v");
  struct Case {
    std::string label, body;
    int status;
    std::string text;
  };
  const std::string unsafe = "Unsafe upload filename";
  const std::string fields_only = "파일이 업로드되지 않았습니다.";
  // An empty text marks a success. The first case has to be one, as it creates output/ok, which
  // the loop expects after every case. "Stored, then unsafe" has a good file written before the
  // bad name turns up, so the cleanup must remove it. The 65536-byte field passes the size check
  // and fails merely for lack of a file; one more byte gives 413.
  const std::vector<Case> cases = {
      // Read by the form's own rules: the parameters in either order, and an
      // empty file name is a file part with an unsafe name, not a field.
      {"filename first",
       closed(convert + file_part(R"(filename="a.mov"; name="files")", clip_bytes)), 200, ""},
      {"colon in name", closed(convert + files("a:b.mov", clip_bytes)), 200, ""},
      {"empty name", closed(convert + files("", clip_bytes)), 400, unsafe},
      {"slash", closed(files("a/b.mov", clip_bytes)), 400, unsafe},
      {"backslash", closed(files("a\\b.mov", clip_bytes)), 400, unsafe},
      {"dot", closed(files(".", "x")), 400, unsafe},
      {"dot dot", closed(files("..", "x")), 400, unsafe},
      {"stored, then unsafe", closed(files("c.mov", clip_bytes) + files("../c.mov", "x")), 400,
       unsafe},
      {"other field name", closed(file_part(R"(name="file"; filename="c.mov")", clip_bytes)), 400,
       "Expected at most 256 files fields"},
      {"same name twice", closed(files("c.mov", clip_bytes) + files("c.mov", clip_bytes)), 400,
       "File exists (os error 17)"},
      {"duplicate field", closed(field("a", "1") + field("a", "2") + files("c.mov", clip_bytes)),
       400, "Duplicate form field"},
      {"fields only", closed(convert), 400, fields_only},
      {"64 KiB field", closed(field("k", std::string(65536, 'k'))), 400, fields_only},
      {"64 KiB + 1 field", closed(field("k", std::string(65537, 'k'))), 413,
       "Form field exceeds 64 KiB"},
      {"129 fields", closed(many_fields), 413, "Too many form fields"},
      {"not UTF-8", closed(field("a", "ok\xE2\x82")), 400,
       "incomplete utf-8 byte sequence from index 2"},
      {"no closing delimiter", files("c.mov", clip_bytes), 400,
       "Error parsing `multipart/form-data` request"},
  };
  // All cases go to the same server, so a folder left behind by one would show up right there or
  // in the next.
  for (const Case& c : cases) {
    const std::string r = post_form(s, c.body);
    EXPECT_EQ(status_of(r), c.status) << c.label << "\n" << body_of(r);
    if (!c.text.empty()) {
      EXPECT_EQ(body_of(r), error_body(c.text)) << c.label;
    } else {
      EXPECT_NE(body_of(r).find("변환 성공!"), std::string::npos) << c.label << body_of(r);
    }
    EXPECT_TRUE(names_in(s.root() / "uploads").empty()) << c.label;
    EXPECT_EQ(names_in(s.root() / "output"), std::vector<std::string>{"ok"}) << c.label;
  }
  // Two cases succeed, and each adds one converted file.
  EXPECT_EQ(names_in(s.root() / "output" / "ok").size(), 2u);

  // Not a form: the plain refusal. A declared length past 50 TiB: refused
  // before any body byte is sent.
  const std::string plain = raw(s.port(), "POST /convert HTTP/1.1\r\nHost: " + s.host() +
                                              "\r\nContent-Type: text/plain\r\n"
                                              "Content-Length: 2\r\nConnection: close\r\n\r\nhi");
  EXPECT_EQ(status_of(plain), 400);
  EXPECT_EQ(body_of(plain),
            "Expected request with `Content-Type: multipart/form-data` and a boundary");
  const std::string head = form_head(s, 0);
  // 50 TiB is 54975581388800 bytes, so this length is one byte too many.
  const std::string huge =
      raw(s.port(), head.substr(0, head.find("Content-Length: ")) +
                        "Content-Length: 54975581388801\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(huge), 413);
  EXPECT_EQ(body_of(huge), error_body("Upload request is too large"));
  // This number does not fit in 64 bits. It must still count as too large, not wrap round to a
  // small length or be taken for a malformed header.
  const std::string past_64_bits =
      raw(s.port(), head.substr(0, head.find("Content-Length: ")) +
                        "Content-Length: 99999999999999999999999\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(body_of(past_64_bits), error_body("Upload request is too large"));
  EXPECT_TRUE(names_in(s.root() / "uploads").empty());
  // After all the refusals the server still answers an ordinary request.
  EXPECT_EQ(status_of(velk::testing::get(s, "/api/health", "Host: " + s.host() + "\r\n")), 200);
}

TEST_F(UploadProcess, UploadAndMediaSlotsRefuseAtOnceAndTheStopCancelsTheConversions) {
  const fs::path fake = velk::testing::write_hanging_ffmpeg(tmp.path());
  // Set before the server starts, since a process gets its environment at launch. The fake never
  // finishes, which keeps the slots taken for as long as the test needs.
  velk::testing::ScopedEnv env("VELK_FFMPEG", fake.string());
  ServeServer s(tmp.path());
  ASSERT_TRUE(fs::copy_file(clip, s.root() / "uploads" / "clip.mov"));
  // Counts the "started." names in the temporary folder, where one is expected for each fake that
  // is running; the comparison adds 1 or 0.
  const auto started = [&] {
    int n = 0;
    for (const std::string& name : names_in(tmp.path())) n += name.rfind("started.", 0) == 0;
    return n;
  };
  const std::string upload =
      closed(field("conversionType", "video-to-mp4") + files("c.mov", clip_bytes));

  // One upload and three path conversions take the four media slots.
  std::string upload_answer;
  // Sized up front so that each thread writes to its own element and the vector never moves. The
  // answers are read only after the threads are joined.
  std::vector<CurlResult> path_answers(3);
  std::vector<std::unique_ptr<TempFolder>> folders;
  for (int i = 0; i < 3; ++i) folders.push_back(std::make_unique<TempFolder>());
  std::vector<std::thread> clients;
  // A failed assertion below still stops the server before the clients
  // are joined.
  struct StopThenJoin {
    ServeServer& server;
    std::vector<std::thread>& threads;
    // The order matters: the clients wait on conversions that hang, so joining first would block.
    // This object is declared after the threads and so is destroyed before them; destroying a
    // thread that is still joinable would end the program. After a normal run the threads are
    // joined already and joinable() skips them.
    ~StopThenJoin() {
      if (server.pid() > 0) (void)server.stop();
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } stop_then_join{s, clients};
  // Twice the usual timeout, because this request stays open through all the waits below.
  clients.emplace_back([&] { upload_answer = post_form(s, upload, 120000); });
  for (int i = 0; i < 3; ++i) {
    // i is captured by value, as the loop changes it while the threads are running.
    clients.emplace_back([&, i] {
      path_answers[i] = velk::testing::post_json(*folders[i], s, "convert-paths",
                                                 R"({"filePaths":["uploads/clip.mov"]})");
    });
  }
  // All four slots must be taken before the next request, or it might find one free.
  ASSERT_TRUE(wait_until([&] { return started() == 4; }));

  // A second upload is received, then refused for want of a media slot.
  auto t0 = std::chrono::steady_clock::now();
  const std::string media_full = post_form(s, upload);
  EXPECT_EQ(status_of(media_full), 503);
  EXPECT_EQ(body_of(media_full), error_body("Four media requests are already running"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The folder that remains belongs to the first upload, whose conversion is still hanging.
  EXPECT_EQ(request_folders(s).size(), 1u);

  // An upload still arriving holds the second upload slot: a third is
  // refused at once; the dropped one leaves nothing.
  const int partial = velk::testing::connect_loopback(s.port());
  ASSERT_GE(partial, 0);
  // The head promises the full body but half of it is sent, so the server goes on waiting for the
  // rest.
  const std::string first_half = form_head(s, upload.size()) + upload.substr(0, upload.size() / 2);
  ASSERT_TRUE(velk::testing::send_all(partial, first_half));
  // The second folder shows that the server has begun this upload, so its slot is taken before the
  // third one is sent.
  ASSERT_TRUE(wait_until([&] { return request_folders(s).size() == 2; }));
  t0 = std::chrono::steady_clock::now();
  // The first upload has long been received but is still converting, and its slot still counts: a
  // slot is held until the request is over, not just while bytes arrive.
  const std::string third = post_form(s, upload);
  EXPECT_EQ(status_of(third), 503);
  EXPECT_EQ(body_of(third), error_body("Two uploads are already running"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  ::close(partial);
  ASSERT_TRUE(wait_until([&] { return request_folders(s).size() == 1; }));

  // Stopping with conversions under way is still a normal exit, and the waiting clients get a
  // proper answer saying the work was cancelled, not a cut connection.
  EXPECT_EQ(s.stop(), 0);
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(status_of(upload_answer), 400) << upload_answer;
  EXPECT_NE(upload_answer.find("취소됨"), std::string::npos) << upload_answer;
  for (const CurlResult& a : path_answers) {
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_NE(a.body.find("취소됨"), std::string::npos) << a.body;
  }
  // The clip this test copied in stays; the cancelled upload's folder is gone.
  EXPECT_EQ(names_in(s.root() / "uploads"), std::vector<std::string>{"clip.mov"});
}

}  // namespace
}  // namespace velk::http
