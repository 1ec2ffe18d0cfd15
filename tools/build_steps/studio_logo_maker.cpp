// Build step: the studio logo at the size the window shows it, made once from
// the artwork so the desktop's boot neither decodes nor resamples it.
//   studio_logo_maker <artwork.png> <out>
// <out>: width and height (32-bit little-endian) and the straight RGBA8 rows.

#include <QImage>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "views/studio.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: studio_logo_maker <artwork.png> <out>\n");
    return 2;
  }
  QImage art;
  if (!art.load(QString::fromLocal8Bit(argv[1]), "png")) {
    std::fprintf(stderr, "Error: %s does not decode as PNG\n", argv[1]);
    return 1;
  }
  art = art.convertToFormat(QImage::Format_RGBA8888);
  velk::views::RgbaImage decoded;
  decoded.width = static_cast<std::uint32_t>(art.width());
  decoded.height = static_cast<std::uint32_t>(art.height());
  const std::size_t row = std::size_t{decoded.width} * 4;
  for (int y = 0; y < art.height(); ++y)
    decoded.bytes.append(reinterpret_cast<const char*>(art.constScanLine(y)), row);
  const velk::views::RgbaImage small = velk::views::studio_logo_pixels(decoded);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  for (std::uint32_t v : {small.width, small.height}) {
    const char le[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                        static_cast<char>(v >> 24)};
    out.write(le, 4);
  }
  out.write(small.bytes.data(), static_cast<std::streamsize>(small.bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "Error: could not write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
