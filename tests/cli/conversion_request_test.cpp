/*
 * Checks how command-line options become conversion settings: the JSON request, the codec and size
 * choice, the image format, the grid options and the colour space options. Most cases send an
 * argument list through the real parser first, so parser and builder are tested together. A few
 * fill a CliInvocation by hand, which leaves the parser out of the result. The larger tests are
 * tables in which a row holds the options and either the expected value or the exact error text.
 */
#include "cli/conversion_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_args.hpp"

namespace velk::cli {
namespace {

// A failed parse marks the test as failed but doesn't stop it: the caller gets an empty invocation
// instead of reading a value that isn't there. The error text is read only on failure.
CliInvocation parsed(std::vector<std::string> args) {
  auto inv = parse_cli_args(args);
  EXPECT_TRUE(inv) << (inv ? "" : inv.error());
  return inv ? *inv : CliInvocation{};
}

// The command word has to come first in the list, so it is inserted ahead of the options. The list
// is taken by value, which leaves the caller's table row unchanged.
CliInvocation convert(std::vector<std::string> options) {
  options.insert(options.begin(), "convert");
  return parsed(std::move(options));
}

TEST(ConversionRequest, NoOptionsGivesTheThirteenDefaultsInByteOrder) {
  // Filled by hand so that the defaults below come from the builder and not from the parser.
  CliInvocation inv;
  inv.command = "convert";
  auto r = build_conversion_request(inv);
  ASSERT_TRUE(r) << r.error();
  // Comparing the dumped text fixes key order and value types at once: "24" and "1001" are
  // strings, while the flags are real booleans.
  EXPECT_EQ(r->dump(),
            R"({"conversionType":"video-to-mp4","extractAll":false,"framerate":"24",)"
            R"("jpgQuality":"90","mp4Quality":"23","outputFormat":"png","preserveAlpha":false,)"
            R"("proresProfile":"2","resolution":"original","showFrameNumber":false,)"
            R"("showTimecode":false,"startFrame":"1001","videoCodec":"h264"})");
}

TEST(ConversionRequest, GifRequestCarriesClipKeys) {
  auto r = build_conversion_request(convert({"--output-format", "gif", "--start", "1:30"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["conversionType"], "clip-to-gif");
  EXPECT_EQ((*r)["outputFormat"], "gif");
  EXPECT_EQ((*r)["clipOutputFormat"], "gif");
  // "1:30" is 1 * 60 + 30 = 90 seconds. The value must be stored as a float even when whole, since
  // an integer would dump as "90" and not "90.0".
  EXPECT_TRUE((*r)["clipStart"].is_number_float());
  EXPECT_EQ((*r)["clipStart"].dump(), "90.0");
  EXPECT_TRUE((*r)["clipEnd"].is_null());
  EXPECT_EQ((*r)["clipGifWidth"], "480");
  EXPECT_EQ((*r)["clipGifFps"], "15");
  EXPECT_EQ((*r)["clipGifQuality"], "balanced");
  EXPECT_EQ((*r)["clipGifLoop"], true);

  auto off = build_conversion_request(convert({"--output-format", "gif", "--gif-loop", "off"}));
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["clipGifLoop"], false);
  auto plain = build_conversion_request(convert({"--type", "video-to-mp4"}));
  ASSERT_TRUE(plain);
  // Uses contains() because operator[] on a non-const JSON object would add the missing key as
  // null.
  EXPECT_FALSE(plain->contains("clipStart"));
}

TEST(ConversionRequest, ValuesAreCopiedAsTyped) {
  struct Case {
    std::vector<std::string> options;
    std::string key;
    std::string expected;
  };
  // Text passes through unchecked here, so a --crf of "abc" is accepted, but a start frame is
  // parsed and "+7" comes out as "7". --output-format wins over --format. --start sets the start
  // frame for video-to-seq and for the qa_hq preset, while for video-to-mp4 it leaves the default
  // 1001.
  const std::vector<Case> cases = {
      {{"--crf", "20"}, "mp4Quality", "20"},
      {{"--crf", "abc"}, "mp4Quality", "abc"},
      {{"--quality", "20"}, "mp4Quality", "20"},
      {{"--format", "mov"}, "outputFormat", "mov"},
      {{"--output-format", "exr", "--format", "mov"}, "outputFormat", "exr"},
      {{"--type", "video-to-seq", "--start", "25"}, "startFrame", "25"},
      {{"--type", "video-to-mp4", "--start", "25"}, "startFrame", "1001"},
      {{"--start-frame", "+7"}, "startFrame", "7"},
      {{"--preset", "qa_hq", "--start", "12"}, "startFrame", "12"},
      {{"--preset", "qa_hq"}, "name", "qa_hq"},
      {{"--res", "1280:720"}, "resolution", "1280:720"},
      {{"--plane", "diffuse"}, "planeName", "diffuse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front() + " -> " + c.key);
    auto r = build_conversion_request(convert(c.options));
    ASSERT_TRUE(r) << r.error();
    // A key the builder didn't write reads as null here and so fails the comparison with text.
    EXPECT_EQ((*r)[c.key], c.expected);
  }
}

TEST(ConversionRequest, StartFrameFailuresNameTheOptionRead) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // The message names whichever option supplied the value. A start frame must be a whole, unsigned
  // number: 4294967296 is 2^32, one more than 32 bits can hold, and "+" has no digits.
  const std::vector<Case> cases = {
      {{"--type", "video-to-seq", "--start", "00:00:05"}, "--start 값이 올바르지 않습니다."},
      {{"--type", "mov-to-aces", "--start", "1.5"}, "--start 값이 올바르지 않습니다."},
      {{"--start-frame", "-1"}, "--start-frame 값이 올바르지 않습니다."},
      {{"--start-frame", "4294967296"}, "--start-frame 값이 올바르지 않습니다."},
      {{"--start-frame", "+"}, "--start-frame 값이 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    auto r = build_conversion_request(convert(c.options));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  // A bad clip time gives a general time message that doesn't name the option.
  auto bad_time = build_conversion_request(convert({"--output-format", "gif", "--end", "x"}));
  ASSERT_FALSE(bad_time);
  EXPECT_EQ(bad_time.error(), "시간 형식 오류");
}

TEST(ParseOutputFormat, CodecAndSizeTable) {
  struct Case {
    std::vector<std::string> options;
    std::string container;
    std::string message;  // empty: success
    // Rows that expect an error leave out the codec and sizes, because the loop stops before
    // comparing them.
    Codec codec = Codec::H264;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
  };
  // --resolution beats --width: 800 with 1280:720 gives 1280 by 720. A height of -2 leaves the
  // height unset. For gif only --gif-width counts, so 640:360 still gives the default 480, and
  // --height 200 is ignored. With --alpha, even avi yields ProResAlpha, though avi alone is an
  // error. Container and codec words are case-sensitive.
  const std::vector<Case> cases = {
      {{}, "mp4", "", Codec::H264, {}, {}},
      {{"--format", "mov"}, "mp4", "", Codec::ProRes, {}, {}},
      {{"--format", "mov", "--alpha"}, "mp4", "", Codec::ProResAlpha, {}, {}},
      {{"--format", "avi", "--alpha"}, "mp4", "", Codec::ProResAlpha, {}, {}},
      {{"--format", "avi"}, "mp4", "출력 컨테이너 오류"},
      {{"--format", "MOV"}, "mp4", "출력 컨테이너 오류"},
      {{"--video-codec", "hevc"}, "mp4", "", Codec::Hevc, {}, {}},
      {{"--video-codec", "h265"}, "mp4", "", Codec::Hevc, {}, {}},
      {{"--video-codec", "H264"}, "mp4", "영상 코덱 오류"},
      {{"--resolution", "1920:-2"}, "mp4", "", Codec::H264, 1920, {}},
      {{"--resolution", "1920x1080"}, "mp4", "해상도는 width:height 형식입니다."},
      {{"--resolution", ":1080"}, "mp4", "너비 오류"},
      {{"--resolution", "1920:"}, "mp4", "높이 오류"},
      {{"--width", "800", "--resolution", "1280:720"}, "mp4", "", Codec::H264, 1280, 720},
      {{"--width", "80a"}, "mp4", "너비 오류"},
      {{}, "gif", "", Codec::Gif, 480, {}},
      {{"--gif-width", "original"}, "gif", "", Codec::Gif, {}, {}},
      {{"--gif-width", "320", "--height", "200"}, "gif", "", Codec::Gif, 320, {}},
      {{"--resolution", "640:360"}, "gif", "", Codec::Gif, 480, {}},
      {{"--gif-width", "wide"}, "gif", "GIF 너비 오류"},
      {{"--crf", "300"}, "mp4", "--crf 값이 올바르지 않습니다."},
      {{"--framerate", "30000/1001"}, "mp4", "--framerate 값이 올바르지 않습니다."},
      {{"--gif-quality", "Smooth"}, "mp4", "GIF 품질 오류"},
      {{"--prores-profile", "x"}, "mp4", "--prores-profile 값이 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    std::string trace = c.container;
    for (const auto& o : c.options) trace += " " + o;
    SCOPED_TRACE(trace);
    // Runs under the grid command, with the container passed separately as the fallback format.
    CliInvocation inv = parsed([&] {
      std::vector<std::string> a = {"grid"};
      a.insert(a.end(), c.options.begin(), c.options.end());
      return a;
    }());
    auto r = parse_output_format(inv, c.container);
    if (!c.message.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->codec, c.codec);
    EXPECT_EQ(r->width, c.width);
    // The height is kept in the burn-in settings, not beside the width.
    EXPECT_EQ(r->burn_in.height, c.height);
  }
}

TEST(ParseOutputFormat, NumbersFlagsAndPresetFill) {
  auto plain = parse_output_format(parsed({"grid", "--crf", "60", "--framerate", "29.97"}), "mp4");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->crf, 60);  // the engine refuses it later
  EXPECT_DOUBLE_EQ(plain->burn_in.fps, 29.97);
  EXPECT_TRUE(plain->gif_loop);
  EXPECT_EQ(plain->gif_quality, GifQuality::Balanced);
  EXPECT_EQ(plain->prores_profile, 2);

  auto gif =
      parse_output_format(parsed({"convert", "--output-format", "gif", "--format", "mp4"}), "mp4");
  ASSERT_TRUE(gif);
  // --output-format gif overrides both --format and the container argument.
  EXPECT_EQ(gif->codec, Codec::Gif);

  // qa_hq fills --timecode and --frame-num with "true" and --alpha with "false".
  auto qa = parse_output_format(convert({"--preset", "qa_hq"}), "mp4");
  ASSERT_TRUE(qa) << qa.error();
  EXPECT_TRUE(qa->burn_in.timecode);
  EXPECT_TRUE(qa->burn_in.frame_number);
  // The preset's "false" must be read as off; if the mere presence of --alpha counted, the codec
  // would not be H264.
  EXPECT_EQ(qa->codec, Codec::H264);
}

TEST(ParseImageFormat, Words) {
  struct Case {
    std::vector<std::string> options;
    std::optional<ImageFormat> format;
  };
  const std::vector<Case> cases = {{{}, ImageFormat::Png},
                                   {{"--output-format", "jpeg"}, ImageFormat::Jpeg},
                                   {{"--output-format", "jpg"}, ImageFormat::Jpeg},
                                   {{"--output-format", "exr"}, ImageFormat::Exr},
                                   {{"--output-format", "tiff"}, std::nullopt},
                                   {{"--output-format", "PNG"}, std::nullopt}};
  for (const Case& c : cases) {
    CliInvocation inv;
    inv.command = "convert";
    // Option keys are stored without the leading dashes, so substr(2) turns "--output-format" into
    // "output-format". The value goes in as a one-element list.
    if (!c.options.empty()) inv.options[c.options[0].substr(2)] = {c.options[1]};
    auto r = parse_image_format(inv);
    if (c.format) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.format);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "이미지 출력 형식 오류");
    }
  }
}

TEST(ParseGridOptions, GivenValuesAreTextsDefaultsNumbers) {
  auto opts = parse_grid_options(parsed({"grid", "--cols", "3", "--burn-in", "off"}));
  // The typed 3 stays the string "3", while the default for rows is the number 5. "off" becomes a
  // real false.
  EXPECT_EQ(opts.dump(), R"({"burnInFilename":false,"cols":"3","resolution":"original","rows":5,)"
                         R"("showFrameNumber":false,"showTimecode":false})");
}

TEST(CliOcioOptions, DefaultsFollowTheDirection) {
  CliInvocation inv;
  inv.command = "convert";
  inv.options["ocio"] = {"/cfg/config.ocio"};
  // The flag picks the direction: true converts to ACES, and false swaps the two default spaces.
  const OcioOptions to_aces = cli_ocio_options(inv, true);
  EXPECT_EQ(to_aces.config, "/cfg/config.ocio");
  EXPECT_EQ(to_aces.input_space, "Output - Rec.709");
  EXPECT_EQ(to_aces.output_space, "ACES - ACEScg");
  const OcioOptions preview = cli_ocio_options(inv, false);
  EXPECT_EQ(preview.input_space, "ACES - ACEScg");
  EXPECT_EQ(preview.output_space, "Output - Rec.709");
  // A space given by the user replaces the default for that direction.
  inv.options["in-space"] = {"Utility - sRGB - Texture"};
  EXPECT_EQ(cli_ocio_options(inv, true).input_space, "Utility - sRGB - Texture");
}

}  // namespace
}  // namespace velk::cli
