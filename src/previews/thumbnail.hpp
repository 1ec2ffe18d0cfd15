#pragma once
// First-frame thumbnails of files and folders with their one-line summary,
// kept as JPEG files in a cache folder under a name derived from the source
// file's identity (canonical path, size, modification time), so an unchanged
// file is decoded once. Cache files are never deleted here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"

namespace velk::previews {

namespace fs = std::filesystem;

namespace thumbnail_text {
inline constexpr std::string_view kFolder = "결과 폴더";
inline constexpr std::string_view kTooLarge = "썸네일 크기 오류";
inline constexpr std::string_view kBytesSuffix = " bytes";
}  // namespace thumbnail_text

// Folder entries looked at per folder, in listing order.
inline constexpr std::size_t kThumbnailFolderEntries = 2048;
// Largest cache file read back.
inline constexpr std::uint64_t kThumbnailReadLimit = 2097152;

// The result for one path.
struct ThumbnailInfo {
  std::string summary;                               // one line for the user
  std::optional<std::vector<std::uint8_t>> picture;  // the cached JPEG's bytes
  std::optional<MediaInfo> media;                    // the probe of the file shown
};

// The media file to show for `path`: the path itself when it is a regular
// file (links followed) of an accepted kind (mp4, mov, mkv, gif, png, jpg,
// exr, tif, webm, jpeg, tiff, webp, any letter case); for a folder (not a
// link) with `depth` > 0, the first answer of its first 2,048 listed entries
// (links and unreadable entries skipped) sorted by path, each searched with
// `depth` - 1. Nothing when none. Reads only.
std::optional<fs::path> thumbnail_source_info(const fs::path& path, unsigned depth);

// The name of the cache file for a source with this identity: SipHash-1-3
// (zero keys) of the canonical path, the size (u64), 1 (u64) and the
// modification time in 100 ns ticks since 1601-01-01 (u64), as 16 lower-case
// hexadecimal digits followed by ".jpg". Pure.
std::string thumbnail_cache_name(const fs::path& canonical, std::uint64_t size,
                                 std::uint64_t ticks_since_1601);

// The thumbnail and summary of `path` with the cache in `cache_folder`
// (created with its parents). Summary forms: "<w>×<h> · <seconds, 3
// decimals>초 · <codec>" when the source probes; "결과 폴더" for a folder
// without media; "<size> bytes" otherwise. Runs ffprobe and, on a cache miss,
// one ffmpeg (first frame fitted inside 320×180, aspect kept) into a
// temporary ".tmp??????.jpg" moved to its name without replacing: when
// another thread finished the same name first, its file is used. Fails with
// "취소됨" (flag set at the start, or during the runs), the system's error
// text, ffmpeg's runner message (the temporary removed), or "썸네일 크기 오류"
// for a cache file above 2 MiB. Blocks the calling thread; any number of
// threads may share one cache folder.
Result<ThumbnailInfo> extract_thumbnail(const tools::ToolPaths& tools, const fs::path& path,
                                        const fs::path& cache_folder, const CancelFlag& cancel);

}  // namespace velk::previews
