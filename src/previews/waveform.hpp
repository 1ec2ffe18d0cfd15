#pragma once
// The audio waveform of the editing assets: ffmpeg measures the peak level
// of equal blocks of the first audio stream resampled to 8 kHz; the peaks
// become linear amplitudes in 0..1, reduced to exactly 256 values.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"

namespace velk::previews {

namespace fs = std::filesystem;

namespace waveform_text {
inline constexpr std::string_view kNoPeaks = "오디오 파형을 생성하지 못했습니다.";
}  // namespace waveform_text

inline constexpr std::size_t kWaveformPoints = 256;
using Waveform = std::vector<float>;  // kWaveformPoints values in 0..1, in time order

// Samples (at 8 kHz) per measured block for a source of `duration` seconds:
// ceil(duration × 8000 / 256) within 256 .. 16,000,000. Pure.
std::uint64_t waveform_block_length(double duration);
// ffmpeg's arguments for measuring `source` with blocks of `block` samples.
std::vector<std::string> waveform_args(const fs::path& source, std::uint64_t block);

// The rest of `line` after a leading "lavfi.astats.Overall.Peak_level=", or
// nullopt when the line does not begin with it. The view points into `line`.
std::optional<std::string_view> strip_peak_level_prefix(std::string_view line);
// The level of every line of `output` (lines split at LF, a CR before it
// dropped) that begins with "lavfi.astats.Overall.Peak_level=": 10^(dB/20)
// limited to 0..1, or 0 for -inf and for a level that does not read. Pure.
std::vector<float> collect_waveform_peaks(std::string_view output);
// 256 values picked from a non-empty `peaks` by nearest lower index. Pure.
Waveform resample_waveform(const std::vector<float>& peaks);

// The waveform of `source`: 256 zeros without running ffmpeg when it has no
// audio; otherwise one streaming ffmpeg run (the cancel flag and `progress`
// passed on, no duration). Fails with the runner's text ("취소됨" included)
// or "오디오 파형을 생성하지 못했습니다." when ffmpeg printed no level.
// Blocks the calling thread.
Result<Waveform> extract_waveform(const tools::ToolPaths& tools, const MediaInfo& source,
                                  const CancelFlag& cancel, const ProgressSender& progress);

}  // namespace velk::previews
