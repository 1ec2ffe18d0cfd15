#pragma once
// AppState: the one record the desktop keeps between messages, created by
// app_boot, changed only by app_update on the GUI thread, read by the views
// and the subscription. Workers never see it; they talk back through the
// background channel.
//
// The members are grouped into sub-records (nav, status, form, jobs, ...) and
// keep their plain names there (nav.tab, status.status_text, form.crf,
// jobs.app_update_lock). Each kind of background job has one JobHandle in
// `jobs` with its cancel flag, thread, id and running flag: jobs.job (the
// job the status line follows), jobs.feedback, jobs.library_thumb,
// jobs.input_thumb, jobs.range, jobs.probe, jobs.scrub, jobs.update and
// jobs.tools. What the views ask of them is answered by job_running(state),
// busy(state), tools_busy(state) and idle(state).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "downloads/background_cache.hpp"
#include "downloads/reference_preview.hpp"
#include "engine/ocio.hpp"
#include "engine/probe.hpp"
#include "engine/scenes.hpp"
#include "engine/tool_health.hpp"
#include "previews/atlas_records.hpp"
#include "previews/edit_assets.hpp"
#include "previews/playback.hpp"
#include "previews/scrub_tiles.hpp"
#include "records/localization.hpp"
#include "records/metadata.hpp"
#include "records/preset.hpp"
#include "records/state_store.hpp"
#include "shell/background.hpp"
#include "shell/shell_types.hpp"
#include "updates/error_report.hpp"
#include "updates/update_check.hpp"
#include "updates/update_records.hpp"

namespace velk::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ShellServices;

// Start texts of the state.
namespace app_state_text {
inline constexpr std::string_view kPickVideo = "영상 파일을 선택해주세요.";
inline constexpr std::string_view kProgressReady = "작업 준비";
}  // namespace app_state_text

// The largest number of log lines kept.
inline constexpr std::size_t kLogLimit = 100;

// The preview player of the clip editor or the library card.
class PreviewPlayer {
 public:
  virtual ~PreviewPlayer() = default;
  // The latest decoded frame due now, or nothing.
  virtual std::optional<ImageHandle> next_frame() = 0;
  // Seconds from the start of the media.
  virtual double position() = 0;
  // A text when a decoder ended badly.
  virtual std::optional<std::string> decoder_problem() = 0;
  // True once the range has played to its end.
  virtual bool finished() = 0;
};

// The library's inline preview: the item shown, its loop and the slow flag
// (set once the loop gave up on the item, so the tick stops waking for it).
struct LibraryPreview {
  std::optional<fs::path> shown;
  // The silent loop of `shown`, made by the first tick that follows an item;
  // dropping it stops its decoder, and a new one starts the hover delay anew.
  std::unique_ptr<InlinePreview> loop;
  bool slow = false;
  // The loop's latest frame of `shown`; the item's card shows it in place of its thumbnail.
  std::optional<ImageHandle> frame;
  std::uint64_t frame_id = 0;
};

// The Reference screen's link preview, as the shell reads it.
struct ReferencePreview {
  std::string link_text;
  std::optional<std::string> metadata_error;
  // The three in-flight markers: the pending link check (the typing pause
  // before the fetches start) and the two fetches.
  bool debounce_pending = false;
  bool metadata_fetch_running = false;
  bool thumbnail_fetch_running = false;
  // The background 1080p source-cache worker has work in flight.
  bool cache_worker_running = false;
  // The loaded reference's metadata (its length and title) and thumbnail,
  // once known.
  std::optional<metadata::Metadata> metadata;
  std::optional<ImageHandle> thumbnail;
  // The live preview behind these fields (debounce, fetch threads, results),
  // made on the first link; the fields above mirror it after every call.
  // Dropping the last holder cancels and joins its threads.
  std::shared_ptr<downloads::ReferencePreview> live;
  std::uint64_t live_generation = 0;
  std::uint64_t live_thumbnail_id = 0;
};

// The wanted range of the background 1080p source cache.
struct ReferenceCacheRequest {
  std::string link;
  std::optional<double> start;
  std::optional<double> end;
  bool operator==(const ReferenceCacheRequest&) const = default;
};

// A scrub atlas loaded for the editor, with the media it was built for.
struct LoadedAtlas {
  fs::path media_path;
  atlas::AtlasResult atlas;
};

// What a dense preview build sends on its private channel: its job id and
// the atlas or the error text.
struct DensePreviewResult {
  std::uint64_t job_id = 0;
  Result<atlas::AtlasResult> result;
};

// The dense preview build of the editor, its loaded atlas and the decoded
// tile cache. The cache is shared with the scrub and dense preview threads
// behind its lock; a reset swaps in a fresh pointer and a thread keeps the
// one it was given. `build` holds the running flag, the job id, the cancel
// flag and the thread; results arrive on the private channel.
struct DensePreviewState {
  std::optional<fs::path> source_path;
  JobHandle build;
  ChannelSender<DensePreviewResult> sender;
  ChannelReceiver<DensePreviewResult> receiver;
  std::optional<LoadedAtlas> loaded;
  std::shared_ptr<Locked<previews::ScrubTileCache>> tile_cache =
      std::make_shared<Locked<previews::ScrubTileCache>>();
};

struct StudioLogo {
  ImageHandle light;
  ImageHandle dark;
};

// One input of the form.
struct InputItem {
  fs::path path;
};

// The app-install record as the shell reads it.
struct InstallRecordView {
  std::string status;  // "intent" while the install has not finished
  std::string result_text;
  // The whole record as read, for the diagnostic report.
  std::optional<updates::Report> report;
};
// The prepared update as its record holds it.
using PreparedUpdateView = updates::Prepared;

// What follows a job that waits for the reference cache.
inline constexpr std::uint8_t kFollowupSegment = 0;
inline constexpr std::uint8_t kFollowupScenes = 1;
inline constexpr std::uint8_t kFollowupNone = 2;

// The saved form of one workflow mode while another is shown (see
// shell/workspace.hpp): the form as options and everything else the mode
// owns. The inline player and the ReferencePreview travel by move.
struct Workspace {
  Options options;
  ConversionKind kind = ConversionKind::Video;
  std::vector<InputItem> inputs;
  std::size_t selected_input = 0;
  std::size_t grid_page = 0;
  std::optional<MediaInfo> media;
  std::unique_ptr<PreviewPlayer> preview_player;
  double scrub_time = 0;
  std::optional<ImageHandle> player_frame;
  ReferencePreview reference_preview;
  DensePreviewState dense_preview;
  std::string reference_link_text;
  std::uint8_t reference_output_mode = 0;
  std::string trim_start_text = "0.000";
  std::string trim_end_text = "0.000";
  std::optional<RangeFrames> range_frames;
  std::optional<previews::EditAssets> edit_assets;
  std::vector<Scene> scenes;
  std::optional<std::size_t> selected_scene;
  std::set<std::size_t> checked_scenes;
  std::string scene_export_scope = "selected_range";
  std::optional<fs::path> output_target;
  bool output_target_chosen = false;
  std::string status_text;
  float progress = 0;
  std::string colour_space_search_text;
  bool custom_size = false;
  bool preset_panel_open = false;
  bool probe_running = false;
  bool snap = true;
  bool time_label_frames = false;
  bool scene_batch_gif = false;
};

struct NavigationRecord {
  Tab tab = Tab::Convert;
  WorkflowMode active_mode = WorkflowMode::Convert;
  WorkflowMode form_mode = WorkflowMode::Convert;
  std::uint8_t job_mode = kNoMode;
  std::map<WorkflowMode, Workspace> workspaces;
  std::uint8_t reference_panel_section = 0;
  std::uint8_t convert_settings_section = 0;
  std::uint8_t grid_settings_section = 0;
  std::uint8_t settings_section = 0;
  std::uint8_t logs_view = 0;
};

struct StatusRecord {
  std::string status_text;
  std::deque<std::string> log_lines;  // oldest first, at most kLogLimit
  std::string progress_label{app_state_text::kProgressReady};
  std::optional<float> progress_fraction;
  // Absent until the first job starts.
  std::optional<Clock::time_point> job_started_at;
  std::optional<std::string> operation_label;
  std::optional<std::pair<std::string, std::string>> operation_context;
};

struct FormRecord {
  ConversionKind conversion_kind = ConversionKind::Video;
  Codec codec = Codec::H264;
  std::uint8_t crf = 18;
  std::string width_text;
  std::string height_text;
  std::string fps_text = "24";
  std::string first_frame_text = "1001";
  bool timecode = false;
  bool frame_number = false;
  std::string gif_fps_text = "15";
  bool gif_loop = true;
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;
  ImageFormat image_format = ImageFormat::Png;
  std::string jpeg_quality_text = "90";
  std::string columns_text = "4";
  std::string rows_text = "5";
  std::string cell_width_text = "640";
  std::string cell_height_text = "360";
  std::string grid_sizing_text = "원본 기준";
  std::string grid_background_text = "black";
  bool grid_filename = false;
  Purpose color_purpose = Purpose::Auto;
  std::optional<fs::path> ocio_config_path;
  std::string input_space_text = "ACES - ACEScg";
  std::string output_space_text = "Output - sRGB";
  std::string plane_text = "beauty";
  bool all_planes = false;
  std::string threshold_text = "0.32";
  std::string minimum_text = "0.5";
  std::string workers_text = "2";
  std::string retries_text = "1";
  std::string quality_text = "best";

  Options options_snapshot;
  std::string trim_start_text = "0.000";
  std::string trim_end_text;
  std::string reference_link_text;
  std::vector<OcioColorSpace> colour_spaces;
  std::optional<std::string> ocio_error;
  std::string colour_space_search_text;
  std::optional<fs::path> explicit_output_dir;
  std::optional<fs::path> output_target;
  bool output_target_chosen = false;
  std::vector<Scene> scenes;
  std::optional<std::size_t> selected_scene;
  std::vector<InputItem> inputs;
  std::size_t selected_input = 0;
  std::size_t grid_page = 0;
  std::optional<previews::EditAssets> edit_assets;

  std::string scene_export_scope = "selected_range";
  std::set<std::size_t> checked_scenes;
  bool custom_size = false;
  bool snap = true;
  bool time_label_frames = false;
  std::uint8_t reference_output_mode = 0;
  bool scene_batch_gif = false;
  bool tool_path_details = false;
  bool preset_panel_open = false;
  std::string preset_name_text;
};

struct PreviewRecord {
  std::unique_ptr<PreviewPlayer> preview_player;
  bool playing = false;
  double scrub_time = 0;
  std::optional<ImageHandle> player_frame;
  LibraryPreview library_preview;
  DensePreviewState dense_preview;
  ReferencePreview reference_preview;
  std::optional<ReferenceCacheRequest> reference_cache_request;
  // The last cache request whose build finished.
  std::optional<ReferenceCacheRequest> finished_cache_request;
  // The background 1080p source cache the two requests above mirror; made
  // on first use (shared: the cache itself cannot move).
  std::shared_ptr<downloads::BackgroundCache> background_cache;
  // The probe of the editing proxy, when the editing assets are loaded.
  std::optional<MediaInfo> edit_media;
  // The editing assets' filmstrip frames and waveform peaks; replaced whole,
  // never changed in place, so a view pass may hold them.
  std::shared_ptr<const std::vector<ImageHandle>> filmstrip_frames;
  std::shared_ptr<const std::vector<float>> waveform_peaks;
  std::map<fs::path, Thumbnail> library_thumbnails;
  std::map<fs::path, Thumbnail> input_thumbnails;
  // The selected media: the probed first input, or the reference fetched
  // for editing.
  std::optional<MediaInfo> reference_editor_media;
  // The reference fetched for editing, while one is held.
  std::optional<fs::path> reference_edit_source;
  std::optional<RangeFrames> range_frames;
  std::optional<ImageHandle> preview_frame;
  // The background source-cache job's one-line status; empty when there is nothing to say.
  std::string background_cache_status;
};

struct ToolsRecord {
  std::vector<tools::Health> tool_health;
  Result<tools::ToolPaths> tool_paths = fail("");
  // The boot's tool search has not reported yet; tool_paths holds the
  // pending text until it does (or a tool check finishes first).
  bool search_pending = false;
};

struct SettingsRecord {
  std::variant<state::StateStore, std::string> state_store = std::string{};
  UiLanguage language = UiLanguage::Ko;
  std::string theme_name = "pro-dark";
  bool auto_copy_gif = true;
  bool error_reporting_enabled = false;
  StudioLogo studio_logo;
  std::optional<ImageHandle> background_image;
  std::optional<fs::path> background_image_path;
  std::optional<std::string> background_image_error;
  // The id of the load in flight; a load result with another id is stale.
  std::uint64_t background_image_job_id = 0;
};

struct UpdateRecord {
  std::optional<PreparedUpdateView> prepared_update;
  std::optional<InstallRecordView> install_record;
  std::string update_status_text;
  bool update_ack_pending = false;
  bool install_intent_pending = false;
  Clock::time_point intent_deadline{};
  float update_progress = 0;
  std::optional<Result<updates::UpdateStatus>> last_update_check;
};

struct FeedbackRecord {
  std::string feedback_area = "auto";
  std::string feedback_kind = "bug";
  std::string feedback_contact;
  std::string feedback_description;
  std::string feedback_steps;
  bool feedback_include_diagnostics = true;
  bool feedback_confirmed = false;
  std::string feedback_status;
  // The preview: the report as saved, shown before sending.
  std::optional<updates::SavedReport> feedback_draft;
};

struct LibraryRecord {
  std::uint8_t library_show_missing = 0;
  std::uint8_t library_view = 0;
  std::size_t library_page = 0;
  std::string library_search_text;
  std::string library_type_filter = "All";
  std::optional<fs::path> library_selected_item;
  std::optional<fs::path> library_menu_item;
  std::optional<fs::path> library_hover_item;
};

struct JobsRecord {
  JobHandle job;
  float job_progress = 0;
  std::optional<fs::path> job_output_path;
  JobHandle feedback;
  JobHandle library_thumb;
  std::size_t library_thumbs_pending = 0;
  JobHandle input_thumb;
  std::size_t input_thumbs_pending = 0;
  JobHandle range;
  std::optional<RangeRequest> range_request;
  JobHandle probe;
  // The probe id the stored probe thread was started with.
  std::uint64_t probe_thread_id = 0;
  JobHandle scrub;
  std::uint64_t scrub_running_id = 0;
  std::uint64_t scrub_request_id = 0;
  JobHandle update;
  bool update_busy = false;
  bool update_downloading = false;
  bool update_cleaning = false;
  bool app_update_lock = false;
  JobHandle tools;
  bool tool_check_running = false;
  bool tool_repair_running = false;
  bool window_focused = true;
  bool background_image_loading = false;
  std::uint8_t pending_followup = kFollowupNone;
};

struct AppState {
  BgSender bg_sender;
  BgReceiver bg_receiver;
  NavigationRecord nav;
  StatusRecord status;
  FormRecord form;
  PreviewRecord preview;
  ToolsRecord tools;
  SettingsRecord settings;
  UpdateRecord update;
  FeedbackRecord feedback;
  LibraryRecord library;
  JobsRecord jobs;
  // The outside world: engine, records, services and the routines of the
  // other desktop parts. Never null after app_boot.
  std::shared_ptr<const ShellServices> services;
};

// Derived names the views read.
inline bool job_running(const AppState& s) { return s.jobs.job.running; }
inline bool tools_busy(const AppState& s) {
  return s.jobs.tool_check_running || s.jobs.tool_repair_running;
}
// Neither a job nor a media probe runs.
inline bool idle(const AppState& s) { return !s.jobs.job.running && !s.jobs.probe.running; }
inline bool busy(const AppState& s) { return s.jobs.job.running; }
inline const state::StateStore* store_of(const AppState& s) {
  return std::get_if<state::StateStore>(&s.settings.state_store);
}
inline state::StateStore* store_of(AppState& s) {
  return std::get_if<state::StateStore>(&s.settings.state_store);
}
inline bool has_tools(const AppState& s) { return s.tools.tool_paths.has_value(); }

// The form as an Options record, key by key.
Options options_from_form(const AppState& s);

}  // namespace velk::shell
