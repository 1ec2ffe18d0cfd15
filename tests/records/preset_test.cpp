/*
 * Conversion options go through four stages here: reading from JSON, writing to JSON, validation,
 * and the merging of a preset into the current form. Reading checks only names and types; ranges
 * and permitted values are left to validate_options, so a record can be read well and still be
 * refused later. Built-in presets use a vocabulary of their own, while saved ones use the option
 * keys and a few aliases. Both kinds are applied to a form that must stay unchanged, and the
 * result is a new record. The defaults depend on an environment variable, so tests that use them
 * run in a fixture that sets it.
 */
#include "records/preset.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

using velk::testing::ScopedEnv;

// The same path is spelled out in the JSON of WrittenDefaultIsByteExact, so the two must change
// together.
constexpr const char* kConfig = "/opt/velk/aces_1.2/config.ocio";

// Every test sees the same default configuration path.
class PresetTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the variable is set before the body runs.
  // Without it the default config would depend on the machine.
  ScopedEnv config_{"VELK_OCIO_CONFIG", kConfig};
};

// The result is this project's own document type, which carries text positions, unlike the
// nlohmann trees used for Options below. A function that returns a value can't use ASSERT_TRUE, so
// a failed parse is recorded and an empty document is handed back.
json::Document parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << v.error();
  return v ? std::move(*v) : json::Document{};
}

// The names stand in field order, which is also the order of the array form, and not in the sorted
// order of the written JSON. A new option has to be added here at its proper place, or each
// unknown-field case fails.
const std::string kAllKeysMessage =
    "expected one of `version`, `tool`, `operation`, `codec`, `crf`, `width`, `height`, `fps`, "
    "`first`, `timecode`, `frame_number`, `gif_fps`, `gif_loop`, `gif_quality`, "
    "`prores_profile`, `image_format`, `jpeg_quality`, `columns`, `rows`, `cell_width`, "
    "`cell_height`, `grid_sizing`, `grid_background`, `grid_filename`, `color_purpose`, "
    "`config`, `input_space`, `output_space`, `plane`, `all_planes`, `threshold`, `minimum`, "
    "`workers`, `retries`, `quality`";

// ---------------------------------------------------------------------------
// Enums

TEST(OptionEnums, EveryVariantRoundTripsInBothReadForms) {
  // The lambda is generic because each enum brings its own name table and its own reader.
  auto check = [](auto names, auto read) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string name(names[i]);
      SCOPED_TRACE(name);
      auto from_string = read(parsed("\"" + name + "\""));
      ASSERT_TRUE(from_string) << from_string.error();
      // The position in the name table must equal the enumerator's value. An enumerator added in
      // the middle without its name at the same place would shift all that follow, and this line
      // would catch it.
      EXPECT_EQ(static_cast<std::size_t>(*from_string), i);
      EXPECT_EQ(variant_name(*from_string), name);
      // The second form is an object whose single key is the variant name and whose value is null.
      auto from_object = read(parsed("{\"" + name + "\": null}"));
      ASSERT_TRUE(from_object) << from_object.error();
      EXPECT_EQ(*from_object, *from_string);
    }
  };
  check(kCodecNames, codec_from_json);
  check(kGifQualityNames, gif_quality_from_json);
  check(kImageFormatNames, image_format_from_json);
  check(kPurposeNames, purpose_from_json);
  EXPECT_EQ(variant_name(Codec::ProResAlpha), "ProResAlpha");
  EXPECT_EQ(variant_name(Purpose::Vfx), "vfx");
}

TEST(OptionEnums, RefusalsUseTheReaderMessages) {
  struct Case {
    std::string json;
    std::string message;  // without the position
  };
  // Variant names are compared with case, so "h264" is unknown although H264 exists. An object
  // must have exactly one key: none and two give the same message, even when both keys are good
  // names.
  const std::vector<Case> cases = {
      {R"("h264")",
       "unknown variant `h264`, expected one of `H264`, `Hevc`, `ProRes`, `ProResAlpha`, `Gif`"},
      {R"({"x264": null})",
       "unknown variant `x264`, expected one of `H264`, `Hevc`, `ProRes`, `ProResAlpha`, `Gif`"},
      {R"({"H264": null, "Gif": null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected enum Codec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = codec_from_json(parsed(c.json));
    ASSERT_FALSE(r);
    // Only the start is compared, since the reader appends the position, which is checked on its
    // own in the next line.
    EXPECT_EQ(r.error().substr(0, c.message.size()), c.message);
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos);
  }
  auto png_jpeg = image_format_from_json(parsed(R"({"Png": null, "Jpeg": null})"));
  ASSERT_FALSE(png_jpeg);
  // rfind with a start of 0 can match only at the very beginning, so a result of 0 means that the
  // message starts with this text.
  EXPECT_EQ(png_jpeg.error().rfind("invalid value: map, expected map with a single key", 0), 0u);
  // Purpose names are lower case, unlike those of the codecs, so here the capital letter is what
  // makes the name unknown.
  auto custom = purpose_from_json(parsed(R"("Custom")"));
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().rfind("unknown variant `Custom`, expected one of `auto`, `web`, "
                                 "`review`, `vfx`, `preserve`, `custom`",
                                 0),
            0u);
}

// ---------------------------------------------------------------------------
// The Options record

TEST_F(PresetTest, WrittenDefaultIsByteExact) {
  // The keys come out sorted by byte, so all_planes is first and version stands near the end. Most
  // values that look like numbers are strings, because they hold the text of a form field; only
  // crf, prores_profile and version are real numbers. A changed default, a new key or a changed
  // type all break this comparison.
  auto j = options_to_json(default_options());
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->size(), 35u);
  EXPECT_EQ(j->dump(),
            R"({"all_planes":false,"cell_height":"360","cell_width":"640","codec":"H264",)"
            R"("color_purpose":"custom","columns":"4","config":"/opt/velk/aces_1.2/config.ocio",)"
            R"("crf":18,"first":"1001","fps":"24","frame_number":false,"gif_fps":"15",)"
            R"("gif_loop":true,"gif_quality":"Balanced","grid_background":"black",)"
            R"("grid_filename":false,"grid_sizing":"원본 기준","height":"","image_format":"Png",)"
            R"("input_space":"ACES - ACEScg","jpeg_quality":"90","minimum":"0.5",)"
            R"("operation":"Video","output_space":"Output - Rec.709","plane":"beauty",)"
            R"("prores_profile":2,"quality":"best","retries":"1","rows":"5",)"
            R"("threshold":"0.32","timecode":false,"tool":"Convert","version":1,"width":"",)"
            R"("workers":"2"})");
}

TEST_F(PresetTest, DefaultsTakeTheConfigurationOfTheMoment) {
  EXPECT_EQ(default_options().config, std::filesystem::path(kConfig));
  // The variable is read at each call and not kept from the first one, so the new value shows at
  // once.
  ScopedEnv other("VELK_OCIO_CONFIG", "/elsewhere/config.ocio");
  EXPECT_EQ(default_options().config, std::filesystem::path("/elsewhere/config.ocio"));
  // An empty object leaves every field to the defaults, and these are also taken at the time of
  // the read.
  auto read = options_from_json(nlohmann::json::object());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->config, std::filesystem::path("/elsewhere/config.ocio"));
}

TEST_F(PresetTest, ReadingTable) {
  struct Case {
    std::string json;
    // An empty function marks a refusal. A lambda that does nothing is different: it means the
    // text is accepted and gives exactly the defaults.
    std::function<void(Options&)> expect;  // applied to the defaults; null when refused
    std::string message;
  };
  // Only the type and its width count here. A crf of 60 fits in 8 bits and is read, although
  // validation stops at 51, while 300 and -1 don't fit and are refused. Text fields take any
  // string, even "abc" for a width, but never a bare number. For config, null is a value of its
  // own and clears the path, whereas a missing key leaves the default.
  const std::vector<Case> cases = {
      {R"({})", [](Options&) {}, ""},
      {R"({"crf": 23})", [](Options& o) { o.crf = 23; }, ""},
      {R"({"fps": "24"})", [](Options&) {}, ""},
      {R"({"fps": 24})", nullptr, "invalid type: integer `24`, expected a string"},
      {R"({"width": ""})", [](Options&) {}, ""},
      {R"({"width": "abc"})", [](Options& o) { o.width = "abc"; }, ""},
      {R"({"crf": 60})", [](Options& o) { o.crf = 60; }, ""},
      {R"({"crf": 300})", nullptr, "invalid value: integer `300`, expected u8"},
      {R"({"crf": -1})", nullptr, "invalid value: integer `-1`, expected u8"},
      {R"({"prores_profile": 255})", [](Options& o) { o.prores_profile = 255; }, ""},
      {R"({"version": 4294967295})", [](Options& o) { o.version = 4294967295u; }, ""},
      {R"({"version": 4294967296})", nullptr, "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": 1.5})", nullptr, "invalid type: floating point `1.5`, expected u32"},
      {R"({"timecode": "true"})", nullptr, "invalid type: string \"true\", expected a boolean"},
      {R"({"videoCodec": "h264"})", nullptr, "unknown field `videoCodec`, " + kAllKeysMessage},
      {R"({"codec": "h264"})", nullptr,
       "unknown variant `h264`, expected one of `H264`, `Hevc`, `ProRes`, `ProResAlpha`, `Gif`"},
      {R"({"codec": "ProRes"})", [](Options& o) { o.codec = Codec::ProRes; }, ""},
      {R"({"codec": {"ProRes": null}})", [](Options& o) { o.codec = Codec::ProRes; }, ""},
      {R"({"color_purpose": "vfx"})", [](Options& o) { o.color_purpose = Purpose::Vfx; }, ""},
      {R"({"config": null})", [](Options& o) { o.config.reset(); }, ""},
      {R"({"config": "/a/b.ocio"})", [](Options& o) { o.config = "/a/b.ocio"; }, ""},
      {R"({"config": 5})", nullptr, "invalid type: integer `5`, expected path string"},
      {R"([1, "Grid", "Clip"])",
       [](Options& o) {
         // The array fills fields by position. Its first element sets version to 1, which is the
         // default already, so only the next two show as changes.
         o.tool = "Grid";
         o.operation = "Clip";
       },
       ""},
      {R"([2])", [](Options& o) { o.version = 2; }, ""},
      {R"([1, 2])", nullptr, "invalid type: integer `2`, expected a string"},
      {R"([])", [](Options&) {}, ""},
      {R"("Options")", nullptr, "invalid type: string \"Options\", expected struct Options"},
      {R"(null)", nullptr, "invalid type: null, expected struct Options"},
      // The first bad key in key order ends the read, whether known or not.
      {R"({"crf": "x", "zzz": 1})", nullptr, "invalid type: string \"x\", expected u8"},
      {R"({"aaa": 1, "crf": "x"})", nullptr, "unknown field `aaa`, " + kAllKeysMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = options_from_json(nlohmann::json::parse(c.json));
    if (c.expect) {
      ASSERT_TRUE(r) << r.error();
      // The expected record starts from the defaults and is compared whole, so a read that also
      // changes some other field fails too.
      Options want = default_options();
      c.expect(want);
      EXPECT_EQ(*r, want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST_F(PresetTest, ArrayOfEveryFieldAndOneTooMany) {
  auto written = options_to_json(default_options());
  ASSERT_TRUE(written);
  nlohmann::json array = nlohmann::json::array();
  // The written object is sorted, so each value is fetched by name in the order of kOptionKeys.
  // Two keys swapped in that list would put a value into the wrong field or be refused for its
  // type.
  for (std::string_view key : kOptionKeys) array.push_back((*written)[std::string(key)]);
  auto full = options_from_json(array);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, default_options());
  // The array now has 36 elements. The expected message speaks of the length, so the extra null is
  // not judged by its type.
  array.push_back(nullptr);
  auto over = options_from_json(array);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "invalid length 36, expected struct Options with 35 elements");
}

TEST_F(PresetTest, EveryFieldRoundTrips) {
  // Each of the 35 fields gets a value that differs from its default. A field forgotten by the
  // writer or the reader would come back with the default and break the final comparison. The
  // height " x" would not pass validation, which shows that neither direction validates.
  Options o;
  o.version = 7;
  o.tool = "Grid";
  o.operation = "ExrExtract";
  o.codec = Codec::ProResAlpha;
  o.crf = 51;
  o.width = "1920";
  o.height = " x";
  o.fps = "29.97";
  o.first = "0";
  o.timecode = true;
  o.frame_number = true;
  o.gif_fps = "12";
  o.gif_loop = false;
  o.gif_quality = GifQuality::Small;
  o.prores_profile = 4;
  o.image_format = ImageFormat::Exr;
  o.jpeg_quality = "70";
  o.columns = "3";
  o.rows = "2";
  o.cell_width = "320";
  o.cell_height = "180";
  o.grid_sizing = "셀 크기 지정";
  o.grid_background = "#ffeedd";
  o.grid_filename = true;
  o.color_purpose = Purpose::Preserve;
  // No path must be written as null and read back as no path. If the key were left out instead,
  // the reader would fill in the path from the environment.
  o.config.reset();
  o.input_space = "Utility - Raw";
  o.output_space = "Output - sRGB";
  o.plane = "diffuse";
  o.all_planes = true;
  o.threshold = "0.5";
  o.minimum = "2";
  o.workers = "8";
  o.retries = "3";
  o.quality = "720";
  auto j = options_to_json(o);
  ASSERT_TRUE(j) << j.error();
  EXPECT_TRUE((*j)["config"].is_null());
  EXPECT_EQ((*j)["fps"], "29.97");
  // Going through text and a fresh parse proves that the written form itself is enough, not just
  // the tree in memory.
  auto back = options_from_json(nlohmann::json::parse(j->dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, o);
}

TEST_F(PresetTest, ConfigPathThatIsNotUtf8CannotBeWritten) {
  Options o = default_options();
  // The bytes ff and fe never occur in UTF-8, and JSON text has to be UTF-8, so this path has no
  // written form.
  o.config = std::filesystem::path(std::string("/tmp/\xff\xfe.ocio"));
  auto j = options_to_json(o);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error(), "path contains invalid UTF-8 characters");
  // The preset is empty, yet the call fails with the writer's message: the form itself is turned
  // into JSON before the preset's keys are laid over it.
  auto applied = apply_saved_preset(o, nlohmann::json::object());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "path contains invalid UTF-8 characters");
}

// ---------------------------------------------------------------------------
// Validation

TEST_F(PresetTest, DefaultsPassValidation) { EXPECT_TRUE(validate_options(default_options())); }

// Each case starts from defaults that pass, so the message comes from the change made by that
// case. Text that can't be read as a number and a number outside its range mostly give different
// messages, and the table pins down which one applies.
TEST_F(PresetTest, ValidationTable) {
  struct Case {
    std::string what;
    std::function<void(Options&)> change;
    std::string message;  // empty: passes
  };
  // The pointer to member lets one helper serve all the text fields. Member and value are captured
  // by copy, because the returned function runs long after the helper's arguments are gone.
  auto set = [](std::string Options::*member, std::string value) {
    return [member, value](Options& o) { o.*member = value; };
  };
  // Version, tool and operation share this message, so it doesn't tell which of the three was
  // refused.
  const std::string kKind = "지원하지 않는 프리셋 버전 또는 작업입니다.";
  // This general message covers crf, prores_profile, grid_sizing, quality and the two color
  // spaces, again without naming the field.
  const std::string kSetting = "프리셋 변환 설정 오류";
  // Width and height may be empty; otherwise they must be even and lie between 2 and 16384.
  // "99999999999" counts as unreadable, not as out of range. For fps, "inf", "NaN" and "1e400" are
  // readable but fail the range. A gif_fps of 12.5 lies in range and fails as no integer, while
  // 0.5 already fails the range. The background is trimmed, even of the wide blank U+3000, and
  // takes # with six hex digits in either case, but color names must be lower case.
  const std::vector<Case> cases = {
      {"version 2", [](Options& o) { o.version = 2; }, kKind},
      {"tool grid", set(&Options::tool, "grid"), kKind},
      {"operation Image", set(&Options::operation, "Image"), kKind},
      {"operation with a blank", set(&Options::operation, "Video "), kKind},
      {"Grid with ExrExtract",
       [](Options& o) {
         // Tool and operation are each known names, and validation accepts this pair although the
         // presets below use other combinations.
         o.tool = "Grid";
         o.operation = "ExrExtract";
       },
       ""},
      {"width empty", set(&Options::width, ""), ""},
      {"width +640", set(&Options::width, "+640"), ""},
      {"width 0640", set(&Options::width, "0640"), ""},
      {"width 16384", set(&Options::width, "16384"), ""},
      {"width 641", set(&Options::width, "641"), "너비는 2–16384의 짝수여야 합니다."},
      {"width 0", set(&Options::width, "0"), "너비는 2–16384의 짝수여야 합니다."},
      {"width 16386", set(&Options::width, "16386"), "너비는 2–16384의 짝수여야 합니다."},
      {"width leading blank", set(&Options::width, " 640"), "너비 오류"},
      {"width blank", set(&Options::width, " "), "너비 오류"},
      {"width -640", set(&Options::width, "-640"), "너비 오류"},
      {"width 640.0", set(&Options::width, "640.0"), "너비 오류"},
      {"width huge", set(&Options::width, "99999999999"), "너비 오류"},
      {"height 641", set(&Options::height, "641"), "높이는 2–16384의 짝수여야 합니다."},
      {"height abc", set(&Options::height, "abc"), "높이 오류"},
      {"fps 0.001", set(&Options::fps, "0.001"), ""},
      {"fps 240", set(&Options::fps, "240"), ""},
      {"fps .5", set(&Options::fps, ".5"), ""},
      {"fps 5.", set(&Options::fps, "5."), ""},
      {"fps 2.4e1", set(&Options::fps, "2.4e1"), ""},
      {"fps 0.0009", set(&Options::fps, "0.0009"), "FPS 범위 오류"},
      {"fps 240.5", set(&Options::fps, "240.5"), "FPS 범위 오류"},
      {"fps inf", set(&Options::fps, "inf"), "FPS 범위 오류"},
      {"fps NaN", set(&Options::fps, "NaN"), "FPS 범위 오류"},
      {"fps overflowing to infinity", set(&Options::fps, "1e400"), "FPS 범위 오류"},
      {"fps empty", set(&Options::fps, ""), "FPS 값 오류"},
      {"fps 24fps", set(&Options::fps, "24fps"), "FPS 값 오류"},
      {"fps lone point", set(&Options::fps, "."), "FPS 값 오류"},
      {"fps trailing blank", set(&Options::fps, "24 "), "FPS 값 오류"},
      {"fps hex", set(&Options::fps, "0x10"), "FPS 값 오류"},
      {"gif_fps 12.5", set(&Options::gif_fps, "12.5"), "GIF FPS는 정수여야 합니다."},
      {"gif_fps 15.0", set(&Options::gif_fps, "15.0"), "GIF FPS는 정수여야 합니다."},
      {"gif_fps 0.5", set(&Options::gif_fps, "0.5"), "GIF FPS 범위 오류"},
      {"gif_fps +15", set(&Options::gif_fps, "+15"), ""},
      {"first empty", set(&Options::first, ""), "시작 프레임 오류"},
      {"first -1", set(&Options::first, "-1"), "시작 프레임 오류"},
      {"first 0", set(&Options::first, "0"), ""},
      {"jpeg_quality empty", set(&Options::jpeg_quality, ""), "JPEG 품질는 정수여야 합니다."},
      {"jpeg_quality 0", set(&Options::jpeg_quality, "0"), "JPEG 품질 범위 오류"},
      {"jpeg_quality 100", set(&Options::jpeg_quality, "100"), ""},
      {"columns 11", set(&Options::columns, "11"), "열 범위 오류"},
      {"rows x", set(&Options::rows, "x"), "행는 정수여야 합니다."},
      {"cell_width 1", set(&Options::cell_width, "1"), "셀 너비 범위 오류"},
      {"cell_height 8193", set(&Options::cell_height, "8193"), "셀 높이 범위 오류"},
      {"workers 17", set(&Options::workers, "17"), "동시 작업 범위 오류"},
      {"workers 2.0", set(&Options::workers, "2.0"), "동시 작업는 정수여야 합니다."},
      {"retries 0", set(&Options::retries, "0"), ""},
      {"retries 4", set(&Options::retries, "4"), "재시도 범위 오류"},
      {"threshold 0.01", set(&Options::threshold, "0.01"), ""},
      {"threshold 0.99", set(&Options::threshold, "0.99"), ""},
      {"threshold 1", set(&Options::threshold, "1"), "컷 감도 범위 오류"},
      {"threshold x", set(&Options::threshold, "x"), "컷 감도 값 오류"},
      {"minimum 86400", set(&Options::minimum, "86400"), ""},
      {"minimum 86400.5", set(&Options::minimum, "86400.5"), "최소 씬 길이 범위 오류"},
      {"minimum -0.1", set(&Options::minimum, "-0.1"), "최소 씬 길이 범위 오류"},
      {"background trimmed hex", set(&Options::grid_background, " #A0b1C2 "), ""},
      {"background ideographic space", set(&Options::grid_background, "\u3000white"), ""},
      {"background gray", set(&Options::grid_background, "gray"), ""},
      {"background Black", set(&Options::grid_background, "Black"), "그리드 배경색 오류"},
      {"background grey", set(&Options::grid_background, "grey"), "그리드 배경색 오류"},
      {"background #12345", set(&Options::grid_background, "#12345"), "그리드 배경색 오류"},
      {"background #GG0000", set(&Options::grid_background, "#GG0000"), "그리드 배경색 오류"},
      {"crf 51", [](Options& o) { o.crf = 51; }, ""},
      {"crf 52", [](Options& o) { o.crf = 52; }, kSetting},
      {"prores_profile 5", [](Options& o) { o.prores_profile = 5; }, ""},
      {"prores_profile 6", [](Options& o) { o.prores_profile = 6; }, kSetting},
      {"grid_sizing without blank", set(&Options::grid_sizing, "원본기준"), kSetting},
      {"grid_sizing total", set(&Options::grid_sizing, "전체 해상도 지정"), ""},
      {"quality 4k", set(&Options::quality, "4k"), kSetting},
      {"quality bestaudio", set(&Options::quality, "bestaudio"), ""},
      {"input_space blanks", set(&Options::input_space, "  \t"), kSetting},
      {"output_space empty", set(&Options::output_space, ""), kSetting},
      {"bad width and bad crf",
       [](Options& o) {
         // Both values are wrong, but only one message comes back. Width is checked before crf, so
         // its message is the one expected.
         o.width = "641";
         o.crf = 60;
       },
       "너비는 2–16384의 짝수여야 합니다."},
      {"bad jpeg on a Convert form and bad fps",
       [](Options& o) {
         // The fps of 0 is reported before the JPEG quality of 0. Changing the order of the checks
         // would change what the user sees, and this case would fail.
         o.fps = "0";
         o.jpeg_quality = "0";
       },
       "FPS 범위 오류"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o = default_options();
    c.change(o);
    auto r = validate_options(o);
    // An empty message in the table stands for success, so no case can expect a refusal with an
    // empty text.
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

// Both ends of the range pass: -1 is the lower bound and 1e0 is the upper one in another spelling.
// The label given as the first argument becomes the start of either message.
TEST(CheckNumberRange, BoundsAreInclusive) {
  EXPECT_TRUE(check_number_range("X", "-1", -1.0, 1.0));
  EXPECT_TRUE(check_number_range("X", "1e0", -1.0, 1.0));
  auto low = check_number_range("X", "-1.0001", -1.0, 1.0);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error(), "X 범위 오류");
  auto bad = check_number_range("X", "", -1.0, 1.0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "X 값 오류");
}

// ---------------------------------------------------------------------------
// Presets

TEST(BuiltinPreset, NamesAndKeys) {
  // Names are compared whole and with case, so a trailing blank is enough to miss "simple".
  for (const char* name : {"Simple", "QA_HQ", "", "simple "}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(builtin_preset(name));
  }
  auto simple = builtin_preset("simple");
  ASSERT_TRUE(simple);
  // Keys such as videoCodec and framerate are not option keys, and options_from_json would refuse
  // them as unknown fields. That is why a built-in preset needs its own way into the form.
  EXPECT_EQ(simple->dump(),
            R"({"conversionType":"video-to-mp4","framerate":"24","preserveAlpha":false,)"
            R"("resolution":"original","showFrameNumber":false,"showTimecode":false,)"
            R"("videoCodec":"h264"})");
  auto aces = builtin_preset("aces_default");
  ASSERT_TRUE(aces);
  EXPECT_EQ(aces->dump(), R"({"conversionType":"aces-to-png","inColorspace":"ACES - ACEScg",)"
                          R"("outColorspace":"Output - Rec.709","preserveAlpha":false})");
  auto qa = builtin_preset("qa_hq");
  ASSERT_TRUE(qa);
  EXPECT_EQ(qa->dump(), R"({"conversionType":"video-to-seq","framerate":"24","outputFormat":"png",)"
                        R"("preserveAlpha":false,"resolution":"original","showFrameNumber":true,)"
                        R"("showTimecode":true})");
}

TEST_F(PresetTest, ApplyBuiltinTable) {
  struct Case {
    std::string what;
    std::function<void(Options&)> form;  // applied to the defaults
    std::string name;
    std::function<void(Options&)> expect;  // applied to the form; null when refused
    std::string message;
  };
  // Each field that a preset may set starts with a value other than its default. A field the
  // preset leaves alone then keeps that value and can be told from one that was reset.
  auto busy_form = [](Options& o) {
    o.tool = "Grid";
    o.operation = "Clip";
    o.timecode = true;
    o.frame_number = true;
    o.codec = Codec::ProRes;
    o.width = "1280";
    o.height = "720";
    o.fps = "30";
    o.image_format = ImageFormat::Jpeg;
    o.input_space = "Utility - Raw";
    o.output_space = "Output - sRGB";
    o.color_purpose = Purpose::Web;
  };
  const std::vector<Case> cases = {
      {"simple", busy_form, "simple",
       [](Options& o) {
         // The resolution "original" becomes an empty width and height. The rest of the form
         // stays, such as the JPEG image format and the Web purpose.
         o.tool = "Convert";
         o.operation = "Video";
         o.timecode = false;
         o.frame_number = false;
         o.codec = Codec::H264;
         o.width.clear();
         o.height.clear();
         o.fps = "24";
       },
       ""},
      {"aces_default", busy_form, "aces_default",
       [](Options& o) {
         // This preset says nothing about size, frame rate or overlays, so the form keeps 1280 by
         // 720, 30 fps and both overlays switched on.
         o.tool = "Convert";
         o.operation = "AcesPng";
         o.input_space = "ACES - ACEScg";
         o.output_space = "Output - Rec.709";
         o.color_purpose = Purpose::Custom;
       },
       ""},
      {"qa_hq", busy_form, "qa_hq",
       [](Options& o) {
         // timecode and frame_number are missing here because the preset wants them on and the
         // busy form has them on already. The codec stays ProRes, as the preset doesn't name one.
         o.tool = "Convert";
         o.operation = "VideoSequence";
         o.image_format = ImageFormat::Png;
         o.width.clear();
         o.height.clear();
         o.fps = "24";
       },
       ""},
      {"unknown name", [](Options&) {}, "Simple", nullptr, "알 수 없는 기본 프리셋입니다."},
      {"empty name", [](Options&) {}, "", nullptr, "알 수 없는 기본 프리셋입니다."},
      {"empty jpeg quality", [](Options& o) { o.jpeg_quality.clear(); }, "simple", nullptr,
       "JPEG 품질는 정수여야 합니다."},
      {"empty jpeg quality", [](Options& o) { o.jpeg_quality.clear(); }, "aces_default", nullptr,
       "JPEG 품질는 정수여야 합니다."},
      {"empty jpeg quality", [](Options& o) { o.jpeg_quality.clear(); }, "qa_hq", nullptr,
       "JPEG 품질는 정수여야 합니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + " / " + c.name);
    Options form = default_options();
    c.form(form);
    // The form is copied before the call, both to prove that the call leaves it alone and to serve
    // as the base of the expected result. In the empty JPEG quality cases the preset doesn't touch
    // the bad field, yet the call is refused, so the whole result is validated and not just the
    // changed part.
    const Options before = form;
    auto r = apply_builtin_preset(form, c.name);
    EXPECT_EQ(form, before);
    if (c.expect) {
      ASSERT_TRUE(r) << r.error();
      Options want = before;
      c.expect(want);
      EXPECT_EQ(*r, want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST_F(PresetTest, ApplySavedTable) {
  struct Case {
    std::string what;
    std::string preset;                    // JSON text of the stored options
    std::function<void(Options&)> expect;  // applied to the form; null when refused
    std::string message;
  };
  // Only errors from reading the stored options get this prefix. Validation messages, as for
  // version 2 or crf 52, come through as they are.
  const std::string kFormat = "프리셋 형식 오류: ";
  // Three keys have a second spelling that is accepted: inputSpace, outputSpace and colorPurpose.
  // With both spellings present the option's own key wins, so the result is B. An array is refused
  // although options_from_json reads arrays, because a preset is laid over the form key by key.
  const std::vector<Case> cases = {
      {"empty object", "{}", [](Options&) {}, ""},
      {"crf 20", R"({"crf": 20})", [](Options& o) { o.crf = 20; }, ""},
      {"aliases", R"({"inputSpace": "Utility - Raw", "outputSpace": "Output - sRGB",
                      "colorPurpose": "web"})",
       [](Options& o) {
         o.input_space = "Utility - Raw";
         o.output_space = "Output - sRGB";
         o.color_purpose = Purpose::Web;
       },
       ""},
      {"own key after alias", R"({"inputSpace": "A", "input_space": "B"})",
       [](Options& o) { o.input_space = "B"; }, ""},
      {"videoCodec", R"({"videoCodec": "h264"})", nullptr,
       kFormat + "unknown field `videoCodec`, " + kAllKeysMessage},
      {"fps number", R"({"fps": 30})", nullptr,
       kFormat + "invalid type: integer `30`, expected a string"},
      {"fps text", R"({"fps": "30"})", [](Options& o) { o.fps = "30"; }, ""},
      {"unknown codec", R"({"codec": "x265"})", nullptr,
       kFormat + "unknown variant `x265`, expected one of `H264`, `Hevc`, `ProRes`, `ProResAlpha`, "
                 "`Gif`"},
      {"config null", R"({"config": null})", [](Options& o) { o.config.reset(); }, ""},
      {"version 2", R"({"version": 2})", nullptr, "지원하지 않는 프리셋 버전 또는 작업입니다."},
      {"crf 52", R"({"crf": 52})", nullptr, "프리셋 변환 설정 오류"},
      {"array", R"([1, "Grid"])", nullptr, "프리셋은 객체여야 합니다."},
      {"string", R"("simple")", nullptr, "프리셋은 객체여야 합니다."},
  };
  Options form = default_options();
  // crf and tool differ from the defaults on purpose. With an empty preset the result must still
  // have 22 and Grid, so missing keys come from the form and not from default_options.
  form.crf = 22;
  form.tool = "Grid";
  const Options before = form;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = apply_saved_preset(form, nlohmann::json::parse(c.preset));
    // This must hold for refused presets as well, so a failed call leaves nothing half applied.
    EXPECT_EQ(form, before);
    if (c.expect) {
      ASSERT_TRUE(r) << r.error();
      Options want = before;
      c.expect(want);
      EXPECT_EQ(*r, want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST_F(PresetTest, SavedPresetRestoresEveryField) {
  // The written record holds all 35 keys, so nothing of the form should remain in the result.
  Options saved = default_options();
  saved.tool = "Grid";
  saved.operation = "SequenceVideo";
  saved.config = "/saved/config.ocio";
  saved.codec = Codec::Gif;
  saved.gif_quality = GifQuality::Smooth;
  saved.grid_background = "white";
  saved.workers = "4";
  auto stored = options_to_json(saved);
  ASSERT_TRUE(stored);
  Options form = default_options();
  // The form has no path while the preset has one, so the test also shows that a stored path
  // replaces an empty one.
  form.config.reset();
  auto r = apply_saved_preset(form, *stored);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, saved);
}

}  // namespace
}  // namespace velk
