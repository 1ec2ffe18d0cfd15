#pragma once
// Pictures encoded in memory by the image library, for tests of decoding.
// A test that includes this also includes <OpenImageIO/imageio.h> itself,
// which links it with the library.

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velk::testing {

// The value of byte `i` of an encoded picture's pixels.
inline std::uint8_t encoded_picture_byte(std::size_t i) {
  return static_cast<std::uint8_t>(i % 200);
}

// A width × height picture of `channels` 8-bit channels in `format`, whose
// pixel bytes are encoded_picture_byte(0, 1, ...); empty on failure.
inline std::string encode_picture(int width, int height, const std::string& format = "jpeg",
                                  int channels = 3) {
  auto out = OIIO::ImageOutput::create(format);
  if (!out) return {};
  std::vector<unsigned char> buffer;
  OIIO::Filesystem::IOVecOutput vec(buffer);
  out->set_ioproxy(&vec);
  const OIIO::ImageSpec header(width, height, channels, OIIO::TypeDesc::UINT8);
  if (!out->open("picture." + format, header)) return {};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = encoded_picture_byte(i);
  out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
  out->close();
  return std::string(buffer.begin(), buffer.end());
}

}  // namespace velk::testing
