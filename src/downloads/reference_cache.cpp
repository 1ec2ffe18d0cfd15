/*
 * Keeps small preview videos on disk, one folder per reference id, and hands out a ready one
 * either by reusing it or by building it anew. Preparation settles the metadata first, takes the
 * cache lock, prunes, then probes the existing entry or builds a replacement in a staging folder
 * that is swapped in by renames. The entry check is the shared gate: pruning, reuse and
 * replacement act only on folders that pass it. A manifest's modification time doubles as the
 * last-use time, driving both freshness and deletion order. The prune and replace functions take
 * no lock themselves, so their caller must already hold it.
 */
#include "downloads/reference_cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "downloads/download.hpp"
#include "downloads/reference_link.hpp"
#include "downloads/ytdlp.hpp"
#include "engine/file_publish.hpp"
#include "engine/probe.hpp"
#include "previews/edit_reference.hpp"
#include "previews/scrub_atlas.hpp"

namespace velk::downloads {

namespace {

namespace fs = std::filesystem;
namespace msg = reference_cache_text;
using Clock = std::chrono::system_clock;

constexpr std::string_view kDownloadFolder = "download";
constexpr std::string_view kPrevious = "previous";
constexpr double kDurationTolerance = 0.5;
constexpr std::string_view kManifestFields[] = {"proxyProfile", "videoId", "metadata", "sourceUrl"};

std::string cancelled() { return std::string(download_text::kCancelled); }

// A plain folder or file, never reached through a final link.
bool is_plain(const fs::file_status& s, fs::file_type type) {
  // The status has to come from symlink_status; one taken with fs::status would describe the
  // link's target and the link would go unnoticed.
  return s.type() == type && !fs::is_symlink(s);
}

// The error code is dropped on purpose of the return value: a missing or unreadable path yields a
// status whose type is neither directory nor regular, so is_plain turns it down without a separate
// check.
fs::file_status status_nofollow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec);
}

// Converts from the file clock to the system clock so that age_of can subtract the result from the
// current time. On failure the returned time is only a placeholder, so callers must look at `ec`
// first.
Clock::time_point modified_time(const fs::path& p, std::error_code& ec) {
  const auto t = fs::last_write_time(p, ec);
  if (ec) return {};
  return std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(t));
}

// Now minus `then`; a time in the future counts as no age at all.
std::chrono::duration<double> age_of(Clock::time_point then) {
  // A clock set back after an entry was written would otherwise give a negative age. Zero means
  // such an entry counts as fresh and is not dropped for its age.
  const auto now = Clock::now();
  if (then > now) return std::chrono::duration<double>(0.0);
  return std::chrono::duration<double>(now - then);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above `b` rather than adding first, because an unsigned sum
  // would wrap round to a small number and make a full cache look nearly empty.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A number of bytes from a positive option value: the fraction dropped,
// anything past the largest u64 saturating.
std::uint64_t whole_bytes(double value) {
  // The literal is 2^64, the first double too large for the type; casting it or anything above is
  // undefined behaviour, hence the test before the cast. Below it 2.9 becomes 2, and 0.5 becomes
  // 0, a budget that leaves room for no bytes at all.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// An unknown duration is accepted, since the probe supplies the real one later. A known one must
// be finite and above zero, which also turns away NaN.
bool usable_duration(const std::optional<double>& d) {
  return !d || (std::isfinite(*d) && *d > 0.0);
}

std::uint64_t metadata_text_bytes(const metadata::Metadata& m) {
  std::uint64_t n = m.title.size() + m.webpage_url.size() + m.uploader.size();
  if (m.thumbnail) n += m.thumbnail->size();
  return n;
}

// The request's "metadata" member when it reads as a record of this link's
// id with a usable duration.
std::optional<metadata::Metadata> request_metadata(const nlohmann::json& request,
                                                   std::string_view id) {
  // Nothing here is an error: a request without a usable record just makes
  // prepare_reference_preview look the metadata up itself. The id comparison keeps a record of
  // another video from being stored under this link.
  if (!request.is_object()) return std::nullopt;
  const auto it = request.find("metadata");
  if (it == request.end()) return std::nullopt;
  auto read = metadata::metadata_from_json_value(*it);
  if (!read || read->id != id || !is_reference_cache_id(read->id) ||
      !usable_duration(read->duration)) {
    return std::nullopt;
  }
  return std::move(*read);
}

// Without an expected duration there is nothing to contradict, so the probe passes. A NaN probe
// fails against a known duration because the comparison is false.
bool within_tolerance(double probed, const std::optional<double>& expected) {
  return !expected || std::abs(probed - *expected) <= kDurationTolerance;
}

}  // namespace

// Opens the listing here so that an unreadable folder is an error, while a readable folder with no
// usable media is a success holding an empty optional. Callers have to test both layers, as
// build_reference_entry does.
Result<std::optional<MediaInfo>> first_probed_media(const tools::ToolPaths& tools,
                                                    const fs::path& folder,
                                                    const CancelFlag& cancel) {
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return previews::find_probed_media(std::move(listing), tools, cancel);
}

// Ids become folder names, so the character set matters: with no dot or slash, an id cannot name a
// parent folder or a nested path, and cannot equal "cache.lock" or a staging or holding name,
// which all contain a dot.
bool is_reference_cache_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string write_reference_cache_manifest(const ReferenceCacheManifest& manifest) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["proxyProfile"] = manifest.proxy_profile;
  out["videoId"] = manifest.video_id;
  out["metadata"] = metadata::metadata_to_json(manifest.metadata);
  out["sourceUrl"] = manifest.source_url;
  return json_writer::dump_indented(out);
}

Result<ReferenceCacheManifest> read_reference_cache_manifest(std::string_view bytes) {
  auto doc = json::parse(bytes);
  if (!doc) return fail(std::move(doc).error());
  auto view = json::StructView::open(doc->root(), "Manifest", kManifestFields);
  if (!view) return fail(std::move(view).error());
  ReferenceCacheManifest out;
  // The three plain texts share one loop, and the key picks the field to fill. Metadata is read
  // afterwards, so a manifest lacking both "sourceUrl" and "metadata" is reported for "sourceUrl".
  for (std::string_view key : {"proxyProfile", "videoId", "sourceUrl"}) {
    auto value = view->require(key);
    if (!value) return fail(std::move(value).error());
    auto text = json::get_string(**value);
    if (!text) return fail(std::move(text).error());
    (key == "proxyProfile" ? out.proxy_profile
     : key == "videoId"    ? out.video_id
                           : out.source_url) = std::move(*text);
  }
  auto meta = view->require("metadata");
  if (!meta) return fail(std::move(meta).error());
  auto record = metadata::metadata_from_value(**meta);
  if (!record) return fail(std::move(record).error());
  out.metadata = std::move(*record);
  return out;
}

// Works from cheap to costly: folder type, names inside, manifest content, then the proxy. Passing
// means the folder may be deleted as a whole, so a single unexpected item disqualifies it. The
// failures give no reason; callers learn only that the entry is not managed.
std::optional<ReferenceCacheEntry> check_reference_cache_entry(const fs::path& folder) {
  if (!is_plain(status_nofollow(folder), fs::file_type::directory)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return std::nullopt;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::file_status s = listing->symlink_status(ec);
    if (ec || fs::is_directory(s) || fs::is_symlink(s)) return std::nullopt;
    const fs::path name = listing->path().filename();
    // This refuses extra items but does not notice absent ones. A missing manifest is caught by
    // the bounded read below, and a missing proxy by its status check.
    if (name != kReferenceProxyName && name != kReferenceManifestName) return std::nullopt;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check can see the error. Without this test a half-read folder would pass as complete.
  if (ec) return std::nullopt;
  const fs::path manifest_path = folder / kReferenceManifestName;
  auto read = file_ops::read_regular_bounded(manifest_path, kReferenceManifestLimit);
  if (!read || read->kind != file_ops::RegularReadKind::Read) return std::nullopt;
  auto manifest = read_reference_cache_manifest(read->bytes);
  if (!manifest || manifest->proxy_profile != kReferenceProxyProfile) return std::nullopt;
  // Ties the manifest to its place, so a folder copied or renamed to another id is not served as
  // that id. A path ending in a separator has an empty filename and fails here too.
  if (folder.filename().native() != manifest->video_id ||
      !is_reference_cache_id(manifest->video_id)) {
    return std::nullopt;
  }
  const fs::path proxy = folder / kReferenceProxyName;
  if (!is_plain(status_nofollow(proxy), fs::file_type::regular)) return std::nullopt;
  ReferenceCacheEntry entry;
  entry.proxy_bytes = fs::file_size(proxy, ec);
  if (ec) return std::nullopt;
  entry.manifest_modified = modified_time(manifest_path, ec);
  if (ec) return std::nullopt;
  entry.manifest = std::move(*manifest);
  return entry;
}

bool check_reference_cache_id(const fs::path& cache_root, std::string_view id) {
  // The id test comes first, so a text that is not an id is never joined to the root or looked up
  // on disk.
  return is_reference_cache_id(id) && check_reference_cache_entry(cache_root / id).has_value();
}

Result<platform::FileLock> lock_reference_cache(const fs::path& cache_root) {
  std::error_code ec;
  fs::create_directories(cache_root, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // Checked after the creation because create_directories accepts an existing link to a folder as
  // success.
  const fs::file_status root = fs::symlink_status(cache_root, ec);
  if (ec) return fail(platform::os_error_text(ec));
  if (!is_plain(root, fs::file_type::directory)) return fail(std::string(msg::kRootIsLink));
  const fs::path lock_path = cache_root / kReferenceCacheLock;
  // A lock file that does not exist yet passes, since only a link is refused here.
  if (fs::is_symlink(status_nofollow(lock_path))) return fail(std::string(msg::kLockIsLink));
  platform::FileLock lock;
  auto taken =
      platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Exclusive, lock);
  if (!taken) return fail(std::move(taken).error());
  if (*taken != platform::FileLock::Status::Acquired) return fail(std::string(msg::kBusy));
  return lock;
}

// Zero, negative and non-finite values fall back like missing ones, so an option cannot switch a
// limit off. For example "5000" and 5000 both give 5000.0, while 0 gives the fallback.
double json_number_option(const nlohmann::json& request, std::string_view key, double fallback) {
  if (!request.is_object()) return fallback;
  const auto it = request.find(key);
  if (it == request.end()) return fallback;
  std::optional<double> value;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    value = text::parse_decimal(it->get_ref<const std::string&>());
  }
  if (!value || !std::isfinite(*value) || *value <= 0.0) return fallback;
  return *value;
}

// ---------------------------------------------------------------------------
// Pruning and clearing.

Result<void> remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return ok();
}

Result<nlohmann::json> reference_prune_report_to_json(const ReferencePruneReport& report) {
  auto root = json_writer::path_text(report.cache_root);
  if (!root) return fail(std::move(root).error());
  nlohmann::json out = nlohmann::json::object();
  out["success"] = report.success;
  out["deleted"] = report.deleted;
  out["bytesDeleted"] = report.bytes_deleted;
  out["cacheRoot"] = *root;
  out["skipped"] = report.skipped;
  out["errors"] = report.errors;
  return out;
}

// Runs in two passes: the listing collects the managed entries, then the sorted list is deleted
// from. Nothing is removed while the folder is still being walked, so a listing error or a cancel
// in the first pass leaves the cache untouched.
Result<ReferencePruneReport> prune_reference_cache(const fs::path& cache_root,
                                                   std::chrono::duration<double> max_age,
                                                   std::uint64_t max_bytes,
                                                   const std::optional<std::string>& spare_id,
                                                   bool clear_all, const CancelFlag& cancel,
                                                   const RemoveTreeFn& remove) {
  ReferencePruneReport report;
  report.cache_root = cache_root;
  struct Candidate {
    fs::path folder;
    std::uint64_t bytes = 0;
    Clock::time_point modified;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator listing(cache_root, ec);
  if (ec) return fail(platform::os_error_text(ec));
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (cancel.is_set()) return fail(cancelled());
    if (ec) return fail(platform::os_error_text(ec));
    const fs::path item = listing->path();
    const std::string name = text::lossy_utf8(item.filename().native());
    // Passed over before the entry check, which would otherwise count the lock file as skipped.
    if (name == kReferenceCacheLock) continue;
    auto entry = check_reference_cache_entry(item);
    if (!entry) {
      ++report.skipped;
      continue;
    }
    if (spare_id && *spare_id == name) continue;
    candidates.push_back({item, entry->proxy_bytes, entry->manifest_modified});
  }
  // Catches the increment error that ended the loop, as in the entry check; going on would compute
  // the total from a partial list.
  if (ec) return fail(platform::os_error_text(ec));
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });

  // The spared entry takes up budget although it cannot be deleted, so the others make room for
  // it. It is checked by path again because the walk left it out of the candidates.
  std::uint64_t total = 0;
  if (spare_id) {
    if (auto spared = check_reference_cache_entry(cache_root / *spare_id))
      total = spared->proxy_bytes;
  }
  for (const Candidate& c : candidates) total = saturating_add(total, c.bytes);

  for (const Candidate& c : candidates) {
    if (cancel.is_set()) return fail(cancelled());
    // With a budget of 100, a spared 30 and candidates of 50 and 40, oldest first, the total is
    // 120: the 50 goes, 70 remains, and the 40 stays unless it is too old. The total is tested
    // anew for each candidate, so deletion for size stops once the rest fits.
    const bool drop = clear_all || total > max_bytes || age_of(c.modified) > max_age;
    if (!drop) continue;
    auto removed = remove(c.folder);
    // A failed deletion leaves the total as it was, so the next entries may go in its place to
    // meet the budget.
    if (!removed) {
      report.errors.push_back(removed.error());
      continue;
    }
    ++report.deleted;
    report.bytes_deleted = saturating_add(report.bytes_deleted, c.bytes);
    total = total > c.bytes ? total - c.bytes : 0;
  }
  report.success = report.errors.empty();
  return report;
}

Result<nlohmann::json> reference_cache_cleanup_to_json(const ReferenceCacheCleanup& cleanup) {
  auto preview = reference_prune_report_to_json(cleanup.preview);
  if (!preview) return fail(std::move(preview).error());
  // Copied out before `preview` is moved into the result further down, because the root is needed
  // again for "temp".
  const std::string root = (*preview)["cacheRoot"];
  nlohmann::json out = nlohmann::json::object();
  out["success"] = (*preview)["success"];
  out["deleted"] = (*preview)["deleted"];
  out["bytesDeleted"] = (*preview)["bytesDeleted"];
  out["cacheRoot"] = root;
  out["tempRoot"] = root;
  out["preview"] = std::move(*preview);
  out["temp"] = {{"success", true}, {"deleted", 0}, {"bytesDeleted", 0}, {"tempRoot", root}};
  return out;
}

Result<ReferenceCacheCleanup> clear_reference_cache(const fs::path& cache_root,
                                                    const CancelFlag& cancel,
                                                    const RemoveTreeFn& remove) {
  // The lock is a local, held until the pruning is over and released on return. Taking it also
  // creates a missing cache root, so clearing a cache that does not exist yet reports zero
  // deletions instead of a listing error.
  auto lock = lock_reference_cache(cache_root);
  if (!lock) return fail(std::move(lock).error());
  // The zero age and zero budget have no effect of their own here, as `clear_all` already selects
  // each managed entry.
  auto report = prune_reference_cache(cache_root, std::chrono::duration<double>(0.0), 0,
                                      std::nullopt, true, cancel, remove);
  if (!report) return fail(std::move(report).error());
  return ReferenceCacheCleanup{std::move(*report)};
}

// ---------------------------------------------------------------------------
// Preparation.

Result<nlohmann::ordered_json> reference_preview_result_to_json(
    const ReferencePreviewResult& result) {
  auto proxy = json_writer::path_text(result.proxy_path);
  if (!proxy) return fail(std::move(proxy).error());
  auto root = json_writer::path_text(result.cache_root);
  if (!root) return fail(std::move(root).error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = result.success;
  out["proxyPath"] = *proxy;
  out["videoId"] = result.video_id;
  out["title"] = result.title;
  out["duration"] = result.duration;
  out["width"] = result.width;
  out["height"] = result.height;
  out["size"] = result.size;
  out["frameRate"] = result.frame_rate;
  out["cached"] = result.cached;
  out["metadata"] = metadata::metadata_to_json(result.metadata);
  out["cacheRoot"] = *root;
  return out;
}

Result<void> replace_reference_entry(file_ops::TempDir staging, const fs::path& cache_root,
                                     const fs::path& entry, MoveNoReplaceFn move) {
  // Held inside the cache root so that moving the old entry aside and back are renames within one
  // folder tree, with no copying of the video.
  auto holding = file_ops::TempDir::create(cache_root, kReferenceHoldingPrefix);
  if (!holding) return fail(std::move(holding).error());
  const fs::path previous = holding->path() / kPrevious;
  std::error_code ec;
  // The old entry must leave its path before publishing, which needs that path free. If this
  // rename fails, nothing has changed and the old entry is still in place.
  if (file_ops::exists_nofollow(entry)) {
    fs::rename(entry, previous, ec);
    if (ec) return fail(platform::os_error_text(ec));
  }
  auto published = publish_staging_folder(std::move(staging), entry, move);
  if (published) return ok();
  // Present only when an old entry was moved aside. On a first build there is nothing to put back,
  // and the publish error is returned alone.
  if (file_ops::exists_nofollow(previous)) {
    fs::rename(previous, entry, ec);
    if (ec) {
      return fail(published.error() + std::string(msg::kRestoreFailed) +
                  platform::os_error_text(ec));
    }
  }
  return fail(std::move(published).error());
}

namespace {

// Builds the entry of `meta` anew in a staging folder and publishes it over
// the stale one (steps of a miss); the caller holds the cache lock.
Result<void> build_reference_entry(const tools::ToolPaths& tools, std::string_view link,
                                   metadata::Metadata& meta, const fs::path& cache_root,
                                   const fs::path& entry, const CancelFlag& cancel,
                                   const ProgressSender& progress) {
  // Everything is built under the staging folder, so a failed or cancelled step leaves the
  // existing entry as it was.
  auto staging = file_ops::TempDir::create(cache_root, kReferenceStagePrefix);
  if (!staging) return fail(std::move(staging).error());
  const fs::path download = staging->path() / kDownloadFolder;
  auto got =
      download_reference_video(tools, link, "360", download, std::nullopt, false, cancel, progress);
  if (!got) return fail(std::move(got).error());
  auto found = first_probed_media(tools, download, cancel);
  if (!found) return fail(std::move(found).error());
  if (!*found) return fail(std::string(msg::kNoDownload));
  const fs::path proxy = staging->path() / kReferenceProxyName;
  auto built = atlas::build_scrub_proxy(tools, (*found)->path, proxy, cancel, progress);
  if (!built) return fail(std::move(built).error());
  auto probed = probe_media(tools.ffprobe, proxy, cancel);
  if (!probed) return fail(std::move(probed).error());
  // Compares against the metadata's duration before the next statement overwrites it with the
  // probed one. Afterwards the manifest carries the measured length, and so does the caller's
  // `meta`, which is passed by reference.
  if (!within_tolerance(probed->duration, meta.duration)) {
    return fail(std::string(msg::kLengthMismatch));
  }
  meta.duration = probed->duration;
  // Has to happen before publishing: the entry check allows only the manifest and the proxy, so a
  // leftover download folder would make the new entry unmanaged and block later preparations of
  // this id.
  if (auto removed = remove_tree(download); !removed) return removed;
  const std::string manifest = write_reference_cache_manifest(
      {std::string(kReferenceProxyProfile), meta.id, meta, std::string(link)});
  auto written = file_ops::write_atomic(staging->path() / kReferenceManifestName, manifest,
                                        file_ops::Durability::Durable);
  if (!written) return written;
  // The last point at which a cancel takes effect. The swap takes no cancel flag, so it is not
  // abandoned between moving the old entry out and the new one in.
  if (cancel.is_set()) return fail(cancelled());

  return replace_reference_entry(std::move(*staging), cache_root, entry);
}

}  // namespace

// Link and metadata are settled before the lock is taken, so a slow look-up does not keep other
// users of the cache out. From the lock on, pruning, reuse and building form one exclusive
// stretch, which continues in the returned result.
Result<ReferencePreviewResult> prepare_reference_preview(
    const tools::ToolPaths& tools, std::string_view link, const nlohmann::json& request,
    const fs::path& cache_root, const CancelFlag& cancel, const ProgressSender& progress) {
  auto reference = parse_reference_link(link);
  if (!reference) return fail(std::move(reference).error());
  if (cancel.is_set()) return fail(cancelled());
  metadata::Metadata meta;
  if (auto given = request_metadata(request, reference->id)) {
    meta = std::move(*given);
  } else {
    auto fetched = fetch_reference_metadata(link, cancel, progress);
    if (!fetched) return fail(std::move(fetched).error());
    meta = std::move(*fetched);
  }
  if (!is_reference_cache_id(meta.id) || !usable_duration(meta.duration)) {
    return fail(std::string(msg::kBadMetadata));
  }
  if (metadata_text_bytes(meta) > kReferenceMetadataLimit) {
    return fail(std::string(msg::kMetadataTooLarge));
  }
  auto lock = lock_reference_cache(cache_root);
  if (!lock) return fail(std::move(lock).error());

  // The option is in milliseconds and the cap in seconds: the default 86,400,000 becomes 86,400 s.
  // This one limit governs both which entries are pruned and whether the requested one is fresh
  // enough to reuse.
  const double age_seconds = std::min(
      json_number_option(request, "maxAgeMs", kDefaultMaxAgeMs) / 1000.0, kMaxAgeCapSeconds);
  const std::chrono::duration<double> max_age(age_seconds);
  const double max_bytes_option = json_number_option(request, "maxBytes", kDefaultMaxBytes);
  // "previewMaxBytes" wins, then "maxBytes", then the default; an unusable value at one level
  // falls through to the next.
  const std::uint64_t budget =
      whole_bytes(json_number_option(request, "previewMaxBytes", max_bytes_option));
  // Sparing this id keeps even a stale entry on disk, so it can be put back if publishing its
  // replacement fails. Single deletions that fail stay in the report and do not stop the
  // preparation.
  auto pruned = prune_reference_cache(cache_root, max_age, budget, meta.id, false, cancel);
  if (!pruned) return fail(std::move(pruned).error());

  const fs::path entry = cache_root / meta.id;
  const fs::path proxy = entry / kReferenceProxyName;
  std::optional<MediaInfo> probed;
  bool cached = false;
  const auto managed = check_reference_cache_entry(entry);
  if (managed && age_of(managed->manifest_modified) <= max_age) {
    // A proxy that cannot be probed or has the wrong length is not an error but a miss, and leads
    // to a rebuild.
    if (auto reused = probe_media(tools.ffprobe, proxy, cancel);
        reused && within_tolerance(reused->duration, meta.duration)) {
      // The lock keeps the entry as it was probed: the reuse needs no second probe.
      probed = std::move(*reused);
      cached = true;
    }
  }
  if (!cached) {
    // Refused before any download starts, because building would end by moving aside and deleting
    // something this cache does not recognise as its own.
    if (!managed && file_ops::exists_nofollow(entry)) return fail(std::string(msg::kUnmanaged));
    auto built = build_reference_entry(tools, link, meta, cache_root, entry, cancel, progress);
    if (!built) return fail(std::move(built).error());
    auto fresh = probe_media(tools.ffprobe, proxy, cancel);
    if (!fresh) return fail(std::move(fresh).error());
    probed = std::move(*fresh);
  }
  std::error_code ec;
  const std::uint64_t size = fs::file_size(proxy, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // Marks the entry as just used, on reuse as well as after a build. Age therefore counts from the
  // last preparation, not the download, and a regularly used entry stays fresh. An error here does
  // not fail the preparation.
  fs::last_write_time(entry / kReferenceManifestName, fs::file_time_type::clock::now(), ec);

  ReferencePreviewResult out;
  out.proxy_path = proxy;
  out.video_id = meta.id;
  out.title = meta.title;
  out.duration = probed->duration;
  out.width = probed->width;
  out.height = probed->height;
  out.size = size;
  out.frame_rate = probed->fps;
  out.cached = cached;
  // Moved only after the id and title have been copied from it. The probed values then replace
  // those in the record, so the result's metadata describes the proxy and not the online source.
  out.metadata = std::move(meta);
  out.metadata.duration = probed->duration;
  out.metadata.width = probed->width;
  out.metadata.height = probed->height;
  out.cache_root = cache_root;
  out.lock = std::move(*lock);
  return out;
}

}  // namespace velk::downloads
