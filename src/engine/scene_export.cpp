/*
 * Turns a JSON selection of scenes into separately encoded clips plus one JSON report describing
 * the run. A selection is first resolved into checked start and end ranges, and each range gets a
 * planned item with a file name built from the source label, the scene number and its times. The
 * encode loop then feeds the items one by one to the conversion turns and files each outcome as a
 * result or as the single failure that ends the run. Selection, path text and the presence of a
 * fetcher are checked before the output folder is created. Once encoding has begun, a failed or
 * cancelled clip no longer fails the call: it is described in the report, which is still written.
 */
#include "engine/scene_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/json_writer.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/conversion_turns.hpp"
#include "engine/file_publish.hpp"
#include "engine/output_names.hpp"

namespace velk {

namespace fs = std::filesystem;
namespace st = scene_export_text;
using Tree = nlohmann::json;

namespace {

constexpr std::string_view kFallbackLabel = "clip";
constexpr std::string_view kSourceKindLocal = "local";
// Written as the manifest's sourceKind, so changing the text changes the report format for its
// readers.
constexpr std::string_view kSourceKindReference = "youtube_original";
constexpr int kManifestVersion = 1;

// Accepts JSON integers only: 3 passes, while -1, 3.0 and "3" give no value. The unsigned case
// comes first because values above the signed 64-bit maximum would not survive being read as
// signed.
std::optional<std::uint64_t> non_negative_integer(const Tree& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

// A scene's own `index` when it is a non-negative JSON integer, else its
// position in the list.
std::uint64_t scene_index_of(const Tree& scene, std::size_t position) {
  if (scene.is_object()) {
    if (auto it = scene.find("index"); it != scene.end()) {
      if (auto own = non_negative_integer(*it)) return *own;
    }
  }
  return position;
}

// A selected index: a non-negative JSON integer or a text of decimal digits
// (one leading "+" allowed) within 64 bits.
std::optional<std::uint64_t> selected_index(const Tree& v) {
  if (v.is_string()) return text::parse_whole_u64(v.get_ref<const std::string&>());
  return non_negative_integer(v);
}

// Lets callers chain lookups without testing for a missing key or a value that is not an object;
// both read as null. The shared static null keeps the returned reference valid, and a found member
// is referenced inside `object`, which must therefore outlive the result.
const Tree& member_or_null(const Tree& object, std::string_view key) {
  static const Tree kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// Picks the first scene in list order that contains currentTime. The time may be anything from 0
// to `duration`, both ends included.
Result<std::vector<SceneExportItem>> select_current_scene(const Tree& selection, double duration) {
  Result<double> t = read_scene_number(selection, "currentTime");
  if (!t) return fail(std::move(t).error());
  if (*t < 0.0 || *t > duration) return fail(st::kCurrentTimeOutside);
  const Tree& scenes = member_or_null(selection, "scenes");
  if (!scenes.is_array()) return fail(st::kSceneListRequired);
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const Tree& scene = scenes[i];
    Result<double> start = read_scene_number(scene, "start");
    Result<double> end = read_scene_number(scene, "end");
    // A scene with unreadable bounds is passed over, so it cannot block a match further down the
    // list.
    if (!start || !end) continue;
    const bool last = i + 1 == scenes.size();
    // Ranges are half open so that a time on a join belongs to the later scene: with 0–5 and 5–10,
    // time 5 picks the second. The last scene also includes its end, otherwise time 10 would match
    // nothing.
    if (*start <= *t && (*t < *end || (last && *t <= *end))) {
      Result<SceneExportItem> item =
          validate_scene_range(scene, duration, scene_index_of(scene, i));
      if (!item) return fail(std::move(item).error());
      return std::vector<SceneExportItem>{*item};
    }
  }
  return fail(st::kCurrentSceneNotFound);
}

// Shared by the all-scenes and checked-scenes modes; the two differ only in how the list positions
// are gathered. One invalid chosen scene fails the whole selection, whereas unchecked scenes are
// never validated.
Result<std::vector<SceneExportItem>> select_listed_scenes(const Tree& selection, double duration,
                                                          bool checked_only) {
  const Tree& scenes = member_or_null(selection, "scenes");
  if (!scenes.is_array()) return fail(st::kSceneListRequired);
  std::vector<std::size_t> positions;
  if (checked_only) {
    const Tree& indices = member_or_null(selection, "selectedIndices");
    if (!indices.is_array()) return fail(st::kSelectedIndicesRequired);
    for (const Tree& v : indices) {
      const std::optional<std::uint64_t> position = selected_index(v);
      if (!position) return fail(st::kInvalidSelectedIndex);
      // Selected indices are positions in the scenes array, not the scenes' own `index` members.
      // This bound is what makes the later array access valid.
      if (*position >= scenes.size()) return fail(st::kSelectedIndexOutOfBounds);
      positions.push_back(static_cast<std::size_t>(*position));
    }
    // Clips come out in list order and once each, whatever order the boxes were ticked in: 3, "1",
    // 3 becomes 1, 3.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  } else {
    for (std::size_t i = 0; i < scenes.size(); ++i) positions.push_back(i);
  }
  std::vector<SceneExportItem> items;
  items.reserve(positions.size());
  for (std::size_t position : positions) {
    const Tree& scene = scenes[position];
    Result<SceneExportItem> item =
        validate_scene_range(scene, duration, scene_index_of(scene, position));
    if (!item) return fail(std::move(item).error());
    items.push_back(*item);
  }
  // Tested after duplicates are gone, so repeated indices do not count towards the limit. An empty
  // scene list or an empty set of checked scenes fails here.
  if (items.empty() || items.size() > kMaxExportScenes) return fail(st::kSceneCount);
  return items;
}

double round6(double v) { return std::round(v * 1000000.0) / 1000000.0; }

Tree finite_or_null(double v) { return std::isfinite(v) ? Tree(v) : Tree(nullptr); }

// round(seconds x 1000), halves away from zero, as an unsigned number.
std::uint64_t milliseconds(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negated comparison so that NaN also ends up as 0.
  if (!(ms > 0.0)) return 0;
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such values are
  // capped first.
  if (ms >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

// For a reference this is the duration stated with it, which lets the selection be checked before
// anything is fetched.
double source_duration(const SceneExportSource& source) {
  if (const auto* local = std::get_if<scene_source::Local>(&source)) return local->media.duration;
  return std::get<scene_source::Reference>(source).duration;
}

Tree index_or_null(const std::optional<std::uint64_t>& index) {
  return index ? Tree(*index) : Tree(nullptr);
}

// Describes the planned clip. `position` counts within the selected items, while sceneIndex is the
// scene's own number, or null for a free range.
Tree item_object(std::size_t position, const SceneExportItem& item, const fs::path& output) {
  return Tree{{"itemIndex", position},
              {"sceneIndex", index_or_null(item.index)},
              {"start", item.start},
              {"end", item.end},
              {"duration", item.end - item.start},
              {"outputPath", output.native()}};
}

// The folder path without trailing separators and "." elements, so that a
// link named as "out/" is seen as the link itself.
fs::path final_entry(const fs::path& folder) {
  // For example "out/./" is reduced to "out/." and then to "out". The relative-path test ends the
  // loop at a bare root.
  fs::path p = folder;
  while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) {
    p = p.parent_path();
  }
  return p;
}

// Creates the output folder with its parents. A link in its place is refused
// as the system refuses a link it was told not to follow: clips and the
// report must land in the folder named, not wherever a link points.
Result<void> make_output_folder(const fs::path& folder) {
  // Must come before the folders are created, because create_directories accepts a link to an
  // existing folder as success.
  if (file_ops::is_symlink(final_entry(folder))) return fail(platform::os_error_text(ELOOP));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  if (!fs::is_directory(folder, ec)) return fail(platform::os_error_text(ENOTDIR));
  return ok();
}

std::string clip_label_text(const SceneExportSource& source) {
  if (const auto* local = std::get_if<scene_source::Local>(&source)) {
    // A file name that is not valid UTF-8 gives the fallback label instead of failing the export.
    const std::string stem = local->media.path.stem().native();
    return text::is_valid_utf8(stem) ? stem : std::string(kFallbackLabel);
  }
  return std::get<scene_source::Reference>(source).label;
}

}  // namespace

// Takes a JSON number or a text holding a decimal number. A missing key, null, a boolean or
// unparsable text gives the "missing or invalid" message; a value that parses but is not finite
// gives the "invalid" one. Both name the key.
Result<double> read_scene_number(const Tree& value, std::string_view key) {
  const Tree& v = member_or_null(value, key);
  std::optional<double> number;
  if (v.is_number()) {
    number = v.get<double>();
  } else if (v.is_string()) {
    number = text::parse_decimal(v.get_ref<const std::string&>());
  }
  if (!number) return fail(fmt::format("{}{}", st::kMissingOrInvalidPrefix, key));
  if (!std::isfinite(*number)) return fail(fmt::format("{}{}", st::kInvalidPrefix, key));
  return *number;
}

// The end may pass `duration` by the slack, but the start gets no tolerance below 0, and a range
// of zero length is refused. The end is returned as given, not clamped to `duration`.
Result<SceneExportItem> validate_scene_range(const Tree& value, double duration,
                                             std::optional<std::uint64_t> index) {
  Result<double> start = read_scene_number(value, "start");
  if (!start) return fail(std::move(start).error());
  Result<double> end = read_scene_number(value, "end");
  if (!end) return fail(std::move(end).error());
  if (*end > duration + kSceneRangeEndSlack || *start < 0.0 || !(*start < *end)) {
    return fail(fmt::format("{}{}", st::kRangePrefix, text::format_shortest(duration)));
  }
  return SceneExportItem{index, *start, *end, *end - *start};
}

// A mode that is absent or not a string means the selected range; an unknown string is an error
// that quotes it. `duration` must be finite and positive, since every range is checked against it.
Result<std::vector<SceneExportItem>> select_export_scenes(const Tree& selection, double duration) {
  if (!std::isfinite(duration) || !(duration > 0.0)) return fail(st::kDurationRequired);
  const Tree& mode_value = member_or_null(selection, "mode");
  const std::string mode = mode_value.is_string()
                               ? mode_value.get<std::string>()
                               : std::string(scene_selection_mode::kSelectedRange);
  if (mode == scene_selection_mode::kSelectedRange) {
    // A free range belongs to no scene, so it carries no index: its sceneIndex is null and its
    // clip is numbered 1.
    Result<SceneExportItem> item =
        validate_scene_range(member_or_null(selection, "range"), duration, std::nullopt);
    if (!item) return fail(std::move(item).error());
    return std::vector<SceneExportItem>{*item};
  }
  if (mode == scene_selection_mode::kCurrentScene) return select_current_scene(selection, duration);
  if (mode == scene_selection_mode::kAllScenes) {
    return select_listed_scenes(selection, duration, false);
  }
  if (mode == scene_selection_mode::kCheckedScenes) {
    return select_listed_scenes(selection, duration, true);
  }
  return fail(fmt::format("{}{}", st::kUnsupportedModePrefix, mode));
}

// Here `index` is the position in the list. The duration is rounded to six decimals to hide
// subtraction noise: 0.3 - 0.1 is sent as 0.2, not 0.19999999999999998.
Tree scene_list_to_api_json(std::span<const Scene> scenes) {
  Tree out = Tree::array();
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const Scene& s = scenes[i];
    out.push_back({{"index", i},
                   {"start", finite_or_null(s.start)},
                   {"end", finite_or_null(s.end)},
                   {"duration", finite_or_null(round6(s.end - s.start))}});
  }
  return out;
}

// Underscores are trimmed after sanitizing, so "__a_b__" becomes "a_b"; a name with nothing else
// left becomes "clip".
std::string scene_clip_label(const SceneExportSource& source) {
  std::string label = sanitize_name(clip_label_text(source), NameChars::Ascii, kClipLabelLimit);
  const std::size_t first = label.find_first_not_of('_');
  if (first == std::string::npos) return std::string(kFallbackLabel);
  const std::size_t last = label.find_last_not_of('_');
  return label.substr(first, last - first + 1);
}

// Numbers are shown from 1. Label "trip", index 4 and times 12.5 to 15.25 give
// "trip_shot_005_000012500-000015250" plus the codec's extension. The zero padding keeps names in
// order when sorted as text; larger numbers widen the field rather than being cut.
std::string scene_clip_file_name(std::string_view label, const SceneExportItem& item,
                                 std::size_t position, Codec codec) {
  const std::uint64_t number = item.index ? *item.index + 1 : position + 1;
  return fmt::format("{}_shot_{:03}_{:09}-{:09}.{}", label, number, milliseconds(item.start),
                     milliseconds(item.end), pipeline::container_extension(codec));
}

// Returns an error only when the request is refused, the folder cannot be made or the report
// cannot be stored. A failed fetch, a failed encode or a cancellation seen in the loop yields a
// normal outcome whose report has success false, so callers must read the report as well.
Result<SceneExportOutcome> export_scene_clips(
    const tools::ToolPaths& tools, const SceneExportSource& source, const Tree& selection,
    const SceneExportOptions& options, const fs::path& output_folder, const fs::path& cache_folder,
    const CancelFlag& cancel, const ProgressSender& sender,
    const EnsureReferenceSource& ensure_reference) {
  const double duration = source_duration(source);
  Result<std::vector<SceneExportItem>> selected = select_export_scenes(selection, duration);
  if (!selected) return fail(std::move(selected).error());
  const std::vector<SceneExportItem>& items = *selected;

  const auto* local = std::get_if<scene_source::Local>(&source);
  const auto* reference = std::get_if<scene_source::Reference>(&source);
  // The report holds these paths as JSON text, which must be Unicode.
  if (!text::is_valid_utf8(output_folder.native()) ||
      (local != nullptr && !text::is_valid_utf8(local->media.path.native()))) {
    return fail(std::string(json_writer::kInvalidUtf8Path));
  }
  if (reference != nullptr && !ensure_reference) return fail(std::string(st::kNoReferenceFetcher));

  const std::string label = scene_clip_label(source);
  std::vector<Tree> planned;
  planned.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    planned.push_back(item_object(
        i, items[i], output_folder / scene_clip_file_name(label, items[i], i, options.codec)));
  }

  const std::string_view stage = options.codec == Codec::Gif
                                     ? pipeline::conversion_text::kStageGif
                                     : pipeline::conversion_text::kStageVideo;
  const Tree& mode_value = member_or_null(selection, "mode");
  // Records the plan: `items` lists every selected clip, including those that are later not
  // produced, whereas the report's `results` holds finished clips only.
  Tree manifest = {
      {"version", kManifestVersion},
      {"sourcePath", local != nullptr ? Tree(local->media.path.native()) : Tree(nullptr)},
      {"sourceKind", local != nullptr ? kSourceKindLocal : kSourceKindReference},
      {"outputDir", output_folder.native()},
      {"outputFormat", pipeline::container_extension(options.codec)},
      {"mode", mode_value.is_string() ? mode_value : Tree(scene_selection_mode::kSelectedRange)},
      {"duration", duration},
      {"itemCount", items.size()},
      {"items", planned},
  };
  if (reference != nullptr) manifest["sourceUrl"] = reference->link;

  if (auto made = make_output_folder(output_folder); !made) return fail(std::move(made).error());

  // Held to the end of the call: the cache entry stays locked through every encode.
  std::optional<Result<HeldReferenceSource>> fetched;
  // A failed fetch is not returned here; the loop turns it into the failure of the first item, so
  // a report is still written. `fetched` is declared before the turns and so is destroyed after
  // them, which matters because jobs are built from the media it holds.
  if (reference != nullptr) {
    fetched.emplace(ensure_reference(tools, reference->link, reference->duration, cache_folder,
                                     std::nullopt, false, cancel, sender));
  }

  Tree results = Tree::array();
  Tree paths = Tree::array();
  Tree failure = nullptr;
  // The outcome of item i in order: false once it is a failure.
  auto record = [&](std::size_t i, Result<fs::path> produced) {
    if (!produced) {
      failure = {{"itemIndex", i},
                 {"sceneIndex", index_or_null(items[i].index)},
                 {"outputPath", planned[i]["outputPath"]},
                 {"error", produced.error()}};
      return false;
    }
    // Starts from the planned item and replaces its path with the one actually produced, which is
    // also what `paths` lists.
    Tree result = planned[i];
    result["success"] = true;
    result["outputPath"] = produced->native();
    paths.push_back(produced->native());
    results.push_back(std::move(result));
    return true;
  };
  // Each clip is checked while the next one encodes; `pending` is the item
  // whose outcome the turns hold.
  pipeline::ConversionTurns turns(tools, cancel, sender);
  std::size_t pending = 0;
  auto take = [&](std::optional<Result<fs::path>> outcome) {
    // No outcome counts as success, as there is nothing to record yet.
    return !outcome || record(pending, std::move(*outcome));
  };
  const std::size_t n = items.size();
  bool stopped = false;
  for (std::size_t i = 0; i < n && !stopped; ++i) {
    const std::string label_text = fmt::format(fmt::runtime(st::kClipLabel), fmt::arg("i", i + 1),
                                               fmt::arg("n", n), fmt::arg("stage", stage));
    const Tree& planned_path = planned[i]["outputPath"];
    if (!planned_path.is_string()) return fail(std::string(st::kInvalidOutputPath));
    const fs::path output = planned_path.get<std::string>();

    if (cancel.is_set() || (fetched && !*fetched)) {
      Result<fs::path> produced =
          cancel.is_set() ? fail(std::string(process_text::kCancelled)) : fail(fetched->error());
      // The clip still held by the turns is settled first. If it failed, its failure is kept and
      // item i is not recorded, so the report names the earliest failing item.
      if (take(turns.finish())) record(i, std::move(produced));
      break;
    }
    const MediaInfo* input = local != nullptr ? &local->media : nullptr;
    double end = items[i].end;
    if (fetched) {
      input = &(**fetched).media;
      // The fetched file can be slightly shorter than the stated duration the range was checked
      // against: an end of 10.04 becomes 10.0 for a 10.0 second file. The report's planned item
      // keeps the original end.
      if (input->duration < end) end = input->duration;
    }
    pipeline::ConversionJob job =
        pipeline::conversion_job(*input, output, options, items[i].start, end);
    // Set after the job is built so that it replaces any value derived from the options.
    job.crf = kSceneExportCrf;
    // The outcome handed back belongs to the previous item, so it must be taken before `pending`
    // moves on. With three items, the second pass records item 0 and then sets `pending` to 1; the
    // last item is settled after the loop.
    stopped = !take(turns.run(job, label_text));
    pending = i;
  }
  // The failure test is needed as well as `stopped`, because leaving the loop through the break
  // above does not set `stopped`.
  if (!stopped && failure.is_null()) take(turns.finish());

  const bool success = failure.is_null();
  // Entries are evaluated in order, so `partial` must stay ahead of the line that moves `results`
  // away. If the second of three clips fails, success is false, partial is true and one path is
  // listed. `cancelled` reads the flag at this moment, independently of success.
  Tree report = {
      {"success", success},
      {"partial", !success && !results.empty()},
      {"cancelled", cancel.is_set()},
      {"path", paths.empty() ? Tree(nullptr) : paths.front()},
      {"paths", paths},
      {"outputDir", output_folder.native()},
      {"manifest", std::move(manifest)},
      {"results", std::move(results)},
      {"failure", std::move(failure)},
  };

  emit_stage(sender, st::kSavingReport);
  // Texts from outside (a link, a tool's error) may hold invalid UTF-8; they
  // are written with U+FFFD rather than failing the report.
  const std::string report_text = report.dump(2, ' ', false, Tree::error_handler_t::replace);
  // An earlier export's report in this folder is a record of its clips: the
  // new one takes the next free name instead of replacing it.
  const fs::path staged = file_ops::random_sibling(output_folder, kSceneReportTempPrefix, ".json");
  // The text is written in full under a random name beside the output folder's final entry name,
  // and only then published, so the report name never shows a half-written file.
  if (auto written = file_ops::write_atomic(staged, report_text, file_ops::Durability::Durable);
      !written) {
    return fail(std::move(written).error());
  }
  // A cancelled run still records what it made.
  const CancelFlag never;
  Result<fs::path> placed =
      publish_file_numbered(TempFile(staged), output_folder, kSceneExportReportName, never);
  // The clips already made stay in the folder when publishing fails; only the report is missing.
  if (!placed) return fail(std::move(placed).error());
  return SceneExportOutcome{std::move(report), std::move(*placed)};
}

}  // namespace velk
