#pragma once
// The state every part of the HTTP server shares: the data root, the folders
// requests may read from, the shutdown flag, the job slots and the port.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "engine/process.hpp"

namespace velk::http {

namespace fs = std::filesystem;

namespace msg {
inline constexpr std::string_view kDataDirsEscaped =
    "API data directories must stay inside the configured root";
inline constexpr std::string_view kAllowInputNotDirectory =
    "--allow-input requires an existing directory";
}  // namespace msg

inline constexpr std::ptrdiff_t kMediaSlots = 4;
inline constexpr std::ptrdiff_t kUploadSlots = 2;

using MediaSlots = std::counting_semaphore<kMediaSlots>;
using UploadSlots = std::counting_semaphore<kUploadSlots>;

// Copied into every handler; the copies share the flag and the semaphores.
// `root`, `allowed_inputs` and `port` do not change once serving starts.
struct ApiState {
  fs::path root;                         // canonical absolute data root
  std::vector<fs::path> allowed_inputs;  // root/{uploads,output,dev-samples}, then --allow-input
  std::shared_ptr<std::atomic<bool>> shutdown;
  std::shared_ptr<MediaSlots> media_slots;
  std::shared_ptr<UploadSlots> upload_slots;
  std::uint16_t port = 0;  // requested, then the bound port
  // Only in the copy a request's job runs with: set by the connection when
  // its client goes away, and then the job's own cancel flag.
  std::optional<CancelFlag> request_cancel;
};

// The data folders created under the root, in this order.
inline constexpr std::string_view kUploadsDir = "uploads";
inline constexpr std::string_view kOutputDir = "output";
inline constexpr std::string_view kDevSamplesDir = "dev-samples";

// Creates the root and its three data folders (missing parents too), checks
// that each data folder resolves inside the root, and resolves every extra
// input folder (which must be an existing directory). Folders created before
// a failure stay. Errors: the system's text, kDataDirsEscaped,
// kAllowInputNotDirectory.
Result<ApiState> build_api_state(const fs::path& root, std::uint16_t port,
                                 const std::vector<std::string>& extra_inputs);

// Removes what a server that was killed left half-written: the abandoned
// program temporaries (uploads, encodes, staging) in the uploads folder and
// anywhere in the output tree (links are not followed). Live temporaries of
// a running server are never touched. Errors are ignored.
void sweep_abandoned_temporaries(const ApiState& state);

// Whether `name` is a program temporary or the marker beside one: an entry
// that no listing or preview of the server returns.
bool is_server_temporary_name(std::string_view name);

// Whether `path` lies inside `folder`, component by component and byte for
// byte ("a/output2" does not lie inside "a/output"); a path lies inside
// itself. Both are compared as given, nothing is resolved.
bool lies_inside(const fs::path& path, const fs::path& folder);

// The canonical form (links, "." and ".." resolved) of an existing path, or
// the system's error text.
Result<fs::path> canonical_path(const fs::path& path);

}  // namespace velk::http
