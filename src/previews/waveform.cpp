/*
 * Has ffmpeg print one peak level per block of audio and turns that text into 256 amplitudes.
 * extract_waveform sets the order: block length from the duration, the ffmpeg run, parsing of its
 * captured standard output, then resampling. No state is kept between calls.
 */
#include "previews/waveform.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace velk::previews {

namespace {

constexpr std::string_view kPeakLevelPrefix = "lavfi.astats.Overall.Peak_level=";
constexpr std::uint64_t kMinBlock = 256;
constexpr std::uint64_t kMaxBlock = 16000000;

// 0 dB gives 1, -20 dB gives 0.1, and levels above 0 dB are clamped to 1. from_chars accepts
// "-inf", so the finite check is what turns it into 0; trailing characters also give 0.
float level_to_amplitude(std::string_view text) {
  float db = 0;
  // A leading "+" reads as the number after it.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, db);
  if (ec != std::errc() || ptr != end || !std::isfinite(db)) return 0.0f;
  const float v = std::pow(10.0f, db / 20.0f);
  return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

std::optional<std::string_view> strip_peak_level_prefix(std::string_view line) {
  if (!line.starts_with(kPeakLevelPrefix)) return std::nullopt;
  return line.substr(kPeakLevelPrefix.size());
}

std::uint64_t waveform_block_length(double duration) {
  const double n = std::ceil(duration * 8000.0 / 256.0);
  // The negated comparison also catches a NaN duration. Two seconds give ceil(62.5) = 63, raised
  // to 256; 60 seconds give 1,875.
  if (!(n >= static_cast<double>(kMinBlock))) return kMinBlock;
  if (n >= static_cast<double>(kMaxBlock)) return kMaxBlock;
  return static_cast<std::uint64_t>(n);
}

// p=0 leaves the last block short instead of padding it, reset=1 restarts the statistics for each
// block, and file=- prints the levels to standard output, where the runner captures them.
std::vector<std::string> waveform_args(const fs::path& source, std::uint64_t block) {
  return {"-hide_banner",
          "-nostdin",
          "-v",
          "error",
          "-i",
          source.string(),
          "-map",
          "0:a:0",
          "-vn",
          "-af",
          "aresample=8000,asetnsamples=n=" + std::to_string(block) +
              ":p=0,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall."
              "Peak_level:file=-",
          "-f",
          "null",
          "-"};
}

std::vector<float> collect_waveform_peaks(std::string_view output) {
  std::vector<float> peaks;
  while (!output.empty()) {
    const std::size_t lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    // A last line without LF is still read; the rest then becomes empty and ends the loop.
    output = lf == std::string_view::npos ? std::string_view{} : output.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto level = strip_peak_level_prefix(line)) {
      peaks.push_back(level_to_amplitude(*level));
    }
  }
  return peaks;
}

Waveform resample_waveform(const std::vector<float>& peaks) {
  Waveform out(kWaveformPoints, 0.0f);
  const std::size_t n = peaks.size();
  if (n == 0) return out;
  for (std::size_t i = 0; i < kWaveformPoints; ++i)
    out[i] = peaks[std::min(i * n / kWaveformPoints, n - 1)];
  return out;
}

Result<Waveform> extract_waveform(const tools::ToolPaths& tools, const MediaInfo& source,
                                  const CancelFlag& cancel, const ProgressSender& progress) {
  if (!source.has_audio) return Waveform(kWaveformPoints, 0.0f);
  auto run = run_tool_streaming(tools.ffmpeg,
                                waveform_args(source.path, waveform_block_length(source.duration)),
                                {}, cancel, std::nullopt, progress);
  if (!run) return fail(run.error());
  const std::vector<float> peaks = collect_waveform_peaks(run->stdout_bytes);
  if (peaks.empty()) return fail(std::string(waveform_text::kNoPeaks));
  return resample_waveform(peaks);
}

}  // namespace velk::previews
