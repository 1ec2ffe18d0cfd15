// test-labels: tools
#include "engine/scene_cache.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <limits>
#include <thread>

#include "base/json_reader.hpp"
#include "base/platform.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/scenes.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::media_at;
using testing::names_if_present;
using testing::quote;
using testing::read_file;
using testing::sh;
using testing::TempFolder;
using testing::write_file;
using testing::write_script;

// NaN compares false with everything, so a range check has to be written to reject it. The tables
// below pass it as a duration, a scene end and a score.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a message of the bytes 0, 1, 2 and so on up to n - 1. The first byte is a NUL, so the
// length must travel with the string and a C string would not do. The tests go up to 64 bytes.
std::string hex_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

// Hashes the whole message in one write with a default-constructed hasher. The known-answer test
// sets this against the same bytes written in pieces.
std::uint64_t siphash13(std::string_view bytes) {
  detail::SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

// Counts newline characters, so a last line without one is not counted. The fake and wrapper tools
// append one line with echo on each run, which makes this the number of runs.
std::size_t line_count(const fs::path& p) {
  std::string s = read_file(p);
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// A fixed identity whose hash and JSON form are spelled out in the tests below, so changing a
// value here breaks those expectations. The version keeps its default.
SceneCacheIdentity sample_identity() {
  SceneCacheIdentity id;
  id.source = "/media/clips/a b.mp4";
  id.size = 123456;
  id.modified = 1700000000123456789ULL;
  // Duration, fps, threshold and minimum are held as the raw bits of a double. Equality is
  // therefore exact, with no rounding or tolerance.
  id.duration = std::bit_cast<std::uint64_t>(3.52);
  id.fps = std::bit_cast<std::uint64_t>(25.0);
  id.threshold = std::bit_cast<std::uint64_t>(0.32);
  id.minimum = std::bit_cast<std::uint64_t>(0.5);
  id.detector = "/usr/bin/ffmpeg";
  id.detector_size = 300000;
  // This is 2^64 + 5 = 18446744073709551621, which does not fit in 64 bits. Code that dropped the
  // high half would end up with 5.
  id.detector_modified = (json::u128{1} << 64) + 5;
  return id;
}

TEST(SipHash, KnownAnswers) {
  // The published SipHash-2-4 vectors (key 00..0f, message 00..n-1) check the
  // rounds; SipHash-1-3 with a zero key as Python 3.11 hashes bytes.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  // The key bytes 08 to 0f read as a little-endian word, so the last byte, 0f, becomes the
  // highest.
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case24 {
    std::size_t n;
    std::uint64_t hash;
  };
  // SipHash takes its input in words of 8 bytes. Length 0 has only the final block, 1 a nearly
  // empty tail, and 15 one full word plus the longest possible tail of 7 bytes.
  for (const Case24& c : {Case24{0, 0x726fdb47dd0e0e31ULL}, Case24{1, 0x74f839c593dc67fdULL},
                          Case24{15, 0xa129ca6149be45e5ULL}}) {
    SCOPED_TRACE(c.n);
    detail::SipHasher<2, 4> h(k0, k1);
    h.write(hex_bytes(c.n));
    EXPECT_EQ(h.finish(), c.hash);
  }
  struct Case13 {
    std::string bytes;
    std::uint64_t hash;
  };
  // Lengths 8 and 64 fill whole words and leave an empty tail, while 1, 3, 11 and 15 leave a
  // partial one.
  const Case13 cases[] = {
      {"a", 0x407448d2b89b1813ULL},           {"abc", 0xc03bc3a0042630f2ULL},
      {hex_bytes(8), 0xead411e67ebe2eeaULL},  {hex_bytes(15), 0xf30eb725bb91c9eaULL},
      {hex_bytes(64), 0x75e05fd5bbc870c6ULL}, {"hello world", 0xb1b1f2e707e4ac8aULL},
  };
  for (const Case13& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(siphash13(c.bytes), c.hash);
    // Fed in uneven pieces, the stream gives the same value.
    detail::SipHasher13 h;
    // Pieces of 3 bytes do not line up with the 8-byte words. In the 15-byte message the third
    // piece holds bytes 6 to 8 and crosses the first word boundary, so the hasher must carry
    // leftover bytes from one write to the next.
    for (std::size_t i = 0; i < c.bytes.size(); i += 3)
      h.write(std::string_view(c.bytes).substr(i, 3));
    EXPECT_EQ(h.finish(), c.hash);
  }
}

TEST(SceneCacheName, IdentityHashKnownAnswer) {
  // Expected value: SipHash-1-3 (zero key) of the field bytes laid out by hand
  // (u32, path components, u64, u128 little-endian, doubles as their bits).
  SceneCacheIdentity id = sample_identity();
  EXPECT_EQ(scene_cache_identity_hash(id), 0x19700e22519657b0ULL);
  // The name is the hash above as hex digits with the extension added, so two identities with
  // equal hashes would share a file.
  EXPECT_EQ(scene_cache_file_name(id), "19700e22519657b0.json");

  SceneCacheIdentity spelled = id;
  // A doubled slash, a "." component and a trailing slash must make no difference to equality or
  // hash. Plain comparison of std::filesystem paths would not do, since it counts "." and the
  // empty part after a trailing slash as components.
  spelled.source = "/media//clips/./a b.mp4";
  spelled.detector = "/usr/bin/ffmpeg/";
  EXPECT_TRUE(scene_cache_identity_eq(id, spelled));
  EXPECT_EQ(scene_cache_identity_hash(spelled), scene_cache_identity_hash(id));

  SceneCacheIdentity small = id;
  small.modified = 5;
  small.threshold = 0;
  // The length is 16 hex digits plus the 5 characters of ".json". A hash with leading zeros must
  // be padded to keep it.
  EXPECT_EQ(scene_cache_file_name(small).size(), 21u);
}

// Equality and hash are checked together because both guard the cache: the hash picks the file,
// and the comparison decides whether the identity stored in it is the wanted one.
TEST(SceneCacheIdentity, EveryFieldCounts) {
  const SceneCacheIdentity base = sample_identity();
  using Edit = void (*)(SceneCacheIdentity&);
  struct Case {
    const char* field;
    Edit edit;
  };
  // Adding 1 to the bits of duration or fps gives the next representable double, so even the
  // smallest possible change has to count. The threshold edit differs from 0.32 by only 1e-12.
  const Case cases[] = {
      {"version", [](SceneCacheIdentity& i) { i.version = 2; }},
      {"source", [](SceneCacheIdentity& i) { i.source = "/media/clips/a b.mov"; }},
      {"size", [](SceneCacheIdentity& i) { i.size += 1; }},
      {"modified", [](SceneCacheIdentity& i) { i.modified += 1; }},
      {"duration", [](SceneCacheIdentity& i) { i.duration += 1; }},
      {"fps", [](SceneCacheIdentity& i) { i.fps += 1; }},
      {"threshold",
       [](SceneCacheIdentity& i) { i.threshold = std::bit_cast<std::uint64_t>(0.320000000001); }},
      {"minimum", [](SceneCacheIdentity& i) { i.minimum = std::bit_cast<std::uint64_t>(-0.0); }},
      {"detector", [](SceneCacheIdentity& i) { i.detector = "/usr/local/bin/ffmpeg"; }},
      {"detector_size", [](SceneCacheIdentity& i) { i.detector_size += 1; }},
      {"detector_modified", [](SceneCacheIdentity& i) { i.detector_modified += 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Each edit starts from a fresh copy, so a mismatch can only come from the one field named in
    // the case.
    SceneCacheIdentity other = base;
    c.edit(other);
    EXPECT_FALSE(scene_cache_identity_eq(base, other));
    EXPECT_NE(scene_cache_identity_hash(base), scene_cache_identity_hash(other));
  }
}

TEST(SceneCacheIdentity, BuiltFromTheFiles) {
  TempFolder dir;
  fs::path input = dir / "clip.mp4";
  fs::path tool = write_script(dir / "ffmpeg", "exit 0\n");
  write_file(input, "12345");
  // The time has nanoseconds, and the identity must keep them all: 1700000000 s and 123456789 ns
  // become 1700000000123456789.
  ASSERT_EQ(sh("touch -d @1700000000.123456789 " + quote(input)), 0);
  fs::create_directory(dir / "sub");
  fs::create_symlink(input, dir / "sub" / "link.mp4");

  // Both paths are given in roundabout form, the tool through "sub/.." and the input through a
  // symlink. The identity must hold the resolved paths, so one file reached by different routes
  // shares one entry.
  auto id = build_scene_cache_identity(dir / "sub" / ".." / "ffmpeg",
                                       media_at(dir / "sub" / "link.mp4", 3.52), 0.32, 0.5);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->version, 3u);
  EXPECT_EQ(id->source, fs::canonical(input));
  // Five is the size of the linked file's content "12345", not that of the link.
  EXPECT_EQ(id->size, 5u);
  EXPECT_TRUE(id->modified == json::u128{1700000000123456789ULL});
  EXPECT_EQ(id->duration, std::bit_cast<std::uint64_t>(3.52));
  EXPECT_EQ(id->fps, std::bit_cast<std::uint64_t>(25.0));
  EXPECT_EQ(id->threshold, std::bit_cast<std::uint64_t>(0.32));
  EXPECT_EQ(id->minimum, std::bit_cast<std::uint64_t>(0.5));
  EXPECT_EQ(id->detector, fs::canonical(tool));
  EXPECT_EQ(id->detector_size, fs::file_size(tool));

  // Times before 1970 count as 0.
  ASSERT_EQ(sh("touch -d @-100 " + quote(input)), 0);
  // The file time is now 100 seconds before the epoch. The field is unsigned, so without the clamp
  // to 0 a negative count would wrap to a huge value.
  auto old = build_scene_cache_identity(tool, media_at(input, 3.52), 0.32, 0.5);
  ASSERT_TRUE(old) << old.error();
  EXPECT_TRUE(old->modified == 0);
}

TEST(SceneCacheIdentity, RefusedInputs) {
  TempFolder dir;
  fs::path input = dir / "clip.mp4";
  write_file(input, "x");
  fs::path tool = write_script(dir / "ffmpeg", "exit 0\n");
  // This path is never created. Cases that use it and still expect the settings error show which
  // check comes first.
  fs::path missing = dir / "missing.mp4";
  const std::string settings(scene_cache_text::kBadSettingsOrMedia);
  const std::string not_file(scene_cache_text::kNotAFile);
  struct Case {
    const char* label;
    fs::path tool;
    MediaInfo media;
    double threshold;
    double minimum;
    std::string error;
  };
  // Each row has one fault. "/dev/null" exists and can be opened but is not a regular file, so it
  // gets the same error as a folder.
  const Case cases[] = {
      // Settings are checked before any file: the missing input is not reported.
      {"duration 0", tool, media_at(missing, 0.0), 0.32, 0.5, settings},
      {"NaN duration", tool, media_at(missing, kNaN), 0.32, 0.5, settings},
      {"fps 0", tool, media_at(missing, 3.0, 0.0), 0.32, 0.5, settings},
      {"threshold 0.991", tool, media_at(missing, 3.0), 0.991, 0.5, settings},
      {"negative minimum", tool, media_at(missing, 3.0), 0.32, -0.5, settings},
      {"missing input", tool, media_at(missing, 3.0), 0.32, 0.5, platform::os_error_text(ENOENT)},
      {"missing ffmpeg", dir / "nope", media_at(input, 3.0), 0.32, 0.5,
       platform::os_error_text(ENOENT)},
      {"folder input", tool, media_at(dir.path(), 3.0), 0.32, 0.5, not_file},
      {"folder ffmpeg", dir.path(), media_at(input, 3.0), 0.32, 0.5, not_file},
      {"device input", tool, media_at("/dev/null", 3.0), 0.32, 0.5, not_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto id = build_scene_cache_identity(c.tool, c.media, c.threshold, c.minimum);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.error);
  }
}

TEST(SceneCacheValidation, SceneLists) {
  struct Case {
    const char* label;
    std::vector<Scene> scenes;
    bool valid;
  };
  // Joins and the outer ends may be off by up to about 1e-6: a step from 4 to 4.0000009 passes and
  // one to 4.00001 fails. The slack does not reach below zero, so a start of -0.0000001 is refused
  // although it is nearer to 0 than the accepted 0.0000005.
  const Case cases[] = {
      {"one scene", {{0, 10}}, true},
      {"joined within 1e-6", {{0.0000005, 4}, {4.0000009, 9.9999995}}, true},
      {"empty", {}, false},
      {"first starts late", {{0.00001, 10}}, false},
      {"last ends 1e-5 early", {{0, 9.99999}}, false},
      {"gap", {{0, 4}, {4.00001, 10}}, false},
      {"zero-length scene", {{0, 4}, {4, 4}, {4, 10}}, false},
      {"reversed scene", {{0, 5}, {5, 4}, {4, 10}}, false},
      {"beyond the duration", {{0, 10.000002}}, false},
      {"negative start", {{-0.0000001, 10}}, false},
      {"NaN end", {{0, 5}, {5, kNaN}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(validate_scene_list(c.scenes, 10.0), c.valid);
  }
  // At most 100,000 scenes.
  std::vector<double> bounds;
  // 100,001 bounds make 100,000 scenes of half a second each, ending at 50000, which is exactly
  // the limit.
  for (int i = 0; i <= 100000; ++i) bounds.push_back(i * 0.5);
  EXPECT_TRUE(validate_scene_list(scene_boundary_pairs(bounds), 50000.0));
  // One more bound gives 100,001 scenes. The duration grows with it, so the list is still well
  // joined and only the count can fail it.
  bounds.push_back(50000.5);
  EXPECT_FALSE(validate_scene_list(scene_boundary_pairs(bounds), 50000.5));
}

TEST(SceneCacheValidation, CutLists) {
  // Cuts mark the starts of all scenes but the first, so these three scenes need exactly two cuts,
  // at 2 and 5.
  const std::vector<Scene> scenes = {{0, 2}, {2, 5}, {5, 10}};
  struct Case {
    const char* label;
    std::vector<SceneCut> cuts;
    bool valid;
  };
  // A time may miss its scene start by a tiny amount, as 5.0000005 does for 5, but 5.00001 is too
  // far. A score of 0 is allowed and a negative one is not.
  const Case cases[] = {
      {"matching", {{2, 0.5}, {5.0000005, 0}}, true},
      {"as many cuts as scenes", {{2, 0.5}, {5, 0.5}, {9, 0.5}}, false},
      {"one cut short", {{2, 0.5}}, false},
      {"negative score", {{2, 0.5}, {5, -0.1}}, false},
      {"NaN score", {{2, kNaN}, {5, 0.1}}, false},
      {"time off the scene start", {{2, 0.5}, {5.00001, 0.5}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(validate_scene_cuts(c.cuts, scenes), c.valid);
  }
  // A single scene has no inner boundary, so an empty cut list is the right one for it.
  EXPECT_TRUE(validate_scene_cuts({}, {{0, 10}}));
}

TEST(SceneCacheFile, CompactFormReadsBack) {
  SceneCacheManifest m{sample_identity(), {{0, 1.5}, {1.5, 3.52}}, {{1.5, 0.552211}}};
  // The writer must append to the string it is given and not replace it. The prefix is 7
  // characters long, which is why the read below starts at offset 7.
  std::string text = "prefix:";
  ASSERT_TRUE(write_scene_cache(text, m));
  // The identity's doubles appear as whole numbers, their bit patterns: the minimum 0.5 is
  // 4602678819172646912. Scene times and scores are written as decimals, and a whole value keeps
  // its ".0".
  EXPECT_EQ(text,
            "prefix:"
            R"({"identity":{"version":3,"source":"/media/clips/a b.mp4","size":123456,)"
            R"("modified":1700000000123456789,"duration":4615108754144189481,)"
            R"("fps":4627730092099895296,"threshold":4599436227440940155,)"
            R"("minimum":4602678819172646912,"detector":"/usr/bin/ffmpeg","detector_size":300000,)"
            R"("detector_modified":18446744073709551621},)"
            R"("scenes":[{"start":0.0,"end":1.5},{"start":1.5,"end":3.52}],)"
            R"("cuts":[{"time":1.5,"score":0.552211}]})");

  auto back = read_scene_cache(std::string_view(text).substr(7));
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(scene_cache_identity_eq(back->identity, m.identity));
  EXPECT_EQ(back->identity.source.native(), "/media/clips/a b.mp4");
  ASSERT_EQ(back->scenes.size(), 2u);
  // Compared exactly, because the decimal text must read back as the very same double.
  EXPECT_EQ(back->scenes[1].end, 3.52);
  ASSERT_EQ(back->cuts.size(), 1u);
  EXPECT_EQ(back->cuts[0].score, 0.552211);

  SceneCacheManifest bad = m;
  // The byte ff never occurs in valid UTF-8, so this path cannot be written as JSON text.
  bad.identity.source = fs::path(std::string("/media/\xff.mp4"));
  std::string untouched = "kept";
  auto w = write_scene_cache(untouched, bad);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "path contains invalid UTF-8 characters");
  // A failed write must leave the output as it was, with no half-written entry in it.
  EXPECT_EQ(untouched, "kept");
}

TEST(SceneCacheFile, ReaderForms) {
  // The identity in positional form, with its 11 values in field order. The last one is 2^128 - 1,
  // the largest unsigned 128-bit number.
  const std::string identity_array =
      R"([3,"/a.mp4",1,2,3,4,5,6,"/usr/bin/ffmpeg",7,340282366920938463463374607431768211455])";
  struct Case {
    const char* label;
    std::string text;
    std::string error;  // empty: reads
  };
  // The float case cuts the array text after its first 12 characters, swaps the size 1 for 1.0 and
  // goes on from offset 13. With the outer bracket that puts the end of the number at 1 + 12 + 3 =
  // 16, the column in the message. Errors about a value's content or an array's length are
  // likewise reported at the last character read.
  const Case cases[] = {
      {"arrays", "[" + identity_array + R"(,[[0,1]],[]])", ""},
      {"object in any order with unknown keys",
       R"({"cuts":[],"x":1,"scenes":[{"end":1,"start":0}],"identity":)" + identity_array + "}", ""},
      {"float in the identity",
       "[" + identity_array.substr(0, 12) + "1.0" + identity_array.substr(13) + R"(,[[0,1]],[]])",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 16"},
      {"negative number", R"([[3,"/a.mp4",-1,2,3,4,5,6,"/f",7,8],[[0,1]],[]])",
       "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {"version beyond u32", R"([[4294967296,"/a.mp4",1,2,3,4,5,6,"/f",7,8],[[0,1]],[]])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
      {"trailing garbage", "[" + identity_array + R"(,[[0,1]],[]]x)",
       "trailing characters at line 1 column 98"},
      {"missing cuts", "[" + identity_array + R"(,[[0,1]]])",
       "invalid length 2, expected struct Manifest with 3 elements at line 1 column 94"},
      {"short identity", R"([[3,"/a.mp4"],[[0,1]],[]])",
       "invalid length 2, expected struct Identity with 11 elements at line 1 column 13"},
      {"not an object", "5",
       "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = read_scene_cache(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(m) << m.error();
      // The rows that read successfully share identity_array, so these two values hold for both
      // the array and the object form.
      EXPECT_TRUE(m->identity.detector_modified == ~json::u128{0});
      EXPECT_EQ(m->identity.fps, 4u);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), c.error);
    }
  }
}

// A fake ffmpeg that prints `output` and records each run in `log`.
fs::path canned_ffmpeg(const fs::path& dir, const std::string& output, const fs::path& log,
                       const std::string& extra = "") {
  // The run is logged first, so it counts even when the extra lines exit early. Printing through
  // '%s' keeps percent signs and backslashes in the output as they are. The script always has the
  // same path, so a later call for the same folder replaces the earlier tool.
  return write_script(dir / "ffmpeg", "echo run >> " + quote(log) + "\n" + extra + "printf '%s' " +
                                          quote(output) + "\n");
}

TEST(AnalyzeScenesCached, FailuresStoreNothing) {
  TempFolder dir;
  fs::path input = dir / "clip.mp4";
  write_file(input, "not really a video");
  fs::path log = dir / "runs.log";
  fs::path cache = dir / "cache";
  const std::string two_cuts =
      "pts_time:2\nlavfi.scene_score=0.5\npts_time:3\n"
      "lavfi.scene_score=0.6\n";
  struct Case {
    const char* label;
    std::string output;
    std::string extra;  // shell lines run before printing
    double minimum;
    std::string error;
  };
  // Two cuts at 2 would leave a scene from 2 to 2, which the scene rules refuse. In the second
  // case the script itself makes the input longer, so it no longer matches the state seen before
  // the run. The third exits before its printf.
  const Case cases[] = {
      {"equal cuts with minimum 0",
       "pts_time:2\nlavfi.scene_score=0.5\npts_time:2\n"
       "lavfi.scene_score=0.6\n",
       "", 0.0, std::string(scene_cache_text::kResultOutOfRange)},
      {"input changed while running", two_cuts, "echo more >> " + quote(input) + "\n", 0.5,
       std::string(scene_cache_text::kChangedDuringAnalysis)},
      {"analysis failed", "", "echo broken >&2\nexit 1\n", 0.5,
       std::string(process_text::kToolFailedPrefix) + "exit code: 1): broken\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path ffmpeg = canned_ffmpeg(dir.path(), c.output, log, c.extra);
    auto r = analyze_scenes_cached(ffmpeg, media_at(input, 5.0), 0.32, c.minimum, cache,
                                   CancelFlag(), ProgressSender());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The helper also accepts a folder that does not exist, so the check holds whether or not the
    // call got as far as making it.
    EXPECT_TRUE(names_if_present(cache).empty());
  }

  // Cancelled before the start: nothing runs.
  const std::size_t runs = line_count(log);
  CancelFlag cancel;
  cancel.set();
  auto r = analyze_scenes_cached(canned_ffmpeg(dir.path(), two_cuts, log), media_at(input, 5.0),
                                 0.32, 0.5, cache, cancel, ProgressSender());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), process_text::kCancelled);
  EXPECT_EQ(line_count(log), runs);

  // A cache folder that cannot be made fails the call with the system's text.
  write_file(dir / "plain", "x");
  // The parent "plain" is a regular file, so making a folder below it fails with ENOTDIR. The file
  // must survive the attempt.
  auto blocked =
      analyze_scenes_cached(canned_ffmpeg(dir.path(), two_cuts, log), media_at(input, 5.0), 0.32,
                            0.5, dir / "plain" / "cache", CancelFlag(), ProgressSender());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), platform::os_error_text(ENOTDIR));
  EXPECT_EQ(read_file(dir / "plain"), "x");
}

TEST(AnalyzeScenesCached, ConcurrentMissesLeaveOneCompleteEntry) {
  TempFolder dir;
  fs::path input = dir / "clip.mp4";
  write_file(input, "x");
  fs::path log = dir / "runs.log";
  fs::path ffmpeg = canned_ffmpeg(dir.path(), "pts_time:2\nlavfi.scene_score=0.5\n", log);
  fs::path cache = dir / "cache";
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed. The results are checked on the
  // main thread after the joins.
  std::array<bool, 4> done{};
  for (std::size_t i = 0; i < done.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      auto r = analyze_scenes_cached(ffmpeg, media_at(input, 5.0), 0.32, 0.5, cache, CancelFlag(),
                                     ProgressSender());
      done[i] = r && r->cuts.size() == 1;
    });
  }
  for (auto& t : threads) t.join();
  for (bool d : done) EXPECT_TRUE(d);
  auto entries = names_if_present(cache);
  // Exactly one name may remain, so temporary files must be gone as well. The number of runs is
  // left open, since a late thread may already find the entry.
  ASSERT_EQ(entries.size(), 1u);
  auto m = read_scene_cache(read_file(cache / entries[0]));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->cuts.size(), 1u);
}

// Real analyses through a recording wrapper around the installed ffmpeg.
class CachedRealScenes : public ::testing::Test {
 protected:
  // Encodes the clip once for the whole suite: one second of test pattern, then one second of red,
  // at 25 frames per second. That gives a single hard cut at 1.0.
  static void SetUpTestSuite() {
    if (!testing::have_tool("ffmpeg")) return;
    dir_ = new TempFolder();
    clip_ = *dir_ / "cuts.mp4";
    const std::string cmd =
        "ffmpeg -hide_banner -v error -y -f lavfi -i testsrc2=d=1:s=320x240:r=25 "
        "-f lavfi -i color=c=red:d=1:s=320x240:r=25 -filter_complex '[0:v][1:v]concat=n=2:v=1:a=0' "
        "-c:v libx264 -pix_fmt yuv420p " +
        quote(clip_);
    ASSERT_EQ(sh(cmd), 0);
    real_ffmpeg_ = testing::which("ffmpeg");
    ASSERT_FALSE(real_ffmpeg_.empty());
  }
  static void TearDownTestSuite() {
    // The pointer is still null when ffmpeg was not found, and deleting null does nothing.
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    // Each test analyses its own copy, so touching it affects no other test.
    input_ = work_ / "cuts.mp4";
    fs::copy_file(clip_, input_);
    auto m = probe_media_uncancellable("ffprobe", input_);
    ASSERT_TRUE(m) << m.error();
    media_ = *m;
    // Must be set before analyze() or entry_path(), since the tool's path, size and time are part
    // of the identity.
    ffmpeg_ = recording_ffmpeg("");
  }

  fs::path recording_ffmpeg(const std::string& note) {
    // The note goes into a shell comment, so it changes the size of the script but not what it
    // does. With exec and "$@" the real tool gets the same arguments, and its exit status is the
    // script's own.
    return write_script(work_ / "ffmpeg", "# " + note + "\necho run >> " + quote(log_) + "\nexec " +
                                              quote(real_ffmpeg_) + " \"$@\"\n");
  }

  // The log appears with the first run, so a missing file means zero.
  std::size_t runs() const { return fs::exists(log_) ? line_count(log_) : 0; }

  Result<SceneAnalysis> analyze(double threshold = 0.32, const ProgressSender& tx = {}) {
    return analyze_scenes_cached(ffmpeg_, media_, threshold, 0.5, cache_, CancelFlag(), tx);
  }

  // Builds the identity from the files as they are now. After the input or the tool changes it
  // names a different entry, so a test that needs the old path must save it first.
  fs::path entry_path(double threshold = 0.32) const {
    auto id = build_scene_cache_identity(ffmpeg_, media_, threshold, 0.5);
    EXPECT_TRUE(id) << id.error();
    return cache_ / scene_cache_file_name(*id);
  }

  static TempFolder* dir_;
  static fs::path clip_;
  static std::string real_ffmpeg_;
  // Has to stay above log_ and cache_: members are initialised in the order they are declared, and
  // both paths are built from this one.
  TempFolder work_;
  fs::path log_ = work_ / "runs.log";
  // The tests never create "state", so the analysis must make the missing parent folders too.
  fs::path cache_ = work_ / "state" / "scene-cut-cache";
  fs::path input_;
  fs::path ffmpeg_;
  MediaInfo media_;
};

TempFolder* CachedRealScenes::dir_ = nullptr;
fs::path CachedRealScenes::clip_;
std::string CachedRealScenes::real_ffmpeg_;

TEST_F(CachedRealScenes, SecondAnalysisIsAHitWithoutFfmpeg) {
  auto [tx, rx] = make_progress_channel();
  auto first = analyze(0.32, tx);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->cached);
  ASSERT_EQ(first->cuts.size(), 1u);
  // The tolerance of 0.04 s is one frame at 25 frames per second.
  EXPECT_NEAR(first->cuts[0].time, 1.0, 0.04);
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(names_if_present(cache_), std::vector<std::string>{entry_path().filename()});
  // Empties the channel of the first run's messages. Otherwise the check below could not tell that
  // the second analysis sent nothing.
  while (rx.try_recv()) {
  }

  auto second = analyze(0.32, tx);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->cached);
  EXPECT_EQ(runs(), 1u);
  EXPECT_FALSE(rx.try_recv().has_value());
  ASSERT_EQ(second->cuts.size(), 1u);
  // The second result has been through the JSON file, yet must equal the first exactly.
  EXPECT_EQ(second->cuts[0].time, first->cuts[0].time);
  EXPECT_EQ(second->cuts[0].score, first->cuts[0].score);
  ASSERT_EQ(second->scenes.size(), 2u);
  EXPECT_EQ(second->scenes[1].end, media_.duration);
}

TEST_F(CachedRealScenes, ChangedInputToolOrSettingsMiss) {
  ASSERT_TRUE(analyze());
  const fs::path first_entry = entry_path();

  // Changes only the modification time. The content and size stay the same, and that alone must
  // cause a miss.
  ASSERT_EQ(sh("touch -d '2001-02-03 04:05:06' " + quote(input_)), 0);
  auto touched = analyze();
  ASSERT_TRUE(touched) << touched.error();
  EXPECT_FALSE(touched->cached);
  EXPECT_EQ(runs(), 2u);
  EXPECT_NE(entry_path(), first_entry);

  ffmpeg_ = recording_ffmpeg("replaced");
  auto replaced = analyze();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_FALSE(replaced->cached);
  EXPECT_EQ(runs(), 3u);

  auto nearby = analyze(0.320000000001);
  ASSERT_TRUE(nearby) << nearby.error();
  EXPECT_FALSE(nearby->cached);
  EXPECT_EQ(runs(), 4u);
  EXPECT_NE(entry_path(0.320000000001), entry_path(0.32));
  // One entry for each of the four analyses: entries for the earlier states are left in place.
  EXPECT_EQ(names_if_present(cache_).size(), 4u);
}

TEST_F(CachedRealScenes, BadEntriesAreIgnoredAndRewritten) {
  ASSERT_TRUE(analyze());
  const fs::path entry = entry_path();
  const std::string good = read_file(entry);
  auto parsed = read_scene_cache(good);
  ASSERT_TRUE(parsed) << parsed.error();
  const SceneCacheManifest valid = *parsed;
  // Takes the manifest by value, so the edits do not build up in the shared valid one. The writer
  // accepts values the validators refuse, which is what lets these bad entries be made.
  auto written = [](SceneCacheManifest m, void (*edit)(SceneCacheManifest&)) {
    edit(m);
    std::string s;
    EXPECT_TRUE(write_scene_cache(s, m));
    return s;
  };
  std::string float_duration = good;
  const std::string key = "\"duration\":";
  const std::size_t at = float_duration.find(key);
  const std::size_t digits_end = float_duration.find(',', at);
  // Puts ".0" just before the comma that ends the duration's digits. The number keeps its value
  // but turns from an integer into a float, which the reader refuses.
  float_duration.insert(digits_end, ".0");

  struct Case {
    const char* label;
    std::string bytes;
  };
  // The limit is 8388608 bytes, so the first case is padded to 8388609. The foreign entry is valid
  // in itself but its stored size is off by one, so only the comparison of identities can reject
  // it.
  const Case cases[] = {
      {"one byte over the size limit", good + std::string(8388609 - good.size(), ' ')},
      {"trailing garbage", good + "x"},
      {"version 2", written(valid, [](SceneCacheManifest& m) { m.identity.version = 2; })},
      {"float duration", float_duration},
      {"last scene ends early",
       written(valid, [](SceneCacheManifest& m) { m.scenes.back().end -= 0.00001; })},
      {"as many cuts as scenes",
       written(valid, [](SceneCacheManifest& m) { m.cuts.push_back(m.cuts.back()); })},
      {"negative score", written(valid, [](SceneCacheManifest& m) { m.cuts[0].score = -0.5; })},
      {"foreign entry", written(valid, [](SceneCacheManifest& m) { m.identity.size += 1; })},
      {"empty file", ""},
  };
  std::size_t expected_runs = runs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(entry, c.bytes);
    auto r = analyze();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->cached);
    EXPECT_EQ(runs(), ++expected_runs);
    // The new entry must match the first byte for byte, which also relies on ffmpeg giving the
    // same cuts and scores each time.
    EXPECT_EQ(read_file(entry), good);
  }
  EXPECT_EQ(names_if_present(cache_).size(), 1u);

  // White space after the entry is fine up to the limit itself.
  write_file(entry, good + std::string(8388608 - good.size(), ' '));
  auto at_limit = analyze();
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_TRUE(at_limit->cached);
  EXPECT_EQ(runs(), expected_runs);

  // A link in the entry's place is never followed: the analysis runs again and
  // a plain file replaces the link, while the linked file stays as it was.
  const fs::path elsewhere = work_ / "elsewhere.json";
  // The linked file holds a perfectly good entry, so the miss can only be due to the link itself.
  write_file(elsewhere, good);
  fs::remove(entry);
  fs::create_symlink(elsewhere, entry);
  auto linked = analyze();
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_FALSE(linked->cached);
  EXPECT_EQ(runs(), ++expected_runs);
  EXPECT_FALSE(fs::is_symlink(entry));
  EXPECT_EQ(read_file(entry), good);
  EXPECT_EQ(read_file(elsewhere), good);
}

}  // namespace
}  // namespace velk
