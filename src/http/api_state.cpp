/*
 * Prepares the folders the server works in and answers questions about paths. build_api_state
 * resolves the root first and derives the data folders from it, then makes the shutdown flag and
 * the semaphores as shared pointers, so that copies of the state act on the same ones. The sweep
 * reads the root from a finished state, so it has to come after the build. lies_inside compares
 * components without touching the disk, which is why paths are passed through canonical_path
 * before a check against the root.
 */
#include "http/api_state.hpp"

#include <system_error>

#include "base/file_ops.hpp"
#include "base/platform.hpp"

namespace velk::http {

namespace {

// The non-empty components of a path ("a/b/" has the two "a" and "b").
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// The marker a temporary keeps beside itself: its name and this suffix.
constexpr std::string_view kTemporaryMarkerSuffix = ".velk-mark";

}  // namespace

void sweep_abandoned_temporaries(const ApiState& state) {
  file_ops::remove_abandoned_temporaries(state.root / kUploadsDir);
  const fs::path output = state.root / kOutputDir;
  file_ops::remove_abandoned_temporaries(output);
  std::error_code ec;
  fs::recursive_directory_iterator it(output, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    // is_directory follows links, so the link question has to be asked as well: a link to a folder
    // would otherwise be swept through. A temporary folder is left to the sweep of its parent and
    // not entered.
    if (it->is_symlink(kind) || !it->is_directory(kind) || is_server_temporary_name(name)) {
      it.disable_recursion_pending();
      continue;
    }
    file_ops::remove_abandoned_temporaries(it->path());
  }
}

bool is_server_temporary_name(std::string_view name) {
  if (file_ops::is_program_temporary_name(name)) return true;
  // For "x.velk-mark" the ten characters of the suffix are cut and "x" is put to the same test.
  return name.ends_with(kTemporaryMarkerSuffix) &&
         file_ops::is_program_temporary_name(
             name.substr(0, name.size() - kTemporaryMarkerSuffix.size()));
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const std::vector<fs::path> p = components(path);
  const std::vector<fs::path> f = components(folder);
  // "/d" has two components and "/d/output" three, so the shorter path is refused before the loop
  // indexes past its end.
  if (f.size() > p.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (p[i].native() != f[i].native()) return false;
  }
  return true;
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return out;
}

Result<ApiState> build_api_state(const fs::path& root, std::uint16_t port,
                                 const std::vector<std::string>& extra_inputs) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(platform::os_error_text(ec));
  Result<fs::path> canonical_root = canonical_path(root);
  if (!canonical_root) return fail(canonical_root.error());
  ApiState state;
  state.root = *canonical_root;
  for (std::string_view name : {kUploadsDir, kOutputDir, kDevSamplesDir}) {
    const fs::path dir = state.root / name;
    fs::create_directories(dir, ec);
    if (ec) return fail(platform::os_error_text(ec));
    Result<fs::path> resolved = canonical_path(dir);
    if (!resolved) return fail(resolved.error());
    // Catches a data folder that already existed as a link to a place outside the root, which
    // create_directories accepts without an error.
    if (!lies_inside(*resolved, state.root)) return fail(std::string(msg::kDataDirsEscaped));
    state.allowed_inputs.push_back(dir);
  }
  for (const std::string& extra : extra_inputs) {
    Result<fs::path> resolved = canonical_path(extra);
    if (!resolved) return fail(resolved.error());
    if (!fs::is_directory(*resolved, ec)) {
      return fail(std::string(msg::kAllowInputNotDirectory));
    }
    state.allowed_inputs.push_back(*resolved);
  }
  state.shutdown = std::make_shared<std::atomic<bool>>(false);
  state.media_slots = std::make_shared<MediaSlots>(kMediaSlots);
  state.upload_slots = std::make_shared<UploadSlots>(kUploadSlots);
  state.port = port;
  return state;
}

}  // namespace velk::http
