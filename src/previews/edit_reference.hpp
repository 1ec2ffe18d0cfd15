#pragma once
// The reference fetch for editing: a pasted link to its metadata, a local
// copy of the video (the 1080p source-cache copy, an earlier editing
// download or a new 360p one, kept under "references/<id>") and the editing
// assets built from it (edit cache "edit" in the same root). The link
// vetting, the metadata look-up, the source cache and the download live in
// a higher layer and are handed in as EditReferenceServices.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "previews/edit_assets.hpp"
#include "records/metadata.hpp"

namespace velk::previews {

namespace fs = std::filesystem;

namespace edit_reference_text {
inline constexpr std::string_view kBadId = "레퍼런스 ID가 올바르지 않습니다.";
inline constexpr std::string_view kUnreadable = "레퍼런스 영상을 읽을 수 없습니다.";
}  // namespace edit_reference_text

inline constexpr std::string_view kReferenceCacheFolder = "reference-cache";
// Earlier downloads count when their duration is this close (seconds).
inline constexpr double kDownloadDurationTolerance = 0.5;

// The desktop's reference work folder: "reference-cache" in the state
// folder. Creates nothing.
fs::path desktop_reference_root();

// The result.
struct EditReference {
  metadata::Metadata metadata;  // duration replaced by the local copy's probe
  MediaInfo source;             // the local copy the assets were built from
  EditAssets assets;
};

// An opened whole-video copy of the 1080p source cache: its probe, and a
// hold (the entry's lock) released when the last copy is dropped.
struct CachedEditSource {
  MediaInfo media;
  std::shared_ptr<void> hold;
};

// The operations of the reference layers the fetch calls, wired by its caller.
struct EditReferenceServices {
  // The reference id of a link, or nothing when the link does not vet.
  std::function<std::optional<std::string>(std::string_view link)> reference_id;
  // The link's metadata from the video site.
  std::function<Result<metadata::Metadata>(std::string_view link, const CancelFlag& cancel,
                                           const ProgressSender& progress)>
      fetch_metadata;
  // The whole-video copy of the source cache under `cache_root`, when one
  // is valid for `duration`; nothing otherwise.
  std::function<std::optional<CachedEditSource>(
      const tools::ToolPaths& tools, std::string_view link, double duration,
      const fs::path& cache_root, const CancelFlag& cancel)>
      open_cached_source;
  // The source cache root of a reference work folder.
  std::function<fs::path(const fs::path& root)> source_cache_root;
  // Downloads the whole video at 360p into the existing-or-new `folder`.
  std::function<Result<void>(const tools::ToolPaths& tools, std::string_view link,
                             const fs::path& folder, const CancelFlag& cancel,
                             const ProgressSender& progress)>
      download_360;
};

// Whether `id` is non-empty and only ASCII letters, digits, "-" and "_". Pure.
bool valid_reference_id(std::string_view id);

// The next entry of `listing` that reads; entries whose reading fails are
// skipped; nothing at the end.
std::optional<fs::directory_entry> list_reference_folder(fs::directory_iterator& listing);

// The probe of the first entry of `listing`, in listing order, that
// probe_media accepts (with `cancel`); unreadable and unprobed entries are
// skipped; nothing when none.
std::optional<MediaInfo> find_probed_media(fs::directory_iterator listing,
                                           const tools::ToolPaths& tools, const CancelFlag& cancel);

// The link's metadata (`known` when its id is the link's and its duration
// absent or positive, else fetched), a local copy of the video and its
// editing assets under `root`. Fails with the metadata look-up's texts,
// "레퍼런스 ID가 올바르지 않습니다." (before any folder is made), the
// system's error text, the download's texts ("취소됨" included),
// "레퍼런스 영상을 읽을 수 없습니다." and build_edit_assets' texts.
// Downloads are kept. Blocks the calling thread; a source-cache entry stays
// held until the call returns.
Result<EditReference> fetch_reference_for_edit(const tools::ToolPaths& tools,
                                               const EditReferenceServices& services,
                                               std::string_view link,
                                               const std::optional<metadata::Metadata>& known,
                                               const fs::path& root, const CancelFlag& cancel,
                                               const ProgressSender& progress);

}  // namespace velk::previews
