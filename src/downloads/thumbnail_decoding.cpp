#include "downloads/thumbnail_decoding.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "base/image_decoder.hpp"

namespace velk::downloads {

namespace text_ = thumbnail_decoding_text;

namespace {

std::uint64_t fresh_image_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// The reader for the format the bytes begin with, by its signature only.
std::optional<std::string_view> sniff_format(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpeg";
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "png";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif";
  return std::nullopt;
}

Unexpected image_error(std::string_view detail) {
  std::string text(text_::kImageErrorPrefix);
  text += detail;
  return fail(std::move(text));
}

}  // namespace

Result<RgbaImage> decode_thumbnail(std::string_view bytes) {
  const std::optional<std::string_view> format = sniff_format(bytes);
  if (!format) return fail(text_::kUnknownFormat);
  // Only the reader of the recognised format sees the bytes: opening by a
  // file name alone would let the library try every other reader on them.
  Result<image_decoder::Picture> picture = image_decoder::open_picture(
      bytes, std::string("thumbnail.") + std::string(*format), image_decoder::Readers::named_only);
  if (!picture) return image_error(picture.error());
  const image_decoder::Header header = picture->header();
  if (header.width <= 0 || header.height <= 0 || header.channels <= 0 || header.channels > 4)
    return image_error("unsupported picture layout");
  const auto w = static_cast<std::uint64_t>(header.width);
  const auto h = static_cast<std::uint64_t>(header.height);
  if (w > kThumbnailSideLimit || h > kThumbnailSideLimit) return image_error(text_::kSideLimit);
  const auto channels = static_cast<std::uint64_t>(header.channels);
  // The decoder's own buffer (its channels at 8 bits) and the RGBA picture.
  if (w * h * std::max<std::uint64_t>(channels, 4) > kThumbnailMemoryLimit)
    return image_error(text_::kMemoryLimit);
  const std::size_t area = static_cast<std::size_t>(w * h);
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  if (channels >= 3) {
    // Colour is read straight into the RGBA rows (4-byte pixel stride); a
    // picture without alpha keeps the opaque fill.
    image.pixels.assign(area * 4, 255);
    if (Result<void> read = picture->read_uint8(header.channels, image.pixels.data(), 4); !read)
      return image_error(read.error());
  } else {
    std::vector<std::uint8_t> raw(area * channels);
    if (Result<void> read = picture->read_uint8(header.channels, raw.data()); !read)
      return image_error(read.error());
    image.pixels.resize(area * 4);
    for (std::size_t i = 0; i < area; ++i) {
      const std::uint8_t* src = raw.data() + i * channels;
      std::uint8_t* dst = image.pixels.data() + i * 4;
      dst[0] = dst[1] = dst[2] = src[0];
      dst[3] = channels == 2 ? src[1] : 255;
    }
  }
  image.id = fresh_image_id();
  return image;
}

}  // namespace velk::downloads
