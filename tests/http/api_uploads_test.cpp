// The upload form reader: Content-Disposition and boundary reading, the
// streaming part parser under every way of cutting the body, and the part
// rules with their limits.

#include "http/api_uploads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace velk::http {
namespace {

using velk::testing::read_file;
using velk::testing::TempFolder;

// Tests form reading in layers: first the header, boundary and name checks on tables of values,
// then MultipartParser with a sink that records what it is given, and last the parser together
// with UploadReceiver writing to a real folder. Body bytes go in through feed, and the parser
// passes each part on to the sink as a beginning, its data and an end. How the body is cut must
// not change that sequence. With the receiver as sink, the outcome is either a refusal or a form
// that can be taken once the parser is done.
TEST(UploadForm, ContentDispositionBoundaryAndNames) {
  struct Case {
    std::string value;
    bool ok;
    // An absent parameter and an empty one are different: a missing filename makes a plain field,
    // an empty one still a file part.
    std::optional<std::string> name, filename;
  };
  // A semicolon inside quotes does not split the value, and a backslash before an ordinary letter
  // is kept as it is. filename* is passed over, so that part has no filename. Repeated parameters,
  // an unclosed quote and a name without a value fail the whole header.
  const std::vector<Case> cases = {
      {R"(form-data; name="files"; filename="clip.mov")", true, "files", "clip.mov"},
      // The order of the parameters does not matter.
      {R"(form-data; filename="clip.mov"; name="files")", true, "files", "clip.mov"},
      // An empty file name still makes a file part.
      {R"(form-data; name="files"; filename="")", true, "files", ""},
      {R"(form-data; name="conversionType")", true, "conversionType", std::nullopt},
      {"FORM-DATA;NAME=x ; Filename=y.mov;", true, "x", "y.mov"},
      {R"(form-data; name="a;b"; filename="a\b")", true, "a;b", "a\\b"},
      {R"(form-data; name="files"; filename*=UTF-8''a.mov)", true, "files", std::nullopt},
      {"form-data", true, std::nullopt, std::nullopt},
      {R"(attachment; name="x")", false, {}, {}},
      {R"(form-data; name="x"; name="y")", false, {}, {}},
      {R"(form-data; name="x)", false, {}, {}},
      {R"(form-data; name)", false, {}, {}},
      {R"(form-data name="x")", false, {}, {}},
  };
  for (const Case& c : cases) {
    Result<ContentDisposition> d = parse_content_disposition(c.value);
    ASSERT_EQ(d.has_value(), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(d->name, c.name) << c.value;
    EXPECT_EQ(d->filename, c.filename) << c.value;
  }

  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=x; BOUNDARY=\"a b:c\""), "a b:c");
  // 70 characters is the longest boundary accepted; the list below has one of 71.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(70, 'x')),
            std::string(70, 'x'));
  for (const std::string& bad :
       {std::string("multipart/form-data"), std::string("multipart/form-data; boundary="),
        std::string("multipart/mixed; boundary=abc"), std::string("application/json"),
        "multipart/form-data; boundary=" + std::string(71, 'x')}) {
    EXPECT_EQ(multipart_boundary(bad), std::nullopt) << bad;
  }

  // The zero byte needs the explicit length, or the view would stop at "a". "." and ".." are
  // unsafe only as whole names, which is why "..." is in the safe list.
  for (std::string_view unsafe : std::vector<std::string_view>{"", ".", "..", "a/b", "a\\b", "/",
                                                               std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_upload_name(unsafe)) << unsafe;
  }
  for (std::string_view safe : {"a:b.mov", "...", ".hidden", "clip.MOV", "a b%22.mov"}) {
    EXPECT_TRUE(is_safe_upload_name(safe)) << safe;
  }
}

// Records what the parser hands out.
struct Recorder final : PartSink {
  // A part adds three entries: its name and filename with "-" for an absent one, all its data as
  // one string, and "end".
  std::vector<std::string> events;
  bool begin_part(const ContentDisposition& d) override {
    events.push_back("part " + d.name.value_or("-") + " " + d.filename.value_or("-"));
    // Opens an empty entry for the data. Without it the bytes would be appended to the part line,
    // and a part with no data would leave no trace.
    events.emplace_back();
    return true;
  }
  bool part_data(std::string_view bytes) override {
    // Appending joins the pieces again, so the record does not depend on how many calls the data
    // took.
    events.back().append(bytes);
    return true;
  }
  bool end_part() override {
    events.emplace_back("end");
    return true;
  }
};

std::vector<std::string> parse_in_pieces(const std::string& body, std::size_t piece,
                                         MultipartParser::Status& status) {
  MultipartParser parser("XyZ", 1024);
  Recorder sink;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    // Each call overwrites the status, and feeding goes on even after a failure. finish() must
    // therefore still report the earlier fault, as the oversized header below shows.
    status = parser.feed(std::string_view(body).substr(at, piece), sink);
  }
  status = parser.finish();
  return sink.events;
}

TEST(UploadForm, PartsComeOutTheSameHoweverTheBodyIsCut) {
  // Content that looks almost like a delimiter must pass through intact.
  const std::string tricky = "a\r\n--XyY\r\n-XyZ\r\n--Xy\r\n\r\n--";
  // Besides the parts, this holds text before the first delimiter, spaces after a delimiter,
  // lower-case header names, an empty part, and text after the end that contains the delimiter
  // again. None of the surrounding text may show up in the record.
  const std::string body =
      "preamble\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"conversionType\"\r\n\r\n"
      "video-to-mp4\r\n--XyZ  \r\n"
      "content-type: application/octet-stream\r\n"
      "content-disposition: form-data; filename=\"c.mov\"; name=\"files\"\r\n\r\n" +
      tricky +
      "\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
      "\r\n--XyZ--\r\nepilogue --XyZ\r\n";
  const std::vector<std::string> want = {"part conversionType -",
                                         "video-to-mp4",
                                         "end",
                                         "part files c.mov",
                                         tricky,
                                         "end",
                                         "part empty -",
                                         "",
                                         "end"};
  // One piece with the whole body, then pieces of 1, 2 and 7 bytes. Single bytes cut every
  // delimiter and line break at each possible place, so the parser has to hold back a partial
  // match until it is settled.
  for (std::size_t piece : {body.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    MultipartParser::Status status{};
    EXPECT_EQ(parse_in_pieces(body, piece, status), want) << piece;
    EXPECT_EQ(status, MultipartParser::Status::Done) << piece;
  }
  // The body may open with the delimiter.
  MultipartParser::Status status{};
  // The closing delimiter needs no line break after it, and the name may go unquoted.
  EXPECT_EQ(parse_in_pieces("--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--",
                            3, status),
            (std::vector<std::string>{"part a -", "v", "end"}));
  EXPECT_EQ(status, MultipartParser::Status::Done);

  struct Broken {
    std::string body;
    MultipartParser::Status status;
  };
  // The first body just stops, which shows only at finish(). Others lack a usable
  // Content-Disposition, have a header line without a colon, or have junk after the delimiter. The
  // last has a header of over 2000 bytes against the limit of 1024 and gets its own status.
  const std::vector<Broken> broken = {
      {"--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv",
       MultipartParser::Status::Malformed},
      {"--XyZ\r\nContent-Type: text/plain\r\n\r\nv\r\n--XyZ--", MultipartParser::Status::Malformed},
      {"--XyZ\r\nno colon\r\n\r\nv\r\n--XyZ--", MultipartParser::Status::Malformed},
      {"--XyZ\r\nContent-Disposition: attachment\r\n\r\nv\r\n--XyZ--",
       MultipartParser::Status::Malformed},
      {"--XyZ junk\r\n", MultipartParser::Status::Malformed},
      {"no delimiter at all", MultipartParser::Status::Malformed},
      {"--XyZ\r\nX: " + std::string(2000, 'x') + "\r\n\r\n",
       MultipartParser::Status::HeadersTooLarge},
  };
  for (const Broken& b : broken) {
    MultipartParser::Status got{};
    (void)parse_in_pieces(b.body, 5, got);
    EXPECT_EQ(got, b.status) << b.body.substr(0, 60);
  }
}

// Feeds one body through a receiver on `folder`: the refusal's status and
// text ("" when none).
std::pair<int, std::string> receive(const fs::path& folder, const std::string& body,
                                    const UploadLimits& limits, UploadForm* form = nullptr) {
  MultipartParser parser("B", limits.part_header_bytes);
  UploadReceiver receiver(folder, limits);
  const MultipartParser::Status status = parser.feed(body, receiver);
  // Looked at before the status, since a refused body does not have to reach Done. The refusal is
  // a complete error response, so its text is read back out of the JSON.
  if (receiver.refusal()) {
    const nlohmann::json text = nlohmann::json::parse(receiver.refusal()->body);
    return {receiver.refusal()->status, text["error"].get<std::string>()};
  }
  EXPECT_EQ(status, MultipartParser::Status::Done);
  // The form is taken only when nothing was refused.
  if (form != nullptr) *form = receiver.take_form();
  return {0, ""};
}

std::string field(const std::string& name, const std::string& value) {
  return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
std::string file(const std::string& field_name, const std::string& name, const std::string& bytes) {
  return "--B\r\nContent-Disposition: form-data; name=\"" + field_name + "\"; filename=\"" + name +
         "\"\r\n\r\n" + bytes + "\r\n";
}

TEST(UploadForm, PartRulesAndLimits) {
  TempFolder tmp;
  UploadForm form;
  const std::string big(300 * 1024, 'z');  // past the write buffer
  // Everything here is just within the rules: an empty field name, a colon in a filename, a file
  // without bytes and a field of exactly 65536 bytes.
  ASSERT_EQ(receive(tmp.path(),
                    field("conversionType", "video-to-mp4") + field("", "x") +
                        file("files", "a:b.mov", big) + file("files", "c.mov", "") +
                        field("k", std::string(65536, 'k')) + "--B--",
                    {}, &form),
            (std::pair<int, std::string>{0, ""}));
  // The entries are indexed below, so a wrong count has to stop the test.
  ASSERT_EQ(form.files.size(), 2u);
  EXPECT_EQ(form.files[0], tmp.path() / "a:b.mov");
  EXPECT_EQ(read_file(form.files[0]), big);
  EXPECT_EQ(fs::file_size(form.files[1]), 0u);
  EXPECT_EQ(form.fields["conversionType"], "video-to-mp4");
  EXPECT_EQ(form.fields[""], "x");
  EXPECT_EQ(form.fields["k"].get<std::string>().size(), 65536u);

  // Tiny limits reach the refusals with short bodies. The texts do not follow them: an 11-byte
  // file over the limit of 10 is still told about 200 GiB.
  UploadLimits small;
  small.file_bytes = 10;
  small.parts = 3;
  small.fields = 2;
  small.files = 1;
  struct Case {
    std::string body;
    // A reference, so both limit sets must outlive the table.
    const UploadLimits& limits;
    std::pair<int, std::string> want;
  };
  const UploadLimits defaults;
  // In the third case the last field is both the fourth part of three and the third field of two.
  // The answer names the parts, so that count is checked first.
  const std::vector<Case> cases = {
      {file("files", "f", std::string(11, 'f')), small, {413, "File exceeds 200 GiB"}},
      {field("a", "") + field("b", "") + field("c", ""), small, {413, "Too many form fields"}},
      {file("files", "f", "") + field("a", "") + field("b", "") + field("c", ""),
       small,
       {413, "Too many multipart parts"}},
      {file("files", "f", "") + file("files", "g", ""),
       small,
       {400, "Expected at most 256 files fields"}},
      {file("file", "f", ""), defaults, {400, "Expected at most 256 files fields"}},
      {file("files", "", ""), defaults, {400, "Unsafe upload filename"}},
      {file("files", "..", ""), defaults, {400, "Unsafe upload filename"}},
      {file("files", "d/e", ""), defaults, {400, "Unsafe upload filename"}},
      {file("files", "dup", "1") + file("files", "dup", "2"),
       defaults,
       {400, "File exists (os error 17)"}},
      {field("k", std::string(65537, 'k')), defaults, {413, "Form field exceeds 64 KiB"}},
      {field("a", "1") + field("a", "2"), defaults, {400, "Duplicate form field"}},
      {field("a", "\xC3("), defaults, {400, "invalid utf-8 sequence of 1 bytes from index 0"}},
  };
  for (const Case& c : cases) {
    // A new folder for each case, since several use the same file name and a leftover would be
    // refused as existing.
    TempFolder folder;
    EXPECT_EQ(receive(folder.path(), c.body + "--B--", c.limits), c.want) << c.body.substr(0, 80);
  }
  // 128 fields pass, the 129th does not.
  std::string fields;
  for (int i = 0; i < 128; ++i) fields += field("f" + std::to_string(i), "v");
  // This folder is never created, and the form still passes: fields alone need no place on disk.
  EXPECT_EQ(receive(tmp / "none", fields + "--B--", defaults).first, 0);
  EXPECT_EQ(receive(tmp / "none", fields + field("x", "") + "--B--", defaults),
            (std::pair<int, std::string>{413, "Too many form fields"}));
}

}  // namespace
}  // namespace velk::http
