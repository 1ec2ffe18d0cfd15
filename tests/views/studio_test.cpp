// The logo and icon pixel work: crop to the opaque area, Lanczos resampling,
// tints and the icon's size check, on small images made here.

#include "views/studio.hpp"

#include <gtest/gtest.h>

namespace velk::views {
namespace {

// Builds the solid-colour picture that the tests here start from; set_alpha then changes single
// pixels and at reads channels back from a result. All three share one layout: rows packed without
// padding, four bytes per pixel in the order red, green, blue, alpha.
RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a) {
  RgbaImage img{w, h, std::string(std::size_t{w} * h * 4, '\0')};
  for (std::size_t i = 0; i < img.bytes.size(); i += 4) {
    img.bytes[i] = static_cast<char>(r);
    img.bytes[i + 1] = static_cast<char>(g);
    img.bytes[i + 2] = static_cast<char>(b);
    img.bytes[i + 3] = static_cast<char>(a);
  }
  return img;
}

// The channel c runs from 0 for red to 3 for alpha. The cast matters because char may be signed: a
// stored 200 would otherwise come back as -56 and fail each comparison with a plain integer.
std::uint8_t at(const RgbaImage& img, std::uint32_t x, std::uint32_t y, int c) {
  return static_cast<std::uint8_t>(img.bytes[(std::size_t{y} * img.width + x) * 4 + c]);
}

void set_alpha(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint8_t a) {
  img.bytes[(std::size_t{y} * img.width + x) * 4 + 3] = static_cast<char>(a);
}

TEST(Lanczos, KeepsAConstantImageConstantUpAndDown) {
  const RgbaImage src = filled(37, 23, 200, 17, 90, 255);
  // 192 x 119 enlarges the 37 x 23 source, 5 x 3 shrinks it and 37 x 23 leaves the size alone. A
  // constant image stays constant only if the filter weights add up to one at each output pixel,
  // including the borders where part of the kernel falls outside.
  for (auto [w, h] : {std::pair{192u, 119u}, std::pair{5u, 3u}, std::pair{37u, 23u}}) {
    SCOPED_TRACE(w);
    const RgbaImage out = lanczos_resize(src, w, h);
    ASSERT_EQ(out.bytes.size(), std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(at(out, x, y, 0), 200);
        ASSERT_EQ(at(out, x, y, 1), 17);
        ASSERT_EQ(at(out, x, y, 2), 90);
        ASSERT_EQ(at(out, x, y, 3), 255);
      }
    }
  }
  // A zero target side gives an empty buffer.
  EXPECT_TRUE(lanczos_resize(src, 0, 10).bytes.empty());
}

TEST(Crop, KeepsTheOpaqueRectangleEvenAtTheBorder) {
  // Starts fully transparent, so the two pixels set next alone decide the crop: columns 3 to 9
  // give a width of 7, rows 2 to 7 a height of 6. Alpha 1 already counts as opaque.
  RgbaImage img = filled(10, 8, 0, 0, 0, 0);
  set_alpha(img, 9, 7, 1);  // bottom-right corner
  set_alpha(img, 3, 2, 255);
  const RgbaImage c = crop_to_opaque(img);
  EXPECT_EQ(c.width, 7u);
  EXPECT_EQ(c.height, 6u);
  EXPECT_EQ(at(c, 0, 0, 3), 255);
  EXPECT_EQ(at(c, 6, 5, 3), 1);
  // Nothing opaque: the image is kept whole.
  EXPECT_EQ(crop_to_opaque(filled(4, 4, 0, 0, 0, 0)).width, 4u);
}

TEST(StudioLogo, BothTintsAre192WideWithOneAlphaAndTransparencyKept) {
  // 600 x 700 artwork: an opaque frame with a large transparent hole in the middle.
  RgbaImage art = filled(600, 700, 90, 140, 200, 255);
  // The hole covers columns 150 to 449 and rows 150 to 549, which leaves a solid frame 150 pixels
  // wide on each side.
  for (std::uint32_t y = 150; y < 550; ++y)
    for (std::uint32_t x = 150; x < 450; ++x) set_alpha(art, x, y, 0);
  const shell::StudioLogo logo = make_studio_logo(art);
  ASSERT_TRUE(logo.light && logo.dark);
  EXPECT_EQ(logo.light->width, 192u);
  EXPECT_EQ(logo.dark->width, 192u);
  EXPECT_EQ(logo.light->height, logo_height(600, 700));
  EXPECT_EQ(logo.light->height, logo.dark->height);
  // 700 * 192 / 600 is exactly 224, so no rounding is involved here.
  EXPECT_EQ(logo.light->height, 224u);
  ASSERT_TRUE(logo.light->rgba);
  const auto px = [](const shell::ImageHandle& h, std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<std::uint8_t>(h->bytes[(std::size_t{y} * h->width + x) * 4 + c]);
  };
  for (std::uint32_t y = 0; y < logo.light->height; ++y) {
    for (std::uint32_t x = 0; x < 192; ++x) {
      // Tinting replaces the colour of each pixel, even the transparent ones, and both variants
      // keep the same alpha.
      ASSERT_EQ(px(logo.light, x, y, 3), px(logo.dark, x, y, 3));
      ASSERT_EQ(px(logo.light, x, y, 0), 32);
      ASSERT_EQ(px(logo.dark, x, y, 1), 255);
    }
  }
  // One output pixel covers 3.125 source pixels, so (96, 112) falls near (300, 350) inside the
  // hole, while (2, 2) falls near (8, 8) in the frame.
  EXPECT_EQ(px(logo.light, 96, 112, 3), 0);  // the hole's centre stays transparent
  EXPECT_EQ(px(logo.light, 2, 2, 3), 255);
}

TEST(StudioLogo, HeightRoundsHalfAwayFromZeroAndIsAtLeastOne) {
  EXPECT_EQ(logo_height(384, 1), 1u);   // 0.5 -> 1
  EXPECT_EQ(logo_height(384, 3), 2u);   // 1.5 -> 2
  EXPECT_EQ(logo_height(1000, 1), 1u);  // 0.192 -> at least 1
  // 1878 * 192 / 1800 is 200.32, which rounds down.
  EXPECT_EQ(logo_height(1800, 1878), 200u);
}

TEST(WindowIcon, PixelBytesMustMatchTheSize) {
  EXPECT_TRUE(checked_icon(filled(256, 256, 1, 2, 3, 4)).has_value());
  EXPECT_EQ(filled(256, 256, 1, 2, 3, 4).bytes.size(), 262144u);
  RgbaImage bad = filled(256, 256, 1, 2, 3, 4);
  // One byte short of 256 * 256 * 4 is enough to be refused.
  bad.bytes.pop_back();
  const auto r = checked_icon(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), studio_text::kIconDimensions);
  // Zero bytes do match a 0 x 0 size, yet an icon without pixels is still refused.
  EXPECT_FALSE(checked_icon(RgbaImage{0, 0, {}}).has_value());
}

}  // namespace
}  // namespace velk::views
