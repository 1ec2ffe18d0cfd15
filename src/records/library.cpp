/*
 * Searches the stored lists and imports finished results into them. An import first gathers
 * candidates, the given output ahead of those from its folder's report or, without a report, from
 * the folder's listing. It then stamps them with a time and a kind, puts them at the front of both
 * lists and saves. All checks on the candidates come before the store is touched, and a failed
 * save puts the earlier state back.
 */
#include "records/library.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "records/batch_report.hpp"

namespace velk::library {

namespace {

using state::LibraryItem;

constexpr std::array<std::string_view, 5> kVideoKinds = {"mp4", "mov", "mkv", "avi", "webm"};
constexpr std::array<std::string_view, 7> kImageKinds = {"png", "jpg",  "jpeg", "exr",
                                                         "tif", "tiff", "webp"};
// What a folder listing imports; pictures are not on it.
constexpr std::array<std::string_view, 10> kMediaExtensions = {"mp4", "mov", "mkv", "avi", "webm",
                                                               "gif", "mp3", "m4a", "wav", "flac"};

// An exact comparison, so callers lower-case the text first; the lists hold extensions without
// their dot.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// A result before it has a time and a kind. Listed files share the source given to the import,
// while results from a report bring the source of their own job.
struct Candidate {
  fs::path path;
  std::optional<fs::path> source;
};

// The raw bytes after the last "." of a file name; none for a name without a
// dot, one whose only dot leads, and "..".
std::optional<std::string_view> raw_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The directory test follows links. If it fails with an error, the path is treated as a file and
// gets its kind from its extension.
std::string kind_of(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return "directory";
  return text::to_lower(paths::extension(p));
}

// The candidates named by the folder's report: successful outputs that lie
// directly in the work folder and are not links themselves.
Result<void> add_report_results(const fs::path& report_path, const fs::path& root,
                                std::vector<Candidate>& out) {
  // The size is bounded here because the report reader has no limit of its own.
  auto read = file_ops::read_bounded(report_path, kMaxReportBytes);
  if (!read) return fail(std::move(read).error());
  if (read->too_large) return fail(std::string(kReportTooLarge));
  auto report = batch::read_batch_report(read->bytes);
  if (!report) return fail(state::batch_report_error_message(report.error()));
  // Counts failed jobs as well, since they are skipped only in the loop below.
  if (report->jobs.size() > kMaxReportJobs) return fail(std::string(kTooManyJobs));
  for (auto& job : report->jobs) {
    if (job.error) continue;
    std::error_code ec;
    // Resolves links and ".." so that the real location is compared: work/sub/../a.gif counts as
    // lying in work, but work/sub/a.gif does not and fails the whole import. An output that does
    // not exist fails here too.
    const fs::path resolved = fs::canonical(job.output, ec);
    if (ec) return fail(state::result_check_error_message(os_text(ec)));
    const fs::path parent = paths::parent(resolved);
    if (parent.empty() || !paths::equal_components(parent, root)) {
      return fail(std::string(kOutsideWorkFolder));
    }
    // The canonical path has already followed links, so a link to a neighbour in the same folder
    // would pass the test above. This looks at the entry itself.
    const fs::file_status own = fs::symlink_status(job.output, ec);
    if (ec) return fail(os_text(ec));
    if (fs::is_symlink(own)) return fail(std::string(kOutsideWorkFolder));
    // Keeps the path as the report wrote it; the resolved one served the check alone.
    out.push_back(Candidate{std::move(job.output), std::move(job.source)});
  }
  return ok();
}

// The media files directly in `folder`, in byte order of their names.
Result<void> add_listed_media(const fs::path& folder, const std::optional<fs::path>& source,
                              std::vector<Candidate>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(os_text(ec));
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator() && entries.size() < kMaxListedEntries; it.increment(ec)) {
    entries.push_back(*it);
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop quietly.
  // Without this test, a half-read folder would pass for a complete one.
  if (ec) return fail(os_text(ec));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  // Both limits count entries of every sort, before the filter below, so subfolders and other
  // files use up places too.
  if (entries.size() > kMaxExaminedEntries) entries.resize(kMaxExaminedEntries);
  for (const auto& entry : entries) {
    const fs::file_status own = entry.symlink_status(ec);
    if (ec) return fail(os_text(ec));
    // Judged by the entry's own status, so a link is passed over even if it leads to a media file.
    if (fs::is_directory(own) || fs::is_symlink(own)) continue;
    const fs::path name = entry.path().filename();
    // The extension is a view into `name`, which therefore has to be a named local that outlives
    // it.
    const auto ext = raw_extension(name.native());
    if (!ext || !text::is_valid_utf8(*ext)) continue;
    if (!one_of(kMediaExtensions, text::to_lower(*ext))) continue;
    out.push_back(Candidate{folder / name, source});
  }
  return ok();
}

// A bucket key under which paths that are equal component by component
// always meet (it is coarser than that equality, which decides).
std::string path_bucket(const fs::path& p) {
  const std::string& s = p.native();
  // Keeps absolute and relative paths in different buckets.
  std::string key = s.starts_with('/') ? "/" : "";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t j = std::min(s.find('/', i), s.size());
    const std::string_view part(s.data() + i, j - i);
    // Empty and "." parts are dropped, so /a//b/./c and /a/b/c/ share a key: "/" and then a, b and
    // c, each closed by a NUL. A file name cannot contain a NUL, so the parts a and b do not run
    // together into ab.
    if (!part.empty() && part != ".") {
      key.append(part);
      key += '\0';
    }
    i = j + 1;
  }
  return key;
}

// Puts `items` at the front of the library and the history as if each were
// inserted at the front, last one first, after removing every library entry
// of the same path.
void insert_at_front(state::State& st, const std::vector<LibraryItem>& items) {
  // Maps a bucket to positions in `items`, so a path is compared with the few new items in its
  // bucket and not with all of them.
  std::unordered_multimap<std::string, std::size_t> index;
  for (std::size_t i = 0; i < items.size(); ++i) index.emplace(path_bucket(items[i].path), i);
  // `before` limits the search to new items at lower positions. A new item passes its own
  // position, so it does not match itself; an old entry passes items.size() to be held against all
  // of them.
  auto new_matching = [&](const fs::path& p, std::size_t before) {
    auto [lo, hi] = index.equal_range(path_bucket(p));
    for (auto it = lo; it != hi; ++it) {
      if (it->second < before && paths::equal_components(items[it->second].path, p)) return true;
    }
    return false;
  };

  std::vector<LibraryItem> library;
  library.reserve(items.size() + st.library.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An earlier new item of the same path removed this one when it was inserted.
    if (!new_matching(items[i].path, i)) library.push_back(items[i]);
  }
  for (auto& old : st.library) {
    if (!new_matching(old.path, items.size())) library.push_back(std::move(old));
  }
  st.library = std::move(library);

  // The history keeps repeated paths, unlike the library, and is cut at its old end. With 1000
  // entries stored, 3 new ones are followed by the first 997 old ones.
  std::vector<LibraryItem> history;
  history.reserve(std::min(items.size() + st.history.size(), kMaxHistory));
  for (const auto& item : items) {
    if (history.size() == kMaxHistory) break;
    history.push_back(item);
  }
  for (auto& old : st.history) {
    if (history.size() == kMaxHistory) break;
    history.push_back(std::move(old));
  }
  st.history = std::move(history);
}

}  // namespace

bool library_item_matches_query(const LibraryItem& item, std::string_view lowered_query,
                                std::string_view filter) {
  if (!lowered_query.empty() &&
      text::to_lower(paths::to_text(item.path)).find(lowered_query) == std::string::npos) {
    return false;
  }
  // A folder entry has the kind "directory", which none of the three named filters accepts, so it
  // shows only under another filter text.
  if (filter == "GIF") return text::ascii_lower(item.kind) == "gif";
  if (filter == "Video") return one_of(kVideoKinds, text::to_lower(item.kind));
  if (filter == "Image") return one_of(kImageKinds, text::to_lower(item.kind));
  return true;
}

std::vector<const LibraryItem*> search_library(const state::StateStore& store,
                                               std::string_view query, std::string_view filter,
                                               bool history) {
  // Lower-cased once for the whole search, as the match function expects it.
  const std::string lowered = text::to_lower(query);
  const auto& list = history ? store.state.history : store.state.library;
  std::vector<const LibraryItem*> out;
  for (const auto& item : list) {
    if (library_item_matches_query(item, lowered, filter)) out.push_back(&item);
  }
  return out;
}

Result<std::size_t> import_batch_results(state::StateStore& store, const fs::path& output,
                                         const std::optional<fs::path>& source) {
  std::error_code ec;
  const fs::file_status st = fs::status(output, ec);
  if (ec || !fs::exists(st)) return fail(std::string(kResultMissing));

  // The output itself is the first candidate, so for a folder the folder's own entry comes before
  // its results.
  std::vector<Candidate> candidates{Candidate{output, source}};
  if (fs::is_directory(fs::status(output, ec)) && !ec) {
    // Resolved like the job outputs, since the two are compared component by component.
    const fs::path root = fs::canonical(output, ec);
    if (ec) return fail(os_text(ec));
    const fs::path report = output / batch::kBatchReportFileName;
    const bool has_report = fs::exists(fs::status(report, ec)) && !ec;
    // The listing is used only when no report was found. A report that is there but cannot be read
    // or accepted fails the import and does not fall back to the listing.
    auto added = has_report ? add_report_results(report, root, candidates)
                            : add_listed_media(output, source, candidates);
    if (!added) return fail(std::move(added).error());
  }

  // Read once, so all entries of one import carry the same time.
  const std::uint64_t now = platform::unix_seconds_now();
  std::vector<LibraryItem> items;
  items.reserve(candidates.size());
  for (auto& c : candidates) {
    // Worked out first, because the next statement moves the path away.
    std::string kind = kind_of(c.path);
    items.push_back(LibraryItem{std::move(c.path), std::move(c.source), now, std::move(kind)});
  }

  // A full copy is needed for the way back: insert_at_front moves the old entries out of the
  // store's lists, so they could not be restored from there.
  state::State before = store.state;
  insert_at_front(store.state, items);
  if (auto saved = state::save_state(store); !saved) {
    store.state = std::move(before);
    return fail(std::move(saved).error());
  }
  // Counts the folder entry and any repeated paths: a folder with 3 listed media files gives 4.
  return items.size();
}

}  // namespace velk::library
