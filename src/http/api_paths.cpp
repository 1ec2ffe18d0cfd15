/*
 * Decides which paths a request may read or write and turns stored files into URLs. api_output_dir
 * creates folders under the output root, and check_api_input_path accepts existing regular files
 * inside the allowed input folders. Both compare canonical paths, so a link is judged by its
 * target.
 */
#include "http/api_paths.hpp"

#include <system_error>

#include "base/paths.hpp"
#include "base/platform.hpp"

namespace velk::http {

Result<fs::path> api_output_dir(const ApiState& state,
                                const std::optional<std::string>& requested) {
  // The output root must already exist under the root, since it is resolved here and not created.
  Result<fs::path> output_root = canonical_path(state.root / kOutputDir);
  if (!output_root) return fail(output_root.error());
  if (!lies_inside(*output_root, state.root)) return fail(std::string(msg::kOutputRootEscaped));
  if (!requested || requested->empty()) return *output_root;

  const fs::path wanted(*requested);
  const fs::path candidate = wanted.is_absolute() ? wanted : state.root / wanted;
  // A link counts as existing even when it dangles: it is then resolved (and
  // refused) rather than created through.
  std::error_code ec;
  fs::path ancestor = candidate;
  while (!fs::exists(fs::symlink_status(ancestor, ec))) {
    if (!ancestor.has_relative_path()) return fail(std::string(msg::kInvalidOutputDir));
    ancestor = ancestor.parent_path();
  }
  // Refuses ".." anywhere, even in "a/../b", which would end up inside.
  for (const fs::path& c : candidate) {
    if (c == "..") return fail(std::string(msg::kOutputsMustStayInside));
  }
  Result<fs::path> resolved_ancestor = canonical_path(ancestor);
  if (!resolved_ancestor) return fail(resolved_ancestor.error());
  // Tested before create_directories, so that no folder is made outside the output root.
  if (!lies_inside(*resolved_ancestor, *output_root)) {
    return fail(std::string(msg::kOutputsMustStayInside));
  }
  fs::create_directories(candidate, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // Resolved and tested again, because the path on disk may have changed since the first test.
  Result<fs::path> resolved = canonical_path(candidate);
  if (!resolved) return fail(resolved.error());
  if (!lies_inside(*resolved, *output_root)) return fail(std::string(msg::kOutputDirEscaped));
  return resolved;
}

Result<fs::path> check_api_input_path(const ApiState& state, std::string_view text) {
  if (text.empty()) return fail(std::string(msg::kInputPathRequired));
  const fs::path given{std::string(text)};
  Result<fs::path> resolved = canonical_path(given.is_absolute() ? given : state.root / given);
  if (!resolved) return fail(resolved.error());
  std::error_code ec;
  // A folder gets the same message as a file outside the allowed inputs.
  if (!fs::is_regular_file(fs::status(*resolved, ec))) {
    return fail(std::string(msg::kSourceOutsideInputs));
  }
  for (const fs::path& folder : state.allowed_inputs) {
    if (lies_inside(*resolved, folder)) return resolved;
  }
  return fail(std::string(msg::kSourceOutsideInputs));
}

namespace {

// Escapes the characters that would end or alter a URL path: "a#1%.png" becomes "a%231%25.png".
// Other bytes, spaces included, pass unchanged.
void append_url_component(std::string& out, const std::string& component) {
  for (char c : component) {
    if (c == '%') {
      out += "%25";
    } else if (c == '#') {
      out += "%23";
    } else if (c == '?') {
      out += "%3F";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string api_file_url(const fs::path& root, const fs::path& path) {
  std::string_view base;
  fs::path folder;
  for (std::string_view name : {kOutputDir, kDevSamplesDir}) {
    if (lies_inside(path, root / name)) {
      base = name;
      folder = root / name;
      break;
    }
  }
  if (base.empty()) return "";
  std::string url = "/" + std::string(base) + "/";
  // Skip the folder's own components, then join the rest.
  std::size_t skip = 0;
  // Counts the root as a component: for "/r/out" three are skipped, so "/r/out/a/b.png" leaves
  // "a/b.png".
  for (const fs::path& c : folder) skip += c.empty() ? 0 : 1;
  bool first = true;
  for (const fs::path& c : path) {
    if (c.empty()) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    if (!first) url += "/";
    first = false;
    append_url_component(url, paths::to_text(c));
  }
  return url;
}

}  // namespace velk::http
