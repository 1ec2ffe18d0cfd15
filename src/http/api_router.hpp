#pragma once
// The request router of the HTTP API: the request as the connection read
// it, the same-origin guard that every request passes first, the route
// table, and the header checks of the JSON body with its limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/api_errors.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kSameOriginOnly =
    "Only same-origin loopback requests are allowed";
inline constexpr std::string_view kContentEncodingRefused =
    "Request bodies with a Content-Encoding are not accepted";
inline constexpr std::string_view kCaptureNotUtf8 = "Invalid URL: path segment is not valid UTF-8";
inline constexpr std::string_view kBodyAndOptionsObjects = "JSON body and options must be objects";
inline constexpr std::string_view kUnknownOrPendingRoute = "Unknown or pending API route";
inline constexpr std::string_view kUnknownApiRoute = "Unknown API route";
inline constexpr std::string_view kBodyReadFailed = "error reading a body from connection";
}  // namespace msg

// The request-body limit of every route that reads a whole body.
inline constexpr std::size_t kJsonBodyLimit = 10 * 1024 * 1024;

// A request as its header was received: nothing decoded but the path.
struct ApiRequest {
  std::string method;  // as sent, case kept
  std::string target;  // as sent
  std::string path;    // the target up to "?", percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values as sent

  // The value of the first header named `name` (ASCII case ignored in the
  // name only), or nullptr.
  const std::string* header(std::string_view name) const;
  // Whether a body follows the header: Transfer-Encoding present, or a
  // Content-Length other than "0".
  bool has_body() const;
};

// "%XX" (two hex digits) as its byte; everything else, a "%" without two
// hex digits included, as it is. "+" stays "+".
std::string percent_decoded(std::string_view text);

// Whether `value` is "127.0.0.1:{port}" or "localhost:{port}" byte for byte.
bool is_loopback_host(std::uint16_t port, std::string_view value);

// nullopt when the request may go on: its first Host header, and its first
// Origin header when present, name this server on the loopback address, and
// its first Sec-Fetch-Site header, when present, is "same-origin" or "none"
// (a browser's request from another site). Values are compared byte for
// byte as received. Otherwise the 403 answer.
std::optional<ApiResponse> check_same_origin(const ApiState& state, const ApiRequest& request);

// Whether a Content-Type names JSON: "application/json" or an application
// type with the "+json" suffix, parameters allowed, case ignored.
bool is_json_content_type(std::string_view value);

// The refusals of a JSON body decided on the header alone: 415 without a
// JSON content type, 413 for a declared Content-Length past `limit`.
std::optional<ApiResponse> check_json_body_header(const ApiRequest& request, std::size_t limit);
// 413 for a body that went past the limit while it was read.
ApiResponse api_body_too_large();
// 400 for a body that could not be read whole (a broken chunked framing).
ApiResponse api_body_unreadable();

// What the router makes of a request whose header has been read; the
// connection carries it out.
struct ApiRouting {
  enum class Kind {
    Answer,    // `answer` at once, on the connection's own thread
    Job,       // `job` on a thread of its own: it may run a media job
    JsonPost,  // POST /api/{`capture`}: the JSON body, then the operation
    Upload,    // POST /convert
  };
  Kind kind = Kind::Answer;
  ApiResponse answer;
  std::function<ApiResponse(const ApiState&)> job;
  std::string capture;
};

// Routes a request: the guard first (every request, 404 and 405 included),
// then the table's 404 and 405 (empty bodies), the capture's UTF-8 check,
// then the Content-Encoding refusal (packed bodies are never inflated).
// Query and file routes are answered here. HEAD is routed as GET.
ApiRouting route_api_request(const ApiState& state, const ApiRequest& request);

}  // namespace velk::http
