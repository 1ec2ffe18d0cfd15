#pragma once
// Per-scene clip export.
//
// A caller describes the parts of a source it wants as a JSON selection
// object (all analysed scenes, the ticked scenes, the scene under the
// playhead, or one free range); select_export_scenes checks it against the
// source's length and gives the export items. export_scene_clips cuts each
// item into a clip of its own, one encode after another, and writes
// "scene-export-report.json" beside the clips: the plan, what was produced
// and which item stopped the run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/scenes.hpp"
#include "engine/tool_health.hpp"
#include "records/preset.hpp"

namespace velk {

// Messages of the selection and the export. They are English, unlike the
// engine's other messages; the prefixes are followed by the key, mode or
// duration.
namespace scene_export_text {
inline constexpr std::string_view kDurationRequired = "Actual probed duration is required";
inline constexpr std::string_view kUnsupportedModePrefix = "Unsupported scene selection mode: ";
inline constexpr std::string_view kSceneListRequired = "Scene list is required";
inline constexpr std::string_view kSelectedIndicesRequired = "Selected indices are required";
inline constexpr std::string_view kInvalidSelectedIndex = "Invalid selected index";
inline constexpr std::string_view kSelectedIndexOutOfBounds =
    "Selected scene index is out of bounds";
inline constexpr std::string_view kCurrentTimeOutside = "Current time is outside the source";
inline constexpr std::string_view kCurrentSceneNotFound = "Current scene was not found";
inline constexpr std::string_view kSceneCount = "Select between 1 and 120 scenes";
inline constexpr std::string_view kMissingOrInvalidPrefix = "Missing or invalid ";
inline constexpr std::string_view kInvalidPrefix = "Invalid ";
inline constexpr std::string_view kRangePrefix = "Scene range must satisfy 0 <= start < end <= ";
inline constexpr std::string_view kInvalidOutputPath = "Invalid output path";
// A Reference source handed in without the function that fetches it.
inline constexpr std::string_view kNoReferenceFetcher = "Reference source is not available";
// Progress label of clip i of n; {stage} is the conversion's stage label.
inline constexpr std::string_view kClipLabel = "씬 {i}/{n} · {stage}";
inline constexpr std::string_view kSavingReport = "씬 결과 목록 저장";
}  // namespace scene_export_text

// Selection modes, as the selection object's `mode` names them.
namespace scene_selection_mode {
inline constexpr std::string_view kAllScenes = "all_scenes";
inline constexpr std::string_view kCheckedScenes = "checked_scenes";
inline constexpr std::string_view kCurrentScene = "current_scene";
inline constexpr std::string_view kSelectedRange = "selected_range";
}  // namespace scene_selection_mode

// Most items of one multi-scene export.
inline constexpr std::size_t kMaxExportScenes = 120;
// How far a range end may pass the source duration, seconds.
inline constexpr double kSceneRangeEndSlack = 0.001;
// The report file in the output folder (numbered when taken).
inline constexpr std::string_view kSceneExportReportName = "scene-export-report.json";
// Name prefix of the report's temporary file (6 random characters and
// ".json" follow).
inline constexpr std::string_view kSceneReportTempPrefix = ".velk-report-";
// The CRF of every exported clip.
inline constexpr std::uint8_t kSceneExportCrf = 18;
// Sanitized clip labels keep at most this many characters.
inline constexpr std::size_t kClipLabelLimit = 80;

// ---------------------------------------------------------------------------
// Selection.

// One part of the source to export, seconds into the source.
struct SceneExportItem {
  std::optional<std::uint64_t> index;  // the scene's index; none for a free range
  double start = 0.0;
  double end = 0.0;
  double duration = 0.0;  // end - start
};

// The finite number under `key` of the JSON object `value`: a JSON number, or
// a text read with the decimal grammar. Fails with "Missing or invalid <key>"
// (not an object, no such key, another type, a text that does not parse) or
// "Invalid <key>" (not finite).
Result<double> read_scene_number(const nlohmann::json& value, std::string_view key);

// The item of `value`'s `start` and `end` (read in that order) with `index`.
// Fails with read_scene_number's message, or with
// "Scene range must satisfy 0 <= start < end <= <duration>" (shortest form)
// when start is negative, not below end, or end passes duration + 0.001.
Result<SceneExportItem> validate_scene_range(const nlohmann::json& value, double duration,
                                             std::optional<std::uint64_t> index);

// The checked items of `selection` over a source `duration` seconds long:
// one item for "selected_range" (the default mode) and "current_scene", one
// per chosen scene in ascending position for "all_scenes" and
// "checked_scenes" (1 to 120 of them). The first failure found is the
// result; the messages are those of scene_export_text. Pure.
Result<std::vector<SceneExportItem>> select_export_scenes(const nlohmann::json& selection,
                                                          double duration);

// The scene list of API answers: per scene a value-tree object with
// `duration` (end - start rounded to 6 decimals), `end`, `index` (position
// from 0) and `start`; a number that is not finite is null.
nlohmann::json scene_list_to_api_json(std::span<const Scene> scenes);

// ---------------------------------------------------------------------------
// Sources and options.

namespace scene_source {
// A probed local media file.
struct Local {
  MediaInfo media;
};
// A downloaded reference video: its link, the caller's label for it and its
// length (seconds) as its metadata gives it.
struct Reference {
  std::string link;
  std::string label;
  double duration = 0.0;
};
}  // namespace scene_source

// What the clips are cut from.
using SceneExportSource = std::variant<scene_source::Local, scene_source::Reference>;

// Encode settings shared by every clip; the CRF is always 18, whatever
// `crf` holds.
using SceneExportOptions = pipeline::EncodeOptions;

// The 1080p source of a reference video as the reference source cache hands
// it out: its probe (path and duration are read) and whatever keeps the
// cache entry locked; the lock is released when `hold` (and every copy of
// it) is dropped.
struct HeldReferenceSource {
  MediaInfo media;
  std::shared_ptr<void> hold;
};

// The fetch of a reference's 1080p source into the cache: tools, link,
// expected duration (seconds), cache folder, an optional (start, end) range
// in seconds, the low-thread switch, the run's cancel flag and progress
// sender. The reference-source module provides it; the export passes no
// range and low_threads false, and calls it at most once per export.
using EnsureReferenceSource = std::function<Result<HeldReferenceSource>(
    const tools::ToolPaths& tools, const std::string& link, double duration,
    const std::filesystem::path& cache_folder, std::optional<std::pair<double, double>> range,
    bool low_threads, const CancelFlag& cancel, const ProgressSender& sender)>;

// The text every clip name starts with: a Local source's file stem (when it
// is valid UTF-8, else "clip") or a Reference source's label, through
// sanitize_name with the Ascii rule and the limit 80, without leading and trailing "_",
// "clip" when nothing is left.
std::string scene_clip_label(const SceneExportSource& source);

// "<label>_shot_<NNN>_<start ms, 9 digits>-<end ms, 9 digits>.<ext>": the
// number is the item's index + 1, or `position` + 1 without an index;
// milliseconds are rounded half away from zero (negative gives 0).
std::string scene_clip_file_name(std::string_view label, const SceneExportItem& item,
                                 std::size_t position, Codec codec);

// ---------------------------------------------------------------------------
// Export.

// A finished export: its report and the file that holds it.
struct SceneExportOutcome {
  nlohmann::json report;
  std::filesystem::path report_path;
};

// Exports the items of `selection` (checked with select_export_scenes against
// the source's duration) as clips into `output_folder` (created with its
// parents) and writes its report there, through a temporary file moved
// without replacing anything: under "scene-export-report.json", or the first
// free numbered name (scene-export-report_2.json, ...) when an earlier
// export's report is there, which is kept. For a Reference source
// `ensure_reference` is called once after the folder is made and its result
// is held until the call returns; `cache_folder` is used only then. Items are
// encoded one after another on the caller's thread with run_video_conversion
// under the label "씬 i/n · 영상 변환" (or "· GIF 팔레트 분석·변환"); the first
// failing item (the fetch's failure, "취소됨" when `cancel` is set, a failed
// encode) stops the run and the report says so. Finished clips are kept; a
// failed item leaves no file under its name. Returns the report object and
// the path it was written to.
// Fails without a report, nothing encoded, with the selection's message,
// the system's error text when the folder cannot be made or is a link
// (ELOOP's text), "path contains invalid UTF-8 characters" for a folder or
// media path that JSON cannot hold, "Reference source is not available" for
// a Reference source without `ensure_reference`; or, after the encodes, with
// the write's or the publishing's error text when the report cannot be
// written (the clips stay).
Result<SceneExportOutcome> export_scene_clips(
    const tools::ToolPaths& tools, const SceneExportSource& source, const nlohmann::json& selection,
    const SceneExportOptions& options, const std::filesystem::path& output_folder,
    const std::filesystem::path& cache_folder, const CancelFlag& cancel,
    const ProgressSender& sender, const EnsureReferenceSource& ensure_reference);

}  // namespace velk
