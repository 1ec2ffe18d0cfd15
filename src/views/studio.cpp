/*
 * Turns decoded RGBA artwork into the logo images and checks the pixel buffer of an icon. For the
 * logo, the data runs through a crop to the visible pixels, a resize to the fixed width in two
 * one-dimensional passes, and two recoloured copies that become image handles. Cropping comes
 * first because the target height follows from the cropped proportions. The row loops of the crop
 * and the resize run in slices: resize slices write separate rows, while crop slices merge their
 * results under a lock.
 */
#include "views/studio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

#include "base/row_slices.hpp"

namespace velk::views {

namespace {

// The logo work splits its rows over up to four threads of 32 rows or more.
constexpr std::uint32_t kMostThreads = 4;
constexpr std::uint32_t kRowsPerThread = 32;

constexpr double kRadius = 3.0;

// Windowed sinc, symmetric around 0. At x = 1.5 it gives 3 * -1 * 1 / 22.2, about -0.135, so
// weights can be negative.
double lanczos(double x) {
  x = std::abs(x);
  // Near 0 the formula below becomes 0 / 0; its limit is 1.
  if (x < 1e-12) return 1.0;
  if (x >= kRadius) return 0.0;
  const double px = std::numbers::pi * x;
  return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// For each output position along one axis: the first source index and the
// normalised weights of the source samples it reads.
struct Taps {
  // The samples are contiguous, so weights[i][k] belongs to source index first[i] + k.
  std::vector<std::uint32_t> first;
  std::vector<std::vector<double>> weights;
};

// Needs a non-zero `in`, because `in - 1` would wrap; lanczos_resize returns early for zero sizes.
Taps taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  t.first.resize(out);
  t.weights.resize(out);
  const double ratio = static_cast<double>(in) / out;
  // Enlarging keeps the kernel at its own width; shrinking stretches it so that it covers all the
  // source samples. For 4 to 2, scale is 2 and support is 6.
  const double scale = std::max(ratio, 1.0);
  const double support = kRadius * scale;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    // Samples beyond the edge are dropped, not repeated. For 4 to 2 and i = 0, the centre is 1.0
    // and the range -5..7 becomes 0..3.
    const std::int64_t from = std::clamp<std::int64_t>(lo, 0, in - 1);
    const std::int64_t to = std::clamp<std::int64_t>(hi, 0, in - 1);
    std::vector<double>& w = t.weights[i];
    double sum = 0;
    for (std::int64_t j = from; j <= to; ++j) {
      const double v = lanczos((j + 0.5 - centre) / scale);
      w.push_back(v);
      sum += v;
    }
    // Dividing by the sum keeps flat areas at their value, also at the edges where part of the
    // kernel was cut off.
    if (sum != 0) {
      for (double& v : w) v /= sum;
    }
    t.first[i] = static_cast<std::uint32_t>(from);
  }
  return t;
}

// Negative weights can push a sum below 0 or above 255, so the clamp must come before the cast.
std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

}  // namespace

Result<RgbaImage> checked_icon(RgbaImage image) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.bytes.size() % 4 != 0 || image.bytes.size() != expected || expected == 0) {
    return fail(std::string(studio_text::kIconDimensions));
  }
  return image;
}

RgbaImage crop_to_opaque(const RgbaImage& image) {
  // The opaque box of each slice of rows, then their union.
  struct Box {
    // The minimums start at the top and the maximums at 0, so the first visible pixel replaces
    // them.
    std::uint32_t min_x = UINT32_MAX, min_y = UINT32_MAX, max_x = 0, max_y = 0;
    bool any = false;
  };
  std::mutex boxes_lock;
  Box box;
  const auto* px = reinterpret_cast<const unsigned char*>(image.bytes.data());
  in_row_slices(image.height, kMostThreads, kRowsPerThread,
                [&](std::uint32_t from, std::uint32_t to) {
                  Box b;
                  for (std::uint32_t y = from; y < to; ++y) {
                    for (std::uint32_t x = 0; x < image.width; ++x) {
                      if (px[(std::size_t{y} * image.width + x) * 4 + 3] == 0) continue;
                      b.any = true;
                      b.min_x = std::min(b.min_x, x);
                      b.max_x = std::max(b.max_x, x);
                      b.min_y = std::min(b.min_y, y);
                      b.max_y = std::max(b.max_y, y);
                    }
                  }
                  if (!b.any) return;
                  // Each slice scans into its own box and takes the lock once to merge; min and
                  // max make the order of merging irrelevant.
                  const std::lock_guard<std::mutex> hold(boxes_lock);
                  box.any = true;
                  box.min_x = std::min(box.min_x, b.min_x);
                  box.max_x = std::max(box.max_x, b.max_x);
                  box.min_y = std::min(box.min_y, b.min_y);
                  box.max_y = std::max(box.max_y, b.max_y);
                });
  if (!box.any) return image;
  const std::uint32_t min_x = box.min_x, min_y = box.min_y, max_x = box.max_x, max_y = box.max_y;
  RgbaImage out;
  // The maximums are inclusive, hence the + 1: columns 10 to 19 give a width of 10.
  out.width = max_x - min_x + 1;
  out.height = max_y - min_y + 1;
  out.bytes.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::size_t src = ((std::size_t{y} + min_y) * image.width + min_x) * 4;
    std::copy_n(image.bytes.data() + src, std::size_t{out.width} * 4,
                out.bytes.data() + std::size_t{y} * out.width * 4);
  }
  return out;
}

RgbaImage lanczos_resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  // Plain char may be signed, and a channel of 200 would then read as -56.
  const auto* src = reinterpret_cast<const unsigned char*>(image.bytes.data());
  // Vertical pass into floating point, so the horizontal pass reads unrounded values.
  const Taps vt = taps(image.height, height);
  // Source width by target height, zero-filled because the vertical pass adds into it.
  std::vector<double> mid(std::size_t{image.width} * height * 4);
  in_row_slices(height, kMostThreads, kRowsPerThread, [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t y = from; y < to; ++y) {
      const std::vector<double>& w = vt.weights[y];
      for (std::size_t k = 0; k < w.size(); ++k) {
        const unsigned char* row = src + (std::size_t{vt.first[y]} + k) * image.width * 4;
        double* dst = mid.data() + std::size_t{y} * image.width * 4;
        for (std::size_t c = 0; c < std::size_t{image.width} * 4; ++c) dst[c] += w[k] * row[c];
      }
    }
  });
  const Taps ht = taps(image.width, width);
  out.width = width;
  out.height = height;
  out.bytes.resize(std::size_t{width} * height * 4);
  auto* dst = reinterpret_cast<unsigned char*>(out.bytes.data());
  // Starts after the vertical pass and reads only the finished `mid` row with the same y.
  in_row_slices(height, kMostThreads, kRowsPerThread, [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t y = from; y < to; ++y) {
      const double* row = mid.data() + std::size_t{y} * image.width * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::vector<double>& w = ht.weights[x];
        double acc[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < w.size(); ++k) {
          const double* p = row + (std::size_t{ht.first[x]} + k) * 4;
          for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
        }
        for (int c = 0; c < 4; ++c) dst[(std::size_t{y} * width + x) * 4 + c] = to_byte(acc[c]);
      }
    }
  });
  return out;
}

RgbaImage tinted(RgbaImage image, std::uint8_t grey) {
  // Stops before an incomplete pixel at the end of the buffer.
  for (std::size_t i = 0; i + 3 < image.bytes.size(); i += 4) {
    image.bytes[i] = image.bytes[i + 1] = image.bytes[i + 2] = static_cast<char>(grey);
  }
  return image;
}

std::uint32_t logo_height(std::uint32_t crop_width, std::uint32_t crop_height) {
  if (crop_width == 0) return 1;
  const double h = std::round(static_cast<double>(crop_height) * kLogoWidth / crop_width);
  // A very flat crop would round to 0: 1000 x 2 gives 0.384, raised to 1. A 400 x 100 crop gives
  // 48.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h));
}

RgbaImage studio_logo_pixels(const RgbaImage& decoded) {
  const RgbaImage crop = crop_to_opaque(decoded);
  return lanczos_resize(crop, kLogoWidth, logo_height(crop.width, crop.height));
}

shell::StudioLogo studio_logo_of(const RgbaImage& small) {
  auto handle = [&](std::uint8_t grey) {
    // `tinted` takes its image by value, so each call recolours a fresh copy and `small` stays
    // intact when the bytes are moved out.
    RgbaImage t = tinted(small, grey);
    return shell::make_image(std::move(t.bytes), true, t.width, t.height);
  };
  return {handle(kLogoDarkTint), handle(kLogoLightTint)};
}

shell::StudioLogo make_studio_logo(const RgbaImage& decoded) {
  return studio_logo_of(studio_logo_pixels(decoded));
}

}  // namespace velk::views
