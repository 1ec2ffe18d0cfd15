#pragma once
// The request router of the HTTP API: the route table, the same-origin
// guard that every request passes first, and the JSON body reader with its
// limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "http/api_errors.hpp"
#include "http/api_state.hpp"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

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
}  // namespace msg

// The request-body limit of every route that reads a whole body.
inline constexpr std::size_t kJsonBodyLimit = 10 * 1024 * 1024;

// Whether `value` is "127.0.0.1:{port}" or "localhost:{port}" byte for byte.
bool is_loopback_host(std::uint16_t port, std::string_view value);

// nullopt when the request may go on: its first Host header, and its first
// Origin header when present, name this server on the loopback address.
// Otherwise the 403 answer.
std::optional<ApiResponse> check_same_origin(const ApiState& state,
                                             const httplib::Request& request);

// Whether a Content-Type names JSON: "application/json" or an application
// type with the "+json" suffix, parameters allowed, case ignored.
bool is_json_content_type(std::string_view value);

// Reads the JSON body of a request into `out` through `read_chunks` (the
// framework's streaming reader: it hands each chunk to the callback and
// stops when the callback returns false) under `limit`. nullopt on success,
// else the refusal: 415 without a JSON content type (nothing read), 413 past
// the limit (a declared Content-Length past it is refused unread), 400 for
// a broken transfer or malformed JSON.
using ChunkSink = std::function<bool(const char*, std::size_t)>;
using ChunkReader = std::function<bool(const ChunkSink&)>;
std::optional<ApiResponse> read_api_json_body(const httplib::Request& request,
                                              const ChunkReader& read_chunks, std::size_t limit,
                                              json::Document& out);

// Registers the route table, the guard (run for every request before any
// handler, 404 and 405 included) and the body limit on `server`. The
// state's port must already be the bound port.
void build_api_router(httplib::Server& server, const ApiState& state);

}  // namespace velk::http
