/*
 * Answers questions about AppState for the views and starts the editor's preview playback. The
 * library routines build on each other: the visible items are filtered from the store, a page is
 * cut from them, and pruning keeps what that page shows. Playback runs in a similar chain, from a
 * checked plan to a session to a SessionPlayer that owns it. Most routines only read the state;
 * pruning and record_operation_context change it.
 */
#include "shell/shell_utils.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "engine/scenes.hpp"
#include "previews/playback.hpp"
#include "records/library.hpp"
#include "shell/app_update.hpp"
#include "shell/form_rules.hpp"
#include "updates/update_helper.hpp"

#ifndef VELK_DEVELOPMENT_ROOT
#define VELK_DEVELOPMENT_ROOT ""
#endif

namespace velk::shell {

namespace {

// Lower case and without the dot, because the lookup compares the lowered text after the last dot.
constexpr std::array<std::string_view, 8> kImageExtensions = {"jpeg", "tiff", "exr", "dpx",
                                                              "png",  "jpg",  "tif", "tga"};

// JSON has no NaN or infinity, so these become null just like an absent value.
nlohmann::json finite_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// The player of the editor over one playback session; its frames are the
// session's RGBA pictures at the session's size.
class SessionPlayer final : public PreviewPlayer {
 public:
  explicit SessionPlayer(PlaybackSession session) : session_(std::move(session)) {}
  ~SessionPlayer() override { stop_playback(session_); }
  // The pixels must fill 960 * 540 * 4 = 2,073,600 bytes, so the size given here has to match the
  // one start_preview_playback opens the session with. Each frame gets a fresh image id, which
  // makes the toolkit convert it anew.
  std::optional<ImageHandle> next_frame() override {
    auto frame = next_playback_frame(session_);
    if (!frame) return std::nullopt;
    std::string bytes(frame->pixels.begin(), frame->pixels.end());
    return make_image(std::move(bytes), true, kPreviewPlaybackWidth, kPreviewPlaybackHeight);
  }
  double position() override { return playback_position(session_).first; }
  std::optional<std::string> decoder_problem() override {
    return check_playback_decoders(session_);
  }
  bool finished() override { return playback_finished(session_); }

 private:
  PlaybackSession session_;
};

}  // namespace

// Only the first input's name decides the format. "shot.0001.EXR" is cut at its last dot and
// lowered to "exr", giving AcesPng when alone and SequenceVideo with more inputs; ".png" has its
// only dot at index 0 and gives Video.
ConversionKind image_input_default_kind(const AppState& s) {
  const auto& inputs = s.form.inputs;
  if (inputs.empty()) return ConversionKind::Video;
  const std::string name = inputs.front().path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) {
    return ConversionKind::Video;
  }
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return ConversionKind::Video;
  const std::string lowered = text::ascii_lower(extension);
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), lowered) ==
      kImageExtensions.end()) {
    return ConversionKind::Video;
  }
  return inputs.size() == 1 ? ConversionKind::AcesPng : ConversionKind::SequenceVideo;
}

nlohmann::json reference_selection_json(const AppState& s) {
  nlohmann::json scenes = nlohmann::json::array();
  for (const Scene& scene : s.form.scenes) scenes.push_back(nlohmann::json(scene_to_json(scene)));
  nlohmann::json out = nlohmann::json::object();
  out["currentTime"] = finite_or_null(s.preview.scrub_time);
  out["mode"] = s.form.scene_export_scope;
  out["range"] = {{"start", finite_or_null(text::parse_decimal(s.form.trim_start_text))},
                  {"end", finite_or_null(text::parse_decimal(s.form.trim_end_text))}};
  out["scenes"] = std::move(scenes);
  out["selectedIndices"] =
      std::vector<std::size_t>(s.form.checked_scenes.begin(), s.form.checked_scenes.end());
  return out;
}

Result<fs::path> pick_tool_path(const std::vector<tools::Health>& health, std::string_view name) {
  for (const tools::Health& h : health) {
    // A record that fails one of these tests does not end the search; a later one with the same
    // name can still be taken.
    if (h.name == name && h.available && h.path) return *h.path;
  }
  return fail(std::string(name) + std::string(shell_utils_text::kCannotRunSuffix));
}

Result<tools::ToolPaths> pick_media_tool_paths(const std::vector<tools::Health>& health) {
  auto ffmpeg = pick_tool_path(health, "ffmpeg");
  if (!ffmpeg) return fail(std::move(ffmpeg).error());
  auto ffprobe = pick_tool_path(health, "ffprobe");
  if (!ffprobe) return fail(std::move(ffprobe).error());
  return tools::ToolPaths{std::move(*ffmpeg), std::move(*ffprobe)};
}

std::vector<fs::path> visible_library_items(const AppState& s) {
  const state::StateStore* store = store_of(s);
  if (store == nullptr) return {};
  const LibraryRecord& lib = s.library;
  const auto& thumbs = s.preview.library_thumbnails;
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  for (const state::LibraryItem* item : library::search_library(
           *store, lib.library_search_text, lib.library_type_filter, lib.library_view != 0)) {
    if (!seen.insert(item->path).second) continue;
    if (lib.library_show_missing == 0 && !thumbs.empty()) {
      auto it = thumbs.find(item->path);
      // A path without an entry stays listed: nothing has yet recorded its file as missing.
      if (it != thumbs.end() && !it->second.exists) continue;
    }
    out.push_back(item->path);
  }
  return out;
}

std::vector<fs::path> library_page_items(const AppState& s) {
  std::vector<fs::path> items = visible_library_items(s);
  const std::size_t page = s.library.library_page;
  // Dividing avoids overflow in page * kLibraryPageSize and guarantees that first never passes the
  // end. With 50 items, page 2 holds items 48 and 49 and page 3 is refused; with exactly 48, page
  // 2 passes the test but comes out empty.
  if (page > items.size() / kLibraryPageSize) return {};
  const std::size_t first = page * kLibraryPageSize;
  const std::size_t last = std::min(items.size(), first + kLibraryPageSize);
  return {std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(first)),
          std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(last))};
}

void prune_library_thumbnails(AppState& s) {
  auto& thumbs = s.preview.library_thumbnails;
  if (thumbs.size() <= kLibraryThumbnailLimit) return;
  const std::vector<fs::path> shown = library_page_items(s);
  const std::set<fs::path> keep(shown.begin(), shown.end());
  // Dropping entries of existing files leaves the listing unchanged, since a path without an entry
  // is shown as well. Entries for missing files are kept, so the map can stay above the limit
  // afterwards.
  std::erase_if(thumbs, [&](const auto& entry) {
    return entry.second.exists && !keep.contains(entry.first);
  });
}

Result<MediaInfo> probe_selected(const fs::path& path, const tools::ToolPaths& tools) {
  return probe_media_uncancellable(tools.ffprobe, path);
}

fs::path dev_cache_root(DevCache kind) {
  const fs::path root(VELK_DEVELOPMENT_ROOT);
  // Both parts must stay relative: joining an absolute path would discard the root.
  return root / (kind == DevCache::ReferencePreview ? "artifacts/reference-cache"
                                                    : "artifacts/edit-cache");
}

Result<PreviewPlaybackPlan> preview_playback_plan(const AppState& s, bool ranged) {
  const MediaInfo* media = selected_media(s);
  if (media == nullptr) return fail(std::string(shell_utils_text::kPickMedia));
  double start = 0;
  double end = media->duration;
  if (ranged) {
    auto in = parse_decimal_text(s.form.trim_start_text);
    if (!in) return fail(std::string(form_text::kReferenceStart));
    auto out = parse_decimal_text(s.form.trim_end_text);
    if (!out) return fail(std::string(form_text::kReferenceEnd));
    start = *in;
    end = *out;
  }
  // Checks the range by clamping its own start; the resulting position is not used, only the
  // failure. The full-length case goes through the same check.
  if (auto checked = clamp_playback_position(start, start, end, media->duration); !checked) {
    return fail(std::move(checked).error());
  }
  // Play after a pause resumes at the playhead; from the range start once the
  // playhead is outside the range (or at its end).
  const auto resumed = clamp_playback_position(s.preview.scrub_time, start, end, media->duration);
  // NaN is handled first because std::clamp would pass it through. A rate of 120 becomes 60, 0
  // becomes 1 and 23.976 stays as it is.
  const double fps = std::isnan(media->fps) ? 1.0 : std::clamp(media->fps, 1.0, 60.0);
  return PreviewPlaybackPlan{*media, resumed ? *resumed : start, end, fps};
}

Result<PreviewPlayback> start_preview_playback(const AppState& s, bool ranged) {
  auto plan = preview_playback_plan(s, ranged);
  if (!plan) return fail(std::move(plan).error());
  // Comes after the plan, so a missing selection or a bad range is reported before missing tools,
  // and before tool_paths is dereferenced below.
  if (!has_tools(s)) return fail("ffmpeg" + std::string(shell_utils_text::kCannotRunSuffix));
  auto session = start_playback(s.tools.tool_paths->ffmpeg, plan->media, plan->start, plan->end,
                                kPreviewPlaybackWidth, kPreviewPlaybackHeight, plan->fps, true);
  if (!session) return fail(std::move(session).error());
  // Must be read before the session is moved into the player on the next line.
  std::optional<std::string> notice = session->audio_notice();
  return PreviewPlayback{std::make_unique<SessionPlayer>(std::move(*session)), plan->start,
                         std::move(notice)};
}

void record_operation_context(AppState& s, std::string text) {
  s.status.operation_context = std::make_pair(recent_operation_label(s), std::move(text));
}

std::string_view missing_helper_plan_message() { return updates::helper_text::kPlanRequired; }

// The pointer leads into the map and stays valid until that entry is erased, which
// prune_library_thumbnails may do for the library's map.
const Thumbnail* thumbnail_for(const std::map<fs::path, Thumbnail>& map, const fs::path& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace velk::shell
