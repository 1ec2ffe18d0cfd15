// Pictures decoded through the image library's embedded shared object, which
// the program loads on the first decode instead of at start-up.

#include "base/image_decoder.hpp"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/platform.hpp"
#include "support/encoded_picture.hpp"
#include "support/image_library_leak.hpp"
#include "support/test_support.hpp"

namespace velk::image_decoder {
namespace {

namespace fs = std::filesystem;
using velk::testing::encode_picture;
using velk::testing::encoded_picture_byte;

TEST(ImageDecoder, ReadsTheHeaderThenThePixelsPackedOrAtAStride) {
  // Five by three gives 15 pixels of three bytes. Stride 0 asks for them packed, 45 bytes in all;
  // stride 4 puts each pixel four bytes after the last, so the buffer takes 60.
  const std::string png = encode_picture(5, 3, "png", 3);
  ASSERT_FALSE(png.empty());
  for (const std::ptrdiff_t stride : {0, 4}) {
    Result<Picture> picture = open_picture(png, "p.png", Readers::named_only);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->header().width, 5);
    EXPECT_EQ(picture->header().height, 3);
    EXPECT_EQ(picture->header().channels, 3);
    const std::size_t step = stride == 0 ? 3 : 4;
    // The fill value 7 marks bytes the decoder has not written, so the check on every fourth byte
    // below can tell whether a strided read spills into the gap.
    std::vector<std::uint8_t> pixels(15 * step, 7);
    ASSERT_TRUE(picture->read_uint8(3, pixels.data(), stride));
    for (std::size_t p = 0; p < 15; ++p) {
      // The expected byte is indexed as if packed, whatever the stride: at stride 4, pixel 2
      // channel 1 lies at offset 9 but is compared with source byte 7.
      for (std::size_t c = 0; c < 3; ++c)
        ASSERT_EQ(pixels[p * step + c], encoded_picture_byte(p * 3 + c)) << p << "/" << c;
      if (step == 4) {
        ASSERT_EQ(pixels[p * 4 + 3], 7) << "the byte between pixels is kept";
      }
    }
  }
}

TEST(ImageDecoder, OnlyTheNamedReaderTriesTheBytesUnlessAnyMay) {
  const std::string png = encode_picture(4, 2, "png", 1);
  // The bytes are PNG but the name says JPEG, so the reader chosen by name must fail where a free
  // choice of readers succeeds.
  Result<Picture> named = open_picture(png, "p.jpg", Readers::named_only);
  ASSERT_FALSE(named);
  EXPECT_FALSE(named.error().empty());
  Result<Picture> any = open_picture(png, "p.jpg", Readers::any);
  ASSERT_TRUE(any) << any.error();
  EXPECT_EQ(any->header().width, 4);
  EXPECT_EQ(any->header().channels, 1);
}

TEST(ImageDecoder, BrokenBytesGiveAnErrorNotACrash) {
  const std::string png = encode_picture(64, 64, "png", 3);
  const std::string jpeg = encode_picture(64, 64, "jpeg", 3);
  // Each input may fail on opening or only while its pixels are read, and a cut picture may even
  // decode. The test accepts any of these, but a failure must carry a message.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"empty.png", ""},
           {"text.png", "not a picture at all"},
           {"cut.png", png.substr(0, png.size() / 2)},
           {"cut.jpg", jpeg.substr(0, 200)},
       }) {
    Result<Picture> picture = open_picture(bytes, name, Readers::named_only);
    if (!picture) {
      EXPECT_FALSE(picture.error().empty()) << name;
      continue;
    }
    const Header h = picture->header();
    ASSERT_GT(h.width, 0) << name;
    // The buffer is sized from the header of the damaged picture itself, and the read asks for
    // that same channel count, so the two must stay in step.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(h.width) * h.height * h.channels);
    Result<void> read = picture->read_uint8(h.channels, pixels.data());
    if (!read) {
      EXPECT_FALSE(read.error().empty()) << name;
    }
  }
}

TEST(LibraryImage, ABadObjectIsRefusedAndNoTemporaryFileStays) {
  velk::testing::TempFolder tmp;
  // Temporary files are steered into a fresh folder, so anything the failed load leaves behind
  // shows up in the emptiness check.
  velk::testing::ScopedEnv folder("TMPDIR", tmp.path().string());
  Result<void*> library = platform::load_library_image("not a shared object", "velk-test-object");
  ASSERT_FALSE(library);
  EXPECT_FALSE(library.error().empty());
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The image library loads on the first decode: the program itself must not
// name it, or every start pays for its libraries again.
TEST(ImageDecoder, TheProgramDoesNotLinkTheImageLibrary) {
  velk::testing::TempFolder tmp;
  const fs::path velk = fs::path(VELK_BINARY_DIR) / "velk";
  ASSERT_EQ(velk::testing::sh("readelf -d " + velk::testing::quote(velk) + " >" +
                              velk::testing::quote(tmp / "dynamic.txt")),
            0);
  const std::string dynamic = velk::testing::read_file(tmp / "dynamic.txt");
  // Finding the C library proves that readelf listed real entries; without it an empty listing
  // would pass the next check too.
  EXPECT_NE(dynamic.find("libc.so"), std::string::npos);
  EXPECT_EQ(dynamic.find("OpenImageIO"), std::string::npos);
}

}  // namespace
}  // namespace velk::image_decoder
