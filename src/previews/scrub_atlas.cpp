/*
 * Cuts a video into sprite sheets of evenly spaced frames with ffmpeg and keeps them in a cache
 * folder named by a hash of the source's facts and the options. A build derives the key and plan
 * first, takes the key's lock, then either reuses the existing entry or deletes a stale one and
 * makes a new one. New work goes into a staging folder: the proxy unless the source is used
 * directly, the segments, and the manifest last, before the folder is published under the key.
 * Reuse relies on that manifest, and both outcomes end by trimming the cache.
 */
#include "previews/scrub_atlas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <utility>

#include "base/file_ops.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "engine/file_publish.hpp"
#include "previews/atlas_cache.hpp"
#include "records/date.hpp"

namespace velk::atlas {

namespace {

// How many source frames before its first tile's time a segment's cut starts decoding, so that
// the frame shown there (the last one at or before it) is among those decoded.
constexpr double kSeekLeadFrames = 2.0;

Unexpected os_error(const std::error_code& ec) { return fail(platform::os_error_text(ec)); }

// The file clock's epoch need not be 1970, so the time is converted to the system clock before
// counting. Times before 1970 all become 0, because the key text carries an unsigned number.
json::u128 unix_nanoseconds(fs::file_time_type t) {
  const auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<json::u128>(ns);
}

// The canonical source path with the size and time of the file it names.
Result<AtlasSourceFacts> source_facts(const fs::path& source) {
  // Links are resolved first, so two routes to the same file give the same key, and the size and
  // time are read from the resolved path.
  std::error_code ec;
  AtlasSourceFacts f;
  f.canonical = fs::canonical(source, ec);
  if (ec) return os_error(ec);
  f.size = fs::file_size(f.canonical, ec);
  if (ec) return os_error(ec);
  const fs::file_time_type t = fs::last_write_time(f.canonical, ec);
  if (ec) return os_error(ec);
  f.modified = unix_nanoseconds(t);
  return f;
}

// The source's facts and the entry key of a build.
Result<std::pair<AtlasSourceFacts, std::string>> entry_key(std::string_view kind,
                                                           std::string_view label,
                                                           const fs::path& source,
                                                           const AtlasOptions& options) {
  // The key is the SHA-256 of the key text in hex, which makes it usable as a folder name whatever
  // characters the source path holds. The facts are returned with it so that callers use the same
  // canonical path that was hashed.
  auto facts = source_facts(source);
  if (!facts) return fail(facts.error());
  auto key_text = atlas_key_text(kind, label, *facts, options);
  if (!key_text) return fail(key_text.error());
  std::string key = sha256::hex(*key_text);
  // An empty digest (the crypto library out of memory) must never name a folder.
  if (key.empty()) {
    return fail(atlas_failure_message(std::make_error_code(std::errc::not_enough_memory)));
  }
  return std::pair{std::move(*facts), std::move(key)};
}

// Creates `dir` with its parents and checks that it is a plain folder.
Result<void> ensure_plain_folder(const fs::path& dir, std::string_view link_message) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return os_error(ec);
  // Creating the folder succeeds when the path is already a link to a folder, so the link itself
  // is examined afterwards. Only the last component is checked; a link among the parents is
  // accepted.
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec) return os_error(ec);
  if (fs::is_symlink(st) || !fs::is_directory(st)) return fail(link_message);
  return ok();
}

// False covers a missing path, a link, a folder and a failed query alike. When it returns false,
// the value behind `size` must not be used.
bool plain_file(const fs::path& p, std::uintmax_t* size = nullptr) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  if (size != nullptr) {
    *size = fs::file_size(p, ec);
    if (ec) return false;
  }
  return true;
}

// Examines an existing entry that failed the reuse check and deletes it
// when it is verifiably this key's own; anything else is kept with a message.
Result<void> remove_stale_entry(const fs::path& entry, std::string_view key) {
  // The order matters: the folder type, the manifest, its key and the folder's contents are each
  // confirmed before the recursive delete, and the first check that does not hold leaves the entry
  // untouched. The caller then fails the build, since it cannot publish over something it does not
  // own.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(entry, ec);
  if (ec) return os_error(ec);
  // A link or non-folder is never read through: what it names lies outside the cache.
  if (fs::is_symlink(st) || !fs::is_directory(st)) return fail(build_text::kStaleKept);
  ManifestFile read = read_atlas_manifest(entry / kManifestFileName);
  if (read.status == ManifestRead::Unreadable) return fail(std::move(read.error));
  if (read.status != ManifestRead::Ok) return fail(build_text::kStaleUnreadable);
  if (read.result.source_key != key) return fail(build_text::kStaleKept);
  auto own = entry_content_size(entry, read.result);
  if (!own) return fail(own.error());
  if (!*own) return fail(build_text::kStaleUnmanaged);
  fs::remove_all(entry, ec);
  if (ec) return os_error(ec);
  return ok();
}

// The reused result after its manifest's time is refreshed (the trim orders
// entries by it) and the cache is trimmed.
Result<AtlasResult> answer_reused(AtlasResult reused, const fs::path& entry, const fs::path& root,
                                  const AtlasOptions& options, std::string_view key,
                                  const CancelFlag& cancel) {
  // Failing to refresh the time does not spoil the result; the entry merely keeps its older place
  // in the trim order. A failed trim, in contrast, fails the call.
  std::error_code ignored;
  fs::last_write_time(entry / kManifestFileName, fs::file_time_type::clock::now(), ignored);
  if (auto r = prune_atlas_cache(root, options.max_entries, options.max_cache_bytes, key, cancel);
      !r) {
    return fail(r.error());
  }
  return reused;
}

// Steps 10 to 17 of a build: everything made inside a staging folder, which
// is removed on every failure and published whole as `entry` on success.
Result<AtlasResult> build_entry(const tools::ToolPaths& tools, const MediaInfo& media,
                                const AtlasOptions& options, const AtlasProfile& plan,
                                const fs::path& entry, const fs::path& canonical, std::string key,
                                const CancelFlag& cancel, const ProgressSender& progress) {
  auto staging = create_staging_folder(entry);
  if (!staging) return fail(staging.error());
  fs::path video = canonical;
  // With a reused source the cuts read the original file directly; otherwise they read the small
  // proxy, which is published together with the sheets.
  if (!options.reuse_source) {
    video = staging->path() / kProxyFileName;
    if (auto r = build_scrub_proxy(tools, canonical, video, cancel, progress); !r) {
      return fail(r.error());
    }
  }
  // Running sum of the segment files alone. The proxy and the manifest are not counted against the
  // plan's byte limit.
  std::uint64_t total = 0;
  auto cut = [&](const Segment& s, const AtlasSeek& seek) -> Result<void> {
    if (auto r = atlas_cancelled_result(cancel); !r) return r;
    const fs::path out = staging->path() / s.file_name;
    auto run = run_tool_streaming(tools.ffmpeg, atlas_segment_args(seek, video, plan, s, out), {},
                                  cancel, std::nullopt, progress);
    if (!run) return fail(run.error());
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(out, ec);
    if (ec) return fail(atlas_failure_message(ec));
    // Comparing with the room left, before adding, keeps the sum from wrapping round to a small
    // value that would pass the limit below.
    if (size > std::numeric_limits<std::uint64_t>::max() - total) {
      return fail(build_text::kSizeError);
    }
    total += size;
    // Checked after every segment, so a build over its limit stops without cutting the rest. An
    // empty file is refused as well, matching the reuse check, which would never accept such an
    // entry.
    if (size == 0 || total > plan.max_bytes) return fail(build_text::kOverBudget);
    return ok();
  };
  // The first segment starts at 0, so its seek does not depend on the probe: the two run at once
  // (a probe's failure still wins, as if it had run first).
  auto probe = [&tools, &video] { return probe_media_uncancellable(tools.ffprobe, video); };
  // Declared after `staging` and `video`, so it is destroyed before them. A future from std::async
  // waits in its destructor, which keeps the probe's references and the file it reads alive even
  // if the cut throws.
  std::future<Result<MediaInfo>> probing;
  try {
    probing = std::async(std::launch::async, probe);
  } catch (const std::system_error&) {
    // No thread to be had: probe first, as the plain order would.
  }
  // A placeholder to be overwritten by the direct probe or by the future's result before it is
  // examined.
  Result<MediaInfo> probed = fail(std::string());
  if (!probing.valid()) {
    probed = probe();
    if (!probed) return fail(probed.error());
  }
  // The result is held back rather than returned at once, because the probe has to be collected
  // and its error reported first.
  Result<void> first = cut(plan.segments.front(), AtlasSeek{});
  if (probing.valid()) probed = probing.get();
  if (!probed) return fail(probed.error());
  if (!first) return fail(first.error());
  // The later seeks use the length and rate probed from the file being cut, not those in `media`,
  // since the proxy's rate and exact length can differ from the original's.
  for (std::size_t i = 1; i < plan.segments.size(); ++i) {
    const Segment& s = plan.segments[i];
    if (auto r = cut(s, atlas_segment_seek(s.start, probed->duration, probed->fps)); !r) {
      return fail(r.error());
    }
  }

  AtlasResult result;
  result.source_key = std::move(key);
  // Both paths name the final folder although the files still lie in staging: the manifest has to
  // be true after publishing, and the reuse check compares these paths with the entry's own.
  result.proxy_path = options.reuse_source ? canonical : entry / kProxyFileName;
  result.sprite_path = entry / plan.segments.front().file_name;
  result.frame_rate = media.fps;
  result.total_bytes = total;
  result.created_at = date::format_iso_utc(platform::unix_seconds_now());
  result.plan = plan;
  auto text = write_atlas_result(result);
  if (!text) return fail(text.error());
  // Written after all segments have passed, so the recorded total is final, and made durable
  // before the folder takes its public name.
  if (auto w = file_ops::write_atomic(staging->path() / kManifestFileName, *text,
                                      file_ops::Durability::Durable);
      !w) {
    return fail(w.error());
  }
  // The last point at which a cancel can still discard the work; once published, the entry stays.
  if (auto r = atlas_cancelled_result(cancel); !r) return fail(r.error());
  if (auto p = publish_staging_folder(std::move(*staging), entry); !p) return fail(p.error());
  return result;
}

}  // namespace

// Builds a JSON array of four strings followed by eight bare values. A change to the source's size
// or time, or to a listed option, gives another key and so another folder. The cache limits
// `max_entries` and `max_cache_bytes` are left out, so changing them keeps existing entries
// usable. The exact text is hashed: altering the order or the number format makes present entries
// unreachable.
Result<std::string> atlas_key_text(std::string_view kind, std::string_view label,
                                   const AtlasSourceFacts& source, const AtlasOptions& o) {
  auto path = json_writer::path_text(source.canonical);
  if (!path) return fail(path.error());
  std::string out = "[";
  out += text::quoted(kAtlasProfileTag, text::QuoteStyle::json);
  out += ',';
  out += text::quoted(kind, text::QuoteStyle::json);
  out += ',';
  out += text::quoted(label, text::QuoteStyle::json);
  out += ',';
  out += text::quoted(*path, text::QuoteStyle::json);
  out += fmt::format(",{},{},{},{},{},{},{},{}]", source.size, json::to_decimal(source.modified),
                     text::format_json_float(o.target_fps), o.max_frames, o.max_bytes,
                     o.estimated_bytes_per_frame, o.tiles_per_segment,
                     o.reuse_source ? "true" : "false");
  return out;
}

// A group size of 1 makes each frame a keyframe, so a seek into the proxy needs no earlier frames
// decoded. Width -2 follows the aspect ratio rounded to an even number, as yuv420p requires: 1920
// × 1080 becomes 640 × 360. Sound is dropped.
std::vector<std::string> scrub_proxy_args(const fs::path& source, const fs::path& output) {
  return {"-nostdin",
          "-v",
          "error",
          "-filter_threads",
          "2",
          "-i",
          source.native(),
          "-vf",
          "fps=30,scale=-2:360:force_original_aspect_ratio=decrease",
          "-r",
          "30",
          "-c:v",
          "libx264",
          "-threads",
          "2",
          "-preset",
          "fast",
          "-crf",
          "28",
          "-g",
          "1",
          "-keyint_min",
          "1",
          "-sc_threshold",
          "0",
          "-pix_fmt",
          "yuv420p",
          "-an",
          "-movflags",
          "+faststart",
          output.native()};
}

std::vector<std::string> atlas_segment_args(const AtlasSeek& seek, const fs::path& video,
                                            const AtlasProfile& profile, const Segment& segment,
                                            const fs::path& output) {
  // With an interval of 0.5 s and 100 tiles, the last frame is held for 50 s, enough to fill the
  // sheet even if the video ends right after the seek. The padding must come before the fps
  // filter, which turns the held frame into tiles.
  const std::string interval = text::format_shortest(profile.interval);
  // Tile k shows the last frame at or before lead + k intervals after the seek: the frames are
  // moved so that the first tile's time is 0, the last one is held for as long as the segment
  // lasts (so the tiles past the video's end show it), and each is rounded up onto the tile grid
  // (a frame between two tile times belongs to the later one).
  std::string filter = fmt::format(
      "setpts=PTS-{0}/TB,tpad=stop_mode=clone:stop_duration={1},fps=fps=1/{2}:start_time=0:"
      "round=up,scale=320:-2:flags=lanczos,tile={3}x{4}:nb_frames={5}:padding=0:margin=0",
      text::format_shortest(seek.lead),
      text::format_shortest(static_cast<double>(segment.frame_count) * profile.interval), interval,
      segment.columns, segment.rows, segment.frame_count);
  // `-ss` stands before `-i`, so ffmpeg seeks in the input and timestamps restart near 0 at the
  // seek point; the filter's subtraction of `lead` depends on that. One output frame is one
  // complete sheet.
  return {"-nostdin",
          "-v",
          "error",
          "-filter_threads",
          "2",
          "-ss",
          text::format_shortest(seek.seek),
          "-i",
          video.native(),
          "-vf",
          std::move(filter),
          "-frames:v",
          "1",
          "-q:v",
          "5",
          output.native()};
}

// Keeps the time at least one frame before the end, so that there is a picture to decode. For 10 s
// at 25 fps the limit is 9.96: a start of 4 stays 4, a start of 12 becomes 9.96. Expects `fps`
// above zero.
double atlas_seek_time(double start, double duration, double fps) {
  return std::min(start, std::max(0.0, duration - 1.0 / fps));
}

// Splits the first tile's time into a seek and the remaining lead, which add up to it. Start 4 in
// a 10 s video at 25 fps gives seek 3.92 and lead 0.08. Near the beginning the seek stops at 0 and
// the lead shrinks: start 0.04 gives seek 0 and lead 0.04.
AtlasSeek atlas_segment_seek(double start, double duration, double fps) {
  const double first_tile = atlas_seek_time(start, duration, fps);
  const double seek = std::max(0.0, first_tile - kSeekLeadFrames / fps);
  return AtlasSeek{seek, first_tile - seek};
}

Result<void> build_scrub_proxy(const tools::ToolPaths& tools, const fs::path& source,
                               const fs::path& output, const CancelFlag& cancel,
                               const ProgressSender& progress) {
  auto run = run_tool_streaming(tools.ffmpeg, scrub_proxy_args(source, output), {}, cancel,
                                std::nullopt, progress);
  if (!run) return fail(run.error());
  return ok();
}

// Any doubt yields nullopt and nothing is deleted here; the build then decides what becomes of the
// entry. The checks run from cheap to costly, with the probe of the proxy last because it starts a
// process.
std::optional<AtlasResult> reuse_atlas_cache(const tools::ToolPaths& tools, const fs::path& entry,
                                             std::string_view key, const AtlasProfile& profile,
                                             const std::optional<fs::path>& source,
                                             const AtlasProxyCheck& proxy_reads) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(entry, ec);
  if (ec || fs::is_symlink(st) || !fs::is_directory(st)) return std::nullopt;
  const fs::path manifest = entry / kManifestFileName;
  const fs::path proxy = source ? *source : entry / kProxyFileName;
  if (!plain_file(manifest) || !plain_file(proxy)) return std::nullopt;
  ManifestFile read = read_atlas_manifest(manifest);
  if (read.status != ManifestRead::Ok) return std::nullopt;
  AtlasResult& stored = read.result;
  if (stored.source_key != key) return std::nullopt;
  // Only an entry holding nothing but its own files is reused (nothing foreign is taken over).
  auto own = entry_content_size(entry, stored);
  if (!own || !*own) return std::nullopt;
  // Plans are compared through their JSON text, so a difference in any serialized field rejects
  // the entry. The test for empty segments also guards the `front()` call below.
  if (profile.segments.empty() || atlas_profile_json(stored.plan) != atlas_profile_json(profile)) {
    return std::nullopt;
  }
  // The manifest stores full paths, so an entry whose cache root was moved elsewhere no longer
  // matches and is not reused.
  if (!paths::equal_components(stored.proxy_path, proxy) ||
      !paths::equal_components(stored.sprite_path, entry / profile.segments.front().file_name)) {
    return std::nullopt;
  }
  std::uint64_t total = 0;
  for (const Segment& s : stored.plan.segments) {
    std::uintmax_t size = 0;
    if (!plain_file(entry / s.file_name, &size) || size == 0) return std::nullopt;
    if (size > std::numeric_limits<std::uint64_t>::max() - total) return std::nullopt;
    total += size;
  }
  // The sizes on disk must add up to exactly the recorded total, which exposes a segment that was
  // cut short or replaced by one of another length.
  if (total != stored.total_bytes || total > profile.max_bytes) return std::nullopt;
  // A caller's check replaces the default probe entirely when one is given.
  const bool reads = proxy_reads ? proxy_reads(tools, proxy)
                                 : probe_media_uncancellable(tools.ffprobe, proxy).has_value();
  if (!reads) return std::nullopt;
  stored.cached = true;
  return std::move(stored);
}

Result<void> atlas_cancelled_result(const CancelFlag& cancel) {
  if (cancel.is_set()) return fail(process_text::kCancelled);
  return ok();
}

std::string atlas_failure_message(const std::error_code& error) {
  return std::string(build_text::kFailurePrefix) + platform::os_error_text(error);
}

// Only computes the path: it creates nothing, takes no lock and does not look whether the proxy
// exists. The kind, label, source and options must equal those of the build, or the key names
// another folder.
Result<fs::path> atlas_reuse_proxy_path(const fs::path& root, std::string_view kind,
                                        std::string_view label, const fs::path& source,
                                        const AtlasOptions& options) {
  auto keyed = entry_key(kind, label, source, options);
  if (!keyed) return fail(keyed.error());
  if (options.reuse_source) return std::move(keyed->first.canonical);
  return root / keyed->second / kProxyFileName;
}

// Takes the shorter length, so that no tiles are planned past the last picture when the sound runs
// longer: 10 s with 9.6 s of video gives 9.6, while 10.4 s of video still gives 10.
double atlas_plan_duration(const MediaInfo& media) {
  return media.video_duration && *media.video_duration < media.duration ? *media.video_duration
                                                                        : media.duration;
}

Result<AtlasResult> build_scrub_atlas(const tools::ToolPaths& tools, const MediaInfo& media,
                                      const AtlasOptions& options, const fs::path& root,
                                      std::string_view kind, std::string_view label,
                                      const CancelFlag& cancel, const ProgressSender& progress,
                                      const AtlasProxyCheck& proxy_reads) {
  if (auto r = atlas_cancelled_result(cancel); !r) return fail(r.error());
  auto keyed = entry_key(kind, label, media.path, options);
  if (!keyed) return fail(keyed.error());
  const AtlasSourceFacts& facts = keyed->first;
  const std::string& key = keyed->second;
  // Planned before any folder is made, so options that cannot be planned leave the disk untouched.
  auto plan = plan_atlas_profile(atlas_plan_duration(media), options);
  if (!plan) return fail(plan.error());

  // The root is checked before the locks folder is created inside it, so a linked root is refused
  // before anything is added through it.
  if (auto r = ensure_plain_folder(root, build_text::kRootIsLink); !r) return fail(r.error());
  if (auto r = ensure_plain_folder(root / kLocksFolderName, build_text::kLocksIsLink); !r) {
    return fail(r.error());
  }
  const fs::path lock_path = atlas_lock_path(root, key);
  // Tested before the lock is opened, since opening could follow the link to a file elsewhere.
  if (file_ops::is_symlink(lock_path)) return fail(build_text::kLockIsLink);
  // Held until this function returns, on every path.
  platform::FileLock lock;
  // Does not wait: when another build holds this key, the call fails with the busy message. Builds
  // with different keys use different locks.
  auto locked =
      platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Exclusive, lock);
  if (!locked) return fail(locked.error());
  if (*locked == platform::FileLock::Status::Busy) return fail(build_text::kBusy);

  const fs::path entry = root / key;
  const std::optional<fs::path> source =
      options.reuse_source ? std::optional<fs::path>(facts.canonical) : std::nullopt;
  // Checked while the lock is held, so no other build of this key can replace or remove the entry
  // between the check and its use.
  if (auto reused = reuse_atlas_cache(tools, entry, key, *plan, source, proxy_reads)) {
    return answer_reused(std::move(*reused), entry, root, options, key, cancel);
  }
  // Does not follow links, so even a dangling link counts as existing and is refused by the stale
  // check instead of surfacing later as a publishing error.
  if (file_ops::exists_nofollow(entry)) {
    if (auto r = remove_stale_entry(entry, key); !r) return fail(r.error());
  }
  // `key` is passed as a copy, because the trim below still needs it after the build has moved its
  // own into the result.
  auto built =
      build_entry(tools, media, options, *plan, entry, facts.canonical, key, cancel, progress);
  if (!built) return built;
  if (auto r = prune_atlas_cache(root, options.max_entries, options.max_cache_bytes, key, cancel);
      !r) {
    return fail(r.error());
  }
  return built;
}

}  // namespace velk::atlas
