/*
 * Everything funnels through ensure_reference_source: it takes the profile's lock, tries to
 * validate what is on disk, and only then downloads, checks and publishes a new source. The lock
 * travels inside the returned record, so a source stays reserved for as long as the caller keeps
 * that record. Segment export, background fill and the adapters for scene export and editing add
 * their own range checks or reshape the result. A profile folder appears only by publishing a
 * finished staging folder, and one that exists but fails validation is reported rather than
 * repaired.
 */
#include "downloads/source_cache.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/json_reader.hpp"
#include "base/paths.hpp"
#include "downloads/reference_cache.hpp"
#include "downloads/reference_link.hpp"
#include "downloads/ytdlp.hpp"
#include "engine/file_publish.hpp"
#include "engine/pipeline.hpp"

namespace velk::downloads {

namespace {

namespace fs = std::filesystem;
namespace msg = source_cache_text;

constexpr std::string_view kDownloadFolder = "download";
// The lock file lies beside the profile folder, not inside it, so it can be taken before that
// folder exists and the folder can be published whole.
constexpr std::string_view kLockSuffix = ".lock";
// Seconds, inclusive: for an expected 10.0 s, a probe of 10.5 passes and 10.6 does not.
constexpr double kDurationTolerance = 0.5;
// A range may end this far past the known duration.
constexpr double kEndSlack = 0.001;
constexpr std::string_view kManifestFields[] = {"profile", "id", "bytes", "duration"};

// symlink_status does not follow links, so a link to a folder or file fails here even when its
// target has the wanted type. A missing path or a failed look-up also gives false.
bool is_plain(const fs::path& p, fs::file_type type) {
  std::error_code ec;
  const fs::file_status s = fs::symlink_status(p, ec);
  return !ec && s.type() == type;
}

// A NaN on either side makes the comparison false, so an unknown duration never counts as a match.
bool close_to(double a, double b) { return std::abs(a - b) <= kDurationTolerance; }

// Downloads the profile into a staging folder beside `profile_folder` and
// publishes it; the caller holds the profile lock.
Result<MediaInfo> download_source(const tools::ToolPaths& tools, std::string_view link,
                                  const std::string& id, const std::string& profile,
                                  double expected_duration, const fs::path& profile_folder,
                                  const std::optional<DownloadRange>& range, bool low_thread,
                                  const CancelFlag& cancel, const ProgressSender& progress) {
  emit_stage(progress, msg::kStageDownload);
  // All work happens in the staging folder, so a failure at any step below leaves profile_folder
  // untouched and a later call can try again.
  auto staging = create_staging_folder(profile_folder);
  if (!staging) return fail(std::move(staging).error());
  const fs::path download = staging->path() / kDownloadFolder;
  auto got =
      download_reference_video(tools, link, "1080", download, range, low_thread, cancel, progress);
  if (!got) return fail(std::move(got).error());
  emit_stage(progress, msg::kStageCheck);
  auto found = first_probed_media(tools, download, cancel);
  if (!found) return fail(std::move(found).error());
  // Two levels of outcome: the outer result carries a failure of the search itself, the inner
  // optional is empty when no readable media was found in the folder.
  if (!*found) return fail(std::string(msg::kNoSource));
  MediaInfo media = std::move(**found);
  // The length must be checked before publishing. ensure_reference_source refuses an existing
  // folder that fails validation, so a source of the wrong length, once published, would block its
  // profile until someone removes it by hand.
  if (!close_to(media.duration, expected_duration)) return fail(std::string(msg::kLengthMismatch));
  const fs::path source = staging->path() / kSourceFileName;
  std::error_code ec;
  // The move stays inside the staging folder and gives the file the fixed name that validation
  // looks for, whatever name the download chose.
  fs::rename(media.path, source, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // Drops whatever else the download left behind, so that only the source and its manifest are
  // published.
  fs::remove_all(download, ec);
  if (ec) return fail(platform::os_error_text(ec));
  const std::uint64_t bytes = fs::file_size(source, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // The manifest records the measured size and the probed duration, not the expected one;
  // validate_source_cache_entry compares both on every reuse. It is written while the folder is
  // still private, so a published folder already has its manifest.
  auto written =
      file_ops::write_atomic(staging->path() / kSourceManifestName,
                             write_source_cache_manifest({profile, id, bytes, media.duration}),
                             file_ops::Durability::Durable);
  if (!written) return fail(std::move(written).error());
  // The last point at which a cancel stops the entry from being published.
  if (cancel.is_set()) return fail(std::string(download_text::kCancelled));
  auto published = publish_staging_folder(std::move(*staging), profile_folder);
  if (!published) return fail(std::move(published).error());
  // The probe was made on the file in the download folder, which is gone by now; the path must
  // name the published file before the caller uses it.
  media.path = profile_folder / kSourceFileName;
  return media;
}

// Requires 0 <= start < end <= duration + 0.001, with both ends finite. For a 60 s video an end of
// 60.0005 is accepted and 60.002 is refused. A NaN duration fails the last comparison.
bool valid_export_range(double start, double end, double duration) {
  return std::isfinite(start) && start >= 0.0 && std::isfinite(end) && start < end &&
         end <= duration + kEndSlack;
}

}  // namespace

std::string source_cache_profile(const std::optional<DownloadRange>& range) {
  if (!range) return std::string(kWholeSourceProfile);
  // Bit patterns keep the name exact where rounded decimals could give two close ranges one
  // folder. The range 0 to 10 s becomes "1080-range-v1-0000000000000000-4024000000000000". Only
  // the identical pair of doubles finds the same entry again.
  return fmt::format("1080-range-v1-{:016x}-{:016x}", std::bit_cast<std::uint64_t>(range->start),
                     std::bit_cast<std::uint64_t>(range->end));
}

std::string write_source_cache_manifest(const SourceCacheManifest& manifest) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["profile"] = manifest.profile;
  out["id"] = manifest.id;
  out["bytes"] = manifest.bytes;
  out["duration"] = manifest.duration;
  // An indent of -1 gives one line without spaces. The replace handler swaps invalid UTF-8 for the
  // replacement character, where the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Fields are read one at a time and the first missing or mistyped one ends the read with its own
// error, so a returned manifest is always fully filled. Whether the values fit the folder is left
// to validate_source_cache_entry.
Result<SourceCacheManifest> read_source_cache_manifest(std::string_view bytes) {
  auto doc = json::parse(bytes);
  if (!doc) return fail(std::move(doc).error());
  auto view = json::StructView::open(doc->root(), "Manifest", kManifestFields);
  if (!view) return fail(std::move(view).error());
  SourceCacheManifest out;
  auto profile = view->require("profile");
  if (!profile) return fail(std::move(profile).error());
  auto profile_text = json::get_string(**profile);
  if (!profile_text) return fail(std::move(profile_text).error());
  out.profile = std::move(*profile_text);
  auto id = view->require("id");
  if (!id) return fail(std::move(id).error());
  auto id_text = json::get_string(**id);
  if (!id_text) return fail(std::move(id_text).error());
  out.id = std::move(*id_text);
  auto size = view->require("bytes");
  if (!size) return fail(std::move(size).error());
  auto size_value = json::get_u64(**size);
  if (!size_value) return fail(std::move(size_value).error());
  out.bytes = *size_value;
  auto duration = view->require("duration");
  if (!duration) return fail(std::move(duration).error());
  auto duration_value = json::get_f64(**duration);
  if (!duration_value) return fail(std::move(duration_value).error());
  out.duration = *duration_value;
  return out;
}

// Checks run from cheap to costly: file types, the bounded manifest read, size and identity, and
// last the ffprobe run. Every failure gives the same empty result, so callers cannot tell a
// missing entry from a damaged one; ensure_reference_source looks at the folder itself to separate
// them. Both callers hold the profile lock here.
std::optional<MediaInfo> validate_source_cache_entry(const tools::ToolPaths& tools,
                                                     const fs::path& profile_folder,
                                                     std::string_view id, double expected_duration,
                                                     const CancelFlag& cancel) {
  if (!is_plain(profile_folder, fs::file_type::directory)) return std::nullopt;
  auto read =
      file_ops::read_regular_bounded(profile_folder / kSourceManifestName, kSourceManifestLimit);
  if (!read || read->kind != file_ops::RegularReadKind::Read) return std::nullopt;
  auto manifest = read_source_cache_manifest(read->bytes);
  if (!manifest) return std::nullopt;
  const fs::path source = profile_folder / kSourceFileName;
  if (!is_plain(source, fs::file_type::regular)) return std::nullopt;
  std::error_code ec;
  const std::uint64_t size = fs::file_size(source, ec);
  // Comparing the folder's name and the id with the manifest refuses an entry that was copied or
  // renamed into another profile or another video's folder.
  if (ec || profile_folder.filename().native() != manifest->profile || manifest->id != id ||
      size != manifest->bytes || !close_to(manifest->duration, expected_duration)) {
    return std::nullopt;
  }
  // A matching size does not show that the file still reads as media, so it is probed again. The
  // caller gets this fresh probe, not the manifest's numbers.
  auto probed = probe_media(tools.ffprobe, source, cancel);
  if (!probed || !close_to(probed->duration, expected_duration)) return std::nullopt;
  return std::move(*probed);
}

Result<CachedSource> ensure_reference_source(const tools::ToolPaths& tools, std::string_view link,
                                             double expected_duration, const fs::path& cache_root,
                                             const std::optional<DownloadRange>& range,
                                             bool low_thread, const CancelFlag& cancel,
                                             const ProgressSender& progress) {
  auto reference = parse_reference_link(link);
  if (!reference) return fail(std::move(reference).error());
  // Refused before anything is created on disk. A NaN or infinite length could never match a
  // probe, so the download would be wasted.
  if (!std::isfinite(expected_duration) || expected_duration <= 0.0) {
    return fail(std::string(download_text::kBadDuration));
  }
  if (cancel.is_set()) return fail(std::string(download_text::kCancelled));
  const fs::path entry = cache_root / reference->id;
  const std::string profile = source_cache_profile(range);
  // One lock per profile, so two ranges of the same video can be fetched at once while two
  // requests for the same range exclude each other.
  const fs::path lock_path = entry / (profile + std::string(kLockSuffix));
  std::error_code ec;
  fs::create_directories(entry, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // create_directories accepts a link that leads to an existing folder, so the entry is looked at
  // again without following links. The lock path is checked in the same step, before the lock is
  // opened through it.
  const fs::file_status entry_status = fs::symlink_status(entry, ec);
  if (ec) return fail(platform::os_error_text(ec));
  if (entry_status.type() != fs::file_type::directory || file_ops::is_symlink(lock_path)) {
    return fail(std::string(msg::kEntryIsLink));
  }
  CachedSource out;
  // The lock goes straight into the record to be returned, so each early return below releases it
  // along with `out`. An error means locking itself failed; a status other than Acquired means
  // someone else holds the profile.
  auto taken =
      platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Exclusive, out.lock);
  if (!taken) return fail(std::move(taken).error());
  if (*taken != platform::FileLock::Status::Acquired) return fail(std::string(msg::kBusy));

  const fs::path profile_folder = entry / profile;
  // Validation runs only under the lock, so no other holder can be publishing this profile
  // meanwhile.
  if (auto valid = validate_source_cache_entry(tools, profile_folder, reference->id,
                                               expected_duration, cancel)) {
    emit_stage(progress, msg::kStageReuse);
    out.media = std::move(*valid);
    return out;
  }
  // Something is there but did not validate. It is left in place and reported, because publishing
  // needs the name free and this cache does not delete entries.
  if (file_ops::exists_nofollow(profile_folder)) return fail(std::string(msg::kUnreadable));
  auto media = download_source(tools, link, reference->id, profile, expected_duration,
                               profile_folder, range, low_thread, cancel, progress);
  if (!media) return fail(std::move(media).error());
  out.media = std::move(*media);
  return out;
}

std::optional<CachedSource> open_cached_reference_source(const tools::ToolPaths& tools,
                                                         std::string_view link,
                                                         double expected_duration,
                                                         const fs::path& cache_root,
                                                         const CancelFlag& cancel) {
  const auto reference = reference_link_id(link);
  if (!reference) return std::nullopt;
  const fs::path entry = cache_root / reference->id;
  // Each path is checked before use because this look-up must leave the disk unchanged: a missing
  // entry or lock file means there is no ready source.
  if (!is_plain(entry, fs::file_type::directory)) return std::nullopt;
  const fs::path lock_path = entry / (std::string(kWholeSourceProfile) + std::string(kLockSuffix));
  if (!is_plain(lock_path, fs::file_type::regular)) return std::nullopt;
  CachedSource out;
  // The existing-only variant is used so that a lock file which vanished after the check above is
  // not created anew.
  auto taken = platform::FileLock::try_acquire_existing(
      lock_path, platform::FileLock::Mode::Exclusive, out.lock);
  if (!taken || *taken != platform::FileLock::Status::Acquired) return std::nullopt;
  auto valid = validate_source_cache_entry(tools, entry / kWholeSourceProfile, reference->id,
                                           expected_duration, cancel);
  if (!valid) return std::nullopt;
  out.media = std::move(*valid);
  return out;
}

fs::path source_cache_root(const fs::path& folder) {
  // An empty path and a bare root have no parent to place the cache in, so the current folder is
  // used. By contrast "/videos/out" gives "/videos/reference-source-cache".
  if (folder.empty() || (folder.has_root_path() && folder.relative_path().empty())) {
    return fs::path(".") / kSourceCacheFolder;
  }
  return paths::parent(folder) / kSourceCacheFolder;
}

Result<HeldReferenceSource> ensure_held_reference_source(
    const tools::ToolPaths& tools, const std::string& link, double duration,
    const fs::path& cache_folder, std::optional<std::pair<double, double>> range, bool low_threads,
    const CancelFlag& cancel, const ProgressSender& sender) {
  std::optional<DownloadRange> wanted;
  if (range) wanted = DownloadRange{range->first, range->second};
  auto source = ensure_reference_source(tools, link, duration, cache_folder, wanted, low_threads,
                                        cancel, sender);
  if (!source) return fail(std::move(source).error());
  // The lock moves into shared ownership, so the source stays reserved until the last copy of the
  // held record is gone.
  auto lock = std::make_shared<platform::FileLock>(std::move(source->lock));
  return HeldReferenceSource{std::move(source->media), std::move(lock)};
}

previews::EditReferenceServices edit_reference_services() {
  previews::EditReferenceServices services;
  services.reference_id = [](std::string_view link) -> std::optional<std::string> {
    auto reference = reference_link_id(link);
    if (!reference) return std::nullopt;
    return std::move(reference->id);
  };
  services.fetch_metadata = fetch_reference_metadata;
  services.open_cached_source =
      [](const tools::ToolPaths& tools, std::string_view link, double duration,
         const fs::path& cache_root,
         const CancelFlag& cancel) -> std::optional<previews::CachedEditSource> {
    auto source = open_cached_reference_source(tools, link, duration, cache_root, cancel);
    if (!source) return std::nullopt;
    auto lock = std::make_shared<platform::FileLock>(std::move(source->lock));
    return previews::CachedEditSource{std::move(source->media), std::move(lock)};
  };
  services.source_cache_root = source_cache_root;
  // The 360p download bypasses the cache: it goes directly into the caller's folder, takes no
  // profile lock and always fetches the whole video.
  services.download_360 = [](const tools::ToolPaths& tools, std::string_view link,
                             const fs::path& folder, const CancelFlag& cancel,
                             const ProgressSender& progress) -> Result<void> {
    auto got =
        download_reference_video(tools, link, "360", folder, std::nullopt, false, cancel, progress);
    if (!got) return fail(std::move(got).error());
    return ok();
  };
  return services;
}

Result<fs::path> export_reference_segment(const tools::ToolPaths& tools, std::string_view link,
                                          std::optional<double> preview_duration, double start,
                                          double end, const fs::path& output,
                                          const SegmentEncode& encode, const fs::path& cache_root,
                                          const CancelFlag& cancel,
                                          const ProgressSender& progress) {
  if (!preview_duration) return fail(std::string(msg::kNoPreviewDuration));
  // The output path is checked up front, so a name already in use costs no download.
  if (!valid_export_range(start, end, *preview_duration) || file_ops::exists_nofollow(output)) {
    return fail(std::string(msg::kBadExport));
  }
  const auto reference = reference_link_id(link);
  if (!reference) return fail(std::string(msg::kNoLinkId));
  const double length = end - start;
  // Where the segment starts within the chosen source file. A whole video keeps the requested
  // start; a range file begins at the segment itself, so the offset becomes 0 below. For 30 to 42
  // s that means encoding 30 to 42 of the whole video or 0 to 12 of the range file.
  double offset = start;
  // Starts as a failure so that the whole-video step below runs both when the range attempt was
  // skipped and when it failed.
  Result<CachedSource> source = fail(std::string());
  // Mere existence of the whole-video folder decides this, without validation. If that folder
  // turns out to be locked or unreadable, the export fails with that message and no range is
  // tried.
  if (!file_ops::exists_nofollow(cache_root / reference->id / kWholeSourceProfile)) {
    source = ensure_reference_source(tools, link, length, cache_root, DownloadRange{start, end},
                                     false, cancel, progress);
    if (source) {
      offset = 0.0;
    } else if (cancel.is_set()) {
      // A cancelled range attempt must end here, or the fallback would go on to request the whole
      // video.
      return fail(std::move(source).error());
    } else {
      progress.send(event::Log{std::string(msg::kRangeFallback)});
    }
  }
  if (!source) {
    // The expected length is now that of the full video, not of the segment, and `offset` still
    // holds the requested start.
    source = ensure_reference_source(tools, link, *preview_duration, cache_root, std::nullopt,
                                     false, cancel, progress);
    if (!source) return fail(std::move(source).error());
  }
  double until = offset + length;
  // A source may be up to 0.5 s shorter than expected, so the end is clipped to what it holds: a
  // 12 s range probed at 11.8 s is encoded from 0 to 11.8.
  if (!std::isnan(source->media.duration)) until = std::min(until, source->media.duration);
  const pipeline::ConversionJob job =
      pipeline::conversion_job(source->media, output, encode, offset, until);
  // The source's lock is held by `source` until the encode is done.
  return pipeline::run_video_conversion_labeled(tools, job, cancel, progress);
}

Result<CachedSource> prepare_background_source(const tools::ToolPaths& tools, std::string_view link,
                                               double preview_duration,
                                               const std::optional<DownloadRange>& range,
                                               const fs::path& cache_root, const CancelFlag& cancel,
                                               const ProgressSender& progress) {
  const bool duration_ok = std::isfinite(preview_duration) && preview_duration > 0.0;
  // Exactly 120 s or 300 s still passes. A reversed or NaN range is not greater than the limit, so
  // it gets through here and is refused by the range check below with its own message.
  const bool too_large = range ? range->end - range->start > kBackgroundRangeLimit
                               : preview_duration > kBackgroundWholeLimit;
  if (!duration_ok || too_large) return fail(std::string(msg::kBackgroundTooLarge));
  if (range && !valid_export_range(range->start, range->end, preview_duration)) {
    return fail(std::string(msg::kBackgroundBadRange));
  }
  // A range file is as long as the range, so 20 to 50 s must probe at about 30 s, whatever the
  // video's full length.
  const double expected = range ? range->end - range->start : preview_duration;
  return ensure_reference_source(tools, link, expected, cache_root, range, true, cancel, progress);
}

}  // namespace velk::downloads
