#pragma once
// The server's own answers: the JSON error body every refusal carries, the
// texts of the JSON body reader, and the compact sorted-key JSON writing that
// every answer built as a JSON tree uses.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kExpectedJsonContentType =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBufferBodyFailed = "Failed to buffer the request body: ";
inline constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";
inline constexpr std::string_view kParseBodyFailed = "Failed to parse the request body as JSON";
inline constexpr std::string_view kDeserializeBodyFailed =
    "Failed to deserialize the JSON body into the target type";
inline constexpr std::string_view kMultipartFailed = "Error parsing `multipart/form-data` request";
inline constexpr std::string_view kInvalidUtf8Sequence =
    "invalid utf-8 sequence of {} bytes from index {}";
inline constexpr std::string_view kIncompleteUtf8 = "incomplete utf-8 byte sequence from index {}";
inline constexpr std::string_view kJobCancelled = "job {} was cancelled before it ran";
inline constexpr std::string_view kJobFaulted = "job {} ended by a fault";
inline constexpr std::string_view kJobFaultedWith = "job {} ended by a fault: {}";
}  // namespace msg

inline constexpr std::string_view kJsonContentType = "application/json";

struct ApiFileBody;

// A complete answer of the server: status, content type and body. An empty
// content type means no body at all (the router's own 404 and 405). A file
// answer carries its bytes in `file` instead of `body`, and its own headers
// (Last-Modified, Accept-Ranges, Content-Range) in `headers`.
struct ApiResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const ApiFileBody> file;
};

// A JSON tree written compactly with its object keys in ascending byte
// order; texts that are not valid UTF-8 get U+FFFD, so this never fails.
std::string api_json_text(const nlohmann::json& value);
// 200 (or `status`) with `value` as the JSON body.
ApiResponse api_json_response(const nlohmann::json& value, int status = 200);
// The same for a tree whose members are already in the order to write
// (records keep their field order inside an answer); U+FFFD as above.
std::string api_ordered_json_text(const nlohmann::ordered_json& value);
ApiResponse api_ordered_json_response(const nlohmann::ordered_json& value, int status = 200);

// {"error":text,"message":text,"ok":false,"success":false} with `status`.
ApiResponse api_error_response(int status, std::string_view text);
// The same for a text the caller owns (a job's failure, a body reader's).
ApiResponse api_error_from_record(int status, std::string text);
// The same for an error value: its display text.
template <class E>
ApiResponse api_error_from_display(int status, const E& error) {
  return api_error_response(status, std::string_view(error));
}

// How a blocking job's handle failed instead of giving a result: the job's
// number, whether it was cancelled before it ran, and the fault's text when
// the fault carried one.
struct JobFailure {
  std::uint64_t job = 0;
  bool cancelled = false;
  std::optional<std::string> fault;
};
// 500 with a one-line description of the failure.
ApiResponse api_error_from_join(const JobFailure& failure);
// `status` with the multipart reader's fixed text; the reader's detail is
// dropped.
ApiResponse api_error_from_multipart(int status);
// A form field's bytes as text, or the 400 answer that names the first bad
// UTF-8 sequence ("invalid utf-8 sequence of N bytes from index I", or
// "incomplete utf-8 byte sequence from index I" when the bytes end inside
// one).
Result<std::string> multipart_field_text(std::string_view bytes);

}  // namespace velk::http
