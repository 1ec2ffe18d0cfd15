/*
 * Keeps the clip editor's media details, IN/OUT frame pair and scrub frame in step with the form.
 * For each of the three, a starter launches a thread with copies of its inputs, the thread body
 * turns failures and exceptions into a result event, and an applier on the GUI thread joins the
 * slot and stores or drops that result. The ids and requests kept in the jobs record tell a
 * current answer from a stale one, and appliers call the starters again, so newer requests follow
 * without the GUI waiting on a decode.
 */
#include "shell/frame_jobs.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/text.hpp"
#include "shell/conversion_job.hpp"
#include "shell/feedback_labels.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace {

namespace text = frame_jobs_text;

// The parser accepts inf and NaN, which the clamping in current_range_request would hide:
// fmax(NaN, 0.0) is 0.0, and an infinite OUT would land on the last frame.
std::optional<double> finite_decimal(std::string_view t) {
  auto v = parse_decimal_text(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

void send_quietly(const BgSender& sender, BackgroundEvent event) {
  try {
    (void)sender.send(std::move(event));
  } catch (...) {
    // The window is closing: the result is dropped.
  }
}

std::string exception_text() { return current_exception_text(conversion_text::kJobException); }

// Exceptions become error results, so a thread body always has something to send; without that
// final event its applier would never clear the running flag.
Result<ImageHandle> grab(const EngineFacade& engine, const tools::ToolPaths& tools,
                         const MediaInfo& media, double seconds, const CancelFlag& cancel) {
  try {
    auto bytes = engine.grab_preview_frame(tools.ffmpeg, media, seconds, cancel);
    if (!bytes) return fail(std::move(bytes).error());
    return make_image(std::move(*bytes));
  } catch (...) {
    return fail(exception_text());
  }
}

ImageHandle tile_image(previews::ScrubTile tile) {
  // One block copy: an element-wise copy costs a millisecond per tile unoptimised.
  return make_image(
      std::string(reinterpret_cast<const char*>(tile.pixels.data()), tile.pixels.size()), true,
      tile.width, tile.height);
}

// Starters are reached through this record, so s.services must be set before any of them runs.
const ShellServices& services(const AppState& s) { return *s.services; }

}  // namespace

std::optional<MediaInfo> media_under_edit(const AppState& s) {
  const MediaInfo* selected = selected_media(s);
  if (const auto& assets = s.form.edit_assets) {
    // The proxy replaces only path, duration and rate; the remaining fields come from the
    // selection, or are defaults when nothing is selected.
    MediaInfo proxy = selected != nullptr ? *selected : MediaInfo{};
    proxy.path = assets->proxy;
    proxy.duration = assets->duration;
    proxy.fps = assets->fps;
    return proxy;
  }
  if (selected == nullptr) return std::nullopt;
  return *selected;
}

std::optional<RangeRequest> current_range_request(const AppState& s) {
  auto media = media_under_edit(s);
  if (!media) return std::nullopt;
  auto in = finite_decimal(s.form.trim_start_text);
  auto out = finite_decimal(s.form.trim_end_text);
  if (!in || !out) return std::nullopt;
  const double d = media->duration;
  // A rate below 1, zero or NaN counts as 1, because fmax returns the operand that is a number; a
  // frame is then one second long and the division stays finite.
  const double frame = 1.0 / std::fmax(media->fps, 1.0);
  const double last = std::fmax(d - frame, 0.0);
  const double in_at = std::fmin(std::fmax(*in, 0.0), last);
  const double upper = std::fmax(d - frame, in_at);
  // OUT is exclusive in the form, so the frame shown is one earlier, but never before IN. With 10
  // s at 25 fps, IN 2 and OUT 10 give 2 and 9.96; OUT 2 would give 1.96 and is raised to 2. A clip
  // shorter than one frame gives 0 for both.
  const double out_at = std::fmin(upper, std::fmax(in_at, *out - frame));
  if (!std::isfinite(in_at) || !std::isfinite(out_at)) return std::nullopt;
  return RangeRequest{media->path, in_at, out_at};
}

bool same_range_request(const RangeRequest& a, const RangeRequest& b) {
  return std::bit_cast<std::uint64_t>(a.in_seconds) == std::bit_cast<std::uint64_t>(b.in_seconds) &&
         std::bit_cast<std::uint64_t>(a.out_seconds) ==
             std::bit_cast<std::uint64_t>(b.out_seconds) &&
         a.path == b.path;
}

// ---------------------------------------------------------------------------
// The probe.

void refresh_input_previews(AppState& s) {
  JobHandle& probe = s.jobs.probe;
  // Running without a thread is how a wanted probe is marked; with a thread stored, the wish waits
  // until that thread's event has been applied.
  if (probe.running && !probe.thread) {
    if (!s.form.inputs.empty() && has_tools(s)) {
      probe.cancel = CancelFlag{};
      // probe.id can move on while the thread works, so the id it serves is kept separately for
      // recognising its event later.
      s.jobs.probe_thread_id = probe.id;
      probe.thread = start_thread_or_exit(
          [engine = s.services->engine, sender = s.bg_sender, tools = *s.tools.tool_paths,
           path = s.form.inputs.front().path, cancel = probe.cancel, id = probe.id]() mutable {
            input_probe_thread(engine, sender, tools, path, cancel, id);
            sender.reset();
          });
    } else {
      probe.running = false;
    }
  }
  if (s.nav.active_mode == WorkflowMode::Grid) return;
  if (!s.preview.range_frames && !s.jobs.range.running) {
    // A pair that failed leaves its request stored, and the starter would skip it as already
    // answered. Forgetting it here allows another attempt.
    s.jobs.range_request.reset();
    services(s).start_range_thumbnails(s);
  }
  if (!s.preview.preview_frame && selected_media(s) != nullptr && !probe.running &&
      !s.jobs.scrub.running)
    services(s).start_scrub_thumbnail_job(s);
}

void input_probe_thread(const EngineFacade& engine, const BgSender& sender,
                        const tools::ToolPaths& tools, const fs::path& path,
                        const CancelFlag& cancel, std::uint64_t probe_id) {
  Result<MediaInfo> result = fail(std::string(conversion_text::kJobException));
  try {
    result = engine.probe_media(tools.ffprobe, path, cancel);
  } catch (...) {
    result = fail(exception_text());
  }
  // Sent on success and failure alike and as the last step, which keeps the applier's join short.
  send_quietly(sender, bg::InputProbed{path, std::move(result), probe_id});
}

void apply_input_probed(AppState& s, bg::InputProbed& e) {
  JobHandle& probe = s.jobs.probe;
  // Being the stored thread's event and being the current answer are separate questions: a stale
  // event must still free the slot, or no later probe could start.
  const bool from_slot = probe.thread.has_value() && e.probe_id == s.jobs.probe_thread_id;
  if (from_slot) probe.join();
  const bool current =
      e.probe_id == probe.id && !s.form.inputs.empty() && s.form.inputs.front().path == e.path;
  if (!current) {
    // The slot is free again: a probe still wanted starts now.
    if (from_slot) services(s).refresh_input_previews(s);
    return;
  }
  probe.running = false;
  if (!e.result) {
    std::string error = std::move(e.result).error();
    // The context is recorded first because the next call moves the text away.
    record_operation_context(s, error);
    set_status(s, std::move(error));
    return;
  }
  MediaInfo& info = *e.result;
  const double d = info.duration;
  // A new probe resets the edit to one scene over the whole duration, with the playhead and IN at
  // zero.
  s.form.scenes = {Scene{0.0, d}};
  s.preview.scrub_time = 0;
  s.form.trim_start_text = std::string(text::kFirstIn);
  // For the Clip kind a 12.5 s video proposes OUT "5.000000" and a 2 s one "2.000000"; other kinds
  // take the full duration.
  const double out =
      s.form.conversion_kind == ConversionKind::Clip ? std::fmin(d, kClipProposedSeconds) : d;
  s.form.trim_end_text = fmt::format("{:.6f}", out);
  // Formatted before info is moved into the preview record below.
  set_status(s, fmt::format(fmt::runtime(text::kProbed), info.codec_name, info.width, info.height,
                            info.fps, d));
  s.preview.reference_editor_media = std::move(info);
  // This also starts the IN/OUT pair, so one call brings both previews up to date.
  services(s).start_scrub_thumbnail_job(s);
}

// ---------------------------------------------------------------------------
// The IN/OUT pair.

void start_range_thumbnails(AppState& s) {
  auto request = current_range_request(s);
  if (!request) return;
  JobsRecord& j = s.jobs;
  const bool same = j.range_request && same_range_request(*j.range_request, *request);
  if (j.range.running) {
    // Only the flag is raised; the cancelled run's applier starts whatever pair the form describes
    // by then.
    if (!same) j.range.cancel.set();
    return;
  }
  // An equal stored request means the pair was already answered, even by a failure, so repeated
  // calls do not grab it again.
  if (same) return;
  auto media = media_under_edit(s);
  if (!media || !has_tools(s)) return;
  j.range_request = *request;
  j.range.running = true;
  // The old pair is cleared at once, so it is not shown against the new IN/OUT times while the
  // thread works.
  s.preview.range_frames.reset();
  j.range.join();
  j.range.cancel = CancelFlag{};
  j.range.thread =
      start_thread_or_exit([engine = s.services->engine, sender = s.bg_sender,
                            tools = *s.tools.tool_paths, media = std::move(*media),
                            request = std::move(*request), cancel = j.range.cancel]() mutable {
        range_thumbnail_thread(engine, sender, tools, media, request, cancel);
        sender.reset();
      });
}

void range_thumbnail_thread(const EngineFacade& engine, const BgSender& sender,
                            const tools::ToolPaths& tools, const MediaInfo& media,
                            const RangeRequest& request, const CancelFlag& cancel) {
  Result<RangeFrames> result = fail(std::string(conversion_text::kJobException));
  auto in = grab(engine, tools, media, request.in_seconds, cancel);
  if (!in) {
    result = fail(std::move(in).error());
  } else if (auto out = grab(engine, tools, media, request.out_seconds, cancel); !out) {
    result = fail(std::move(out).error());
  } else {
    result = RangeFrames{std::move(*in), std::move(*out)};
  }
  send_quietly(sender, bg::RangeFramesReady{request, std::move(result)});
}

void apply_range_frames(AppState& s, bg::RangeFramesReady& e) {
  JobsRecord& j = s.jobs;
  j.range.running = false;
  // The stored request is the one the slot's thread serves.
  if (j.range_request && same_range_request(*j.range_request, e.request)) j.range.join();
  // A cancelled run is dropped even if it succeeded, and its request forgotten. If the user moves
  // from pair A to B and back to A while A runs, the stored request equals the current one, and
  // without the reset the call below would skip it and leave no frames.
  if (j.range.cancel.is_set()) {
    j.range_request.reset();
  } else if (auto current = current_range_request(s);
             current && same_range_request(*current, e.request)) {
    if (e.result) {
      s.preview.range_frames = std::move(*e.result);
    } else {
      set_status(s, fmt::format(fmt::runtime(text::kRangeFailed), e.result.error()));
    }
  }
  // Starts a pair that changed meanwhile. After an uncancelled failure of the same pair the stored
  // request still matches, so this does not loop.
  services(s).start_range_thumbnails(s);
}

// ---------------------------------------------------------------------------
// The scrub frame.

std::optional<atlas::AtlasResult> clone_scrub_lookup(const AppState& s, const MediaInfo& media) {
  const auto& loaded = s.preview.dense_preview.loaded;
  if (!loaded || loaded->media_path != media.path) return std::nullopt;
  return loaded->atlas;
}

std::optional<previews::ScrubTile> lookup_loaded_scrub_tile(const AppState& s,
                                                            const MediaInfo& media, double time) {
  const auto& loaded = s.preview.dense_preview.loaded;
  const auto& tiles = s.preview.dense_preview.tile_cache;
  if (!loaded || !tiles || loaded->media_path != media.path) return std::nullopt;
  // A worker may hold the cache for a whole segment decode: the GUI thread
  // never waits for it, and a busy cache counts as no tile.
  std::unique_lock lock(tiles->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  auto tile =
      services(s).engine.load_scrub_tile(tiles->value, loaded->atlas, time, CancelFlag{}, true);
  // A failed lookup and a missing tile are treated alike; the error is not reported because the
  // exact frame is still grabbed.
  if (!tile || !*tile) return std::nullopt;
  return std::move(**tile);
}

void start_scrub_thumbnail_job(AppState& s) {
  services(s).start_range_thumbnails(s);
  auto media = media_under_edit(s);
  JobsRecord& j = s.jobs;
  const double time = s.preview.scrub_time;
  bool shown = false;
  if (!s.preview.playing && media) {
    if (auto tile = lookup_loaded_scrub_tile(s, *media, time)) {
      s.preview.preview_frame = tile_image(std::move(*tile));
      shown = true;
    }
  }
  if (j.scrub.running) {
    // Only ids are compared: a scrub time that moved under the same id leaves the running grab
    // alone.
    if (j.scrub_running_id != j.scrub_request_id) j.scrub.cancel.set();
    return;
  }
  if (!media || !has_tools(s)) return;
  j.scrub.running = true;
  j.scrub_running_id = j.scrub_request_id;
  j.scrub.join();
  j.scrub.cancel = CancelFlag{};
  std::optional<atlas::AtlasResult> lookup;
  // The thread needs the atlas only when no tile could be shown here; otherwise it goes straight
  // to the exact frame, which replaces the tile.
  if (!shown) lookup = clone_scrub_lookup(s, *media);
  j.scrub.thread =
      start_thread_or_exit([engine = s.services->engine, sender = s.bg_sender,
                            tools = *s.tools.tool_paths, media = std::move(*media),
                            lookup = std::move(lookup), tiles = s.preview.dense_preview.tile_cache,
                            cancel = j.scrub.cancel, time, id = j.scrub_request_id]() mutable {
        scrub_thumbnail_thread(engine, sender, tools, media, lookup, tiles, cancel, time, id);
        sender.reset();
      });
}

void scrub_thumbnail_thread(const EngineFacade& engine, const BgSender& sender,
                            const tools::ToolPaths& tools, const MediaInfo& media,
                            const std::optional<atlas::AtlasResult>& lookup,
                            const std::shared_ptr<Locked<previews::ScrubTileCache>>& tiles,
                            const CancelFlag& cancel, double time, std::uint64_t request_id) {
  if (lookup && tiles) {
    try {
      std::optional<previews::ScrubTile> tile;
      {
        // The lock covers a possible segment decode, during which the GUI thread's try_to_lock
        // fails and it goes on without a tile. It is released before the tile is converted and
        // sent.
        std::lock_guard lock(tiles->mutex);
        auto found = engine.load_scrub_tile(tiles->value, *lookup, time, cancel, false);
        if (found && *found) tile = std::move(**found);
      }
      if (tile)
        send_quietly(sender, bg::ScrubTileReady{tile_image(std::move(*tile)), time, request_id});
    } catch (...) {
      // No tile: the exact frame below still answers.
    }
  }
  // Sent even after a cancel or a tile, since this event is what ends the run for
  // apply_scrub_frame.
  send_quietly(sender, bg::ScrubFrameReady{grab(engine, tools, media, time, cancel), request_id});
}

void apply_scrub_tile(AppState& s, bg::ScrubTileReady& e) {
  // The running flag and the slot stay untouched, as the same thread still has its exact frame to
  // send.
  if (e.request_id != s.jobs.scrub_request_id || s.preview.playing) return;
  s.preview.preview_frame = std::move(e.image);
}

void apply_scrub_frame(AppState& s, bg::ScrubFrameReady& e) {
  JobsRecord& j = s.jobs;
  j.scrub.running = false;
  // The final event of the slot's thread: it ends right after sending it.
  if (e.request_id == j.scrub_running_id) j.scrub.join();
  // Returning here also keeps the error of a cancelled, outdated grab out of the status line.
  // During playback nothing is restarted.
  if (e.request_id != j.scrub_request_id || s.preview.playing) {
    if (!s.preview.playing) services(s).start_scrub_thumbnail_job(s);
    return;
  }
  if (e.result) {
    s.preview.preview_frame = std::move(*e.result);
  } else {
    set_status(s, std::move(e.result).error());
  }
}

}  // namespace velk::shell
