#pragma once
// The read-only file routes: files under root/output and root/dev-samples
// and the proxy video of a reference preview, streamed with byte ranges,
// conditional requests and HEAD.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.hpp"
#include "http/api_errors.hpp"
#include "http/api_router.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kInvalidFilePath = "Invalid file path";
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kInvalidProxyId = "Invalid proxy ID";
inline constexpr std::string_view kProxyNotFound = "Proxy not found";
}  // namespace msg

// The bytes of a file answer: `length` bytes of the open file from `offset`.
// The file was opened when the answer was made; a file replaced since is
// still served as it was then.
struct ApiFileBody {
  platform::UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The checked components of a request's relative path, joined with "/"
// (both "/" and "\" separate; repeated separators and later "." components
// drop out), or nullopt when a component is not a plain name: a leading
// separator, a drive prefix ("C:"), a leading ".", any "..", or a NUL byte.
std::optional<std::string> checked_relative_path(std::string_view relative);

// The media type for a file name's extension (case-insensitive), or
// "application/octet-stream".
std::string_view content_type_for(const fs::path& file_name);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") for Unix seconds, and the
// Unix seconds of such a date (nullopt for any other form).
std::string http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

// One byte range of a Range header ("bytes=a-b", "bytes=a-", "bytes=-n")
// for a file of `size` bytes: the first byte and the count.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
// nullopt with `valid` false for a header that is not a byte-range set;
// nullopt with `valid` true for a set that is not one satisfiable range
// (`satisfiable` then says whether any range starts inside the file).
struct RangeRequest {
  bool valid = true;
  bool satisfiable = true;
  std::optional<ByteRange> range;
};
RangeRequest parse_range(std::string_view header, std::uint64_t size);

// Serves root/`folder`/`relative` for `request`: 403 "Invalid file path" for
// a path that is not plain names, 404 "File not found" when it does not
// resolve to a regular file inside the folder (links followed), else the
// open file with Last-Modified and Accept-Ranges, 206 for one byte range,
// 416 for a range past the end, 304 for a current If-Modified-Since. A
// Range of several byte ranges is answered with the whole file.
ApiResponse serve_api_file(const ApiState& state, std::string_view folder,
                           std::string_view relative, const ApiRequest& request);
ApiResponse serve_output_file(const ApiState& state, std::string_view path,
                              const ApiRequest& request);
ApiResponse serve_dev_sample_file(const ApiState& state, std::string_view path,
                                  const ApiRequest& request);

// Whether `id` is a reference preview id: 1 to 128 ASCII letters, digits,
// "_" and "-".
bool is_reference_preview_id(std::string_view id);
// The proxy video of a complete reference preview cache entry: 400 "Invalid
// proxy ID", 404 "Proxy not found", or the file.
ApiResponse serve_preview_proxy(const ApiState& state, std::string_view id,
                                const ApiRequest& request);

}  // namespace velk::http
