/*
 * Runs the long work of the Reference screen and the clip editor off the GUI thread and brings the
 * outcome back into the application state. A handler checks the form, copies what the job needs
 * into a lambda and starts it; the engine calls happen inside that lambda. The reference fetch and
 * the scene analysis answer with events whose apply functions free the job slot and fill the form,
 * while the exports and the download go through start_job_thread. Segment and linked scene exports
 * may first have to wait for the background source cache, and then only a follow-up is recorded.
 */
#include "shell/reference_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/text.hpp"
#include "downloads/source_cache.hpp"
#include "engine/scene_cache.hpp"
#include "engine/scenes.hpp"
#include "previews/edit_reference.hpp"
#include "shell/conversion_job.hpp"
#include "shell/edit_preview_jobs.hpp"
#include "shell/feedback_labels.hpp"
#include "shell/form_rules.hpp"
#include "shell/output_paths.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"
#include "shell/workspace.hpp"

namespace velk::shell {

namespace {

namespace t = reference_jobs_text;

const ShellServices& services(const AppState& s) { return *s.services; }

std::string six_decimals(double v) { return fmt::format("{:.6f}", v); }

// A failed send must not escape into the thread functions that call this, since nothing there
// would catch it.
void send_event(const BgSender& background, BackgroundEvent event) {
  try {
    (void)background.send(std::move(event));
  } catch (...) {
    // The window is closing: the event is dropped.
  }
}

// A message text of a finished reference job: the status line and the context.
void show_job_failure(AppState& s, std::string text) {
  // The context record comes first because the next call moves the text away.
  record_operation_context(s, text);
  set_job_status(s, std::move(text));
}

// The result starts as a general failure and is replaced by the engine's answer or by the text of
// a caught exception, so the closing event has an outcome to carry either way. The link travels
// with it because the form may hold another link by the time the event is handled;
// apply_reference_fetched compares the two.
void reference_fetch_thread(const EngineFacade& engine, const BgSender& background,
                            const tools::ToolPaths& tools, const std::string& link,
                            const std::optional<metadata::Metadata>& known, const fs::path& root,
                            const CancelFlag& cancel) {
  Result<previews::EditReference> result = fail(std::string(conversion_text::kJobException));
  with_job_relay(background, [&](const ProgressSender& sender) {
    try {
      result = engine.fetch_reference_for_edit(tools, link, known, root, cancel, sender);
    } catch (...) {
      result = fail(current_exception_text(conversion_text::kJobException));
    }
  });
  send_event(background, bg::ReferenceFetched{std::move(result), link});
}

void scene_analysis_thread(const EngineFacade& engine, const BgSender& background,
                           const fs::path& ffmpeg, const MediaInfo& media, double threshold,
                           double minimum, const fs::path& cache_folder, const CancelFlag& cancel) {
  // Exceptions from the engine become a failed result, so the closing event is sent in that case
  // too. It has to be: apply_scene_analysis is what clears the running flag and joins this thread.
  Result<SceneAnalysis> analysis = fail(std::string(conversion_text::kJobException));
  try {
    // The engine's progress is not shown: its receiver is closed before the call.
    ProgressChannel channel = make_progress_channel();
    { ProgressReceiver dropped = std::move(channel.receiver); }
    analysis = engine.analyze_scenes_cached(ffmpeg, media, threshold, minimum, cache_folder, cancel,
                                            channel.sender);
  } catch (...) {
    analysis = fail(current_exception_text(conversion_text::kJobException));
  }
  // Goes out ahead of the closing event, so the log line is queued before the one that ends the
  // job.
  if (analysis && analysis->cached)
    send_event(background, bg::Job{ProgressEvent{event::Log{std::string(t::kSceneCacheReused)}}});
  // The empty failure is only a placeholder, replaced by one of the two branches below. The event
  // carries the bare scene list, so the cached flag is dropped here.
  Result<std::vector<Scene>> scenes = fail(std::string{});
  if (analysis)
    scenes = std::move(analysis->scenes);
  else
    scenes = fail(std::move(analysis).error());
  send_event(background, bg::SceneAnalysisFinished{std::move(scenes)});
}

// The loaded preview of the current link, when the Reference screen shows it.
bool reference_source_shown(const AppState& s) {
  return s.nav.tab == Tab::Reference && preview_matches_link(s);
}

// Empty both without metadata and when the metadata gives no duration; the segment export hands
// either case on to the engine as an absent value.
std::optional<double> preview_duration(const AppState& s) {
  const auto& metadata = s.preview.reference_preview.metadata;
  if (!metadata) return std::nullopt;
  return metadata->duration;
}

void start_segment_job(AppState& s, const ReferenceExport& request) {
  // Guards the dereference of tool_paths in the capture list below.
  if (!has_tools(s)) return;
  downloads::SegmentEncode encode;
  encode.codec = request.codec;
  encode.crf = request.crf;
  encode.width = request.width;
  encode.burn_in = burn_in_of(request.settings);
  encode.gif_loop = request.settings.gif_loop;
  encode.gif_quality = request.settings.gif_quality;
  encode.prores_profile = request.settings.prores_profile;
  // The captures are taken now, on the GUI thread, so editing the link or the range while the job
  // runs does not change what is exported.
  JobBody body = [engine = services(s).engine, tools = *s.tools.tool_paths,
                  link = s.form.reference_link_text, duration = preview_duration(s),
                  start = request.start, end = request.end, output = request.output.path,
                  encode = std::move(encode),
                  root = state_cache_folder(s, downloads::kSourceCacheFolder)](
                     const CancelFlag& cancel, const ProgressSender& sender) {
    return engine.export_reference_segment(tools, link, duration, start, end, output, encode, root,
                                           cancel, sender);
  };
  start_job_thread(s, std::move(body), conversion_text::kPreparing,
                   std::string(conversion_text::kRunning));
}

void start_download_job(AppState& s, fs::path output) {
  if (!has_tools(s)) return;
  // The link and the quality text are fixed at the press in the same way; the finished output path
  // is moved in, so the job does no naming of its own.
  JobBody body = [engine = services(s).engine, tools = *s.tools.tool_paths,
                  link = s.form.reference_link_text, quality = s.form.quality_text,
                  output = std::move(output)](const CancelFlag& cancel,
                                              const ProgressSender& sender) {
    return engine.download_reference_video(tools, link, quality, output, cancel, sender);
  };
  start_job_thread(s, std::move(body), conversion_text::kPreparing,
                   std::string(conversion_text::kRunning));
}

// Everything one scene export needs, gathered by handle_export_scenes and moved whole into the job
// body, so that the thread reads nothing from the application state.
struct SceneExportJob {
  SceneExportSource source;
  nlohmann::json selection;
  SceneExportOptions options;
  fs::path output;
  fs::path cache_folder;
};

// An engine error ends the job with its own text. A returned report is not yet a success, because
// it may describe an export that stopped partway; scene_export_result turns it into the folder or
// a failure.
void start_scene_export_job(AppState& s, SceneExportJob job) {
  if (!has_tools(s)) return;
  JobBody body = [engine = services(s).engine, tools = *s.tools.tool_paths, job = std::move(job)](
                     const CancelFlag& cancel, const ProgressSender& sender) -> Result<fs::path> {
    auto exported = engine.export_scene_clips(tools, job.source, job.selection, job.options,
                                              job.output, job.cache_folder, cancel, sender);
    if (!exported) return fail(std::move(exported).error());
    return scene_export_result(exported->report, job.output, sender);
  };
  start_job_thread(s, std::move(body), conversion_text::kPreparing,
                   std::string(conversion_text::kRunning));
}

}  // namespace

// False lets the caller go on: either no cache is requested, or the finished request equals the
// wanted one. The comparison is by value, so a finished cache for some other request does not
// count. On true the caller must return without starting a job, because the running flag set here
// holds the slot although no thread was started, and the follow-up number records which export
// asked.
bool wait_for_source_cache(AppState& s, std::uint8_t followup) {
  const auto& request = s.preview.reference_cache_request;
  if (!request) return false;
  const auto& finished = s.preview.finished_cache_request;
  if (finished && *finished == *request) return false;
  s.jobs.pending_followup = followup;
  s.jobs.job.running = true;
  s.status.progress_label = std::string(t::kCacheWait);
  return true;
}

Result<Task> handle_reference_edit_download(AppState& s, msg::ReferenceEditDownload&) {
  // Set ahead of the tools check, so the screen switches to the range mode even when no fetch can
  // start.
  s.form.reference_output_mode = kReferenceRangeMode;
  if (!has_tools(s)) return Task::none();
  std::optional<metadata::Metadata> known;
  // Metadata already loaded is passed along only if it belongs to the current link; otherwise the
  // engine would be told about a different video.
  if (preview_matches_link(s)) known = s.preview.reference_preview.metadata;
  fs::path root = state_cache_folder(s, previews::kReferenceCacheFolder);
  CancelFlag cancel = begin_job(s, t::kFetchLabel, std::string(t::kFetchStatus));
  s.jobs.job.thread = start_thread_or_exit(
      [engine = services(s).engine, background = s.bg_sender, tools = *s.tools.tool_paths,
       link = s.form.reference_link_text, known = std::move(known), root = std::move(root),
       cancel = std::move(cancel)]() mutable {
        // The captured sender is released right after the last event instead of with the lambda.
        // Resetting a capture is what makes the lambda mutable.
        reference_fetch_thread(engine, background, tools, link, known, root, cancel);
        background.reset();
      });
  return Task::none();
}

// The slot is freed and the thread joined before anything can return early. A result for a link
// that has since been changed is then dropped without a message, and a failed fetch leaves the
// form and the preview as they were.
void apply_reference_fetched(AppState& s, bg::ReferenceFetched& e) {
  s.jobs.job.running = false;
  s.jobs.job.join();
  if (e.link != s.form.reference_link_text) return;
  if (!e.result) {
    show_job_failure(s, std::move(e.result).error());
    return;
  }
  previews::EditReference& fetched = *e.result;
  previews::EditAssets& assets = fetched.assets;
  FormRecord& f = s.form;
  PreviewRecord& p = s.preview;
  // A length the probe could not give counts as none, so no text reads "nan".
  const double duration =
      std::isfinite(assets.duration) && assets.duration > 0 ? assets.duration : 0.0;
  // The editor starts over on the fetched clip: the proxy is the single input, and one scene from
  // 0 to the full length stands in for an analysis, already checked under index 0.
  f.inputs = {InputItem{assets.proxy}};
  f.selected_input = 0;
  f.scenes = {Scene{0.0, duration}};
  f.checked_scenes = {0};
  f.selected_scene.reset();
  f.scene_export_scope = "selected_range";
  p.scrub_time = 0;
  f.trim_start_text = six_decimals(0.0);
  // A clip of 12.5 seconds gets the OUT text "12.500000", one of 90 seconds gets "30.000000", and
  // one of unknown length gets "0.000000".
  f.trim_end_text = six_decimals(std::min(duration, kFetchedOutSeconds));
  p.reference_preview.link_text = e.link;
  p.reference_preview.metadata = std::move(fetched.metadata);
  p.reference_preview.metadata_error.reset();
  // The fetched source is remembered apart from the input list, which holds the proxy.
  p.reference_edit_source = fetched.source.path;
  p.filmstrip_frames = filmstrip_images(assets.filmstrip);
  p.waveform_peaks = std::make_shared<const std::vector<float>>(assets.waveform);
  // Both are cleared first, so that without tools, or after a failed probe, no media of the
  // previous clip remains. On success the probe is copied into the first and only then moved into
  // the second. The probe runs right here and holds up the GUI thread until it is done.
  p.reference_editor_media.reset();
  p.edit_media.reset();
  if (has_tools(s)) {
    if (auto probed = probe_media_uncancellable(s.tools.tool_paths->ffprobe, assets.proxy)) {
      p.reference_editor_media = *probed;
      p.edit_media = std::move(*probed);
    }
  }
  // Moved only now, because assets is a reference into the event and the proxy path, filmstrip and
  // waveform above are read from it.
  f.edit_assets = std::move(assets);
  f.conversion_kind = ConversionKind::Clip;
  f.output_target.reset();
  f.output_target_chosen = false;
  ++s.jobs.scrub_request_id;
  s.jobs.job_progress = 1.0f;
  set_status(s, std::string(t::kFetchReady));
  // These two calls take the whole state, so they come after the fields of the new clip are in
  // place.
  start_dense_preview_cache(s);
  services(s).start_scrub_thumbnail_job(s);
}

// The wait judges the cache request as it stands after the sync, so the two calls must keep this
// order. While the cache is pending the form is not read at all; the range is parsed only on a
// call that gets past the wait.
Result<Task> handle_reference_segment_export(AppState& s, msg::ReferenceSegmentExport&) {
  services(s).sync_background_source_cache(s);
  if (wait_for_source_cache(s, kFollowupSegment)) return Task::none();
  auto request = reference_export_from_form(s);
  if (!request) return fail(std::move(request).error());
  start_segment_job(s, *request);
  return Task::none();
}

// The output path is built at the press from the folder, the label and the current time. A folder
// that cannot be had ends the handler before any job exists.
Result<Task> handle_start_download(AppState& s, msg::StartDownload&) {
  auto folder = ensure_output_dir(s);
  if (!folder) return fail(std::move(folder).error());
  start_download_job(s, build_output_path(*folder, t::kDownloadLabel, services(s).wall_now()));
  return Task::none();
}

// Playback ends before the settings are checked, so a refused analysis stops it as well. One text
// covers four causes: no selected media, no tools, or a threshold or minimum that is not a number.
Result<Task> handle_analyze_scenes(AppState& s, msg::AnalyzeScenes&) {
  s.preview.playing = false;
  s.preview.preview_player.reset();
  const MediaInfo* media = selected_media(s);
  const auto threshold = parse_decimal_text(s.form.threshold_text);
  const auto minimum = parse_decimal_text(s.form.minimum_text);
  if (media == nullptr || !has_tools(s) || !threshold || !minimum)
    return fail(std::string(t::kSceneSettings));
  fs::path cache_folder = state_cache_folder(s, kSceneCacheFolderName);
  CancelFlag cancel = begin_job(s, t::kSceneLabel, std::string(t::kSceneStatus));
  s.jobs.job.thread = start_thread_or_exit(
      [engine = services(s).engine, background = s.bg_sender, ffmpeg = s.tools.tool_paths->ffmpeg,
       media = *media, threshold = *threshold, minimum = *minimum,
       cache_folder = std::move(cache_folder), cancel = std::move(cancel)]() mutable {
        scene_analysis_thread(engine, background, ffmpeg, media, threshold, minimum, cache_folder,
                              cancel);
        background.reset();
      });
  return Task::none();
}

// The slot is released for either outcome. On failure the scenes and check marks from before stay
// in place, since the form is changed only after the error return.
void apply_scene_analysis(AppState& s, bg::SceneAnalysisFinished& e) {
  s.jobs.job.running = false;
  s.jobs.job.join();
  if (!e.result) {
    show_job_failure(s, std::move(e.result).error());
    return;
  }
  FormRecord& f = s.form;
  s.jobs.job_progress = 1.0f;
  // Counted before the list is moved into the form; both the status text and the check marks need
  // the number.
  const std::size_t n = e.result->size();
  set_status(s, fmt::format(fmt::runtime(t::kScenesFound), n));
  f.scenes = std::move(*e.result);
  f.selected_scene.reset();
  f.checked_scenes.clear();
  // Every scene found starts out checked. The indices are added in rising order at the end, so
  // three scenes give 0, 1, 2.
  for (std::size_t i = 0; i < n; ++i) f.checked_scenes.insert(f.checked_scenes.end(), i);
}

// Blank text is a success without a width, which differs from a failure. "1279.5" gives 1280, and
// "0.3" rounds to 0 and is lifted to 1. The upper clamp at 4294967295 keeps the cast defined,
// because converting a larger double to a 32-bit integer is undefined behaviour.
Result<std::optional<std::uint32_t>> scene_export_width(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::optional<std::uint32_t>{};
  const auto v = parse_decimal_text(trimmed);
  if (!v || !std::isfinite(*v) || *v <= 0) return fail(std::string(t::kWidthPositive));
  const double max = std::numeric_limits<std::uint32_t>::max();
  const double rounded = std::clamp(std::round(*v), 1.0, max);
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(rounded)};
}

// Each field's JSON type is checked before it is read, because get throws on a mismatch; a missing
// or non-boolean success therefore counts as not successful. With three entries in results and a
// failure whose error is "disk full", the text ends in "3 / disk full".
Result<fs::path> scene_export_result(const nlohmann::json& report, const fs::path& folder,
                                     const ProgressSender& sender) {
  const auto success = report.find("success");
  if (success != report.end() && success->is_boolean() && success->get<bool>()) return folder;
  std::size_t finished = 0;
  if (const auto results = report.find("results");
      results != report.end() && results->is_array() && !results->empty()) {
    finished = results->size();
    // A failed result carries no path, so the folder with the clips already made has to be
    // announced separately, before the return.
    sender.send(event::OutputPath{folder});
  }
  std::string reason(t::kCancelled);
  if (const auto failure = report.find("failure");
      failure != report.end() && failure->is_object()) {
    const auto error = failure->find("error");
    if (error != failure->end() && error->is_string()) reason = error->get<std::string>();
  }
  return fail(fmt::format(fmt::runtime(t::kScenesPartial), finished, reason));
}

// Every check runs here, before the job is put together, so a bad selection or width is reported
// at once and starts no thread. The linked flag is settled at the top and decides each later
// choice between the fetched reference and local media.
Result<Task> handle_export_scenes(AppState& s, msg::ExportScenes&) {
  const bool linked = reference_source_shown(s);
  if (linked) {
    services(s).sync_background_source_cache(s);
    if (wait_for_source_cache(s, kFollowupScenes)) return Task::none();
  }
  auto folder = ensure_output_dir(s);
  if (!folder) return fail(std::move(folder).error());
  const auto& assets = s.form.edit_assets;
  // A fetched reference is cut from its editing assets; local media needs only
  // its probe, so a video opened for conversion exports its scenes as it is.
  const MediaInfo* media = linked ? nullptr : selected_media(s);
  if (linked ? !assets : media == nullptr) return fail(std::string(t::kPickInputAndOutput));
  const double duration = linked ? assets->duration : media->duration;
  nlohmann::json selection = reference_selection_json(s);
  // Called only for its verdict on the selection: the scenes it picks are dropped, and the job
  // gets the same JSON.
  if (auto chosen = select_export_scenes(selection, duration); !chosen)
    return fail(std::move(chosen).error());
  auto settings = build_job_settings(s);
  if (!settings) return fail(std::move(settings).error());
  auto width = scene_export_width(s.form.width_text);
  if (!width) return fail(std::move(width).error());

  SceneExportJob job;
  job.selection = std::move(selection);
  job.options.width = *width;
  job.options.burn_in = burn_in_of(*settings);
  job.options.gif_loop = settings->gif_loop;
  job.options.gif_quality = settings->gif_quality;
  job.options.prores_profile = settings->prores_profile;
  // The codec follows the scene batch switch, while the remaining encode options come from the job
  // settings and the width from its own text.
  job.options.codec = s.form.scene_batch_gif ? Codec::Gif : Codec::H264;
  job.output = build_output_path(*folder, t::kScenesLabel, services(s).wall_now());
  job.cache_folder = state_cache_folder(s, downloads::kSourceCacheFolder);
  if (linked) {
    const auto& metadata = s.preview.reference_preview.metadata;
    scene_source::Reference reference;
    reference.link = s.preview.reference_preview.link_text;
    reference.label = metadata ? metadata->title : std::string{};
    // The length in the link's metadata wins; the one from the editing assets fills in when the
    // metadata has none.
    reference.duration = metadata && metadata->duration ? *metadata->duration : duration;
    job.source = std::move(reference);
  } else {
    job.source = scene_source::Local{*media};
  }
  start_scene_export_job(s, std::move(job));
  return Task::none();
}

Result<Task> handle_reference_edit_assets(AppState& s, msg::ReferenceEditAssets&) {
  start_edit_assets(s);
  return Task::none();
}

// Only records the form; the verdict comes from select_export_scenes. JSON has no NaN or infinity,
// so such numbers are turned into null, as are texts that do not parse: IN "1.5" with OUT "abc"
// gives a start of 1.5 and a null end.
nlohmann::json reference_selection_json(const AppState& s) {
  auto finite_or_null = [](std::optional<double> v) -> nlohmann::json {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
  };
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

}  // namespace velk::shell
