#include "shell/background_image.hpp"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>

#include "base/file_ops.hpp"
#include "base/platform.hpp"

namespace velk::shell {

namespace fs = std::filesystem;
namespace text = background_image_text;

namespace {

Unexpected fail_text(std::string_view t) { return fail(std::string(t)); }

Unexpected decode_failure(std::string_view decoder_text) {
  std::string t(text::kDecodeFailedPrefix);
  t += decoder_text.empty() ? std::string_view("unknown decoder error") : decoder_text;
  return fail(std::move(t));
}

// Reads the picked file into memory, refusing links, folders, other
// non-regular files and anything over the file limit.
Result<std::string> read_picked_file(const fs::path& path) {
  // A link is refused before the open could follow it.
  if (file_ops::is_symlink(path) || file_ops::is_directory_nofollow(path))
    return fail_text(text::kChooseImageFile);
  platform::UniqueFd fd(platform::open_read_nofollow_nonblock(path));
  if (!fd.valid()) {
    const int err = -fd.release();
    // Replaced by a link between the check and the open.
    if (err == ELOOP) return fail_text(text::kChooseImageFile);
    return fail(std::string(text::kOpenFailedPrefix) + platform::os_error_text(err));
  }
  platform::FileInfo info;
  if (int err = platform::fstat_info(fd.get(), info); err != 0)
    return fail(platform::os_error_text(err));
  if (!info.regular) return fail_text(text::kChooseImageFile);
  if (info.size > kBackgroundFileLimit) return fail_text(text::kTooLarge);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.size) + 1);
  std::size_t have = 0;
  for (;;) {
    // One byte past the limit tells a file that grew from one that fits.
    if (have == bytes.size()) {
      if (have > kBackgroundFileLimit) break;
      bytes.resize(std::min<std::size_t>(kBackgroundFileLimit + 1, have * 2 + 4096));
    }
    const std::int64_t n = platform::read_some(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) return fail(platform::os_error_text(static_cast<int>(-n)));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kBackgroundFileLimit) return fail_text(text::kTooLarge);
  bytes.resize(have);
  return bytes;
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string_view> sniff_image_format(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return "jpeg";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return "gif";
  if (starts_with(bytes, "BM"sv) && bytes.size() >= 26) return "bmp";
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
    return "webp";
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> background_fit_size(std::uint32_t width,
                                                            std::uint32_t height) {
  const double w = std::max<std::uint32_t>(width, 1);
  const double h = std::max<std::uint32_t>(height, 1);
  const double factor = std::min(kBackgroundFitWidth / w, kBackgroundFitHeight / h);
  const auto side = [factor](double v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
  };
  return {side(w), side(h)};
}

Result<ImageHandle> load_background_image(const fs::path& path) {
  Result<std::string> bytes = read_picked_file(path);
  if (!bytes) return fail(std::move(bytes).error());
  const std::optional<std::string_view> format = sniff_image_format(*bytes);
  if (!format) return fail_text(text::kUnknownFormat);

  // The decoder of the sniffed format only: the name's extension picks it.
  OIIO::Filesystem::IOMemReader reader(bytes->data(), bytes->size());
  const std::string name = fmt::format("background.{}", *format);
  auto in = OIIO::ImageInput::create(name, false, nullptr, &reader);
  if (!in) return decode_failure(OIIO::geterror());
  // Creating the reader may have probed the bytes through the proxy.
  reader.seek(0);
  in->set_ioproxy(&reader);
  OIIO::ImageSpec header;
  if (!in->open(name, header)) return decode_failure(in->geterror());

  if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0)
    return decode_failure("the picture header gives no size");
  const auto w = static_cast<std::uint64_t>(header.width);
  const auto h = static_cast<std::uint64_t>(header.height);
  if (w > kBackgroundSideLimit || h > kBackgroundSideLimit) {
    return decode_failure(fmt::format("{}×{} exceeds the {}×{} size limit", w, h,
                                      kBackgroundSideLimit, kBackgroundSideLimit));
  }
  const auto channels = static_cast<std::uint64_t>(header.nchannels);
  const std::uint64_t decoded_bytes = w * h * std::max<std::uint64_t>(channels, 4);
  if (decoded_bytes > kBackgroundDecoderBudget) {
    return decode_failure(
        fmt::format("{}×{} with {} channels needs {} bytes, over the {}-byte "
                    "memory limit",
                    w, h, channels, decoded_bytes, kBackgroundDecoderBudget));
  }

  // The first subimage (the first frame of an animation) as 8-bit values.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(w * h * channels));
  if (!in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::UINT8, raw.data()))
    return decode_failure(in->geterror());
  in->close();

  const auto [nw, nh] =
      background_fit_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  const int nc = header.nchannels;
  const OIIO::ImageBuf source(
      OIIO::ImageSpec(static_cast<int>(w), static_cast<int>(h), nc, OIIO::TypeDesc::UINT8),
      raw.data());
  OIIO::ImageBuf scaled(
      OIIO::ImageSpec(static_cast<int>(nw), static_cast<int>(nh), nc, OIIO::TypeDesc::UINT8));
  // Shrinking averages the covered pixels (no aliasing); enlarging interpolates.
  const bool shrinking = nw < w;
  if (!OIIO::ImageBufAlgo::resize(scaled, source, shrinking ? "box" : "triangle"))
    return decode_failure(scaled.geterror());
  raw = {};

  // To RGBA at the kept size: grey into three channels, a missing alpha opaque.
  const int alpha = nc == 2 ? 1 : nc >= 4 ? 3 : -1;
  const int order[4] = {0, nc >= 3 ? 1 : 0, nc >= 3 ? 2 : 0, alpha};
  const float values[4] = {0, 0, 0, 1};
  OIIO::ImageBuf rgba;
  if (!OIIO::ImageBufAlgo::channels(rgba, scaled, 4, order, values))
    return decode_failure(rgba.geterror());
  std::string pixels(static_cast<std::size_t>(nw) * nh * 4, '\0');
  if (!rgba.get_pixels(OIIO::ROI(0, static_cast<int>(nw), 0, static_cast<int>(nh), 0, 1, 0, 4),
                       OIIO::TypeDesc::UINT8, pixels.data()))
    return decode_failure(rgba.geterror());
  return make_image(std::move(pixels), true, nw, nh);
}

}  // namespace velk::shell
