/*
 * Checks that decode_thumbnail turns encoded bytes into an RGBA picture with four bytes per pixel,
 * and that its refusals carry the expected messages. One 480 x 360 picture serves the size,
 * identity and truncation checks, while PNG pictures with four channels and with one show what
 * becomes of alpha and grey. Refused inputs sit in a table compared by full message; cut-off data
 * is held only to the shared prefix.
 */
#include "downloads/thumbnail_decoding.hpp"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <string>

#include "support/encoded_picture.hpp"

namespace velk::downloads {
namespace {

namespace text_ = thumbnail_decoding_text;
using velk::testing::encode_picture;

TEST(ThumbnailDecode, RecognisesFromTheBytesAndChecksTheHeader) {
  const std::string jpeg = encode_picture(480, 360);
  ASSERT_FALSE(jpeg.empty());
  const Result<RgbaImage> a = decode_thumbnail(jpeg);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->width, 480u);
  EXPECT_EQ(a->height, 360u);
  EXPECT_EQ(a->pixels.size(), 480u * 360 * 4);
  EXPECT_EQ(a->pixels[3], 255);
  const Result<RgbaImage> b = decode_thumbnail(jpeg);
  ASSERT_TRUE(b);
  EXPECT_NE(a->id, b->id) << "each decode is a fresh picture";

  // Alpha is kept, grey is spread over the three colours.
  const Result<RgbaImage> png = decode_thumbnail(encode_picture(400, 10, "png", 4));
  ASSERT_TRUE(png) << png.error();
  // Index 7 is the alpha byte of the second pixel (4 + 3), so 7 instead of 255 shows the source
  // alpha came through.
  EXPECT_EQ(png->pixels[7], 7);
  const Result<RgbaImage> grey = decode_thumbnail(encode_picture(400, 10, "png", 1));
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_EQ(grey->pixels[4], 1);
  EXPECT_EQ(grey->pixels[6], 1);
  EXPECT_EQ(grey->pixels[7], 255);
  const std::string webp = encode_picture(400, 10, "webp");
  // An empty string means no WebP could be encoded here, so the check is skipped instead of
  // failing.
  if (!webp.empty()) {
    EXPECT_TRUE(decode_thumbnail(webp));
  }

  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const std::string truncated = jpeg.substr(0, 20);
  // Each oversized picture breaks the limit on one side only, so width and height are tested
  // apart.
  const std::vector<Case> refused = {
      {"text", "<html>not a picture</html>", std::string(text_::kUnknownFormat)},
      {"empty", "", std::string(text_::kUnknownFormat)},
      {"too wide", encode_picture(4097, 2, "png"),
       std::string(text_::kImageErrorPrefix) + std::string(text_::kSideLimit)},
      {"too tall", encode_picture(2, 4097),
       std::string(text_::kImageErrorPrefix) + std::string(text_::kSideLimit)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const Result<RgbaImage> r = decode_thumbnail(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  // The prefix shows that 20 bytes got past format recognition and failed later, unlike the text
  // and empty cases.
  const Result<RgbaImage> broken = decode_thumbnail(truncated);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with(text_::kImageErrorPrefix)) << broken.error();
}

}  // namespace
}  // namespace velk::downloads
