/*
 * Turns PNG bytes or embedded pixels into the window icon and the studio logo. The icon is decoded
 * through decode_png_rgba at run time, while build_studio_logo reads ready pixels behind a small
 * size header and needs no decoder. The *_from functions hand errors back to their caller; the
 * loaders for embedded data pass them to fatal_exit, which does not return.
 */
#include "desktop/window_icon.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The logo's pixels, made at build time (cmake/desktop_resources.cmake): width
// and height as 32-bit little-endian numbers, then the RGBA8 rows.
extern "C" const unsigned char velk_studio_logo_start[];
extern "C" const unsigned char velk_studio_logo_end[];
// The icon's PNG file, embedded as it is.
extern "C" const char velk_window_icon_png_start[];
extern "C" const char velk_window_icon_png_end[];

namespace velk::desktop {

namespace {

// Qt refuses an image that needs more memory than this. At 4 bytes a pixel the limit is
// 134,217,728 pixels, about 11585 x 11585.
constexpr int kDecoderLimitMiB = 512;

}  // namespace

Result<views::RgbaImage> decode_png_rgba(const QByteArray& png, std::string_view failure) {
  QByteArray data = png;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  // Written only when it differs, so decoders on two threads only read it.
  if (QImageReader::allocationLimit() != kDecoderLimitMiB)
    QImageReader::setAllocationLimit(kDecoderLimitMiB);
  QImageReader reader(&buffer, "png");
  QImage img = reader.read();
  if (img.isNull()) return fail(std::string(failure));
  // Straight ARGB words (what an RGBA PNG decodes to) become RGBA bytes in
  // the copy itself, as convertToFormat would, without a second image.
  const bool argb = img.format() == QImage::Format_ARGB32;
  if (!argb && img.format() != QImage::Format_RGBA8888)
    img = img.convertToFormat(QImage::Format_RGBA8888);
  views::RgbaImage out;
  out.width = static_cast<std::uint32_t>(img.width());
  out.height = static_cast<std::uint32_t>(img.height());
  const std::size_t row = std::size_t{out.width} * 4;
  out.bytes.resize(row * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    char* to = out.bytes.data() + y * row;
    if (!argb) {
      std::copy_n(reinterpret_cast<const char*>(img.constScanLine(static_cast<int>(y))), row, to);
      continue;
    }
    const auto* from = reinterpret_cast<const QRgb*>(img.constScanLine(static_cast<int>(y)));
    for (std::uint32_t x = 0; x < out.width; ++x, to += 4) {
      const QRgb v = from[x];
      // A QRgb is a number of the form 0xAARRGGBB, whose byte order in memory depends on the
      // machine. Taking channels by value gives the same output everywhere: 0x80FF4020 becomes FF
      // 40 20 80.
      to[0] = static_cast<char>(qRed(v));
      to[1] = static_cast<char>(qGreen(v));
      to[2] = static_cast<char>(qBlue(v));
      to[3] = static_cast<char>(qAlpha(v));
    }
  }
  return out;
}

Result<views::RgbaImage> window_icon_from(const QByteArray& png) {
  auto decoded = decode_png_rgba(png, views::studio_text::kIconMustDecode);
  if (!decoded) return decoded;
  return views::checked_icon(std::move(*decoded));
}

Result<shell::StudioLogo> studio_logo_from(const QByteArray& png) {
  auto decoded = decode_png_rgba(png, views::studio_text::kLogoMustDecode);
  // The two Result types differ, so the error is moved into a new failure instead of returning
  // `decoded` itself.
  if (!decoded) return fail(std::move(decoded).error());
  return views::make_studio_logo(*decoded);
}

views::RgbaImage load_window_icon() {
  // fromRawData wraps the embedded bytes without copying them, which works because they last as
  // long as the program.
  auto icon = window_icon_from(QByteArray::fromRawData(
      velk_window_icon_png_start,
      static_cast<qsizetype>(velk_window_icon_png_end - velk_window_icon_png_start)));
  if (!icon) fatal_exit(icon.error());
  return std::move(*icon);
}

QIcon window_qicon(const views::RgbaImage& icon) {
  // This image only borrows the caller's pixels, so `bytes` must hold width * height * 4 bytes.
  // The copy below owns its own, and the returned icon does not depend on `icon` staying alive.
  const QImage img(reinterpret_cast<const uchar*>(icon.bytes.data()), static_cast<int>(icon.width),
                   static_cast<int>(icon.height), static_cast<qsizetype>(icon.width) * 4,
                   QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(img.copy()));
}

shell::StudioLogo build_studio_logo() {
  const unsigned char* at = velk_studio_logo_start;
  const auto size = static_cast<std::size_t>(velk_studio_logo_end - velk_studio_logo_start);
  // Builds the number byte by byte, so neither alignment nor the machine's byte order matters: 00
  // 01 00 00 gives 256.
  auto number = [&](std::size_t offset) {
    return std::uint32_t{at[offset]} | std::uint32_t{at[offset + 1]} << 8 |
           std::uint32_t{at[offset + 2]} << 16 | std::uint32_t{at[offset + 3]} << 24;
  };
  views::RgbaImage pixels;
  if (size >= 8) {
    pixels.width = number(0);
    pixels.height = number(4);
  }
  // The length is tested first, because size - 8 would wrap around for a shorter block. A 2 x 3
  // logo needs 24 pixel bytes, so 32 in total.
  if (size < 8 || pixels.width == 0 ||
      std::uint64_t{pixels.width} * pixels.height * 4 != size - 8) {
    fatal_exit(views::studio_text::kLogoMustDecode);
  }
  pixels.bytes.assign(reinterpret_cast<const char*>(at + 8), size - 8);
  return views::studio_logo_of(pixels);
}

void fatal_exit(std::string_view text) {
  // The precision bounds the read, since a string_view need not end in a zero byte.
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers, so running threads and static objects are not torn
  // down.
  std::_Exit(1);
}

}  // namespace velk::desktop
