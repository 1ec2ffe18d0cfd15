#pragma once
// The Settings screen's background picture: read from a file the user picked
// (or the saved path at boot), checked, decoded and scaled to fit the window.
// Qt-free; runs on any thread (the window's blocking-work pool, or the GUI
// thread at boot before the window opens).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "shell/shell_types.hpp"

namespace velk::shell {

namespace background_image_text {
inline constexpr std::string_view kOpenFailedPrefix = "배경 이미지 열기 실패: ";
inline constexpr std::string_view kChooseImageFile = "배경으로 사용할 이미지 파일을 선택해주세요.";
inline constexpr std::string_view kTooLarge = "배경 이미지는 64 MiB 이하로 선택해주세요.";
inline constexpr std::string_view kDecodeFailedPrefix = "배경 이미지 읽기 실패: ";
// Content that none of the known image formats starts with.
inline constexpr std::string_view kUnknownFormat = "배경 이미지 형식을 알 수 없습니다.";
}  // namespace background_image_text

// The largest file read (64 MiB).
inline constexpr std::uint64_t kBackgroundFileLimit = 67'108'864;
// The largest picture side decoded, and the decoder's memory budget (256 MiB).
inline constexpr std::uint32_t kBackgroundSideLimit = 8192;
inline constexpr std::uint64_t kBackgroundDecoderBudget = 268'435'456;
// The box the kept picture fits into.
inline constexpr std::uint32_t kBackgroundFitWidth = 2560;
inline constexpr std::uint32_t kBackgroundFitHeight = 1600;

// The decoder format named by the leading bytes: "png", "jpeg", "gif", "bmp"
// or "webp"; nothing for any other content.
std::optional<std::string_view> sniff_image_format(std::string_view bytes);

// The size of a width x height picture scaled into the fit box with its
// aspect kept (smaller pictures are enlarged): factor min(2560 / w, 1600 / h),
// each side rounded and at least 1. Both inputs at least 1.
std::pair<std::uint32_t, std::uint32_t> background_fit_size(std::uint32_t width,
                                                            std::uint32_t height);

// `width` x `height` pixels of `channels` 8-bit values each (grey, grey and
// alpha, RGB, RGBA; channels past the fourth are ignored) scaled to
// `fit_width` x `fit_height` RGBA: along each axis an area average when
// shrinking, bilinear between pixel centres when enlarging. Grey fills the
// three colours; without alpha the result is opaque. Runs on up to eight
// threads.
std::string fit_pixels_rgba(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                            int channels, std::uint32_t fit_width, std::uint32_t fit_height);

// Loads the picture at `path`, first failure wins:
//   a link or a folder (not followed) -> kChooseImageFile;
//   the open (no final link, non-blocking: a FIFO cannot stall it) ->
//     kOpenFailedPrefix + the system's text;
//   not a regular file -> kChooseImageFile; examining or reading it -> the
//     system's text; more than 64 MiB -> kTooLarge;
//   content of no known format -> kUnknownFormat;
//   a header beyond 8192 x 8192 or the 256 MiB budget, or a failed decode ->
//     kDecodeFailedPrefix + the decoder's text (checked before any pixel);
// then scales it into the fit box (an area average when shrinking, bilinear
// when enlarging) and returns 8-bit RGBA pixels in a handle with a new
// process-wide id. An animated picture gives its first
// frame.
Result<ImageHandle> load_background_image(const std::filesystem::path& path);

}  // namespace velk::shell
