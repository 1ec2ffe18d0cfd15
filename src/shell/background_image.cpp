/*
 * Turns a picked picture file into an RGBA image scaled for the window. load_background_image
 * passes the bytes along a chain: a bounded read, a look at the leading bytes to choose the
 * decoder, size checks on the header before pixel memory is allocated, the decode, then
 * fit_pixels_rgba. The scaler treats the axes separately: axis_taps works out the weights for x
 * and y once, and resample_rows reads them while filling its own range of output rows, which lets
 * several threads share one output buffer. Failures come back as a Result carrying the text to
 * show.
 */
#include "shell/background_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "base/image_decoder.hpp"
#include "base/platform.hpp"
#include "base/row_slices.hpp"

namespace velk::shell {

namespace fs = std::filesystem;
namespace text = background_image_text;

namespace {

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
    return fail(text::kChooseImageFile);
  platform::UniqueFd fd(platform::open_read_nofollow_nonblock(path));
  if (!fd.valid()) {
    // An invalid descriptor holds the negated error number, so flipping the sign gives back the
    // errno value compared with ELOOP below.
    const int err = -fd.release();
    // Replaced by a link between the check and the open.
    if (err == ELOOP) return fail(text::kChooseImageFile);
    return fail(std::string(text::kOpenFailedPrefix) + platform::os_error_text(err));
  }
  platform::FileInfo info;
  // Examined through the open descriptor, not the path, so the type and size belong to the very
  // file that is read even if the path is replaced meanwhile.
  if (int err = platform::fstat_info(fd.get(), info); err != 0)
    return fail(platform::os_error_text(err));
  if (!info.regular) return fail(text::kChooseImageFile);
  if (info.size > kBackgroundFileLimit) return fail(text::kTooLarge);
  std::string bytes;
  // The spare byte leaves room for the read that finds the end: a 10-byte file gets an 11-byte
  // buffer, the first read can fill 10, and the next one returns 0 without the buffer growing.
  bytes.resize(static_cast<std::size_t>(info.size) + 1);
  std::size_t have = 0;
  for (;;) {
    // One byte past the limit tells a file that grew from one that fits.
    if (have == bytes.size()) {
      if (have > kBackgroundFileLimit) break;
      // Grows a full buffer, for example from 11 to 4118 bytes, but not past the limit plus one.
      // As `have` is at most the limit here, at least one free byte results; a zero-length read
      // would look like the end of the file.
      bytes.resize(std::min<std::size_t>(kBackgroundFileLimit + 1, have * 2 + 4096));
    }
    const std::int64_t n = platform::read_some(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) return fail(platform::os_error_text(static_cast<int>(-n)));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kBackgroundFileLimit) return fail(text::kTooLarge);
  bytes.resize(have);
  return bytes;
}

// substr shortens its count to what is there, so input shorter than the prefix compares unequal
// instead of being read past its end.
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
  // RIFF is a container shared with other formats such as WAV, so the tag at byte 8 decides. The
  // length test comes first because substr throws when its start lies past the end.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
    return "webp";
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> background_fit_size(std::uint32_t width,
                                                            std::uint32_t height) {
  const double w = std::max<std::uint32_t>(width, 1);
  const double h = std::max<std::uint32_t>(height, 1);
  // The tighter side decides: 4000 x 3000 gives min(0.64, 0.533) = 0.533, so the result is 2133 x
  // 1600.
  const double factor = std::min(kBackgroundFitWidth / w, kBackgroundFitHeight / h);
  const auto side = [factor](double v) {
    // The floor of 1 matters for thin pictures: 8192 x 1 has factor 0.3125, and its height would
    // otherwise round to 0.
    return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
  };
  return {side(w), side(h)};
}

namespace {

// One output coordinate's source span: `count` weights from source index
// `first` on, summing to 1.
struct Taps {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::size_t offset = 0;  // into AxisTaps::weights
};

// One Taps entry per output coordinate; the weights of all entries lie back to back in one array,
// each entry finding its own through `offset`.
struct AxisTaps {
  std::vector<Taps> taps;
  std::vector<float> weights;
};

// The weights along one axis: the covered area of each source pixel when
// shrinking, the two nearest pixel centres when enlarging, the pixel itself
// when the size stays.
AxisTaps axis_taps(std::uint32_t from, std::uint32_t to) {
  AxisTaps a;
  a.taps.resize(to);
  const double scale = static_cast<double>(from) / to;
  for (std::uint32_t o = 0; o < to; ++o) {
    Taps& t = a.taps[o];
    t.offset = a.weights.size();
    if (from == to) {
      t.first = o;
      t.count = 1;
      a.weights.push_back(1.0f);
    } else if (to < from) {
      // The output pixel covers the source span lo..hi. Shrinking 5 to 2 gives scale 2.5: output 0
      // covers 0..2.5 with weights 0.4, 0.4, 0.2, and output 1 covers 2.5..5 with 0.2, 0.4, 0.4.
      const double lo = o * scale;
      const double hi = std::min<double>(from, (o + 1) * scale);
      const auto first = static_cast<std::uint32_t>(lo);
      // ceil(hi) - 1 leaves out a pixel the span merely touches: hi = 4.0 ends at index 3. The cap
      // at from - 1 keeps rounding from reaching past the source.
      const auto last = std::min(from - 1, static_cast<std::uint32_t>(std::ceil(hi)) - 1);
      t.first = first;
      t.count = last - first + 1;
      for (std::uint32_t i = first; i <= last; ++i) {
        const double covered = std::min<double>(hi, i + 1.0) - std::max<double>(lo, i);
        a.weights.push_back(static_cast<float>(std::max(0.0, covered) / (hi - lo)));
      }
    } else {
      // Maps pixel centre to pixel centre. Enlarging 2 to 4 gives -0.25, 0.25, 0.75 and 1.25; the
      // clamp turns the outer two into 0 and 1, which repeats the edge pixels, while 0.25 mixes
      // the two pixels 0.75 to 0.25.
      const double centre = std::clamp((o + 0.5) * scale - 0.5, 0.0, static_cast<double>(from - 1));
      const auto first = std::min(static_cast<std::uint32_t>(centre), from - 1);
      const double frac = centre - first;
      t.first = first;
      // A second tap is added just when a next pixel exists and has a share, so the last row or
      // column is not read past.
      if (first + 1 < from && frac > 0) {
        t.count = 2;
        a.weights.push_back(static_cast<float>(1.0 - frac));
        a.weights.push_back(static_cast<float>(frac));
      } else {
        t.count = 1;
        a.weights.push_back(1.0f);
      }
    }
  }
  return a;
}

// Output rows [row_begin, row_end): the source rows of each are weighted
// into one line, which is then resampled along x into RGBA.
void resample_rows(const std::uint8_t* src, std::uint32_t w, int nc, const AxisTaps& xs,
                   const AxisTaps& ys, std::uint32_t row_begin, std::uint32_t row_end,
                   std::uint8_t* out) {
  const std::size_t line_size = static_cast<std::size_t>(w) * nc;
  std::vector<float> line(line_size);
  // Index of the alpha channel, or -1 when there is none. With one or two channels green and blue
  // fall back to index 0, the grey value.
  const int alpha = nc == 2 ? 1 : nc >= 4 ? 3 : -1;
  const int green = nc >= 3 ? 1 : 0;
  const int blue = nc >= 3 ? 2 : 0;
  const auto to_byte = [](float v) {
    // Adding 0.5 before the truncating cast rounds to nearest; the clamp keeps the cast within a
    // byte.
    return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
  };
  for (std::uint32_t y = row_begin; y < row_end; ++y) {
    const Taps& ty = ys.taps[y];
    std::fill(line.begin(), line.end(), 0.0f);
    // Rows are blended first and kept as floats, so rounding happens once, at the final byte.
    for (std::uint32_t k = 0; k < ty.count; ++k) {
      const float wy = ys.weights[ty.offset + k];
      const std::uint8_t* row = src + (ty.first + k) * line_size;
      for (std::size_t i = 0; i < line_size; ++i) line[i] += wy * row[i];
    }
    // Placed by the absolute row y, not relative to row_begin, so slices with different rows write
    // to separate parts of the shared buffer.
    std::uint8_t* dst = out + static_cast<std::size_t>(y) * xs.taps.size() * 4;
    // Four slots suffice because the caller limits nc to 4.
    float px[4];
    for (const Taps& tx : xs.taps) {
      std::fill(px, px + nc, 0.0f);
      const float* at = line.data() + static_cast<std::size_t>(tx.first) * nc;
      for (std::uint32_t k = 0; k < tx.count; ++k, at += nc) {
        const float wx = xs.weights[tx.offset + k];
        for (int c = 0; c < nc; ++c) px[c] += wx * at[c];
      }
      // Grey into all three colours; a missing alpha is opaque.
      dst[0] = to_byte(px[0]);
      dst[1] = to_byte(px[green]);
      dst[2] = to_byte(px[blue]);
      dst[3] = alpha < 0 ? 255 : to_byte(px[alpha]);
      dst += 4;
    }
  }
}

}  // namespace

std::string fit_pixels_rgba(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                            int channels, std::uint32_t fit_width, std::uint32_t fit_height) {
  std::string out(static_cast<std::size_t>(fit_width) * fit_height * 4, '\0');
  // An empty source or target returns the zero-filled buffer of the requested size without
  // touching `pixels`.
  if (width == 0 || height == 0 || channels <= 0 || fit_width == 0 || fit_height == 0) return out;
  const int nc = std::min(channels, 4);
  // Extra channels beyond the fourth are skipped by reading them as a
  // packed copy of the first four.
  std::vector<std::uint8_t> packed;
  if (channels > 4) {
    packed.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i)
      std::copy_n(pixels + i * channels, 4, packed.data() + i * 4);
    // From here on `pixels` points into `packed`, which is why that vector lives at function
    // scope.
    pixels = packed.data();
  }
  const AxisTaps xs = axis_taps(width, fit_width);
  const AxisTaps ys = axis_taps(height, fit_height);
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());

  // Up to eight threads, however few the rows.
  in_row_slices(fit_height, 8, 1, [&](std::uint32_t from, std::uint32_t to) {
    // The captures are references to locals, so the slices must have finished before `out` is
    // returned.
    resample_rows(pixels, width, nc, xs, ys, from, to, dst);
  });
  return out;
}

Result<ImageHandle> load_background_image(const fs::path& path) {
  Result<std::string> bytes = read_picked_file(path);
  if (!bytes) return fail(std::move(bytes).error());
  const std::optional<std::string_view> format = sniff_image_format(*bytes);
  if (!format) return fail(text::kUnknownFormat);

  // The decoder of the sniffed format only: the name's extension picks it.
  Result<image_decoder::Picture> picture = image_decoder::open_picture(
      *bytes, fmt::format("background.{}", *format), image_decoder::Readers::named_only);
  if (!picture) return decode_failure(picture.error());
  const image_decoder::Header header = picture->header();
  // Checked before the casts to unsigned, where a negative size would become a huge one.
  if (header.width <= 0 || header.height <= 0 || header.channels <= 0)
    return decode_failure("the picture header gives no size");
  const auto w = static_cast<std::uint64_t>(header.width);
  const auto h = static_cast<std::uint64_t>(header.height);
  // With both sides at most 8192 the pixel count stays within 2^26, so the 64-bit product below
  // cannot overflow for a 32-bit channel count.
  if (w > kBackgroundSideLimit || h > kBackgroundSideLimit) {
    return decode_failure(fmt::format("{}×{} exceeds the {}×{} size limit", w, h,
                                      kBackgroundSideLimit, kBackgroundSideLimit));
  }
  const auto channels = static_cast<std::uint64_t>(header.channels);
  // Counts at least four bytes per pixel, so RGB is charged like RGBA. 8192 x 8192 with four
  // channels needs 268,435,456 bytes, exactly the budget, and passes; a fifth channel is refused.
  const std::uint64_t decoded_bytes = w * h * std::max<std::uint64_t>(channels, 4);
  if (decoded_bytes > kBackgroundDecoderBudget) {
    return decode_failure(
        fmt::format("{}×{} with {} channels needs {} bytes, over the {}-byte "
                    "memory limit",
                    w, h, channels, decoded_bytes, kBackgroundDecoderBudget));
  }

  // The first subimage (the first frame of an animation) as 8-bit values.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(w * h * channels));
  if (Result<void> read = picture->read_uint8(header.channels, raw.data()); !read)
    return decode_failure(read.error());

  const auto [nw, nh] =
      background_fit_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  std::string pixels =
      fit_pixels_rgba(raw.data(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                      static_cast<int>(channels), nw, nh);
  return make_image(std::move(pixels), true, nw, nh);
}

}  // namespace velk::shell
