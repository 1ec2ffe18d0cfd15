/*
 * Turns a pasted link into metadata, a local video file and the editing assets built from it.
 * Metadata comes from the caller when it fits the link, otherwise from the service. The local file
 * is looked for in order of cost: the source cache, then earlier download folders, then a new
 * download. Whichever file is chosen, its probe sets the final duration and is passed to
 * build_edit_assets.
 */
#include "previews/edit_reference.hpp"

#include <algorithm>
#include <cmath>

#include "base/file_ops.hpp"
#include "base/platform.hpp"
#include "records/state_store.hpp"

namespace velk::previews {

namespace {

bool usable_known(const metadata::Metadata& known, const EditReferenceServices& services,
                  std::string_view link) {
  const std::optional<std::string> id = services.reference_id(link);
  if (!id || *id != known.id) return false;
  // Metadata without a duration is accepted; the probe of the local file supplies it later. NaN,
  // infinity, zero and negative values are refused and lead to a fetch.
  return !known.duration || (std::isfinite(*known.duration) && *known.duration > 0);
}

// An earlier download folder's first probed file within the tolerance.
std::optional<MediaInfo> earlier_download(fs::directory_iterator listing,
                                          const std::optional<double>& duration,
                                          const tools::ToolPaths& tools, const CancelFlag& cancel) {
  while (auto entry = list_reference_folder(listing)) {
    if (!entry->path().filename().native().starts_with("download_")) continue;
    if (!file_ops::is_directory_nofollow(entry->path())) continue;
    std::error_code ec;
    fs::directory_iterator inner(entry->path(), ec);
    if (ec) continue;
    while (auto file = list_reference_folder(inner)) {
      auto probed = probe_media(tools.ffprobe, file->path(), cancel);
      if (!probed) continue;
      // The bound is strict: against 60.0 seconds a file of 60.4 counts and one of 60.5 does not.
      // With no known duration the first file that probes is taken.
      if (!duration || std::abs(probed->duration - *duration) < kDownloadDurationTolerance)
        return std::move(*probed);
    }
  }
  return std::nullopt;
}

}  // namespace

fs::path desktop_reference_root() { return state::state_dir() / kReferenceCacheFolder; }

// The id becomes a folder name, so dots and slashes are refused, and an empty id would name the
// references folder itself.
bool valid_reference_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::optional<fs::directory_entry> list_reference_folder(fs::directory_iterator& listing) {
  while (listing != fs::directory_iterator()) {
    // The entry is copied before the step forward, because the step changes what the iterator
    // refers to. If the step fails, the listing ends, but the copied entry can still be returned.
    fs::directory_entry entry = *listing;
    std::error_code ec;
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    std::error_code sec;
    entry.symlink_status(sec);
    if (!sec) return entry;
  }
  return std::nullopt;
}

std::optional<MediaInfo> find_probed_media(fs::directory_iterator listing,
                                           const tools::ToolPaths& tools,
                                           const CancelFlag& cancel) {
  while (auto entry = list_reference_folder(listing))
    if (auto probed = probe_media(tools.ffprobe, entry->path(), cancel)) return std::move(*probed);
  return std::nullopt;
}

Result<EditReference> fetch_reference_for_edit(const tools::ToolPaths& tools,
                                               const EditReferenceServices& services,
                                               std::string_view link,
                                               const std::optional<metadata::Metadata>& known,
                                               const fs::path& root, const CancelFlag& cancel,
                                               const ProgressSender& progress) {
  EditReference out;
  if (known && usable_known(*known, services, link)) {
    out.metadata = *known;
  } else {
    auto fetched = services.fetch_metadata(link, cancel, progress);
    if (!fetched) return fail(fetched.error());
    out.metadata = std::move(*fetched);
  }
  if (!valid_reference_id(out.metadata.id)) return fail(std::string(edit_reference_text::kBadId));
  const fs::path reference_folder = root / "references" / out.metadata.id;
  std::error_code ec;
  fs::create_directories(reference_folder, ec);
  if (ec) return fail(platform::os_error_text(ec));

  // Held until the assets are built, so the copy cannot be pruned meanwhile.
  std::optional<CachedEditSource> cached;
  // Without a duration the source cache is not asked, as its service needs one to match against.
  if (out.metadata.duration)
    cached = services.open_cached_source(tools, link, *out.metadata.duration,
                                         services.source_cache_root(root), cancel);
  fs::directory_iterator listing(reference_folder, ec);
  if (ec) return fail(platform::os_error_text(ec));

  std::optional<MediaInfo> source;
  if (cached) source = cached->media;
  if (!source) source = earlier_download(std::move(listing), out.metadata.duration, tools, cancel);
  if (!source) {
    // The prefix is the one earlier_download looks for, so a later call can find this copy instead
    // of downloading again.
    const fs::path folder = reference_folder / ("download_" + now_nanoseconds());
    auto downloaded = services.download_360(tools, link, folder, cancel, progress);
    if (!downloaded) return fail(downloaded.error());
    fs::directory_iterator fresh(folder, ec);
    if (ec) return fail(platform::os_error_text(ec));
    source = find_probed_media(std::move(fresh), tools, cancel);
    if (!source) return fail(std::string(edit_reference_text::kUnreadable));
  }
  out.metadata.duration = source->duration;
  out.source = *source;
  // The assets are keyed by the local file, so a repeated call that finds the same file can reuse
  // its set.
  auto assets = build_edit_assets(tools, *source, root / "edit", cancel, progress);
  if (!assets) return fail(assets.error());
  out.assets = std::move(*assets);
  return out;
}

}  // namespace velk::previews
