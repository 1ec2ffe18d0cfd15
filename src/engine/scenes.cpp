/*
 * Raw text from one ffmpeg pass becomes a list of cuts and the scenes between them, plus JSON
 * writers and readers for both records. Control runs in a line: settings are checked, the
 * arguments are built, the tool runs, its printed lines are paired into raw cuts, and those are
 * filtered, sorted, thinned and turned into boundaries. Parsing and thinning do no I/O, so both
 * can be tried on plain text and plain numbers. No state outlives a call, and a failure passes up
 * as the message of the step that met it.
 */
#include "engine/scenes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPtsTimeMarker = "pts_time:";
constexpr std::string_view kScoreMarker = "lavfi.scene_score=";
constexpr std::array<std::string_view, 2> kSceneFields = {"start", "end"};
constexpr std::array<std::string_view, 2> kSceneCutFields = {"time", "score"};

// Rounds to 6 decimals, halves away from zero: 1.2345678 becomes 1.234568.
double round6(double v) { return std::round(v * 1000000.0) / 1000000.0; }

Result<double> read_f64_field(const json::StructView& view, std::string_view key) {
  auto v = view.require(key);
  if (!v) return fail(v.error());
  return json::get_f64(**v);
}

// Stops at the first element that fails and returns its error, so a caller gets the whole list or
// none of it.
template <class T, class ReadOne>
Result<std::vector<T>> read_list(const json::Value& value, ReadOne read_one) {
  auto items = json::get_array(value);
  if (!items) return fail(items.error());
  std::vector<T> out;
  out.reserve(items->size());
  for (const json::Value& item : *items) {
    auto one = read_one(item);
    if (!one) return fail(one.error());
    out.push_back(*one);
  }
  return out;
}

}  // namespace

bool scene_settings_valid(double threshold, double minimum) {
  // The finite test on the minimum matters by itself: positive infinity would pass the >= 0 check.
  return std::isfinite(threshold) && threshold >= 0.01 && threshold <= 0.99 &&
         std::isfinite(minimum) && minimum >= 0.0;
}

std::vector<std::string> scene_detection_args(const fs::path& input, double threshold) {
  // The single quotes are for ffmpeg's filter parser: without them the comma inside gt() would end
  // the select filter. A threshold of 0.3 gives select='gt(scene,0.3)',metadata=print:file=-,
  // which prints metadata to standard output for the selected frames alone.
  std::string filter = "select='gt(scene,";
  filter += text::format_shortest(threshold);
  filter += ")',metadata=print:file=-";
  return {"-hide_banner", "-nostdin", "-v", "error", "-i", input.string(), "-an", "-sn",
          "-vf",          filter,     "-f", "null",  "-"};
}

std::vector<SceneCut> parse_scene_scores(std::string_view stdout_bytes) {
  // The views below point into this string, so it must live as long as the loop.
  const std::string decoded = text::lossy_utf8(stdout_bytes);
  std::string_view rest = decoded;
  std::vector<SceneCut> cuts;
  // A plain flag and value rather than std::optional: GCC 12 at -O3 reports the
  // optional's payload as maybe-uninitialized here.
  bool has_pending = false;
  double pending = 0.0;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }

    // A time waits here until a score line arrives; a newer time replaces it, and an unreadable
    // one clears it. For "pts:48048 pts_time:2.002" the first token after the marker gives 2.002.
    if (std::size_t at = line.find(kPtsTimeMarker); at != std::string_view::npos) {
      auto tokens = text::split_whitespace(line.substr(at + kPtsTimeMarker.size()));
      auto time = tokens.empty() ? std::nullopt : text::parse_decimal(tokens.front());
      has_pending = time.has_value();
      pending = time.value_or(0.0);
    }
    if (std::size_t at = line.find(kScoreMarker); at != std::string_view::npos) {
      auto score = text::parse_decimal(text::trim(line.substr(at + kScoreMarker.size())));
      if (has_pending && score) cuts.push_back(SceneCut{pending, *score});
      // Cleared even when the score did not parse, so a time is used at most once and can't pair
      // with a later frame's score.
      has_pending = false;
    }
  }
  return cuts;
}

SceneAnalysis scene_analysis_from_cuts(std::vector<SceneCut> raw, double duration, double minimum) {
  // Dropping non-finite values first also keeps the sort valid, since NaN would break the
  // comparator's ordering.
  std::erase_if(raw, [duration](const SceneCut& c) {
    return !(std::isfinite(c.time) && c.time > 0.0 && c.time < duration && std::isfinite(c.score));
  });
  std::stable_sort(raw.begin(), raw.end(), [](const SceneCut& a, const SceneCut& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.score > b.score;
  });

  SceneAnalysis analysis;
  std::vector<SceneCut>& kept = analysis.cuts;
  for (const SceneCut& cut : raw) {
    // Example with minimum 2 and duration 10: cuts at 3 (score 0.4), 4 (0.6), 5.5 (0.5) and 9
    // (0.9). 4 replaces 3 as the stronger, 5.5 is too close to 4 and weaker, and 9 leaves only 1
    // second at the end. The scenes are 0 to 4 and 4 to 10.
    if (!kept.empty() && cut.time - kept.back().time < minimum) {
      // A stronger cut close behind replaces the last one; the start and end
      // margins are deliberately not checked again for it.
      if (cut.score > kept.back().score) kept.back() = cut;
      continue;
    }
    if (cut.time < minimum || duration - cut.time < minimum) continue;
    kept.push_back(cut);
  }
  // Rounding waits until the spacing tests are done, so those compare the exact times. It comes
  // before the boundaries are built, so scene edges equal the reported cut times.
  for (SceneCut& cut : kept) {
    cut.time = round6(cut.time);
    cut.score = round6(std::max(cut.score, 0.0));
  }

  std::vector<double> boundaries;
  boundaries.reserve(kept.size() + 2);
  boundaries.push_back(0.0);
  for (const SceneCut& cut : kept) boundaries.push_back(cut.time);
  // The duration goes in unrounded; with no cuts kept, the result is one scene from 0 to the
  // duration.
  boundaries.push_back(duration);
  analysis.scenes = scene_boundary_pairs(boundaries);
  return analysis;
}

Result<SceneAnalysis> find_scene_cuts(const fs::path& ffmpeg, const MediaInfo& media,
                                      double threshold, double minimum, const CancelFlag& cancel,
                                      const ProgressSender& progress) {
  if (!scene_settings_valid(threshold, minimum)) {
    return fail(std::string(scenes_text::kBadSettings));
  }
  auto args = scene_detection_args(media.path, threshold);
  progress.send(event::Log{std::string(scenes_text::kAnalysisLog)});
  auto out = run_tool(ffmpeg, args, cancel, kSceneToolTimeLimit, kSceneOutputLimit);
  if (!out) return fail(std::move(out).error());
  return scene_analysis_from_cuts(parse_scene_scores(out->stdout_bytes), media.duration, minimum);
}

Result<std::vector<Scene>> detect_scenes(const fs::path& ffmpeg, const MediaInfo& media,
                                         double threshold, double minimum, const CancelFlag& cancel,
                                         const ProgressSender& progress) {
  auto analysis = find_scene_cuts(ffmpeg, media, threshold, minimum, cancel, progress);
  if (!analysis) return fail(std::move(analysis).error());
  return std::move(analysis->scenes);
}

std::vector<Scene> scene_boundary_pairs(std::span<const double> boundaries) {
  std::vector<Scene> scenes;
  // Needed before the reserve below: size() - 1 would wrap around on an empty span.
  if (boundaries.size() < 2) return scenes;
  scenes.reserve(boundaries.size() - 1);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    scenes.push_back(Scene{boundaries[i], boundaries[i + 1]});
  }
  return scenes;
}

nlohmann::ordered_json scene_to_json(const Scene& scene) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["start"] = scene.start;
  out["end"] = scene.end;
  return out;
}

nlohmann::ordered_json scene_cut_to_json(const SceneCut& cut) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["time"] = cut.time;
  out["score"] = cut.score;
  return out;
}

nlohmann::ordered_json scenes_to_json(std::span<const Scene> scenes) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Scene& s : scenes) out.push_back(scene_to_json(s));
  return out;
}

nlohmann::ordered_json scene_cuts_to_json(std::span<const SceneCut> cuts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const SceneCut& c : cuts) out.push_back(scene_cut_to_json(c));
  return out;
}

nlohmann::json scene_cuts_to_value_tree(std::span<const SceneCut> cuts) {
  nlohmann::json out = nlohmann::json::array();
  for (const SceneCut& c : cuts) out.push_back({{"time", c.time}, {"score", c.score}});
  return out;
}

nlohmann::json scene_segments_to_json(std::span<const Scene> scenes) {
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    out.push_back({{"index", i}, {"start", scenes[i].start}, {"end", scenes[i].end}});
  }
  return out;
}

Result<Scene> read_scene(const json::Value& value) {
  auto view = json::StructView::open(value, "Scene", kSceneFields);
  if (!view) return fail(view.error());
  // Start is read first, so its error wins over one in end. The two numbers are not compared with
  // each other.
  auto start = read_f64_field(*view, "start");
  if (!start) return fail(start.error());
  auto end = read_f64_field(*view, "end");
  if (!end) return fail(end.error());
  return Scene{*start, *end};
}

Result<SceneCut> read_scene_cut(const json::Value& value) {
  auto view = json::StructView::open(value, "SceneCut", kSceneCutFields);
  if (!view) return fail(view.error());
  auto time = read_f64_field(*view, "time");
  if (!time) return fail(time.error());
  auto score = read_f64_field(*view, "score");
  if (!score) return fail(score.error());
  return SceneCut{*time, *score};
}

Result<std::vector<Scene>> read_scene_list(const json::Value& value) {
  return read_list<Scene>(value, read_scene);
}

Result<std::vector<SceneCut>> read_scene_cut_list(const json::Value& value) {
  return read_list<SceneCut>(value, read_scene_cut);
}

}  // namespace velk
