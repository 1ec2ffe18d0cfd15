/*
 * Runs the slow preparation of edit previews on worker threads and brings the results back into
 * the state. An editing assets job ends with an event; applying it fills the filmstrip and
 * waveform, probes the proxy and then starts the atlas build that depends on that probe. Atlas
 * results arrive on a channel held by each preview state and are matched to the current build by
 * id when polled. The source cache for a linked reference is requested from the trim fields,
 * driven separately and mirrored into plain state fields after each step. Workspaces kept aside
 * are polled too, so their builds can complete while another mode is shown.
 */
#include "shell/edit_preview_jobs.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/text.hpp"
#include "downloads/source_cache.hpp"
#include "previews/atlas_options.hpp"
#include "previews/scrub_atlas.hpp"
#include "shell/app_update.hpp"
#include "shell/conversion_job.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace {

namespace t = edit_preview_text;

// A filmstrip frame is a small JPEG; anything larger is not shown.
constexpr std::uint64_t kFilmstripFrameLimit = 8 * 1024 * 1024;

const ShellServices& services(const AppState& s) { return *s.services; }

// A number the decimal grammar reads that is also finite ("NaN" and "inf" read).
std::optional<double> finite_number(std::string_view text) {
  // Surrounding spaces are allowed: " 12.5 " gives 12.5, while "inf" parses but is turned away by
  // the finite test.
  auto v = parse_decimal_text(text::trim(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<ReferenceCacheRequest> mirrored(
    const std::optional<downloads::BackgroundCacheRequest>& r) {
  if (!r) return std::nullopt;
  // Start and end stay empty unless the request is for a range, so a reader can tell the two kinds
  // apart without the download types.
  ReferenceCacheRequest out{r->link, std::nullopt, std::nullopt};
  if (r->kind == downloads::BackgroundCacheKind::Range) {
    out.start = r->start;
    out.end = r->end;
  }
  return out;
}

// The state's view of the cache: its request, the completed one, the marker.
void mirror_background_cache(AppState& s) {
  PreviewRecord& p = s.preview;
  // Without a cache all three mirrored fields are cleared, so no earlier request or running mark
  // survives it.
  if (!p.background_cache) {
    p.reference_cache_request.reset();
    p.finished_cache_request.reset();
    p.reference_preview.cache_worker_running = false;
    return;
  }
  const downloads::BackgroundCache& cache = *p.background_cache;
  p.reference_cache_request = mirrored(cache.request);
  p.finished_cache_request = mirrored(cache.completed);
  p.reference_preview.cache_worker_running = downloads::preview_worker_running(cache);
}

}  // namespace

fs::path state_cache_folder(const AppState& s, std::string_view name) {
  // An open store decides the folder; the service's directory is the fallback. The atlas build
  // does not use this fallback and needs the store itself.
  if (const state::StateStore* store = store_of(s)) return store->folder / name;
  return services(s).state_dir() / name;
}

std::shared_ptr<const std::vector<ImageHandle>> filmstrip_images(
    const std::vector<fs::path>& frames) {
  std::vector<ImageHandle> images;
  images.reserve(frames.size());
  for (const fs::path& frame : frames) {
    auto read = file_ops::read_bounded(frame, kFilmstripFrameLimit);
    // A frame that cannot be read or is over the limit is skipped, so the result can be shorter
    // than the input: ten frames with one unreadable give nine images, and later ones move up a
    // place.
    if (read && !read->too_large) images.push_back(make_image(std::move(read->bytes)));
  }
  return std::make_shared<const std::vector<ImageHandle>>(std::move(images));
}

// ---------------------------------------------------------------------------
// Editing assets.

void start_edit_assets(AppState& s) {
  const MediaInfo* media = selected_media(s);
  // Checked before begin_job, which sets the busy state and releases the previous thread;
  // returning after it would leave a job marked as running with no thread to end it.
  if (media == nullptr || !has_tools(s)) return;
  fs::path folder = state_cache_folder(s, previews::kEditCacheFolder);
  CancelFlag cancel = begin_job(s, t::kEditAssetsLabel, std::string(t::kEditAssetsStatus));
  // The thread gets its own copies of the engine, tool paths and media, so it does not touch the
  // state while the GUI thread changes it.
  s.jobs.job.thread = start_thread_or_exit(
      [engine = services(s).engine, background = s.bg_sender, tools = *s.tools.tool_paths,
       media = *media, folder = std::move(folder), cancel = std::move(cancel)]() mutable {
        edit_assets_thread(engine, background, tools, media, folder, cancel);
        background.reset();
      });
}

void edit_assets_thread(const EngineFacade& engine, const BgSender& background,
                        const tools::ToolPaths& tools, const MediaInfo& media,
                        const fs::path& folder, const CancelFlag& cancel) {
  // Starts as a failure, so the event carries a valid result whatever happens in the body.
  Result<previews::EditAssets> result = fail(std::string(conversion_text::kJobException));
  with_job_relay(background, [&](const ProgressSender& sender) {
    // The relay requires a body that does not throw, so exceptions are turned into the result's
    // text in here.
    try {
      result = engine.build_edit_assets(tools, media, folder, cancel, sender);
    } catch (...) {
      result = fail(current_exception_text(conversion_text::kJobException));
    }
  });
  // Sent after the relay has returned, so all progress events of the job are on the channel before
  // its result. The media path goes along to tell whose assets these are.
  try {
    (void)background.send(bg::EditAssetsReady{media.path, std::move(result)});
  } catch (...) {
    // The window is closing: the event is dropped.
  }
}

void apply_edit_assets_ready(AppState& s, bg::EditAssetsReady& e) {
  // The job slot is released before anything is checked, so a failed or outdated result also ends
  // the job. The event is the thread's last real work, which keeps the join short.
  s.jobs.job.running = false;
  s.jobs.job.join();
  const MediaInfo* selected = selected_media(s);
  // The selection may have changed during the build; assets of another file are then dropped
  // without a status.
  if (selected == nullptr || selected->path != e.path) return;
  if (!e.result) {
    set_status(s, std::move(e.result).error());
    return;
  }
  previews::EditAssets& assets = *e.result;
  PreviewRecord& p = s.preview;
  s.jobs.job_progress = 1.0f;
  p.filmstrip_frames = filmstrip_images(assets.filmstrip);
  // Copied, not moved, because the assets are stored whole in the form further down.
  p.waveform_peaks = std::make_shared<const std::vector<float>>(assets.waveform);
  // Cleared first, so that a failed probe leaves no media of an earlier proxy; the atlas build
  // below then does not start.
  p.edit_media.reset();
  if (has_tools(s)) {
    auto probed =
        services(s).engine.probe_media(s.tools.tool_paths->ffprobe, assets.proxy, CancelFlag{});
    if (probed) p.edit_media = std::move(*probed);
  }
  ++s.jobs.scrub_request_id;
  set_status(s, std::string(assets.reused ? t::kEditAssetsReused : t::kEditAssetsBuilt));
  // Moves the assets away, so the reads of the filmstrip, waveform, proxy and reused mark have to
  // stay above this line.
  s.form.edit_assets = std::move(assets);
  start_dense_preview_cache(s);
  services(s).start_scrub_thumbnail_job(s);
}

// ---------------------------------------------------------------------------
// Dense preview.

void start_dense_preview_cache(AppState& s) {
  const state::StateStore* store = store_of(s);
  // The atlas is built from the probed edit media, not from the original selection, so nothing
  // starts until that probe has succeeded.
  if (!has_tools(s) || !s.preview.edit_media || store == nullptr) return;
  std::string kind(t::kLocalSource);
  std::string label;
  if (s.preview.reference_edit_source) {
    kind = std::string(t::kLinkedSource);
    label = s.preview.reference_preview.link_text;
  } else if (!s.form.inputs.empty()) {
    // The label names what the user chose, not the proxy that is read; with no inputs it stays
    // empty.
    label = s.form.inputs.front().path.string();
  }
  spawn_dense_preview(s.preview.dense_preview, services(s).engine, *s.tools.tool_paths,
                      *s.preview.edit_media, store->folder / atlas::kDesktopAtlasCacheFolder,
                      std::move(kind), std::move(label));
}

void spawn_dense_preview(DensePreviewState& d, const EngineFacade& engine,
                         const tools::ToolPaths& tools, const MediaInfo& media,
                         const fs::path& folder, std::string kind, std::string label) {
  // The same source is not built twice while its build runs or its atlas is loaded. After a failed
  // build neither holds, so asking again for the same path starts a new one.
  if (d.source_path == media.path && (d.build.running || d.loaded)) return;
  // The older build is cancelled and joined; its threads keep the old tile cache.
  auto [cancel, id] = d.build.begin(true);
  d.loaded.reset();
  d.tile_cache = std::make_shared<Locked<previews::ScrubTileCache>>();
  d.source_path = media.path;
  // The channel is made once and kept for later builds, so results of an older build can still be
  // waiting in it; the job id sorts them out.
  if (!d.sender.connected()) {
    auto [sender, receiver] = make_channel<DensePreviewResult>();
    d.sender = std::move(sender);
    d.receiver = std::move(receiver);
  }
  d.build.thread =
      start_thread_or_exit([sender = d.sender, engine, tools, media, folder, kind = std::move(kind),
                            label = std::move(label), cancel = std::move(cancel),
                            tiles = d.tile_cache, id = id]() mutable {
        dense_preview_thread(sender, engine, tools, media, folder, kind, label, cancel, tiles, id);
        sender.reset();
      });
}

void dense_preview_thread(const ChannelSender<DensePreviewResult>& sender,
                          const EngineFacade& engine, const tools::ToolPaths& tools,
                          const MediaInfo& media, const fs::path& folder, const std::string& kind,
                          const std::string& label, const CancelFlag& cancel,
                          const std::shared_ptr<Locked<previews::ScrubTileCache>>& tiles,
                          std::uint64_t job_id) {
  Result<atlas::AtlasResult> result = fail(std::string(conversion_text::kJobException));
  try {
    // Parsing an empty object gives the default options, and only source reuse is then switched
    // on.
    atlas::AtlasOptions options = atlas::parse_atlas_options(nlohmann::json::object());
    options.reuse_source = true;
    Result<atlas::AtlasResult> built = [&] {
      // The build call needs a progress sender, but this progress is not shown. The receiver is
      // destroyed before the call, so events do not pile up unread.
      ProgressChannel channel = make_progress_channel();
      { ProgressReceiver dropped = std::move(channel.receiver); }
      return engine.build_scrub_atlas(tools, media, options, folder, kind, label, cancel,
                                      channel.sender);
    }();
    if (built) {
      // The tile for position 0.0 is loaded ahead of use, under the lock that guards the shared
      // tile cache. Its outcome is ignored: a failure here does not turn a built atlas into a
      // failed one.
      std::lock_guard lock(tiles->mutex);
      (void)engine.load_scrub_tile(tiles->value, *built, 0.0, cancel, false);
    }
    // Has to follow the tile load, which still reads the built atlas.
    result = std::move(built);
  } catch (...) {
    result = fail(current_exception_text(conversion_text::kJobException));
  }
  try {
    (void)sender.send(DensePreviewResult{job_id, std::move(result)});
  } catch (...) {
    // A closed channel: the thread just ends.
  }
}

std::optional<Result<void>> poll_dense_state(DensePreviewState& d) {
  if (!d.build.running) {
    // With no build running, whatever is still queued is out of date and is thrown away.
    while (d.receiver.try_recv()) {
    }
    return std::nullopt;
  }
  while (auto message = d.receiver.try_recv()) {
    // If the current id is 5 and a result of build 4 comes first, that one is skipped and the loop
    // goes on to the next message.
    if (message->job_id != d.build.id) continue;
    d.build.running = false;
    d.build.join();
    // The loaded atlas stays empty after a failure. The caller sees three outcomes: nothing yet,
    // an error, or success.
    if (!message->result) return Result<void>(fail(std::move(message->result).error()));
    // The source path still belongs to this build, since starting another one changes the path and
    // the id together.
    d.loaded = LoadedAtlas{d.source_path.value_or(fs::path{}), std::move(*message->result)};
    return Result<void>(ok());
  }
  return std::nullopt;
}

std::optional<Result<void>> poll_dense_preview(AppState& s) {
  return poll_dense_state(s.preview.dense_preview);
}

// ---------------------------------------------------------------------------
// The background source cache.

void sync_background_source_cache(AppState& s) {
  // While a follow-up is pending the cache is left exactly as it is, neither requested anew nor
  // dropped.
  if (s.jobs.pending_followup != kFollowupNone) return;
  const ReferencePreview& ref = s.preview.reference_preview;
  const auto in = finite_number(s.form.trim_start_text);
  const auto out = finite_number(s.form.trim_end_text);
  // The metadata must belong to the link now in the field. Editing the link breaks the match, and
  // the worker is dropped below until metadata for the new text is there.
  const bool loaded = !ref.link_text.empty() && ref.link_text == s.form.reference_link_text &&
                      ref.metadata && ref.metadata->duration;
  // Both trim texts must be finite numbers as well; if one condition fails, control falls through
  // to the drop at the end.
  if (s.nav.tab == Tab::Reference && !job_running(s) && !s.jobs.probe.running && loaded && in &&
      out) {
    // Created on the first valid request and kept afterwards, so later requests reach the same
    // cache object.
    if (!s.preview.background_cache)
      s.preview.background_cache = std::make_shared<downloads::BackgroundCache>();
    downloads::request_background_cache(*s.preview.background_cache, ref.link_text,
                                        *ref.metadata->duration, *in, *out,
                                        state_cache_folder(s, downloads::kSourceCacheFolder));
    mirror_background_cache(s);
    return;
  }
  services(s).drop_preview_worker(s);
}

void drive_background_cache(AppState& s) {
  if (!s.preview.background_cache || !has_tools(s)) return;
  downloads::drive_background_cache(*s.preview.background_cache, *s.tools.tool_paths);
  // Driving can change what is running or completed, so the mirrored fields are refreshed straight
  // after it.
  mirror_background_cache(s);
}

void drop_background_cache(AppState& s) {
  if (s.preview.background_cache) downloads::drop_preview_worker(*s.preview.background_cache);
  // Runs even without a cache, in which case it clears the mirrored fields.
  mirror_background_cache(s);
}

// ---------------------------------------------------------------------------
// Saved workspaces.

void poll_workspace_previews(AppState& s) {
  const ShellServices& svc = services(s);
  // The dense result is stored in the workspace by the poll itself, so its return value is ignored
  // and a failed build kept aside leaves no status. A metadata error is recorded as the operation
  // context when the fetch step returns true.
  for (auto& [mode, ws] : s.nav.workspaces) {
    if (svc.start_preview_fetches(ws.reference_preview)) {
      if (const auto& error = ws.reference_preview.metadata_error)
        s.status.operation_context =
            std::make_pair(std::string(app_update_text::kReferenceMetadataContext), *error);
    }
    (void)poll_dense_state(ws.dense_preview);
  }
}

bool workspace_preview_busy(const AppState& s) {
  // Only workspaces kept aside are counted, not the shown mode. A waiting debounce counts as busy
  // too, although no fetch is running yet.
  for (const auto& [mode, ws] : s.nav.workspaces) {
    const ReferencePreview& ref = ws.reference_preview;
    if (ws.dense_preview.build.running || ref.debounce_pending || ref.metadata_fetch_running ||
        ref.thumbnail_fetch_running)
      return true;
  }
  return false;
}

}  // namespace velk::shell
