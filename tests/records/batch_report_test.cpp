/*
 * Pins the JSON form of a batch report in both directions, working on strings without touching the
 * disk. Written text must match byte for byte and read back to an equal report, with two_jobs() as
 * the common sample. The reader is more lenient than the writer: it takes objects with keys in any
 * order as well as positional arrays. What it refuses is checked by message, in part down to line
 * and column.
 */
#include "records/batch_report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace velk::batch {
namespace {

using velk::testing::expect_reader_message;

// One success and one failure, so both forms of the error field are written. The quote and the
// backslash in the second path force escaping.
BatchReport two_jobs() {
  return BatchReport{{Outcome{"/media/a.mov", "/out/batch/001_a.mp4", std::nullopt},
                      Outcome{"/media/b \"x\"\\.mov", "/out/batch/002_b.mp4", "취소됨"}},
                     true};
}

TEST(BatchReportFile, ExactTextAndRoundTrip) {
  auto text = write_batch_report(two_jobs());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "{\n"
            "  \"jobs\": [\n"
            "    {\n"
            "      \"source\": \"/media/a.mov\",\n"
            "      \"output\": \"/out/batch/001_a.mp4\",\n"
            "      \"error\": null\n"
            "    },\n"
            "    {\n"
            "      \"source\": \"/media/b \\\"x\\\"\\\\.mov\",\n"
            "      \"output\": \"/out/batch/002_b.mp4\",\n"
            "      \"error\": \"취소됨\"\n"
            "    }\n"
            "  ],\n"
            "  \"cancelled\": true\n"
            "}");
  auto back = read_batch_report(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, two_jobs());

  // An empty job list is written as [] on one line, without an inner line break.
  auto empty = write_batch_report(BatchReport{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{\n  \"jobs\": [],\n  \"cancelled\": false\n}");
  EXPECT_EQ(*read_batch_report(*empty), BatchReport{});
}

TEST(BatchReportFile, InvalidUtf8PathFails) {
  // The byte 0xFF cannot occur in UTF-8. In a path it makes both writers fail.
  BatchReport r{{Outcome{"/ok", "/out/\xff", std::nullopt}}, false};
  EXPECT_EQ(write_batch_report(r).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(batch_report_to_json(r).error(), "path contains invalid UTF-8 characters");
  // A message with stray bytes is still written, as text.
  BatchReport m{{Outcome{"/ok", "/out/a", std::string("bad \xff")}}, false};
  ASSERT_TRUE(write_batch_report(m));
  // The stray byte comes back as U+FFFD, the three bytes EF BF BD, so such a message does not
  // survive the round trip unchanged.
  EXPECT_EQ(read_batch_report(*write_batch_report(m))->jobs[0].error, "bad \xEF\xBF\xBD");
}

// Unlike the written file, the tree sorts its keys: cancelled before jobs, and error before output
// before source.
TEST(BatchReportTree, KeysPrintInByteOrder) {
  auto tree = batch_report_to_json(two_jobs());
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->dump(),
            R"({"cancelled":true,"jobs":[{"error":null,"output":"/out/batch/001_a.mp4",)"
            R"("source":"/media/a.mov"},{"error":"취소됨","output":"/out/batch/002_b.mp4",)"
            R"("source":"/media/b \"x\"\\.mov"}]})");
  auto one = outcome_to_json(two_jobs().jobs[0]);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->dump(),
            R"({"error":null,"output":"/out/batch/001_a.mp4","source":"/media/a.mov"})");
}

TEST(BatchReportReader, AcceptedForms) {
  // Unknown keys such as "extra" and "n" are skipped, and a job without an error key counts as a
  // success, just like one with null. One of the three jobs has an error, hence 1 failed and 2
  // succeeded.
  auto r = read_batch_report(
      R"({"extra":{"x":[1]},"cancelled":false,"jobs":[{"output":"/o","source":"/s","n":[]},)"
      R"({"source":"/s2","output":"/o2","error":null},{"source":"/s3","output":"/o3","error":"e"}]})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->jobs.size(), 3u);
  EXPECT_EQ(r->jobs[0], (Outcome{"/s", "/o", std::nullopt}));
  EXPECT_EQ(r->jobs[1].error, std::nullopt);
  EXPECT_EQ(r->jobs[2].error, "e");
  EXPECT_EQ(count_failed_outcomes(r->jobs), 1u);
  EXPECT_EQ(count_succeeded_outcomes(r->jobs), 2u);

  // The positional form: jobs then cancelled, and within a job source, output, error.
  r = read_batch_report(R"([[["/s","/o",null]],true])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (BatchReport{{Outcome{"/s", "/o", std::nullopt}}, true}));
  r = read_batch_report(" \r\n\t[[],true] \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->jobs.empty());
}

TEST(BatchReportReader, Refusals) {
  struct Case {
    std::string text;
    const char* message;  // the whole message, or its start when it ends in "..."
  };
  // Columns count from 1 and point at the character where the problem was noticed. The first text
  // has 11 characters, so the missing field is reported at its closing brace; the trailing "{" in
  // the fourth row is character 30.
  const Case cases[] = {
      {R"({"jobs":[]})", "missing field `cancelled` at line 1 column 11"},
      {R"({})", "missing field `jobs` at line 1 column 2"},
      {"{\"jobs\":[],\n\"jobs\":[],\"cancelled\":true}",
       "duplicate field `jobs` at line 2 column 6"},
      {R"({"jobs":[],"cancelled":true} {})", "trailing characters at line 1 column 30"},
      {R"([[]])", "invalid length 1, expected struct BatchReport with 2 elements..."},
      {R"([[],true,1])", "invalid length 3, expected struct BatchReport with 2 elements..."},
      {R"({"jobs":[["/s","/o"]],"cancelled":true})",
       "invalid length 2, expected struct Outcome with 3 elements..."},
      {R"({"jobs":[{"output":"/o"}],"cancelled":true})", "missing field `source`..."},
      {R"({"jobs":[{"source":"/s"}],"cancelled":true})", "missing field `output`..."},
      {R"({"jobs":[{"source":"/s","output":"/o","error":"a","error":null}],"cancelled":true})",
       "duplicate field `error`..."},
      {R"({"jobs":[{"source":"/s","output":"/o","error":5}],"cancelled":true})",
       "invalid type: integer `5`..."},
      {R"({"jobs":[7],"cancelled":true})", "invalid type: integer `7`, expected struct Outcome..."},
      {R"({"jobs":{},"cancelled":true})", "invalid type: map..."},
      {R"({"jobs":[],"cancelled":"yes"})", "invalid type: string \"yes\"..."},
      {R"("report")", "invalid type: string \"report\", expected struct BatchReport..."},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded..."},
      {"", "EOF while parsing a value..."},
  };
  for (const auto& c : cases) {
    // Shortened because the nesting row is 400 characters long.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto r = read_batch_report(c.text);
    ASSERT_FALSE(r);
    expect_reader_message(r.error(), c.message);
  }
}

}  // namespace
}  // namespace velk::batch
