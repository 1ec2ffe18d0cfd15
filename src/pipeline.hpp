#pragma once
// The conversion pipeline. For now: the contract with the external media
// tools that every ffmpeg, ffprobe and oiiotool run of the engine shares
// (argument prefixes, number forms, what the tools print back). The six tool
// names and their override variables live in tool_names.hpp, the version
// commands with the tool check.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velk::pipeline {

// The fixed start of every ffmpeg encode, render and frame extraction: no
// banner, no reading of standard input, warnings only, and the
// "out_time_us=" progress lines on standard output that the streaming runner
// turns into fractions.
inline constexpr std::array<std::string_view, 6> kFfmpegProgressArgs = {
    "-hide_banner", "-nostdin", "-v", "warning", "-progress", "pipe:1"};
// Encodes and renders also silence ffmpeg's own statistics line.
inline constexpr std::string_view kFfmpegNoStats = "-nostats";
// Before the written file: overwrite it (the file is always a fresh temporary).
inline constexpr std::string_view kFfmpegOverwrite = "-y";

// The seven-item prefix of encodes and renders (the progress arguments, then
// "-nostats").
std::vector<std::string> ffmpeg_encode_prefix();
// The six-item prefix of frame extractions (no "-nostats").
std::vector<std::string> ffmpeg_extract_prefix();
// `prefix` followed by `middle`, then "-y" and `output`: the whole argument
// list of one ffmpeg run that writes one file.
std::vector<std::string> ffmpeg_args_with_output(std::vector<std::string> prefix,
                                                 const std::vector<std::string>& middle,
                                                 const std::string& output);

// A time in seconds as ffmpeg is given it: six decimals ("2.500000").
std::string ffmpeg_time(double seconds);
// A frame rate as ffmpeg is given it: the shortest decimal that reads back
// as the same number, never an exponent ("24", "29.97", "23.976").
std::string ffmpeg_rate(double fps);

// ffprobe's JSON description of a file ("streams" and "format"); the path
// follows.
inline constexpr std::array<std::string_view, 6> kFfprobeDescribeArgs = {
    "-v", "error", "-show_streams", "-show_format", "-of", "json"};
// ffprobe's size of the first video stream ("streams"[0] "width", "height");
// the path follows.
inline constexpr std::array<std::string_view, 8> kFfprobeSizeArgs = {
    "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "json"};
// oiiotool's description of every subimage; the path follows.
inline constexpr std::array<std::string_view, 3> kOiiotoolInfoArgs = {"--info", "-v", "-a"};
// oiiotool reads the colour configuration named by this variable.
inline constexpr std::string_view kOcioVariable = "OCIO";

// Copies a constant argument list into the vector form the runners take.
template <std::size_t N>
std::vector<std::string> to_args(const std::array<std::string_view, N>& items) {
  return std::vector<std::string>(items.begin(), items.end());
}

}  // namespace velk::pipeline
