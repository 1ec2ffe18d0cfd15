/*
 * Builds argument lists and number texts for ffmpeg runs from the constants in the header. A
 * caller picks a prefix, then ffmpeg_args_with_output completes it.
 */
#include "pipeline.hpp"

#include "text.hpp"

namespace velk::pipeline {

std::vector<std::string> ffmpeg_encode_prefix() {
  std::vector<std::string> out = to_args(kFfmpegProgressArgs);
  out.emplace_back(kFfmpegNoStats);
  return out;
}

std::vector<std::string> ffmpeg_extract_prefix() { return to_args(kFfmpegProgressArgs); }

// The prefix is a by-value copy that is extended and returned. The six extraction items with two
// in `middle` give ten, the output path last.
std::vector<std::string> ffmpeg_args_with_output(std::vector<std::string> prefix,
                                                 const std::vector<std::string>& middle,
                                                 const std::string& output) {
  prefix.insert(prefix.end(), middle.begin(), middle.end());
  prefix.emplace_back(kFfmpegOverwrite);
  prefix.push_back(output);
  return prefix;
}

std::string ffmpeg_time(double seconds) { return text::format_fixed(seconds, 6); }

std::string ffmpeg_rate(double fps) { return text::format_shortest(fps); }
}  // namespace velk::pipeline
