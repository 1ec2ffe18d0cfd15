/*
 * Turns a path into a summary line and, when a media file is found for it, the bytes of a small
 * JPEG. extract_thumbnail drives the rest: it picks the source file, probes it, derives a cache
 * name from that file's identity, runs ffmpeg when no regular file has that name yet, and reads
 * the picture back. The cache folder is the only state calls share. It is used without a lock, so
 * a new picture is written under a random temporary name and then moved into place.
 */
#include "previews/thumbnail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/platform.hpp"
#include "engine/scene_cache.hpp"

namespace velk::previews {

namespace {

// Lower case only, because accepted_kind folds the extension before searching here.
constexpr std::array<std::string_view, 12> kSourceKinds = {
    "mp4", "mov", "mkv", "gif", "png", "jpg", "exr", "tif", "webm", "jpeg", "tiff", "webp"};

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kTicksTo1970 = 116444736000000000;

// Judges by the name alone, without opening the file. The text after the last dot counts:
// "a.b.PNG" gives "png" and is accepted, while ".png" (dot at position 0) and a name without a dot
// are refused.
bool accepted_kind(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(kSourceKinds.begin(), kSourceKinds.end(), ext) != kSourceKinds.end();
}

// Goes through the 1970 epoch and then shifts: one second after 1970-01-01 gives 10,000,000 +
// 116,444,736,000,000,000 ticks. Fractions below 100 ns are cut off.
std::uint64_t ticks_since_1601(fs::file_time_type t) {
  auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
  auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
          since)
          .count();
  return static_cast<std::uint64_t>(ticks + kTicksTo1970);
}

std::string size_summary(std::uint64_t size) {
  return fmt::format("{}{}", size, thumbnail_text::kBytesSuffix);
}

std::string media_summary(const MediaInfo& m) {
  return fmt::format("{}×{} · {:.3f}초 · {}", m.width, m.height, m.duration, m.codec_name);
}

}  // namespace

// Depth limits only how far folders are opened; a regular file is answered before depth is looked
// at. Starting from 2, files in the folder and in its direct subfolders are reached, and a folder
// met at depth 0 is given up.
std::optional<fs::path> thumbnail_source_info(const fs::path& path, unsigned depth) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!ec && fs::is_regular_file(st)) {
    if (accepted_kind(path)) return path;
    return std::nullopt;
  }
  if (depth == 0) return std::nullopt;
  if (!file_ops::is_directory_nofollow(path)) return std::nullopt;

  std::vector<fs::path> entries;
  fs::directory_iterator it(path, ec);
  if (ec) return std::nullopt;
  // The cap counts skipped links too, and it applies before the sort, so a larger folder is judged
  // by its first 2,048 entries in listing order.
  for (std::size_t taken = 0; it != fs::directory_iterator() && taken < kThumbnailFolderEntries;
       it.increment(ec), ++taken) {
    if (ec) break;
    std::error_code lec;
    const fs::file_status link = it->symlink_status(lec);
    if (lec || fs::is_symlink(link)) continue;
    entries.push_back(it->path());
  }
  // Listing order is unspecified; sorting makes the choice among the collected entries repeatable.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries)
    if (auto found = thumbnail_source_info(entry, depth - 1)) return found;
  return std::nullopt;
}

std::string thumbnail_cache_name(const fs::path& canonical, std::uint64_t size,
                                 std::uint64_t ticks) {
  // The order of these feeds and the constant 1 are part of every name. Changing either leaves the
  // existing cache files unused.
  detail::SipHasher13 h;
  detail::feed_path(h, canonical);
  detail::feed_u64(h, size);
  detail::feed_u64(h, 1);
  detail::feed_u64(h, ticks);
  return fmt::format("{:016x}.jpg", h.finish());
}

Result<ThumbnailInfo> extract_thumbnail(const tools::ToolPaths& tools, const fs::path& path,
                                        const fs::path& cache_folder, const CancelFlag& cancel) {
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // Folders (and what is neither file nor folder) have no byte count here.
  const std::uint64_t size = fs::is_regular_file(st) ? fs::file_size(path, ec) : 0;
  if (ec) return fail(platform::os_error_text(ec));

  ThumbnailInfo info;
  const std::optional<fs::path> source = thumbnail_source_info(path, 2);
  // Finding no media is a success with a summary only; picture and media stay empty.
  if (!source) {
    info.summary = file_ops::is_directory_nofollow(path) ? std::string(thumbnail_text::kFolder)
                                                         : size_summary(size);
    return info;
  }
  if (auto probed = probe_media(tools.ffprobe, *source, cancel)) {
    info.summary = media_summary(*probed);
    info.media = std::move(*probed);
  } else {
    info.summary = size_summary(size);
  }

  fs::create_directories(cache_folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // Links are resolved so that different routes to one file share a cache entry.
  const fs::path canonical = fs::canonical(*source, ec);
  if (ec) return fail(platform::os_error_text(ec));
  const std::uint64_t source_size = fs::file_size(canonical, ec);
  if (ec) return fail(platform::os_error_text(ec));
  const fs::file_time_type modified = fs::last_write_time(canonical, ec);
  if (ec) return fail(platform::os_error_text(ec));
  const fs::path cache_file =
      cache_folder / thumbnail_cache_name(canonical, source_size, ticks_since_1601(modified));

  // A failed status query counts as a miss, since its result is not a regular file.
  if (!fs::is_regular_file(fs::status(cache_file, ec))) {
    fs::path temp;
    // Creating the file exclusively claims the name, so two threads cannot write to one temporary.
    // EEXIST draws another name; other errors end the call.
    for (;;) {
      temp = file_ops::random_sibling(cache_folder, ".tmp", ".jpg");
      const int fd = platform::create_exclusive(temp);
      if (fd >= 0) {
        // Only the name is needed, so the descriptor closes at once. ffmpeg gets -y because the
        // file already exists.
        platform::UniqueFd closer(fd);
        break;
      }
      if (-fd != EEXIST) return fail(platform::os_error_text(-fd));
    }
    std::vector<std::string> args = {"-v", "error", "-nostdin"};
    for (std::string& a : still_image_input_args(*source)) args.push_back(std::move(a));
    for (std::string a :
         {std::string("-i"), source->string(), std::string("-frames:v"), std::string("1"),
          std::string("-vf"), std::string("scale=320:180:force_original_aspect_ratio=decrease"),
          std::string("-q:v"), std::string("4"), std::string("-y"), temp.string()})
      args.push_back(std::move(a));
    auto run = run_tool_streaming(tools.ffmpeg, args, {}, cancel, std::nullopt, ProgressSender{});
    if (!run) {
      fs::remove(temp, ec);
      return fail(run.error());
    }
    const int moved = file_ops::move_no_replace(temp, cache_file);
    // A failed move is accepted when the target now exists, as its name stands for the same source
    // identity. The temporary is removed either way.
    if (moved != 0) {
      const bool other_finished = fs::is_regular_file(fs::status(cache_file, ec));
      fs::remove(temp, ec);
      if (!other_finished) return fail(platform::os_error_text(moved));
    }
  }

  auto read = file_ops::read_bounded(cache_file, kThumbnailReadLimit);
  if (!read) return fail(read.error());
  if (read->too_large) return fail(std::string(thumbnail_text::kTooLarge));
  info.picture = std::vector<std::uint8_t>(read->bytes.begin(), read->bytes.end());
  return info;
}

}  // namespace velk::previews
