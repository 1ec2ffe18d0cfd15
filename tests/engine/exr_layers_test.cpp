// test-labels: tools
// EXR layers: reading oiiotool's description, choosing layers, the jobs made
// for them and the extraction end to end with files made at test time.
#include "engine/exr_layers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "queue/batch_runner.hpp"
#include "support/test_support.hpp"

namespace velk::exr {
namespace {

using velk::testing::kAcesConfig;
using velk::testing::names_in;
using velk::testing::oiiotool_averages;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::ScopedEnv;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::write_file;
using velk::testing::write_script;

const OcioSettings kToDisplay{kAcesConfig, "ACES - ACEScg", "Output - sRGB"};
using Strings = std::vector<std::string>;

// Shaped as oiiotool 2.4 describes a single-part file with named layers.
const std::string kSinglePart =
    "Reading /tmp/s.exr\n"
    "/tmp/s.exr           :    8 x    8, 8 channel, half openexr\n"
    "    channel list: R, G, B, A, Z, diffuse.R, diffuse.G, diffuse.B\n"
    "    compression: \"zip\"\n"
    "    oiio:ColorSpace: \"Linear\"\n"
    "    oiio:subimages: 1\n";

// Shaped as oiiotool 2.4 describes a three-part file.
const std::string kMultiPart =
    "Reading /tmp/m.exr\r\n"
    "/tmp/m.exr           :    8 x    8, 3 channel, float openexr\r\n"
    "    3 subimages: 8x8 [f,f,f], 8x8 [f,f,f,f,f], 8x8 [f]\r\n"
    " subimage  0:    8 x    8, 3 channel, float openexr\r\n"
    "    channel list: R, G, B\r\n"
    "    name: \"beauty\"\r\n"
    "    oiio:subimagename: \"beauty\"\r\n"
    "    oiio:subimages: 3\r\n"
    " subimage  1:    8 x    8, 5 channel, float openexr\r\n"
    "    channel list: R, G, B, A, Z\r\n"
    "    name: \"specular\"\r\n"
    "    oiio:subimages: 3\r\n"
    " subimage  2:    8 x    8, 1 channel, float openexr\r\n"
    "    channel list: Y\r\n"
    "    oiio:subimagename: \"\"depth\"\"\r\n";

// Changes just the first occurrence. The text must contain it: otherwise find returns npos and
// replace throws std::out_of_range, so an edit that no longer fits the sample text does not pass
// unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Spaces around a name are dropped, but empty names between commas are kept, so "a,,b, " gives
// four entries. A list line with nothing after it gives one empty name, which differs from having
// no list line at all.
TEST(ParseExrChannelList, FirstListOnly) {
  EXPECT_EQ(parse_exr_channel_list("x\n  channel list: R, G ,B\nchannel list: Q\n"),
            (Strings{"R", "G", "B"}));
  EXPECT_EQ(parse_exr_channel_list("channel list: a,,b, "), (Strings{"a", "", "b", ""}));
  EXPECT_EQ(parse_exr_channel_list("channel list:"), (Strings{""}));
  EXPECT_TRUE(parse_exr_channel_list("channels: R, G").empty());
}

TEST(ParseExrSubimages, SinglePartLayersByPrefix) {
  auto layers = parse_exr_subimages(kSinglePart);
  ASSERT_TRUE(layers) << layers.error();
  // Channels without a dot are split up: R, G, B and A form the layer "C", while Z becomes a layer
  // of its own. No layer has a subimage index, since the file has one part.
  const std::vector<ExrLayer> want = {
      {"C", {"R", "G", "B", "A"}, std::nullopt},
      {"Z", {"Z"}, std::nullopt},
      {"diffuse", {"diffuse.R", "diffuse.G", "diffuse.B"}, std::nullopt},
  };
  EXPECT_EQ(*layers, want);
  // Prefix up to the last dot; byte order puts upper case first.
  auto more = parse_exr_subimages("channel list: crypto.00.R, .x, B, beta.A, Alpha.A\n");
  ASSERT_TRUE(more) << more.error();
  // For ".x" the part before the dot is empty, and so is the layer's name. The order is that of
  // the names and not of the channel list.
  const std::vector<ExrLayer> want_more = {
      {"", {".x"}, std::nullopt},
      {"Alpha", {"Alpha.A"}, std::nullopt},
      {"C", {"B"}, std::nullopt},
      {"beta", {"beta.A"}, std::nullopt},
      {"crypto.00", {"crypto.00.R"}, std::nullopt},
  };
  EXPECT_EQ(*more, want_more);
}

TEST(ParseExrSubimages, MultiPartLayersBySubimage) {
  auto layers = parse_exr_subimages(kMultiPart);
  ASSERT_TRUE(layers) << layers.error();
  // In a file with several parts each part is one layer and keeps all its channels together, so Z
  // stays in "specular". The layers keep the order of the file. "depth" has just the second kind
  // of name line, with doubled quotes that must be stripped, and the sample's CRLF line ends must
  // not reach the names.
  const std::vector<ExrLayer> want = {
      {"beauty", {"R", "G", "B"}, 0},
      {"specular", {"R", "G", "B", "A", "Z"}, 1},
      {"depth", {"Y"}, 2},
  };
  EXPECT_EQ(*layers, want);
  // Without any name line the layer is named by its index.
  auto unnamed = parse_exr_subimages(replaced(kMultiPart, "    name: \"specular\"\r\n", ""));
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_EQ((*unnamed)[1].name, "subimage_1");
  // The "N subimages" line counts when no oiio:subimages line reads as a number.
  std::string no_key = kMultiPart;
  // One call changes one line, so the loop repeats until no line declares 3. The new text does not
  // contain the searched one, which lets the loop end.
  while (no_key.find("oiio:subimages: 3") != std::string::npos) {
    no_key = replaced(no_key, "oiio:subimages: 3", "oiio:subimages: many");
  }
  auto counted = parse_exr_subimages(no_key);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->size(), 3u);
}

TEST(ParseExrSubimages, Failures) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // The first row swaps the headers 1 and 2 by way of a temporary "#", as a direct replacement
  // would leave two equal headers. In the second row " sub 2:" is no longer a header, so two of
  // three declared parts are found. The third shows that a leading plus sign is read as part of
  // the number and that 1025 is over the limit.
  const std::vector<Case> cases = {
      {"headers out of order",
       replaced(replaced(replaced(kMultiPart, "subimage  1:", "subimage  #:"),
                         "subimage  2:", "subimage  1:"),
                "subimage  #:", "subimage  2:"),
       "EXR 서브이미지 순서가 올바르지 않습니다."},
      {"declared 3, two headers", replaced(kMultiPart, " subimage  2:", " sub 2:"),
       "EXR 서브이미지 정보를 모두 읽지 못했습니다."},
      {"1025 declared", "oiio:subimages: +1025\nchannel list: R\n",
       "EXR 서브이미지가 너무 많습니다."},
      {"no channels", "Reading x.exr\noiio:subimages: 1\n", "EXR 채널을 찾지 못했습니다."},
      {"empty output", "", "EXR 채널을 찾지 못했습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_exr_subimages(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Exactly 1024 is allowed (it then needs 1024 headers).
  auto r = parse_exr_subimages("oiio:subimages: 1024\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "EXR 서브이미지 정보를 모두 읽지 못했습니다.");
}

// Data layers are those whose values must not go through a colour conversion. One-letter names
// count only when they are the whole name: Z and v are data, zz and vv are not. Longer names count
// even when the telling word is just a part of them, as in WorldNormal or MotionVector, and case
// does not matter.
TEST(ExrLayerRules, DataLayersAndSelection) {
  for (const char* name : {"Z", "P", "v", "n", "Lidar", "grid", "fluid", "depth", "WorldNormal",
                           "crypto.00", "MotionVector", "Position"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_data_layer(name));
  }
  for (const char* name : {"C", "diffuse", "specular", "zz", "beauty", "vv"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_data_layer(name));
  }
  const std::vector<ExrLayer> layers = {{"C", {"R"}, std::nullopt},
                                        {"Diffuse", {"Diffuse.R"}, std::nullopt},
                                        {"beauty", {"beauty.R"}, std::nullopt}};
  auto names = [&](const std::optional<std::string>& requested) {
    Strings out;
    for (const auto& l : select_exr_layers(layers, requested)) out.push_back(l.name);
    return out;
  };
  // No request selects every layer. A request is compared without regard to case, and "beauty"
  // also brings in "C", so that a file whose main image has no layer name still gives one. An
  // unknown name gives an empty list and no error at this level.
  EXPECT_EQ(names(std::nullopt), (Strings{"C", "Diffuse", "beauty"}));
  EXPECT_EQ(names("c"), (Strings{"C"}));
  EXPECT_EQ(names("BEAUTY"), (Strings{"C", "beauty"}));
  EXPECT_EQ(names("diffuse"), (Strings{"Diffuse"}));
  EXPECT_EQ(names("specular"), Strings{});
}

TEST(ExrLayerJob, Arguments) {
  const ExrLayer c{"C", {"R", "G", "B", "A"}, std::nullopt};
  const ExrLayer diffuse{"diffuse", {"diffuse.R", "diffuse.G", "diffuse.B"}, std::nullopt};
  const ExrLayer crypto{"crypto.00", {"crypto.00.R"}, std::nullopt};
  const ExrLayer part{"specular", {"R", "G", "B"}, 2};
  // More than four channels: the conversion is applied to the first four only, then the same input
  // is read again for the rest, which is appended unconverted.
  const ExrLayer wide{"specular",
                      {"specular.R", "specular.G", "specular.B", "specular.A", "specular.Z"},
                      std::nullopt};
  const ExrLayer wide_part{"specular", {"R", "G", "B", "A", "Z"}, 1};
  const std::string in = "/shots/shot.1001.exr";
  const std::string cc = "--colorconvert";
  const std::string acescg = "ACES - ACEScg";
  const std::string srgb = "Output - sRGB";
  struct Case {
    std::string name;
    ExrLayer layer;
    ImageFormat format;
    bool with_ocio;
    std::string output;
    Strings args;
  };
  // A layer found by prefix is picked with --ch and renamed without the prefix, so the result has
  // plain R, G, B. A layer that is a whole part needs just its --subimage index. Data layers are
  // left unconverted even with colour settings given. Eight-bit formats add the depth option, and
  // dots in the layer name become underscores in the file name.
  const std::vector<Case> cases = {
      {"colour layer",
       c,
       ImageFormat::Exr,
       true,
       "shot.1001_C.exr",
       {in, "--ch", "R,G,B,A", "--chnames", "R,G,B,A", cc, acescg, srgb}},
      {"prefixed layer",
       diffuse,
       ImageFormat::Jpeg,
       true,
       "shot.1001_diffuse.jpg",
       {in, "--ch", "diffuse.R,diffuse.G,diffuse.B", "--chnames", "R,G,B", cc, acescg, srgb, "-d",
        "uint8"}},
      {"data layer",
       crypto,
       ImageFormat::Png,
       true,
       "shot.1001_crypto_00.png",
       {in, "--ch", "crypto.00.R", "--chnames", "R", "-d", "uint8"}},
      {"subimage",
       part,
       ImageFormat::Exr,
       true,
       "shot.1001_specular.exr",
       {in, "--subimage", "2", cc, acescg, srgb}},
      {"no colour management",
       c,
       ImageFormat::Png,
       false,
       "shot.1001_C.png",
       {in, "--ch", "R,G,B,A", "--chnames", "R,G,B,A", "-d", "uint8"}},
      {"wide layer",
       wide,
       ImageFormat::Exr,
       true,
       "shot.1001_specular.exr",
       {in, "--ch", "specular.R,specular.G,specular.B,specular.A", "--chnames", "R,G,B,A", cc,
        acescg, srgb, in, "--ch", "specular.Z", "--chnames", "Z", "--chappend"}},
      {"wide subimage",
       wide_part,
       ImageFormat::Exr,
       true,
       "shot.1001_specular.exr",
       {in, "--subimage", "1", "--ch", "R,G,B,A", cc, acescg, srgb, in, "--subimage", "1", "--ch",
        "Z", "--chappend"}},
      {"wide subimage, no conversion",
       wide_part,
       ImageFormat::Exr,
       false,
       "shot.1001_specular.exr",
       {in, "--subimage", "1"}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto job = exr_layer_job(in, t.layer, t.format,
                             t.with_ocio ? std::optional(kToDisplay) : std::nullopt);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->output_name, fs::path(t.output));
    EXPECT_EQ(job->args, t.args);
    // The environment must name the configuration exactly when the arguments contain a conversion,
    // so the expectation is derived from the arguments. The crypto row shows it: settings are
    // passed in, yet the environment stays empty.
    const bool converted = std::find(t.args.begin(), t.args.end(), cc) != t.args.end();
    const ToolEnv want_env = converted ? ToolEnv{{"OCIO", kAcesConfig.string()}} : ToolEnv{};
    EXPECT_EQ(job->env, want_env);
  }
  auto nameless = exr_layer_job("/shots/..", c, ImageFormat::Png, std::nullopt);
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error(), "EXR 이름 오류");
}

// The averages of every channel and the channel list oiiotool reports.
struct Described {
  std::vector<double> averages;
  std::string channels;
};

// Runs the tool twice on the same log: first for the averages, then for the description. An image
// without averages returns early with both fields empty, and the log then still holds what the
// first run left.
Described describe(const fs::path& image, const fs::path& log) {
  Described d;
  d.averages = oiiotool_averages(image, log);
  if (d.averages.empty()) return d;
  sh("oiiotool --info -v " + quote(image) + " >" + quote(log) + " 2>&1");
  const std::string out = read_file(log);
  const auto at = out.find("channel list: ");
  // 14 is the length of "channel list: ", so the text starts right after it and ends before the
  // line break.
  if (at != std::string::npos) d.channels = out.substr(at + 14, out.find('\n', at) - at - 14);
  return d;
}

// Makes two real files: one part with named layers, and three parts. Both contain the same 18%
// grey as colour, so converted layers can be compared with one known value, 0.356.
class ExrFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("oiiotool");
    single_ = tmp_ / "shot.1001.exr";
    multi_ = tmp_ / "parts.exr";
    // Constant values per channel, so each extracted channel can be recognised.
    make(
        "--pattern constant:color=0.18,0.18,0.18,1,5,0.25,0.5,0.75 8x8 8 "
        "--chnames R,G,B,A,Z,diffuse.R,diffuse.G,diffuse.B -d float -o " +
        quote(single_));
    // The three patterns lie on the tool's image stack. The first --siappend joins the last two,
    // and the second puts the first in front of them, which gives one file with beauty, specular
    // and depth in that order.
    make(
        "--pattern constant:color=0.18,0.18,0.18 8x8 3 --attrib oiio:subimagename beauty "
        "--pattern constant:color=0.18,0.18,0.18,1,7 8x8 5 --chnames R,G,B,A,Z "
        "--attrib oiio:subimagename specular "
        "--pattern constant:color=3 8x8 1 --chnames Y --attrib oiio:subimagename depth "
        "--siappend --siappend -d float -o " +
        quote(multi_));
  }

  // Returns void because ASSERT_EQ leaves the function with a plain return. It leaves just this
  // helper and not SetUp. The log is removed on success, so that folder listings show images only.
  void make(const std::string& args) {
    const fs::path log = tmp_ / "make.txt";
    ASSERT_EQ(sh("oiiotool " + args + " >" + quote(log) + " 2>&1"), 0) << read_file(log);
    fs::remove(log);
  }

  // Runs the whole extraction with two workers and no retries. The caller varies the inputs, the
  // requested layer, the format and the colour settings.
  Result<fs::path> extract(std::vector<fs::path> inputs, const fs::path& out,
                           std::optional<std::string> requested, ImageFormat format,
                           std::optional<OcioSettings> ocio) {
    return extract_exr_layers(inputs, out, requested, format, ocio, 2, 0, CancelFlag(),
                              ProgressSender(), batch::run_image_batch);
  }

  TempFolder tmp_;
  fs::path single_;
  fs::path multi_;
};

// Checks the parser against the output of the installed tool, where the earlier tests use sample
// texts. The layers are the same as in those texts.
TEST_F(ExrFiles, ListsTheLayersOfRealFiles) {
  auto single = list_exr_subimages(single_, CancelFlag(), ProgressSender());
  ASSERT_TRUE(single) << single.error();
  ASSERT_EQ(single->size(), 3u);
  EXPECT_EQ((*single)[0], (ExrLayer{"C", {"R", "G", "B", "A"}, std::nullopt}));
  EXPECT_EQ((*single)[2].name, "diffuse");
  auto multi = list_exr_subimages(multi_, CancelFlag(), ProgressSender());
  ASSERT_TRUE(multi) << multi.error();
  const std::vector<ExrLayer> want = {{"beauty", {"R", "G", "B"}, 0},
                                      {"specular", {"R", "G", "B", "A", "Z"}, 1},
                                      {"depth", {"Y"}, 2}};
  EXPECT_EQ(*multi, want);
}

TEST_F(ExrFiles, SinglePartLayersEachToItsOwnFile) {
  const fs::path out = tmp_ / "out";
  auto r = extract({single_}, out, std::nullopt, ImageFormat::Exr, kToDisplay);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(out),
            (Strings{"shot.1001_C.exr", "shot.1001_Z.exr", "shot.1001_diffuse.exr"}));
  const fs::path log = tmp_ / "log.txt";
  // The colour layer is converted (18% grey to about 0.356), alpha kept.
  Described c = describe(out / "shot.1001_C.exr", log);
  EXPECT_EQ(c.channels, "R, G, B, A");
  ASSERT_EQ(c.averages.size(), 4u) << read_file(log);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.averages[i], 0.356, 0.003);
  EXPECT_NEAR(c.averages[3], 1.0, 1e-6);
  // Depth is data: its value passes untouched.
  Described z = describe(out / "shot.1001_Z.exr", log);
  EXPECT_EQ(z.channels, "Z");
  ASSERT_EQ(z.averages.size(), 1u);
  EXPECT_NEAR(z.averages[0], 5.0, 1e-6);
  Described d = describe(out / "shot.1001_diffuse.exr", log);
  EXPECT_EQ(d.channels, "R, G, B");
  // Just the number of channels is checked here: 0.25, 0.5, 0.75 is no grey, so the conversion
  // mixes the channels and none has a simple expected value.
  EXPECT_EQ(d.averages.size(), 3u);
}

TEST_F(ExrFiles, MultiPartLayersEachToItsOwnFile) {
  const fs::path out = tmp_ / "out";
  auto r = extract({multi_}, out, std::nullopt, ImageFormat::Exr, kToDisplay);
  ASSERT_TRUE(r) << r.error();
  // The listing is in name order, while the layers inside the file are beauty, specular, depth.
  EXPECT_EQ(names_in(out), (Strings{"parts_beauty.exr", "parts_depth.exr", "parts_specular.exr"}));
  const fs::path log = tmp_ / "log.txt";
  Described beauty = describe(out / "parts_beauty.exr", log);
  EXPECT_EQ(beauty.channels, "R, G, B");
  ASSERT_EQ(beauty.averages.size(), 3u);
  EXPECT_NEAR(beauty.averages[0], 0.356, 0.003);
  // Five channels: colour converted, Z carried over intact (the converter
  // would garble every channel after the fourth).
  Described specular = describe(out / "parts_specular.exr", log);
  EXPECT_EQ(specular.channels, "R, G, B, A, Z");
  ASSERT_EQ(specular.averages.size(), 5u) << read_file(log);
  EXPECT_NEAR(specular.averages[0], 0.356, 0.003);
  EXPECT_NEAR(specular.averages[4], 7.0, 1e-6);
  // The layer is recognised as data by the name of its part, since its channel is just called Y.
  // It keeps the value 3 and the channel name.
  Described depth = describe(out / "parts_depth.exr", log);
  EXPECT_EQ(depth.channels, "Y");
  ASSERT_EQ(depth.averages.size(), 1u);
  EXPECT_NEAR(depth.averages[0], 3.0, 1e-6);
}

// Both ways of meeting a request in one call: the first file has no layer of that name and gives
// its unnamed colour layer "C", and the second has a part called "beauty", found despite the
// capital letter.
TEST_F(ExrFiles, OneRequestedLayerAsJpeg) {
  const fs::path out = tmp_ / "out";
  auto r = extract({single_, multi_}, out, "Beauty", ImageFormat::Jpeg, kToDisplay);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(out), (Strings{"parts_beauty.jpg", "shot.1001_C.jpg"}));
  const fs::path log = tmp_ / "log.txt";
  Described c = describe(out / "shot.1001_C.jpg", log);
  ASSERT_GE(c.averages.size(), 3u);
  // Eight-bit averages count from 0 to 255, so 0.356 is expected as 90.78, with room for JPEG
  // loss.
  EXPECT_NEAR(c.averages[0], 0.356 * 255, 2.5);
}

TEST_F(ExrFiles, BadInputPublishesNothing) {
  const fs::path out = tmp_ / "out";
  const fs::path text = tmp_ / "notes.exr";
  write_file(text, "not an image\n");
  fs::create_directories(tmp_ / "other");
  fs::copy_file(single_, tmp_ / "other/shot.1001.exr");
  // Taken after the extra files are made and before the first call, so that the last check can
  // show that none of the four failures left anything, the output folder included.
  const auto before = names_in(tmp_.path());

  // shot.1001.exr has no "specular" layer, and that is enough to refuse the whole call, although
  // parts.exr has one.
  auto r = extract({single_, multi_}, out, "specular", ImageFormat::Png, kToDisplay);
  ASSERT_FALSE(r);
  // The second file lacks the layer too, but the first failure ends the call.
  EXPECT_EQ(r.error(), "요청한 EXR 레이어가 없습니다: specular");

  r = extract({text}, out, std::nullopt, ImageFormat::Png, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("oiiotool"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("실패 (exit code: "), std::string::npos) << r.error();

  // The inputs lie in different folders but share a name, so both would be written as
  // shot.1001_C.png. This is refused before either is published.
  r = extract({single_, tmp_ / "other/shot.1001.exr"}, out, "C", ImageFormat::Png, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "중복된 출력 파일 이름입니다.");

  r = extract({}, out, std::nullopt, ImageFormat::Png, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "EXR 파일을 선택해주세요.");

  EXPECT_EQ(names_in(tmp_.path()), before);
}

// The input does not exist and the tool is a fake that leaves a marker, so either would show if
// the files were listed before the settings were checked. Zero and 17 workers and 4 retries are
// refused.
TEST(ExtractExrLayers, QueueSettingsComeFirst) {
  TempFolder tmp;
  const fs::path marker = tmp / "started";
  ScopedEnv fake("VELK_OIIOTOOL",
                 write_script(tmp / "oiiotool", "touch " + quote(marker) + "\nexit 1\n").string());
  const std::vector<fs::path> inputs = {tmp / "missing.exr"};
  for (auto [workers, retries] : {std::pair{0u, 0u}, std::pair{17u, 0u}, std::pair{1u, 4u}}) {
    SCOPED_TRACE(workers * 10 + retries);
    auto r = extract_exr_layers(inputs, tmp / "out", std::nullopt, ImageFormat::Png, std::nullopt,
                                workers, retries, CancelFlag(), ProgressSender(),
                                batch::run_image_batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "작업 큐 설정 오류");
  }
  EXPECT_FALSE(fs::exists(marker));
}

// The first call after the version probe hangs, and that is the call which lists the layers. The
// cancellation therefore arrives before any image job exists, and it must come back as a
// cancellation and not as a failed listing.
TEST(ExtractExrLayers, CancelledListing) {
  TempFolder tmp;
  ScopedEnv fake("VELK_OIIOTOOL",
                 write_script(tmp / "oiiotool",
                              "if [ \"$1\" = --version ]; then echo 'oiiotool 2.4.7'; exit 0; fi\n"
                              "exec sleep 30\n")
                     .string());
  CancelFlag cancel;
  std::thread([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.set();
  }).detach();
  const std::vector<fs::path> inputs = {tmp / "a.exr"};
  write_file(inputs.front(), "exr");
  auto r = extract_exr_layers(inputs, tmp / "out", std::nullopt, ImageFormat::Png, std::nullopt, 1,
                              0, cancel, ProgressSender(), batch::run_image_batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "취소됨");
  // No output folder was made, since the call ended before there was a layer to extract.
  EXPECT_EQ(names_in(tmp.path()), (Strings{"a.exr", "oiiotool"}));
}

}  // namespace
}  // namespace velk::exr
