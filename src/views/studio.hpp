#pragma once
// The studio logo and the window icon as plain RGBA pixels: the checks, the
// crop to the opaque area, the Lanczos resampling and the tints that turn the
// decoded artwork into the values the window and the sidebar use. Decoding
// the embedded PNGs is the toolkit side's job; everything here is toolkit-free.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"

namespace velk::views {

namespace studio_text {
inline constexpr std::string_view kIconMustDecode = "embedded VELK window icon must decode";
inline constexpr std::string_view kIconDimensions =
    "embedded VELK window icon must have valid RGBA dimensions";
inline constexpr std::string_view kLogoMustDecode = "embedded VELK alpha logo";
}  // namespace studio_text

// Straight (not premultiplied) RGBA with 8 bits per channel, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bytes;  // width * height * 4
};

inline constexpr std::uint32_t kLogoWidth = 192;
inline constexpr std::uint8_t kLogoDarkTint = 32;
inline constexpr std::uint8_t kLogoLightTint = 255;

// The icon when its byte count is width * height * 4 (and a multiple of 4);
// otherwise kIconDimensions.
Result<RgbaImage> checked_icon(RgbaImage image);

// The smallest rectangle holding every pixel whose alpha is not 0, clamped to
// the image; an image without such a pixel is returned whole.
RgbaImage crop_to_opaque(const RgbaImage& image);

// Separable Lanczos resampling with radius 3 (vertical pass, then horizontal;
// sample centres at +0.5; each channel clamped to 0..255 and rounded). The
// kernel widens by the scale when shrinking. A zero target size gives an
// empty image.
RgbaImage lanczos_resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

// Every pixel's red, green and blue set to `grey`; alpha kept.
RgbaImage tinted(RgbaImage image, std::uint8_t grey);

// The logo's height at width 192: round(crop height * 192 / crop width),
// half away from zero, at least 1.
std::uint32_t logo_height(std::uint32_t crop_width, std::uint32_t crop_height);

// The artwork cropped and resampled to 192 wide: what the program embeds (made
// at build time, so the boot neither decodes nor resamples the artwork).
RgbaImage studio_logo_pixels(const RgbaImage& decoded);
// The two sidebar logos from those pixels: tinted (32,32,32) for light themes
// and white for dark ones.
shell::StudioLogo studio_logo_of(const RgbaImage& small);
// Both steps: studio_logo_of(studio_logo_pixels(decoded)).
shell::StudioLogo make_studio_logo(const RgbaImage& decoded);

}  // namespace velk::views
