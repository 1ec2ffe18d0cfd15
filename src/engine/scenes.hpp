#pragma once
// Scene cuts of a video and the scene records built from them.
//
// find_scene_cuts runs ffmpeg's scene-change filter once over the whole
// input, pairs the printed frame times with their scene scores, keeps the
// cuts above a threshold that respect a minimum scene length and returns the
// cuts together with the scenes between them. Scene and SceneCut are shared
// records (the scene cache, scene editing, scene export and the front ends
// use them) with their JSON forms.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"

namespace velk {

namespace scenes_text {
inline constexpr std::string_view kBadSettings = "씬 분석 설정이 올바르지 않습니다.";
inline constexpr std::string_view kAnalysisLog = "FFmpeg 씬 경계 분석";
}  // namespace scenes_text

// Limits of the detection pass: fixed, whatever the input's length.
inline constexpr std::chrono::seconds kSceneToolTimeLimit{120};
inline constexpr std::size_t kSceneOutputLimit = 8388608;

// One span of the input, in seconds from its beginning.
struct Scene {
  double start = 0.0;
  double end = 0.0;
};

// One detected cut: the presentation time (seconds) of the first frame of the
// new shot and that frame's scene score (not below 0); both rounded to 6
// decimals once kept.
struct SceneCut {
  double time = 0.0;
  double score = 0.0;
};

// Cuts in ascending time and the n + 1 scenes they divide the input into
// (first from 0, each from the previous end, the last to the duration).
// `cached` is true only when the scene cache answered from a stored entry.
struct SceneAnalysis {
  std::vector<SceneCut> cuts;
  std::vector<Scene> scenes;
  bool cached = false;
};

// ---------------------------------------------------------------------------
// Detection.

// Whether a threshold (finite, 0.01 to 0.99 inclusive) and a minimum scene
// length (finite, not negative; -0 counts as 0) may be used.
bool scene_settings_valid(double threshold, double minimum);

// The ffmpeg arguments of the detection pass over `input` (no program name):
// -hide_banner -nostdin -v error -i <input> -an -sn -vf
// select='gt(scene,<threshold>)',metadata=print:file=- -f null -
std::vector<std::string> scene_detection_args(const std::filesystem::path& input, double threshold);

// Pairs the "pts_time:" and "lavfi.scene_score=" lines of the filter's
// standard output (raw bytes; invalid UTF-8 is read as U+FFFD) into raw cuts,
// in output order. Lines that read as neither are skipped; never fails.
std::vector<SceneCut> parse_scene_scores(std::string_view stdout_bytes);

// Applies the analysis rules to raw cuts of an input `duration` seconds long:
// only finite cuts strictly inside (0, duration), stably sorted by time (equal
// times by score, highest first), the minimum scene length in seconds, the
// 6-decimal rounding, and the scenes between 0, the cuts and `duration`.
SceneAnalysis scene_analysis_from_cuts(std::vector<SceneCut> raw, double duration, double minimum);

// Runs the detection pass over `media` (its path and duration are used) with
// the ffmpeg at `ffmpeg`, on the calling thread; blocks until ffmpeg ends
// (at most 120 s, at most 8 MiB of standard output). Sends one Log
// "FFmpeg 씬 경계 분석" on `progress` before the run. Fails with
// "씬 분석 설정이 올바르지 않습니다." (nothing is run) or with the runner's
// message unchanged ("취소됨" when `cancel` is set, the time and size limit
// texts, a start failure, a non-zero exit with ffmpeg's error text). Writes
// nothing.
Result<SceneAnalysis> find_scene_cuts(const std::filesystem::path& ffmpeg, const MediaInfo& media,
                                      double threshold, double minimum, const CancelFlag& cancel,
                                      const ProgressSender& progress);

// find_scene_cuts, returning only the scenes (or its message unchanged).
Result<std::vector<Scene>> detect_scenes(const std::filesystem::path& ffmpeg,
                                         const MediaInfo& media, double threshold, double minimum,
                                         const CancelFlag& cancel, const ProgressSender& progress);

// One scene per pair of neighbouring boundaries ([a, b, c] gives a–b, b–c);
// fewer than two boundaries give none.
std::vector<Scene> scene_boundary_pairs(std::span<const double> boundaries);

// ---------------------------------------------------------------------------
// JSON forms.

// The record in field order ({"start":…,"end":…} / {"time":…,"score":…});
// whole numbers come out as 2.0. dump() gives the compact text, the json
// writer's indented layout the indented one.
nlohmann::ordered_json scene_to_json(const Scene& scene);
nlohmann::ordered_json scene_cut_to_json(const SceneCut& cut);
nlohmann::ordered_json scenes_to_json(std::span<const Scene> scenes);
nlohmann::ordered_json scene_cuts_to_json(std::span<const SceneCut> cuts);

// A cut list as a JSON value tree (keys sorted: score, time), as API answers
// carry it.
nlohmann::json scene_cuts_to_value_tree(std::span<const SceneCut> cuts);

// The scene list of the reference-editor selection: one value-tree object per
// scene with `end`, `index` (position from 0) and `start`.
nlohmann::json scene_segments_to_json(std::span<const Scene> scenes);

// Readers: an object (keys in any order, other keys skipped, each of the two
// exactly once) or an array of exactly the two numbers in field order;
// integers are accepted. Failures are the JSON reader's positioned messages
// ("struct Scene", "struct SceneCut"). The list readers take a JSON array.
Result<Scene> read_scene(const json::Value& value);
Result<SceneCut> read_scene_cut(const json::Value& value);
Result<std::vector<Scene>> read_scene_list(const json::Value& value);
Result<std::vector<SceneCut>> read_scene_cut_list(const json::Value& value);

}  // namespace velk
