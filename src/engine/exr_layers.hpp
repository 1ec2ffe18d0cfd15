#pragma once
// EXR layers: listing the layers of an EXR file from oiiotool's verbose
// description, and writing chosen layers of EXR files as separate images
// through the oiiotool image batch. A layer is a whole subimage of a
// multi-part file, or in a single-part file the channels that share a name
// prefix ("diffuse.R", "diffuse.G", "diffuse.B"; unprefixed R, G, B, A form
// the layer "C").
//
// The operations run on the caller's thread; inputs are inspected one after
// another, images are produced only by the batch, and a failure before the
// batch leaves nothing on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/aces.hpp"
#include "engine/ocio.hpp"
#include "engine/process.hpp"
#include "records/preset.hpp"

namespace velk::exr {

namespace fs = std::filesystem;

namespace exr_text {
inline constexpr std::string_view kChooseExrFiles = "EXR 파일을 선택해주세요.";
// Followed by the requested layer name (nothing when none was given).
inline constexpr std::string_view kLayerMissing = "요청한 EXR 레이어가 없습니다: ";
inline constexpr std::string_view kBadExrName = "EXR 이름 오류";
inline constexpr std::string_view kTooManySubimages = "EXR 서브이미지가 너무 많습니다.";
inline constexpr std::string_view kSubimagesIncomplete =
    "EXR 서브이미지 정보를 모두 읽지 못했습니다.";
inline constexpr std::string_view kSubimageOrder = "EXR 서브이미지 순서가 올바르지 않습니다.";
inline constexpr std::string_view kNoChannels = "EXR 채널을 찾지 못했습니다.";
}  // namespace exr_text

// More declared subimages than this are refused.
inline constexpr std::uint32_t kMaxSubimages = 1024;
// oiiotool's colour conversion handles at most this many channels of an
// image correctly; the channels after them are carried over unconverted.
inline constexpr std::size_t kMaxConvertedChannels = 4;

// One extractable layer of one EXR file.
struct ExrLayer {
  std::string name;
  // Full channel names, in the order of the file's channel list.
  std::vector<std::string> channels;
  // Present only for a layer that is a whole subimage of a multi-part file.
  std::optional<std::uint32_t> subimage;

  bool operator==(const ExrLayer&) const = default;
};

// The channel names of the first line that begins (after trimming) with
// "channel list:": its rest split at every ",", each piece trimmed (empty
// pieces kept). Empty when there is no such line. Pure.
std::vector<std::string> parse_exr_channel_list(std::string_view text);

// The layers described by the text of "oiiotool --info -v -a <file>". The
// declared subimage count comes from "oiio:subimages:", else a line "<n>
// subimages...", else the number of " subimage N:" headers (at least 1). A
// count of 0 or 1 gives the channel-prefix layers in byte order of their
// names; 2 to 1024 give one layer per subimage in order, named by
// "oiio:subimagename:", else "name:", else "subimage_<j>". Fails with "EXR
// 서브이미지가 너무 많습니다.", "EXR 서브이미지 정보를 모두 읽지
// 못했습니다.", "EXR 서브이미지 순서가 올바르지 않습니다." or "EXR 채널을
// 찾지 못했습니다.". Pure.
Result<std::vector<ExrLayer>> parse_exr_subimages(std::string_view info);

// The layers of one EXR file: resolves oiiotool, runs "--info -v -a" on the
// file's absolute path through the streaming runner (its error lines reach
// `progress` as log lines; cancel tested as the runner does) and parses the
// output. Fails with the resolver's or runner's text unchanged, or a parsing
// text. Blocks.
Result<std::vector<ExrLayer>> list_exr_subimages(const fs::path& path, const CancelFlag& cancel,
                                                 const ProgressSender& progress);

// Whether a layer holds data rather than colour (never colour-converted):
// its fully lower-cased name contains "depth", "normal", "position",
// "velocity", "motion", "crypto" or "id", or is exactly z, p, n or v.
bool is_data_layer(std::string_view name);

// The layers a request selects, in list order: every layer without
// `requested`; otherwise those whose name equals it ignoring ASCII case, and
// "C" too when it is "beauty" in any ASCII case. Pure.
std::vector<ExrLayer> select_exr_layers(std::span<const ExrLayer> layers,
                                        const std::optional<std::string>& requested);

// The oiiotool job of one layer of `input`: output name "<stem>_<layer name
// sanitized>.<ext>" (fit_output_name); arguments the absolute input, then "--subimage" j, or
// "--ch" full names "--chnames" short names (the text after the last "."),
// then "--colorconvert" in out with environment OCIO=config when `ocio` is
// given and the layer is no data layer, then "-d" "uint8" for Png and Jpeg.
// A converted layer of more than four channels converts the first four and
// appends the others unconverted. Fails with "EXR 이름 오류" for an input
// without a file name, or the current folder's read error.
Result<aces::OiiotoolJob> exr_layer_job(const fs::path& input, const ExrLayer& layer,
                                        ImageFormat format,
                                        const std::optional<OcioSettings>& ocio);

// Writes the requested layer (or every layer) of each input as an image into
// the new folder `output_folder`. Checks in order, the first failure ending
// it before any image is written: queue settings ("작업 큐 설정 오류"),
// inputs ("EXR 파일을 선택해주세요."), then per input check_regular_input, its listing, its
// selection ("요청한 EXR 레이어가 없습니다: <requested>") and its jobs; then,
// when a job converts colour, aces::check_ocio_settings; then every job goes
// to aces::run_oiiotool_batch with `run_images`, whose result
// is returned.
Result<fs::path> extract_exr_layers(std::span<const fs::path> inputs, const fs::path& output_folder,
                                    const std::optional<std::string>& requested, ImageFormat format,
                                    const std::optional<OcioSettings>& ocio, std::uint32_t workers,
                                    std::uint32_t retries, const CancelFlag& cancel,
                                    const ProgressSender& progress,
                                    const aces::ImageBatchFn& run_images);

}  // namespace velk::exr
