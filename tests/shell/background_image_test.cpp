// The background picture load: refusals before any decode (links, folders,
// FIFOs, size), format from content, header limits, the fit size, the
// formats the picker offers, the resampling, and ids unique across threads.

#include "shell/background_image.hpp"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "base/platform.hpp"
#include "support/image_library_leak.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempFolder;
namespace text = background_image_text;

// Writes a width x height picture of one colour with the decoder library;
// `frames` > 1 writes an animation whose later frames are blue.
void write_picture(const fs::path& p, int width, int height, int channels = 3,
                   std::uint8_t red = 200, int frames = 1) {
  // The extension of p picks the writer, so a test that wants a misleading name must write first
  // and rename afterwards. A failed ASSERT leaves only this helper, and the calling test goes on.
  auto out = OIIO::ImageOutput::create(p.string());
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec header(width, height, channels, OIIO::TypeDesc::UINT8);
  // The cast comes first so that the whole product is computed in size_t instead of int. The
  // buffer is tightly packed and is refilled for each frame.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * channels);
  for (int f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < px.size(); i += channels) {
      px[i] = f == 0 ? red : 0;
      // One-channel pictures have only px[i], so the guard keeps these writes out of the next
      // pixel and, at the last pixel, inside the buffer.
      if (channels >= 3) {
        px[i + 1] = 10;
        px[i + 2] = f == 0 ? 20 : 250;
      }
      if (channels == 4) px[i + 3] = 255;
    }
    // Later frames reopen the same output in append mode without a close in between. More than one
    // frame therefore needs a format that can hold several subimages, such as GIF.
    const auto mode = f == 0 ? OIIO::ImageOutput::Create : OIIO::ImageOutput::AppendSubimage;
    ASSERT_TRUE(out->open(p.string(), header, mode)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close());
}

Result<ImageHandle> load(const fs::path& p) { return load_background_image(p); }

// Folds both outcomes into one string, so a load that unexpectedly succeeds shows up as "<image>"
// in the comparison, a text that no case expects.
std::string error_of(const Result<ImageHandle>& r) {
  return r ? std::string("<image>") : r.error();
}

TEST(BackgroundImage, RefusesWhatIsNotAReadableImageFile) {
  TempFolder tmp;
  write_picture(tmp / "good.png", 40, 30);
  // The link points at a picture that loads, so its refusal can only come from being a link.
  fs::create_symlink(tmp / "good.png", tmp / "link.png");
  fs::create_directory(tmp / "folder.png");
  ASSERT_EQ(::mkfifo((tmp / "pipe.png").c_str(), 0600), 0);
  velk::testing::write_file(tmp / "junk.png", "this is not a picture at all");
  {
    // Creates an empty file to stretch. At 65 MiB it lies 1 MiB over the largest size that is
    // still read.
    std::FILE* f = std::fopen((tmp / "big.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    fs::resize_file(tmp / "big.png", 65ull * 1024 * 1024);
  }
  velk::testing::write_file(tmp / "exact.png", "");
  // Stretching fills the file with zero bytes. It passes the size check and then matches no
  // format, so the error text tells which of the two checks answered.
  fs::resize_file(tmp / "exact.png", 64ull * 1024 * 1024);
  const std::string choose(text::kChooseImageFile);
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"folder.png", choose},
      {"link.png", choose},
      {"pipe.png", choose},
      {"big.png", std::string(text::kTooLarge)},
      {"exact.png", std::string(text::kUnknownFormat)},  // 64 MiB itself is read
      {"junk.png", std::string(text::kUnknownFormat)},
      {"missing.png", std::string(text::kOpenFailedPrefix) + platform::os_error_text(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(load(tmp / c.name)), c.expected);
    // A FIFO without a writer must not hold the caller (it runs at boot on the GUI thread).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // The control case: the folder, the link's target and the loader all work, so the refusals above
  // belong to their entries.
  EXPECT_TRUE(load(tmp / "good.png"));
}

// The scale is the smaller of 2560/w and 1600/h. For 4000x3000 these are 0.64 and 0.533, so the
// height decides and the width becomes 2133. A 1x5000 picture would shrink to a width of 0.32,
// which is held at 1 so that no side vanishes.
TEST(BackgroundImage, FitSizeKeepsTheAspectAndEnlarges) {
  struct Case {
    std::uint32_t w, h, fw, fh;
  } cases[] = {{4000, 3000, 2133, 1600}, {800, 600, 2133, 1600},   {1, 5000, 1, 1600},
               {5000, 1, 2560, 1},       {2560, 1600, 2560, 1600}, {8192, 8192, 1600, 1600},
               {1920, 1080, 2560, 1440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(background_fit_size(c.w, c.h), std::make_pair(c.fw, c.fh));
  }
}

// The output has four bytes per pixel whatever the input: a single channel is repeated into red,
// green and blue, and a missing alpha becomes 255. Shrinking weights each source pixel by how much
// of it the output pixel covers; enlarging interpolates between pixel centres.
TEST(BackgroundImage, ResamplingAveragesShrinksInterpolatesEnlargesAndFillsRgba) {
  using Bytes = std::vector<std::uint8_t>;
  // Worked values: 200 and 255 average to 227.5, stored as 228. Going from 3 pixels to 2, each
  // output covers 1.5 sources, so the first is (0 + 90 x 0.5) / 1.5 = 30. Going from 2 to 4, the
  // centres fall at -0.25, 0.25, 0.75 and 1.25, giving 0, 50, 150 and 200 with the ends clamped.
  // Grey is averaged without regard to alpha: 40 and 80 give 60.
  struct Case {
    const char* what;
    Bytes pixels;
    std::uint32_t w, h;
    int channels;
    std::uint32_t fw, fh;
    Bytes expected;
  } cases[] = {
      {"constant colour stays constant", Bytes(5 * 3 * 3, 0), 5, 3, 3, 2, 1, {}},
      {"whole pixels averaged",
       {0, 100, 200, 255},
       4,
       1,
       1,
       2,
       1,
       {50, 50, 50, 255, 228, 228, 228, 255}},
      {"half-covered pixels weighted",
       {0, 90, 180},
       3,
       1,
       1,
       2,
       1,
       {30, 30, 30, 255, 150, 150, 150, 255}},
      {"grey and alpha", {40, 10, 80, 30}, 2, 1, 2, 1, 1, {60, 60, 60, 20}},
      {"bilinear between centres, edges held",
       {0, 200},
       2,
       1,
       1,
       4,
       1,
       {0, 0, 0, 255, 50, 50, 50, 255, 150, 150, 150, 255, 200, 200, 200, 255}},
      {"a fifth channel ignored", {1, 2, 3, 4, 99, 5, 6, 7, 8, 99}, 2, 1, 5, 1, 1, {3, 4, 5, 6}},
      {"same size copies", {7, 8, 9}, 1, 1, 3, 1, 1, {7, 8, 9, 255}},
  };
  // Each channel gets its own value, so swapped or mixed channels would show even in a constant
  // picture.
  for (std::size_t i = 0; i < 5 * 3; ++i) {
    cases[0].pixels[i * 3] = 10;
    cases[0].pixels[i * 3 + 1] = 20;
    cases[0].pixels[i * 3 + 2] = 30;
  }
  cases[0].expected = {10, 20, 30, 255, 10, 20, 30, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = fit_pixels_rgba(c.pixels.data(), c.w, c.h, c.channels, c.fw, c.fh);
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.expected);
  }

  // Rows split across worker threads: each output row averages its own two
  // source rows, whichever band it falls in.
  constexpr std::uint32_t kRows = 64;
  Bytes rows(kRows * 3);
  // The highest value is 63 x 4 = 252, which still fits a byte. Output row y averages source rows
  // 2y and 2y + 1, so (8y + 8y + 4) / 2 = 8y + 2.
  for (std::uint32_t r = 0; r < kRows; ++r) std::fill_n(rows.begin() + r * 3, 3, r * 4);
  const std::string half = fit_pixels_rgba(rows.data(), 3, kRows, 1, 3, kRows / 2);
  // Fatal on purpose, because the loops below index into the string up to this size.
  ASSERT_EQ(half.size(), std::size_t{3} * kRows / 2 * 4);
  for (std::uint32_t y = 0; y < kRows / 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x)
      EXPECT_EQ(static_cast<unsigned char>(half[(y * 3 + x) * 4]), 8 * y + 2) << y << "," << x;
}

TEST(BackgroundImage, HeaderLimitsAndSizesOfDecodedPictures) {
  TempFolder tmp;
  // This has one million pixels against twelve million in large.png, which loads, so the refusal
  // is about the length of a side and not the area.
  write_picture(tmp / "wide.png", 10000, 100);
  write_picture(tmp / "large.png", 4000, 3000);
  write_picture(tmp / "small.png", 800, 600, 4);
  write_picture(tmp / "tall.png", 1, 5000, 1);

  const std::string wide = error_of(load(tmp / "wide.png"));
  EXPECT_TRUE(wide.starts_with(text::kDecodeFailedPrefix)) << wide;
  // The message must carry a reason after the prefix.
  EXPECT_GT(wide.size(), text::kDecodeFailedPrefix.size());

  struct Case {
    const char* name;
    std::uint32_t w, h;
  } cases[] = {{"large.png", 2133, 1600}, {"small.png", 2133, 1600}, {"tall.png", 1, 1600}};
  // Inputs of three, four and one channels all come out as RGBA at the fit size; 2133x1600 takes
  // 13,651,200 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load(tmp / c.name);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE((*r)->rgba);
    EXPECT_EQ((*r)->width, c.w);
    EXPECT_EQ((*r)->height, c.h);
    EXPECT_EQ((*r)->bytes.size(), std::size_t{c.w} * c.h * 4);
  }

  // A picture cut short fails in the decoder, not with a half picture.
  std::string bytes = velk::testing::read_file(tmp / "small.png");
  // The first half still holds the PNG signature, so the format is recognised and the error
  // carries the decode prefix, not the unknown-format text.
  velk::testing::write_file(tmp / "cut.png", bytes.substr(0, bytes.size() / 2));
  const std::string cut = error_of(load(tmp / "cut.png"));
  EXPECT_TRUE(cut.starts_with(text::kDecodeFailedPrefix)) << cut;
}

TEST(BackgroundImage, EveryOfferedFormatDecodesByContent) {
  TempFolder tmp;
  // The names lie about the format: the content decides.
  const std::pair<const char*, const char*> formats[] = {
      {"a.png", "png"}, {"a.jpg", "jpeg"}, {"a.gif", "gif"}, {"a.bmp", "bmp"}, {"a.webp", "webp"}};
  for (const auto& [name, format] : formats) {
    SCOPED_TRACE(name);
    // 64x32 grows by 40, the smaller of 2560/64 and 1600/32, which gives the 2560x1280 checked
    // below.
    write_picture(tmp / name, 64, 32);
    const fs::path renamed = tmp / (std::string("picture-") + format + ".dat");
    fs::rename(tmp / name, renamed);
    EXPECT_EQ(sniff_image_format(velk::testing::read_file(renamed)),
              std::optional<std::string_view>(format));
    auto r = load(renamed);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)->width, 2560u);
    EXPECT_EQ((*r)->height, 1280u);
    // The middle pixel keeps the colour (lossy formats within a margin).
    const std::size_t mid = (std::size_t{640} * 2560 + 1280) * 4;
    // The offset is row 640, column 1280, four bytes per pixel. Red near 200 and blue near 20 also
    // rule out swapped channels.
    EXPECT_NEAR(static_cast<unsigned char>((*r)->bytes[mid]), 200, 12);
    EXPECT_NEAR(static_cast<unsigned char>((*r)->bytes[mid + 2]), 20, 12);
    EXPECT_EQ(static_cast<unsigned char>((*r)->bytes[mid + 3]), 255);
  }

  // An animation shows its first frame (red), not a later one (blue).
  write_picture(tmp / "anim.gif", 32, 32, 3, 200, 3);
  auto anim = load(tmp / "anim.gif");
  ASSERT_TRUE(anim) << anim.error();
  EXPECT_NEAR(static_cast<unsigned char>((*anim)->bytes[0]), 200, 12);
  // Blue is 20 in the first frame and 250 in the later ones, so 60 separates them with room for
  // palette error.
  EXPECT_LT(static_cast<unsigned char>((*anim)->bytes[2]), 60);
}

TEST(BackgroundImage, IdsAreUniqueAcrossThreads) {
  TempFolder tmp;
  write_picture(tmp / "p.png", 16, 10);
  std::vector<std::uint64_t> ids(8);
  std::vector<std::thread> threads;
  // The ids vector has its full size before any thread starts and each thread writes only its own
  // slot, so no lock is needed. The index is captured by value because the loop goes on changing
  // it.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = load_background_image(tmp / "p.png");
      // A failed load leaves 0, which the last check rejects, so a failure cannot pass for an id.
      ids[i] = r ? (*r)->id : 0;
    });
  }
  for (auto& t : threads) t.join();
  const std::set<std::uint64_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  EXPECT_EQ(distinct.count(0), 0u);
}

}  // namespace
}  // namespace velk::shell
