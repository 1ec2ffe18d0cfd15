// The fixed argument forms every ffmpeg run of the engine starts with, the
// number forms ffmpeg is given, and the conversion job's checks and argument
// lists.

#include "engine/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace velk::pipeline {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Both prefixes send progress records to stdout through pipe:1 and keep ffmpeg from reading stdin.
// They differ in one item: the encode prefix ends with -nostats, the extract prefix does not.
TEST(FfmpegArgs, PrefixesAndOutput) {
  EXPECT_EQ(ffmpeg_encode_prefix(),
            (Args{"-hide_banner", "-nostdin", "-v", "warning", "-progress", "pipe:1", "-nostats"}));
  EXPECT_EQ(ffmpeg_extract_prefix(),
            (Args{"-hide_banner", "-nostdin", "-v", "warning", "-progress", "pipe:1"}));
  // The three parts are joined in the order prefix, middle, output. The "-y" and the path come
  // last because ffmpeg applies options to the next file named after them.
  EXPECT_EQ(ffmpeg_args_with_output({"-a"}, {"-i", "in.mov"}, "/tmp/out.mp4"),
            (Args{"-a", "-i", "in.mov", "-y", "/tmp/out.mp4"}));
  EXPECT_EQ(to_args(kFfprobeSizeArgs).size(), 8u);
}

// A time is rounded to a fixed six decimals, so 1e-7 s becomes "0.000000". A rate keeps as many
// digits as it takes to name the same double, and is written without an exponent, so 1e-7 stays
// "0.0000001".
TEST(FfmpegNumbers, TimesHaveSixDecimalsRatesTheShortestForm) {
  struct Case {
    double value;
    std::string time, rate;
  };
  const Case cases[] = {
      {2.5, "2.500000", "2.5"},
      {0.0, "0.000000", "0"},
      {24.0, "24.000000", "24"},
      {29.97, "29.970000", "29.97"},
      {30000.0 / 1001.0, "29.970030", "29.97002997002997"},
      {1e-7, "0.000000", "0.0000001"},
      {3600.0000005, "3600.000001", "3600.0000005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(ffmpeg_time(c.value), c.time);
    EXPECT_EQ(ffmpeg_rate(c.value), c.rate);
  }
}

// ---------------------------------------------------------------------------
// Conversion jobs: their checks and the argument lists they become.

namespace ct = conversion_text;
using velk::testing::TempFolder;
using velk::testing::write_file;

// Differs from the "/out/x" that job_of() puts in the job, so the expected lists also show that
// the path handed to build_ffmpeg_args() is the one written, not the job's own output.
const fs::path kWritten = "/out/.velk-encode-abc123.mp4";

// Puts the seven prefix items before the middle and two items, "-y" and the path, after it.
// GoldenArgumentLists cuts the same seven and two off again for sequences, so the counts there
// must follow any change here.
Args with_prefix(Args middle) {
  Args all = ffmpeg_encode_prefix();
  all.insert(all.end(), middle.begin(), middle.end());
  all.insert(all.end(), {"-y", kWritten.string()});
  return all;
}

// Sets no colour tags, so a GIF case built on this counts as untagged until it sets them itself.
// The 10 s duration is the limit the range checks of ValidateConversionJob are measured against.
MediaInfo video_media(const char* path = "/in/clip.mov") {
  MediaInfo m;
  m.path = path;
  m.codec_name = "h264";
  m.duration = 10.0;
  m.fps = 25.0;
  m.width = 1920;
  m.height = 1080;
  m.has_audio = true;
  return m;
}

// Leaves quality, profile, size and burn-in at the defaults of ConversionJob, so the expected
// lists pin those defaults too: crf 18, ProRes profile 2, and a looping GIF at 15 frames per
// second.
ConversionJob job_of(Codec codec, MediaInfo media, double start, double end) {
  ConversionJob j;
  j.media = std::move(media);
  j.output = "/out/x";
  j.codec = codec;
  j.start = start;
  j.end = end;
  return j;
}

// The part of the list that does not depend on the input or its range. Filters, where a job has
// them, come after this block.
const Args kH264Block = {"-c:v", "libx264", "-preset", "medium", "-pix_fmt",  "yuv420p",
                         "-crf", "18",      "-c:a",    "aac",    "-movflags", "+faststart"};

Args cat(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Compares whole lists, order included, because the same option means something else before and
// after "-i". Each case pairs a job and its kind of input with the full command expected.
TEST(BuildFfmpegArgs, GoldenArgumentLists) {
  // The font is looked up when the test runs and escaped by the production helper, so the expected
  // text holds whichever of the candidate fonts is in use.
  const std::string font = drawtext_font_argument(burn_in_font_path());
  const std::string box = ":box=1:boxcolor=black@0.6";
  struct Case {
    const char* name;
    ConversionJob job;
    InputKind input;
    Args expected;
  };
  std::vector<Case> cases;

  // A clip is sought before "-i", so ffmpeg skips to 2 s while reading. The length 5 - 2 = 3 s is
  // given twice: before "-i" it limits what is read, after it what is written. The "?" in "0:a?"
  // lets a clip without sound through.
  cases.push_back({"h264 from 2 s to 5 s", job_of(Codec::H264, video_media(), 2, 5),
                   input_kind::File{},
                   with_prefix(cat({{"-ss", "2.000000", "-t", "3.000000", "-i", "/in/clip.mov",
                                     "-t", "3.000000", "-map", "0:v:0", "-map", "0:a?"},
                                    kH264Block}))});
  // The still is looped and cut after decoding; its input limit reaches the range end.
  cases.push_back({"h264 from an upper-case PNG still",
                   job_of(Codec::H264, video_media("/in/STILL.PNG"), 2, 5), input_kind::File{},
                   with_prefix(cat({{"-loop", "1", "-t", "5.000000", "-i", "/in/STILL.PNG", "-ss",
                                     "2.000000", "-t", "3.000000", "-map", "0:v:0", "-map", "0:a?"},
                                    kH264Block}))});
  // The image reader would take "%d" for a numbered pattern; a clip's reader reads no pattern.
  cases.push_back({"h264 from a PNG still whose name holds %d",
                   job_of(Codec::H264, video_media("/in/50%d_still.png"), 2, 5), input_kind::File{},
                   with_prefix(cat({{"-loop", "1", "-t", "5.000000", "-f", "image2pipe", "-i",
                                     "/in/50%d_still.png", "-ss", "2.000000", "-t", "3.000000",
                                     "-map", "0:v:0", "-map", "0:a?"},
                                    kH264Block}))});
  // Same layout as the plain clip: the "%d" in the name adds no format option here, unlike in the
  // PNG case above.
  cases.push_back({"h264 from a clip whose name holds %d",
                   job_of(Codec::H264, video_media("/in/50%d clip.mov"), 2, 5), input_kind::File{},
                   with_prefix(cat({{"-ss", "2.000000", "-t", "3.000000", "-i", "/in/50%d clip.mov",
                                     "-t", "3.000000", "-map", "0:v:0", "-map", "0:a?"},
                                    kH264Block}))});
  {
    // Covers what sets HEVC apart from the H.264 block: the encoder name and a closing "hvc1" tag,
    // which Apple players look for in an MP4. The crf is changed to 23 to show that the job's
    // value reaches the list.
    ConversionJob j = job_of(Codec::Hevc, video_media(), 0, 12.5);
    j.crf = 23;
    cases.push_back(
        {"hevc", j, input_kind::File{},
         with_prefix({"-ss",    "0.000000",  "-t",      "12.500000", "-i",        "/in/clip.mov",
                      "-t",     "12.500000", "-map",    "0:v:0",     "-map",      "0:a?",
                      "-c:v",   "libx265",   "-preset", "medium",    "-pix_fmt",  "yuv420p",
                      "-crf",   "23",        "-c:a",    "aac",       "-movflags", "+faststart",
                      "-tag:v", "hvc1"})});
  }
  // Holds the profile asked for beside the one written, since the alpha codec raises a profile
  // that has no alpha channel.
  struct ProresCase {
    const char* name;
    Codec codec;
    std::uint8_t profile;
    const char* written_profile;
    const char* pix_fmt;
  };
  // The pixel format follows the profile finally written, not the codec: profiles 4 and 5 take
  // yuva444p10le even when plain ProRes was chosen, while 3 takes yuv422p10le. Alpha with profile
  // 2 is raised to 4, but 5 is kept.
  const ProresCase prores[] = {
      {"prores alpha 2 becomes 4", Codec::ProResAlpha, 2, "4", "yuva444p10le"},
      {"prores alpha 5 stays", Codec::ProResAlpha, 5, "5", "yuva444p10le"},
      {"prores 3", Codec::ProRes, 3, "3", "yuv422p10le"},
      {"prores 4 takes the alpha format", Codec::ProRes, 4, "4", "yuva444p10le"},
  };
  // All rows share the range 1 s to 2 s, so the seek and the length are both "1.000000" and the
  // lists differ just in the profile and pixel format.
  for (const ProresCase& p : prores) {
    ConversionJob j = job_of(p.codec, video_media(), 1, 2);
    j.prores_profile = p.profile;
    cases.push_back({p.name, j, input_kind::File{},
                     with_prefix({"-ss",      "1.000000",     "-t",         "1.000000",
                                  "-i",       "/in/clip.mov", "-t",         "1.000000",
                                  "-map",     "0:v:0",        "-map",       "0:a?",
                                  "-c:v",     "prores_ks",    "-profile:v", p.written_profile,
                                  "-pix_fmt", p.pix_fmt,      "-c:a",       "pcm_s16le"})});
  }
  {
    // With a PQ transfer gif_color_filter() returns nothing, so the chain goes straight from the
    // frame rate to the palette steps. A GIF has no sound, which is why no "0:a?" map appears
    // either.
    MediaInfo pq = video_media();
    pq.color_transfer = "smpte2084";
    cases.push_back(
        {"gif from PQ has no colour item", job_of(Codec::Gif, pq, 0, 1), input_kind::File{},
         with_prefix({"-ss", "0.000000", "-t", "1.000000", "-i", "/in/clip.mov", "-t", "1.000000",
                      "-map", "0:v:0", "-loop", "0", "-vf",
                      "fps=15,split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse="
                      "dither=sierra2_4a"})});
  }
  {
    // "-loop" occurs twice with two meanings. Before "-i" it belongs to the image reader and
    // repeats the still; after it, it belongs to the GIF writer, where -1 plays once and 0 repeats
    // forever. Small quality shows up as the bayer dither.
    ConversionJob j = job_of(Codec::Gif, video_media("/in/a.png"), 0, 1);
    j.gif_quality = GifQuality::Small;
    j.gif_loop = false;
    j.burn_in.gif_fps = 10;
    cases.push_back(
        {"gif from an untagged still, small, played once", j, input_kind::File{},
         with_prefix({"-loop", "1", "-t", "1.000000", "-i", "/in/a.png", "-ss", "0.000000", "-t",
                      "1.000000", "-map", "0:v:0", "-loop", "-1", "-vf",
                      "fps=10,scale=in_color_matrix=auto:out_color_matrix=bt709:out_range=pc,"
                      "format=yuv444p,colorspace=ispace=bt709:irange=pc:iprimaries=bt709:itrc="
                      "srgb:space=bt709:primaries=bt709:trc=srgb:range=pc:format=yuv444p,split[a]"
                      "[b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=bayer:bayer_"
                      "scale=3"})});
  }
  {
    // Fixes the order of the chain: size, frame rate, colour, palette. Resizing first means that
    // the later steps work on 480-pixel-wide frames. Smooth quality changes the palette statistics
    // from "full" to "diff", and the smpte170m matrix is passed to the scaler as bt601.
    MediaInfo sd = video_media();
    sd.color_space = "smpte170m";
    sd.color_primaries = "smpte170m";
    ConversionJob j = job_of(Codec::Gif, sd, 0, 1);
    j.gif_quality = GifQuality::Smooth;
    j.width = 480;
    cases.push_back(
        {"gif from SD video, smooth, scaled", j, input_kind::File{},
         with_prefix({"-ss", "0.000000", "-t", "1.000000", "-i", "/in/clip.mov", "-t", "1.000000",
                      "-map", "0:v:0", "-loop", "0", "-vf",
                      "scale=480:-2:flags=lanczos,fps=15,scale=in_color_matrix=bt601:out_color_"
                      "matrix=bt709:out_range=pc,format=yuv444p,colorspace=ispace=bt709:irange=pc:"
                      "iprimaries=bt709:itrc=srgb:space=bt709:primaries=bt709:trc=srgb:range=pc:"
                      "format=yuv444p,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]"
                      "paletteuse=dither=sierra2_4a"})});
  }
  {
    // With both a width and a height the picture is fitted inside the box and padded to it, never
    // stretched. A 1440x1080 source, for example, would shrink to 960x720 and get (1280 - 960) / 2
    // = 160 pixels on each side.
    ConversionJob j = job_of(Codec::H264, video_media(), 0, 1);
    j.width = 1280;
    j.burn_in.height = 720;
    cases.push_back({"h264 boxed to 1280x720", j, input_kind::File{},
                     with_prefix(cat({{"-ss", "0.000000", "-t", "1.000000", "-i", "/in/clip.mov",
                                       "-t", "1.000000", "-map", "0:v:0", "-map", "0:a?"},
                                      kH264Block,
                                      {"-vf",
                                       "scale=1280:720:force_original_aspect_ratio=decrease,pad="
                                       "1280:720:(ow-iw)/2:(oh-ih)/2"}}))});
  }
  {
    // The height alone is given, so "-2" lets ffmpeg pick an even width that keeps the shape. The
    // start frame feeds the frame number but not the timecode: n counts from 0, so the first
    // picture reads 1001 while its timecode is 00:00:00:00. Colons inside the values are escaped
    // because drawtext separates its options with them.
    ConversionJob j = job_of(Codec::H264, video_media(), 0, 1);
    j.burn_in.height = 720;
    j.burn_in.timecode = true;
    j.burn_in.frame_number = true;
    j.burn_in.fps = 23.976;
    j.burn_in.start_frame = 1001;
    cases.push_back(
        {"h264 with both burn-ins", j, input_kind::File{},
         with_prefix(
             cat({{"-ss", "0.000000", "-t", "1.000000", "-i", "/in/clip.mov", "-t", "1.000000",
                   "-map", "0:v:0", "-map", "0:a?"},
                  kH264Block,
                  {"-vf",
                   "scale=-2:720:flags=lanczos,drawtext=fontfile='" + font +
                       "':timecode='00\\:00\\:00\\:00':rate=23.976:x=w-tw-24:y=h-th-24:"
                       "fontcolor=white:fontsize=32" +
                       box + ",drawtext=fontfile='" + font +
                       "':text='%{eif\\:n+1001\\:d}':x=24:y=h-th-24:fontcolor=white:fontsize=32" +
                       box}}))});
  }
  {
    // The path ends in .png and holds a "%", yet gets neither "-loop" nor image2pipe: here the
    // pattern is meant to be expanded. Rate and start number stand before "-i" because they belong
    // to the image reader. As with a still, the seek comes after decoding and the input limit is
    // the range end.
    MediaInfo seq = video_media("/seq/frame.%06d.png");
    seq.codec_name = "image sequence";
    cases.push_back({"sequence to prores (never looped)", job_of(Codec::ProRes, seq, 0, 2),
                     input_kind::Sequence{23.976, 1001},
                     with_prefix({"-framerate",
                                  "23.976",
                                  "-start_number",
                                  "1001",
                                  "-t",
                                  "2.000000",
                                  "-i",
                                  "/seq/frame.%06d.png",
                                  "-ss",
                                  "0.000000",
                                  "-t",
                                  "2.000000",
                                  "-map",
                                  "0:v:0",
                                  "-map",
                                  "0:a?",
                                  "-c:v",
                                  "prores_ks",
                                  "-profile:v",
                                  "2",
                                  "-pix_fmt",
                                  "yuv422p10le",
                                  "-c:a",
                                  "pcm_s16le"})});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_ffmpeg_args(c.job, kWritten, c.input), c.expected);
    // get_if yields null for a File input, so this second check runs for sequences alone.
    if (const auto* s = std::get_if<input_kind::Sequence>(&c.input)) {
      // build_sequence_ffmpeg_args() returns the middle part by itself. The 7 drops the items of
      // ffmpeg_encode_prefix() and the 2 drops "-y" and the path.
      EXPECT_EQ(build_sequence_ffmpeg_args(c.job, s->framerate, s->start_number),
                Args(c.expected.begin() + 7, c.expected.end() - 2));
    }
  }
}

// Calls the filter helpers directly, one setting at a time, where the golden lists show them
// inside a full command.
TEST(BuildFfmpegArgs, ScaleItemsAndFontSizes) {
  BurnIn block;
  EXPECT_EQ(build_scale_filters(std::nullopt, block, 1080), Args{});
  EXPECT_EQ(build_scale_filters(1280, block, 1080), Args{"scale=1280:-2:flags=lanczos"});
  // The height stays set for the next two checks: first alone, then together with a width.
  block.height = 720;
  EXPECT_EQ(build_scale_filters(std::nullopt, block, 1080), Args{"scale=-2:720:flags=lanczos"});
  // Width and height together still give one item, the fit-and-pad chain joined by a comma. Its
  // text is pinned by the 1280x720 case above.
  EXPECT_EQ(build_scale_filters(1280, block, 1080).size(), 1u);

  struct Size {
    std::optional<std::uint32_t> height;
    std::uint32_t source;
    std::uint32_t expected;
  };
  // The job's height wins, the source height stands in when none is set, and 24 is used when
  // neither is known. The rows fit 4.5 % of the height, rounded and held between 24 and 96: 1080
  // gives 48.6, so 49; 480 gives 21.6, raised to 24; 4320 gives 194.4, cut to 96.
  const Size sizes[] = {{1080, 0, 49}, {720, 0, 32},   {480, 0, 24},
                        {4320, 0, 96}, {{}, 1080, 49}, {{}, 0, 24}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.expected);
    BurnIn b;
    b.height = s.height;
    EXPECT_EQ(burn_in_font_size(b, s.source), s.expected);
  }

  BurnIn none;
  EXPECT_TRUE(build_burn_in_filters(none, 1080).empty());
  // The colon of a drive letter would end the fontfile option, so it is escaped; the slashes stay
  // as they are.
  EXPECT_EQ(drawtext_font_argument("C:/Windows/Fonts/arial.ttf"), "C\\:/Windows/Fonts/arial.ttf");
  // Checks membership in the list rather than one path, as the font found can differ between
  // machines.
  EXPECT_NE(std::find(kBurnInFontCandidates.begin(), kBurnInFontCandidates.end(),
                      burn_in_font_path().string()),
            kBurnInFontCandidates.end());
}

// A probed rate is returned unchanged up to 240, the highest the job check accepts for a burn-in.
// The rows at 1000 and 0 fall back to the second argument, 24, so a probe's odd value never
// reaches the block.
TEST(SourceBurnInRate, TheInputsRateWhereABlockTakesIt) {
  MediaInfo m = video_media("/a.mov");
  const std::pair<double, double> cases[] = {
      {25.0, 25.0}, {30000.0 / 1001, 30000.0 / 1001}, {240.0, 240.0}, {1000.0, 24.0}, {0.0, 24.0}};
  for (const auto& [probed, expected] : cases) {
    SCOPED_TRACE(probed);
    m.fps = probed;
    EXPECT_EQ(source_burn_in_rate(m, 24.0), expected);
  }
}

// The input's matrix goes to the scaler (an untagged image's decoder names
// its own, untagged video is BT.601 at SD sizes); only BT.2020 primaries and linear or pure-gamma
// transfers are converted by the colorspace filter.
TEST(BuildFfmpegArgs, GifColourFilterFromTheInputTags) {
  // The last two members have defaults, so a row that leaves them out describes a 1920x1080
  // picture.
  struct Case {
    std::optional<std::string> space, primaries, transfer;
    const char* path;
    const char* codec;
    std::optional<std::string> matrix_iprimaries_itrc;  // nullopt: no filter
    std::uint32_t width = 1920, height = 1080;
  };
  using O = std::optional<std::string>;
  // Untagged video counts as HD if it is either wide or tall enough: 1280x536 and 960x720 give
  // bt709, 1024x576 gives bt601. Tags are matched in lower case, so "BT470BG" is treated as no tag
  // and the size decides. The last three rows have transfers for which no filter is built.
  const Case cases[] = {
      {O{}, O{}, O{}, "/a.mov", "h264", "bt709:bt709:srgb"},
      {O{}, O{}, O{}, "/a.mov", "h264", "bt709:bt709:srgb", 1280, 536},
      {O{}, O{}, O{}, "/a.mov", "h264", "bt709:bt709:srgb", 960, 720},
      {O{}, O{}, O{}, "/a.mov", "h264", "bt601:bt709:srgb", 1024, 576},
      {O{}, O{}, O{}, "/a.mov", "h264", "bt601:bt709:srgb", 96, 64},
      {O{}, O{}, O{}, "/a.png", "png", "auto:bt709:srgb", 96, 64},
      {"bt709", "bt709", "bt709", "/a.mov", "h264", "bt709:bt709:srgb"},
      {"bt470bg", "bt470bg", "gamma22", "/a.mov", "h264", "bt601:bt709:gamma22"},
      {"bt2020nc", "bt2020", "linear", "/a.mov", "h264", "bt2020:bt2020:linear"},
      {"smpte170m", "smpte170m", "gamma28", "/a.mov", "h264", "bt601:bt709:gamma28"},
      {"smpte170m", "smpte170m", "smpte170m", "/a.mov", "h264", "bt601:bt709:srgb"},
      {"smpte240m", "smpte240m", "smpte240m", "/a.mov", "h264", "smpte240m:bt709:srgb"},
      {"bt709", "film", "iec61966-2-1", "/a.mov", "h264", "bt709:bt709:srgb"},
      {"BT470BG", O{}, "bt709", "/a.mov", "h264", "bt709:bt709:srgb"},
      {"gbr", O{}, O{}, "/a.png", "png", "bt709:bt709:srgb"},
      {O{}, O{}, O{}, "/seq/f.%04d.jpg", "image sequence", "auto:bt709:srgb"},
      {O{}, O{}, O{}, "/a.JPG", "mjpeg", "auto:bt709:srgb"},
      {"bt470bg", O{}, O{}, "/a.jpg", "mjpeg", "bt601:bt709:srgb"},
      {O{}, O{}, "smpte2084", "/a.mov", "hevc", O{}},
      {O{}, O{}, "arib-std-b67", "/a.mov", "hevc", O{}},
      {O{}, O{}, "smpte428", "/a.png", "png", O{}},
  };
  for (const Case& c : cases) {
    MediaInfo m = video_media(c.path);
    m.codec_name = c.codec;
    m.color_space = c.space;
    m.color_primaries = c.primaries;
    m.color_transfer = c.transfer;
    m.width = c.width;
    m.height = c.height;
    SCOPED_TRACE(std::string(c.path) + " " + c.transfer.value_or("-") + " " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    // Stays empty for rows without a packed value, which then demand that gif_color_filter()
    // returns no filter.
    std::optional<std::string> expected;
    if (c.matrix_iprimaries_itrc) {
      const std::string& v = *c.matrix_iprimaries_itrc;
      // Splits the packed text at its first and last colon. In "bt601:bt709:gamma22" they are at 5
      // and 11, which gives the matrix "bt601", the primaries "bt709" and the transfer "gamma22".
      const auto a = v.find(':'), b = v.rfind(':');
      expected = "scale=in_color_matrix=" + v.substr(0, a) +
                 ":out_color_matrix=bt709:out_range=pc,format=yuv444p,colorspace=ispace=bt709:"
                 "irange=pc:iprimaries=" +
                 v.substr(a + 1, b - a - 1) + ":itrc=" + v.substr(b + 1) +
                 ":space=bt709:primaries=bt709:trc=srgb:range=pc:format=yuv444p";
    }
    EXPECT_EQ(gif_color_filter(m), expected);
  }
}

// A job can break several rules but gets one message, so the order of the checks is part of what
// the user sees. Rows with a single fault pin each limit; rows with two faults pin which one is
// reported.
TEST(ValidateConversionJob, ChecksInTheirOrder) {
  TempFolder tmp;
  // The checks look at the disk, so these must exist before the cases run: a file and a folder
  // that occupy output names, and a plain file used where a parent folder is expected.
  write_file(tmp / "taken.mp4", "x");
  write_file(tmp / "plain", "x");
  fs::create_directory(tmp / "folder.mp4");
  const std::string pass;
  struct Case {
    const char* name;
    // A std::function rather than a function pointer, because some edits capture the temporary
    // folder.
    std::function<void(ConversionJob&)> edit;
    std::string expected;  // empty: the job passes
  };
  // Never created, and its extension fits H.264, so a row that leaves the output alone can fail on
  // nothing but its own edit.
  const fs::path out = tmp / "out.mp4";
  // The end may pass the 10 s duration by a small slack: 10.0005 is accepted, 10.002 is not. NaN
  // needs a row of its own because every ordered comparison with it is false, so a check written
  // as "reject if below" would let it through. Widths must be even and lie within 2 to 16384.
  const std::vector<Case> cases = {
      {"defaults", [](ConversionJob&) {}, pass},
      {"end a hair past the duration", [](ConversionJob& j) { j.end = 10.0005; }, pass},
      {"end past the slack", [](ConversionJob& j) { j.end = 10.002; }, std::string(ct::kBadRange)},
      {"empty range", [](ConversionJob& j) { j.start = j.end = 5; }, std::string(ct::kBadRange)},
      {"negative start", [](ConversionJob& j) { j.start = -0.1; }, std::string(ct::kBadRange)},
      {"start NaN", [](ConversionJob& j) { j.start = std::nan(""); }, std::string(ct::kBadRange)},
      {"end infinite", [](ConversionJob& j) { j.end = INFINITY; }, std::string(ct::kBadRange)},
      {"crf 51", [](ConversionJob& j) { j.crf = 51; }, pass},
      {"crf 52", [](ConversionJob& j) { j.crf = 52; }, std::string(ct::kBadCrf)},
      {"width 1920", [](ConversionJob& j) { j.width = 1920; }, pass},
      {"width 16384", [](ConversionJob& j) { j.width = 16384; }, pass},
      {"width 1921", [](ConversionJob& j) { j.width = 1921; }, std::string(ct::kBadWidth)},
      {"width 0", [](ConversionJob& j) { j.width = 0; }, std::string(ct::kBadWidth)},
      {"width 16386", [](ConversionJob& j) { j.width = 16386; }, std::string(ct::kBadWidth)},
      {"height 1081", [](ConversionJob& j) { j.burn_in.height = 1081; },
       std::string(ct::kBadSizeFpsProres)},
      {"height 0", [](ConversionJob& j) { j.burn_in.height = 0; },
       std::string(ct::kBadSizeFpsProres)},
      {"fps 240", [](ConversionJob& j) { j.burn_in.fps = 240; }, pass},
      {"fps 240.01", [](ConversionJob& j) { j.burn_in.fps = 240.01; },
       std::string(ct::kBadSizeFpsProres)},
      {"fps 0", [](ConversionJob& j) { j.burn_in.fps = 0; }, std::string(ct::kBadSizeFpsProres)},
      {"fps NaN", [](ConversionJob& j) { j.burn_in.fps = std::nan(""); },
       std::string(ct::kBadSizeFpsProres)},
      {"gif fps 0", [](ConversionJob& j) { j.burn_in.gif_fps = 0; },
       std::string(ct::kBadSizeFpsProres)},
      {"gif fps 60", [](ConversionJob& j) { j.burn_in.gif_fps = 60; }, pass},
      {"gif fps 61", [](ConversionJob& j) { j.burn_in.gif_fps = 61; },
       std::string(ct::kBadSizeFpsProres)},
      {"prores profile 5", [](ConversionJob& j) { j.prores_profile = 5; }, pass},
      {"prores profile 6", [](ConversionJob& j) { j.prores_profile = 6; },
       std::string(ct::kBadSizeFpsProres)},
      {"range before crf",
       [](ConversionJob& j) {
         // An end of 11 lies past the 10 s clip and 52 is one above the highest crf, so both rules
         // are broken and the range must be named.
         j.end = 11;
         j.crf = 52;
       },
       std::string(ct::kBadRange)},
      {"crf before width",
       [](ConversionJob& j) {
         j.crf = 52;
         j.width = 1921;
       },
       std::string(ct::kBadCrf)},
      {"width before height",
       [](ConversionJob& j) {
         j.width = 1921;
         j.burn_in.height = 1081;
       },
       std::string(ct::kBadWidth)},
      {"taken output before its extension",
       [&](ConversionJob& j) {
         // The name is in use and its .mp4 does not fit a GIF. The file in the way is reported
         // first.
         j.output = tmp / "taken.mp4";
         j.codec = Codec::Gif;
       },
       std::string(ct::kOutputExists)},
      {"a folder is taken too", [&](ConversionJob& j) { j.output = tmp / "folder.mp4"; },
       std::string(ct::kOutputExists)},
      {"upper-case MP4", [&](ConversionJob& j) { j.output = tmp / "out.MP4"; },
       "선택한 형식의 확장자는 .mp4 입니다."},
      {"gif to .mp4", [](ConversionJob& j) { j.codec = Codec::Gif; },
       "선택한 형식의 확장자는 .gif 입니다."},
      {"prores to .mp4", [](ConversionJob& j) { j.codec = Codec::ProRes; },
       "선택한 형식의 확장자는 .mov 입니다."},
      {"no extension", [&](ConversionJob& j) { j.output = tmp / "out"; },
       "선택한 형식의 확장자는 .mp4 입니다."},
      {"hidden name", [&](ConversionJob& j) { j.output = tmp / ".mp4"; },
       "선택한 형식의 확장자는 .mp4 입니다."},
      {"bare file name", [](ConversionJob& j) { j.output = "velk-no-such-output.mp4"; },
       std::string(ct::kOutputFolderMissing)},
      {"missing folder", [&](ConversionJob& j) { j.output = tmp / "nope" / "out.mp4"; },
       std::string(ct::kOutputFolderMissing)},
      {"folder is a file", [&](ConversionJob& j) { j.output = tmp / "plain" / "out.mp4"; },
       std::string(ct::kOutputFolderMissing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a fresh valid job covering the whole clip, so no edit leaks into the
    // next. The edit runs after the output is set, which lets a row replace it.
    ConversionJob j = job_of(Codec::H264, video_media(), 0, 10);
    j.output = out;
    c.edit(j);
    const Result<void> r = validate_conversion_job(j);
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // ASSERT leaves the test here if the job passed, so error() is not read from a result that
      // holds none.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

TEST(CheckResultLength, ToleranceIsTwoFramesButAtLeastPoint15Seconds) {
  struct Case {
    double requested, produced, fps;
    bool passes;
  };
  // At 25 fps two frames last 0.08 s, so the floor of 0.15 s applies: 9.86 is 0.14 off and passes,
  // 9.84 is 0.16 off and fails. At 10 fps two frames last 0.2 s, so 9.81 passes and 10.21 fails.
  const Case cases[] = {
      {10, 9.86, 25, true},   {10, 10.14, 25, true}, {10, 9.84, 25, false},
      {10, 10.16, 25, false}, {10, 9.81, 10, true},  {10, 10.21, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.produced);
    EXPECT_EQ(static_cast<bool>(check_result_length(c.requested, c.produced, c.fps)), c.passes);
  }
  // A result 1.8 s short, well outside the tolerance, to pin the message, which gives both lengths
  // to three decimals.
  const Result<void> r = check_result_length(10, 8.2, 25);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "결과 길이 검증 실패: 요청 10.000초, 결과 8.200초");
}

TEST(IsStillImagePath, ByTheLastExtensionInAnyCase) {
  struct Case {
    const char* path;
    bool still;
  };
  // A name that is just ".png" is a hidden file without an extension, and "x.png.zip" goes by its
  // last part. The byte \xff is not valid UTF-8; such a path must simply count as no still.
  const Case cases[] = {
      {"/a/x.png", true},  {"/a/x.jpg", true},  {"/a/x.JPEG", true}, {"/a/x.exr", true},
      {"/a/x.TIFF", true}, {"/a/x.tif", true},  {"/a/x.dpx", true},  {"/a/x.tga", true},
      {"/a/x.bmp", true},  {"/a/x.WebP", true}, {"/a/.png", false},  {"/a/x.png.zip", false},
      {"/a/x", false},     {"/a/x.", false},    {"/a/x.mov", false}, {"/a/x.p\xffng", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_still_image_path(c.path), c.still);
  }
}

// A still whose path held "%" was read as a numbered pattern and found no
// file; one holding a glob's characters was read as a one-frame glob.
TEST(StillImageInputArgs, OnlyAStillPathHoldingAPatternCharacter) {
  // Forces the reader that takes the path as it stands instead of expanding it.
  const Args single = {"-f", "image2pipe"};
  struct Case {
    const char* path;
    Args expected;
  };
  // The whole path is searched, so a "%" in a folder name counts as well, and so does a lone "]".
  // The file must also be a still by its last extension: "%03d.png.zip" and the .mov paths get no
  // extra arguments.
  const Case cases[] = {
      {"/a/50%d_still.png", single}, {"/a/100% done.PNG", single},
      {"/a/50%/x.exr", single},      {"/a/x.png", {}},
      {"/a/50%d.mov", {}},           {"/a/%03d.png.zip", {}},
      {"/a/a{}b.png", single},       {"/a/star*.jpg", single},
      {"/a/what?.tif", single},      {"/a/[ab].png", single},
      {"/a/x]y.png", single},        {"/a/*.mov", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(still_image_input_args(c.path), c.expected);
  }
}

}  // namespace
}  // namespace velk::pipeline
