// Colour spaces of a configuration: the line scan, the file checks before it,
// the JSON form and the lookup of a wanted colour space.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "engine/ocio.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk::testing::kAcesConfig;
using velk::testing::TempFolder;
using velk::testing::write_file;

const std::string kInvalid(ocio_text::kInvalidConfig);
const std::string kNoSpaces(ocio_text::kNoColorSpaces);

// Keeps list order and duplicates, so a check can compare names alone when family and data flag do
// not matter.
std::vector<std::string> names_of(const std::vector<OcioColorSpace>& spaces) {
  std::vector<std::string> out;
  for (const auto& s : spaces) out.push_back(s.name);
  return out;
}

TEST(ParseOcioColorspaces, EntriesFieldsAndOddities) {
  // The text mixes CRLF and LF endings on purpose. Blanks after "colorspaces:" do not hide the
  // section, and the name and roles above it yield no entry. An empty family becomes "Other",
  // matching quotes and outer blanks are cut, and "True" sets the data flag while "yes" does not.
  const std::string config =
      "ocio_profile_version: 2\n"
      "name: not an entry\n"
      "roles:\n"
      "  default: raw\n"
      "colorspaces:   \r\n"
      "  - !<ColorSpace>\r\n"
      "    name: \"Quoted Space\"\r\n"
      "    family: ''\r\n"
      "    isdata: True\r\n"
      "  - !<ColorSpace>\n"
      "    family: Dropped\n"
      "    isdata: true\n"
      "  - !<ColorSpace>\n"
      "    name:   'Linear'  \n"
      "    family: \"Utility\"\n"
      "    isdata: yes\n"
      "  - !<ColorSpace>\n"
      "    name: Linear\n"
      "  - !<ColorSpace>  {name: inline}\n"
      "    name: Last\n"
      "    family: Output\n"
      "looks:\n"
      "  - !<Look>\n"
      "    name: Renamed by a look";  // no final line feed
  // Seven fields of the text explain these four rows. The entry with family "Dropped" has no name
  // and yields nothing. "Linear" appears twice because equal names are not merged. The last entry
  // starts despite the text after its tag, and "looks:" does not end the scan, so the later name
  // replaces "Last" while the family stays "Output".
  const std::vector<OcioColorSpace> want = {
      {"Quoted Space", "Other", true},
      {"Linear", "Utility", false},
      {"Linear", "Other", false},
      {"Renamed by a look", "Output", false},
  };
  EXPECT_EQ(parse_ocio_colorspaces(config), want);
}

TEST(ParseOcioColorspaces, SectionMustStartTheLine) {
  // None of these opens a section that holds an entry: the header is absent, indented, or followed
  // by a value on its own line. In the last text the header is good, but a name with no entry
  // before it has nothing to attach to.
  const std::vector<std::string> none = {
      "",
      "ocio_profile_version: 2\n",
      "  colorspaces:\n  - !<ColorSpace>\n    name: A\n",
      "colorspaces: []\n  - !<ColorSpace>\n    name: A\n",
      "colorspaces:\n  name: before any entry\n",
  };
  for (const std::string& text : none) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_ocio_colorspaces(text).empty());
  }
  // A lone "\r" is no line end, so it stays in the value.
  EXPECT_EQ(names_of(parse_ocio_colorspaces("colorspaces:\n- !<ColorSpace>\nname: A\rB\n")),
            std::vector<std::string>{"A\rB"});
}

TEST(ReadOcioColorspaces, ShippedConfiguration) {
  // The whole list is compared, in file order, so adding, moving or renaming a colour space in the
  // shipped configuration means changing this table too.
  auto spaces = read_ocio_colorspaces(kAcesConfig);
  ASSERT_TRUE(spaces) << spaces.error();
  const std::vector<OcioColorSpace> want = {
      {"ACES - ACES2065-1", "ACES", false},          {"ACES - ACEScg", "ACES", false},
      {"Output - Rec.709", "Output", false},         {"Output - sRGB", "Output", false},
      {"Utility - Linear - sRGB", "Utility", false}, {"Utility - Raw", "Utility", true},
  };
  EXPECT_EQ(*spaces, want);
}

TEST(ReadOcioColorspaces, RefusedFiles) {
  TempFolder tmp;
  const std::string entry = "colorspaces:\n  - !<ColorSpace>\n    name: A\n";
  // The extension is matched without regard to case, so this file is read like a lower-case one.
  write_file(tmp / "UPPER.OCIO", entry);
  write_file(tmp / "config.yaml", entry);
  // A leading dot starts the file name in std::filesystem, so ".ocio" has an empty extension and
  // is refused although its content is good.
  write_file(tmp / ".ocio", entry);
  write_file(tmp / "empty.ocio", "ocio_profile_version: 2\n");
  // The byte 0xE9 followed by a line feed is not valid UTF-8. The entry before it is complete, yet
  // the whole file is refused rather than read in part.
  write_file(tmp / "latin1.ocio", entry + "    family: Caf\xe9\n");
  // Exactly at the limit is read; one byte more is refused.
  std::string at_limit = entry;
  // The entry ends with a line feed, so the padding forms one long line of its own and changes no
  // field of colour space A.
  at_limit.resize(kMaxOcioConfigBytes, '#');
  write_file(tmp / "limit.ocio", at_limit);
  write_file(tmp / "over.ocio", at_limit + "#");
  fs::create_directory(tmp / "folder.ocio");
  fs::create_symlink(tmp / "folder.ocio", tmp / "folder-link.ocio");
  // The target is never created. Opening such a link reports the system's "no such file" text, not
  // the invalid-configuration text that a link to a folder gets.
  fs::create_symlink(tmp / "gone.ocio", tmp / "dangling.ocio");
  fs::create_symlink(tmp / "UPPER.OCIO", tmp / "file-link.ocio");

  struct Case {
    const char* name;
    std::string error;  // empty: the one colour space A is read
  };
  const std::vector<Case> cases = {
      {"UPPER.OCIO", ""},
      {"limit.ocio", ""},
      {"file-link.ocio", ""},  // a link to a configuration file is followed
      {"over.ocio", kInvalid},
      {"config.yaml", kInvalid},
      {".ocio", kInvalid},
      {"folder.ocio", kInvalid},
      {"folder-link.ocio", kInvalid},
      {"dangling.ocio", platform::os_error_text(ENOENT)},
      {"missing.ocio", platform::os_error_text(ENOENT)},
      {"empty.ocio", kNoSpaces},
      {"latin1.ocio", platform::os_error_text(EILSEQ)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_ocio_colorspaces(tmp / c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(names_of(*r), std::vector<std::string>{"A"});
    } else {
      ASSERT_FALSE(r);
      // The exact text is compared, because the cases separate four kinds of refusal: wrong type,
      // name or size, absent file, no colour spaces, and bad encoding.
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(OcioColorspaceJson, SortedKeysInListOrder) {
  const std::vector<OcioColorSpace> spaces = {{"ACES - ACEScg", "ACES", false},
                                              {"Utility - Raw", "Utility", true}};
  // The keys come out in alphabetical order whatever the order of the struct's fields, while the
  // array keeps the order of the list. The dump has no spaces, so the comparison is byte for byte.
  EXPECT_EQ(ocio_colorspaces_json(spaces).dump(),
            R"([{"family":"ACES","isData":false,"name":"ACES - ACEScg"},)"
            R"({"family":"Utility","isData":true,"name":"Utility - Raw"}])");
  // An empty list must still be an array; a default JSON value would dump as "null".
  EXPECT_EQ(ocio_colorspaces_json({}).dump(), "[]");
}

TEST(CheckOcioColorspaces, PassOrderAndMessage) {
  // The family and data flag are filled with fixed values, since these cases turn on names alone.
  auto list = [](std::vector<std::string> names) {
    std::vector<OcioColorSpace> out;
    for (auto& n : names) out.push_back({std::move(n), "Other", false});
    return out;
  };
  struct Case {
    std::vector<std::string> names;
    OcioColorSpacePair pair;
    std::string want;  // a name, or the whole failure message
  };
  // The message names both wanted spellings, the primary before the slash and the alternative
  // after it.
  const std::string missing_rec709 =
      "OCIO 설정에 필요한 색공간이 없습니다: Output - Rec.709 / Rec.709";
  // The passes run as exact primary, loose primary, exact alternative, loose alternative, and each
  // one covers the whole list before the next starts. With "x", "Rec.709", "rec.709 camera" both
  // primary passes fail, then the exact alternative gives "Rec.709". A loose match means the
  // wanted text is contained in the name, and the result keeps the list's own spelling.
  const std::vector<Case> cases = {
      // An exact primary wins over an earlier loose one.
      {{"Output - sRGB (D60 sim.)", "Output - sRGB"}, kDisplaySrgbPair, "Output - sRGB"},
      // A loose primary wins over an exact alternative.
      {{"Rec.709", "Output - Rec.709 (D60 sim.)"}, kVideoRec709Pair, "Output - Rec.709 (D60 sim.)"},
      {{"x", "Rec.709", "rec.709 camera"}, kVideoRec709Pair, "Rec.709"},
      {{"Utility - sRGB - Texture", "sRGB"}, kDisplaySrgbPair, "sRGB"},
      // The loose passes ignore case, with full Unicode lower-casing.
      {{"Utility - SRGB - Texture"}, kDisplaySrgbPair, "Utility - SRGB - Texture"},
      {{"ÄCEScg Ω", "acescg ω"}, {"äcescg ω", "none"}, "ÄCEScg Ω"},
      {{"ACES2065-1"},
       kSceneLinearAcesPair,
       "OCIO 설정에 필요한 색공간이 없습니다: ACES - ACEScg / ACEScg"},
      {{}, kVideoRec709Pair, missing_rec709},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const auto spaces = list(c.names);
    auto r = check_ocio_colorspaces(spaces, c.pair);
    // Success and failure share one column: the found name or the error text is compared with the
    // same expected string.
    EXPECT_EQ(r ? *r : r.error(), c.want);
  }
}

}  // namespace
}  // namespace velk
