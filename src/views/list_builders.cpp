/*
 * Flattens the paths, the link text and the workspace links into one list of owned strings.
 */
#include "views/list_builders.hpp"

#include "base/paths.hpp"

namespace velk::views {

std::vector<std::string> collect_workspace_items(const std::vector<fs::path>& paths,
                                                 const std::string& link_text,
                                                 const std::vector<std::string>& workspace_links) {
  std::vector<std::string> out;
  // Two entries per path plus the single link text: 3 paths and 2 workspace links reserve 9.
  out.reserve(paths.size() * 2 + 1 + workspace_links.size());
  for (const fs::path& p : paths) {
    out.push_back(paths::to_text(p));
    out.push_back(paths::file_name(p));
  }
  out.push_back(link_text);
  out.insert(out.end(), workspace_links.begin(), workspace_links.end());
  return out;
}

}  // namespace velk::views
