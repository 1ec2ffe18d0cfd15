/*
 * Pins the manifest text byte for byte, then checks that reading it back restores the same values
 * and that damaged text is refused with a specific message. Most bad inputs are made by editing
 * one spot in a freshly written manifest, so writer and reader are tested against each other. The
 * last test goes through files, where size and links matter before the content does.
 */
#include "previews/atlas_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "previews/atlas_options.hpp"
#include "support/test_support.hpp"

namespace velk::atlas {
namespace {

// The 10 second plan has 120 frames in two segments, and the edits and counts below rely on those
// numbers. The long frame rate shows whether digits are lost on the way to text and back.
AtlasResult sample() {
  AtlasResult r;
  r.source_key = std::string(64, 'a');
  r.proxy_path = "/cache/k/proxy.mp4";
  r.sprite_path = "/cache/k/atlas-0000.jpg";
  r.frame_rate = 29.97002997002997;
  r.total_bytes = 12345;
  r.created_at = "2026-12-19T04:30:00.000Z";
  r.plan = *plan_atlas_profile(10.0, AtlasOptions{});
  return r;
}

// A manifest text with `from` replaced once by `to`.
std::string edited(const std::string& from, const std::string& to) {
  // `from` has to match the writer's spacing, and the first match is the one replaced. For
  // "frameCount" that is the plan's own field, which is written before those of the segments.
  std::string text = *write_atlas_result(sample());
  const auto at = text.find(from);
  // A helper that returns a value cannot use ASSERT, so a failed search is reported here without
  // leaving the function.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(AtlasRecords, WrittenLayout) {
  AtlasResult r;
  r.source_key = "k";
  r.proxy_path = "/p";
  r.sprite_path = "/s";
  r.frame_rate = 25;
  r.created_at = "t";
  r.plan.duration = 10;
  r.plan.target_fps = 12;
  // JSON has no infinity, so this must come out as null and not make the write fail.
  r.plan.actual_fps = INFINITY;
  r.plan.interval = 0.08403361344537816;
  r.plan.segments.push_back({0, "atlas-0000.jpg", "", 0, 1.5, 0, 2, 4, 4});
  auto text = write_atlas_result(r);
  ASSERT_TRUE(text) << text.error();
  // Whole floating-point values keep a ".0" while integer fields have none, and the text ends
  // without a line break. The profile tag appears although the test never sets it.
  EXPECT_EQ(*text, R"({
  "success": true,
  "cached": false,
  "sourceKey": "k",
  "proxyPath": "/p",
  "spritePath": "/s",
  "frameRate": 25.0,
  "totalBytes": 0,
  "createdAt": "t",
  "profile": "scrub-atlas-segmented-jpeg-v3",
  "duration": 10.0,
  "targetFps": 12.0,
  "actualFps": null,
  "interval": 0.08403361344537816,
  "frameCount": 0,
  "maxFrames": 0,
  "maxBytes": 0,
  "estimatedBytesPerFrame": 0,
  "tilesPerSegment": 0,
  "columns": 0,
  "rows": 0,
  "segments": [
    {
      "index": 0,
      "fileName": "atlas-0000.jpg",
      "url": "",
      "start": 0.0,
      "end": 1.5,
      "firstFrame": 0,
      "frameCount": 2,
      "columns": 4,
      "rows": 4
    }
  ]
})");
  // The byte 0xff cannot occur in UTF-8, so the write fails as a whole and returns no text.
  r.proxy_path = std::string("/bad\xff");
  text = write_atlas_result(r);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

TEST(AtlasRecords, RoundTripKeepsEveryValue) {
  const AtlasResult r = sample();
  auto back = read_atlas_result(*write_atlas_result(r));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  // Compares the plan in its JSON form as well, besides the field-by-field equality above.
  EXPECT_EQ(atlas_profile_json(back->plan), atlas_profile_json(r.plan));
}

TEST(AtlasRecords, ReaderRules) {
  using testing::expect_reader_message;
  struct Case {
    std::string text;
    std::string want;  // "" when the read succeeds
  };
  // Number types are strict in one direction: 120.0 is refused for a count, but a plain 0 is
  // accepted for a time. Unknown fields are ignored at the top level and inside a segment, while a
  // missing or repeated known field is an error. White space may follow the object, a second value
  // may not.
  const Case cases[] = {
      {edited("\"url\": \"\",", ""), "missing field `url`..."},
      {edited("\"createdAt\"", "\"created\""), "missing field `createdAt`..."},
      {edited("\"success\": true,", "\"success\": true, \"success\": true,"),
       "duplicate field `success`..."},
      {edited("\"frameCount\": 120", "\"frameCount\": 120.0"),
       "invalid type: floating point `120.0`, expected u64..."},
      {edited("\"frameCount\": 120", "\"frameCount\": -1"), "invalid value: integer `-1`..."},
      {edited("\"frameRate\": 29.97002997002997", "\"frameRate\": null"), "invalid type: null..."},
      {edited("\"cached\": false", "\"cached\": 0"), "invalid type: integer `0`..."},
      {edited("\"proxyPath\": \"/cache/k/proxy.mp4\"", "\"proxyPath\": 7"),
       "invalid type: integer `7`..."},
      {edited("\"segments\": [", "\"segments\": [7, "), "invalid type: integer `7`..."},
      {edited("\"start\": 0.0", "\"start\": 0"), ""},
      {edited("\"success\": true,", "\"note\": {\"a\": [1]}, \"success\": true,"), ""},
      {edited("\"url\": \"\",", "\"thumb\": 1, \"url\": \"\","), ""},
      {*write_atlas_result(sample()) + " \n", ""},
      {*write_atlas_result(sample()) + " {}", "trailing characters..."},
      {write_atlas_result(sample())->substr(0, 400), "EOF while parsing..."},
      {"[]", "invalid type: sequence, expected struct AtlasResult..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = read_atlas_result(c.text);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error();
      // The accepted edits must leave both segments intact, including the one that gained an
      // unknown field.
      EXPECT_EQ(r->plan.segments.size(), 2u);
    } else {
      ASSERT_FALSE(r);
      expect_reader_message(r.error(), c.want);
    }
  }
}

TEST(AtlasRecords, ManifestFileReadIsBoundedAndLinkFree) {
  testing::TempFolder dir;
  const std::string text = *write_atlas_result(sample());
  testing::write_file(dir / "ok.json", text);
  // The status tells the kinds of failure apart, and the message is separate from it.
  ManifestFile m = read_atlas_manifest(dir / "ok.json");
  ASSERT_EQ(m.status, ManifestRead::Ok) << m.error;
  EXPECT_EQ(m.result, sample());

  // Valid JSON padded with white space: exactly at the limit it reads, one byte more it is
  // refused unread.
  testing::write_file(dir / "limit.json",
                      text + std::string(kManifestReadLimit - text.size(), ' '));
  EXPECT_EQ(read_atlas_manifest(dir / "limit.json").status, ManifestRead::Ok);
  testing::write_file(dir / "over.json",
                      text + std::string(kManifestReadLimit + 1 - text.size(), ' '));
  EXPECT_EQ(read_atlas_manifest(dir / "over.json").status, ManifestRead::TooLarge);

  // The target is a good manifest, so the link itself is the reason for the refusal. It reports
  // the same status as a file that does not exist.
  fs::create_symlink(dir / "ok.json", dir / "link.json");
  EXPECT_EQ(read_atlas_manifest(dir / "link.json").status, ManifestRead::Unreadable);
  EXPECT_EQ(read_atlas_manifest(dir / "missing.json").status, ManifestRead::Unreadable);
  // This file opens and is small enough, so the failure is in its content and gets a status of its
  // own.
  testing::write_file(dir / "bad.json", "{");
  EXPECT_EQ(read_atlas_manifest(dir / "bad.json").status, ManifestRead::Invalid);
}

}  // namespace
}  // namespace velk::atlas
