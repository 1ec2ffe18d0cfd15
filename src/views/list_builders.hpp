#pragma once
// Lists the shell builds out of the desktop state: the texts an error report
// masks, the inputs and library items still needing a thumbnail, and the
// frames of detected sequences. Each copies what it keeps; none fails.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velk::views {

namespace fs = std::filesystem;

// For each path its text and its final component's text ("" when it has
// none), then `link_text`, then each saved workspace's link text in order;
// empty and repeated texts are kept.
std::vector<std::string> collect_workspace_items(const std::vector<fs::path>& paths,
                                                 const std::string& link_text,
                                                 const std::vector<std::string>& workspace_links);

// Of the entries after the first `skip`, looks at no more than `take` and
// keeps, in order, those without an entry in `thumbnails` (entries that have
// one still use up `take`).
template <typename Thumbnail>
std::vector<fs::path> collect_thumbnail_requests(const std::vector<fs::path>& inputs,
                                                 std::size_t skip, std::size_t take,
                                                 const std::map<fs::path, Thumbnail>& thumbnails) {
  std::vector<fs::path> out;
  for (std::size_t i = skip; i < inputs.size() && i - skip < take; ++i)
    if (!thumbnails.contains(inputs[i])) out.push_back(inputs[i]);
  return out;
}

// The same rule over library item paths.
template <typename Thumbnail>
std::vector<fs::path> collect_library_thumbnail_requests(
    const std::vector<fs::path>& paths, std::size_t skip, std::size_t take,
    const std::map<fs::path, Thumbnail>& thumbnails) {
  return collect_thumbnail_requests(paths, skip, take, thumbnails);
}

// Every frame of every sequence, sequences and frames in their order.
template <typename Sequence>
std::vector<fs::path> collect_flattened_names(const std::vector<Sequence>& sequences) {
  std::vector<fs::path> out;
  for (const Sequence& s : sequences) out.insert(out.end(), s.frames.begin(), s.frames.end());
  return out;
}

}  // namespace velk::views
