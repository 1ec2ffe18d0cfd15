#pragma once
// The decoding of a fetched thumbnail: the format recognised from the bytes
// (JPEG, PNG, WebP, GIF), the header checked against the side and memory
// limits before any pixel is decoded, and the picture as plain 8-bit RGBA
// with a fresh identity (RgbaImage), which the desktop converts once. Pure
// apart from the identity counter; any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velk::downloads {

namespace thumbnail_decoding_text {
inline constexpr std::string_view kImageErrorPrefix = "썸네일 이미지 오류: ";
// The decoder-side texts that follow kImageErrorPrefix, and the format check's.
inline constexpr std::string_view kUnknownFormat = "The image format could not be determined";
inline constexpr std::string_view kSideLimit = "Image size exceeds the 4096 x 4096 limit";
inline constexpr std::string_view kMemoryLimit = "Image needs more than the 64 MiB memory limit";
}  // namespace thumbnail_decoding_text

inline constexpr std::uint32_t kThumbnailSideLimit = 4096;
inline constexpr std::uint64_t kThumbnailMemoryLimit = 67'108'864;

// A decoded picture: 8-bit RGBA rows, top first, and a fresh identity (each
// decode gets a new one, so the desktop converts each picture once).
struct RgbaImage {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// Recognises the format from the bytes (JPEG, PNG, WebP, GIF), checks the
// header against 4096 x 4096 pixels and 64 MiB before decoding, decodes and
// converts to RGBA. Failures: kUnknownFormat, or "썸네일 이미지 오류: " and
// the limit's or the decoder's text. The width is not checked here.
Result<RgbaImage> decode_thumbnail(std::string_view bytes);

}  // namespace velk::downloads
