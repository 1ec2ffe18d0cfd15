/*
 * Decides what happens to an HTTP request once its header is read, without touching the body.
 * route_api_request applies the same-origin guard, walks the route table and calls the handler of
 * the row that fits both path and method. The handler returns an ApiRouting: a finished answer, a
 * job to run on another thread, or a note that a body has to be read first. The JSON header check
 * and the two body error answers belong to that later stage, so route_api_request does not call
 * them. No state is kept between requests.
 */
#include "http/api_router.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/text.hpp"
#include "http/api_files.hpp"
#include "http/api_queries.hpp"

namespace velk::http {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// The two Sec-Fetch-Site values of a request that no other site made.
constexpr std::array<std::string_view, 2> kOwnFetchSites{"same-origin", "none"};

enum class Method { Get, Post, Delete };

using Capture = std::string;  // the route's one capture, "" when it has none
using Handler = ApiRouting (*)(const ApiState&, const Capture&, const ApiRequest&);

enum class CaptureForm { None, Segment, Rest };

// One row of the route table. A path matches when it is `prefix`, then the
// capture (one non-empty segment without "/", or a non-empty rest), then
// `suffix`. A GET route also answers HEAD.
struct Route {
  Method method;
  // With CaptureForm::None this is the whole path, and match_route does not look at `suffix`.
  std::string_view prefix;
  CaptureForm capture;
  std::string_view suffix;
  Handler handler;
};

ApiRouting answer(ApiResponse response) {
  ApiRouting routing;
  routing.answer = std::move(response);
  return routing;
}

ApiRouting get_api_query(const ApiState& state, const Capture& name, const ApiRequest&) {
  // The tool check runs as a media job; the other queries are fixed answers.
  if (name != "check-binaries") return answer(handle_api_get(state, name));
  ApiRouting routing;
  routing.kind = ApiRouting::Kind::Job;
  // The job gets the state as its own parameter and captures nothing, so it holds no reference to
  // this call's arguments, which may be gone by the time it runs.
  routing.job = [](const ApiState& job_state) {
    return handle_api_get(job_state, "check-binaries");
  };
  return routing;
}

ApiRouting delete_api_query(const ApiState& state, const Capture& name, const ApiRequest&) {
  if (name != "youtube-preview-cache") return answer(handle_api_delete(state, name));
  ApiRouting routing;
  routing.kind = ApiRouting::Kind::Job;
  routing.job = [](const ApiState& job_state) {
    return handle_api_delete(job_state, "youtube-preview-cache");
  };
  return routing;
}

ApiRouting get_api_root(const ApiState&, const Capture&, const ApiRequest&) {
  return answer(handle_api_root());
}

// The name is not checked here: POST /api/ with any single segment becomes a JsonPost that carries
// the name along.
ApiRouting post_api_operation(const ApiState&, const Capture& name, const ApiRequest&) {
  ApiRouting routing;
  routing.kind = ApiRouting::Kind::JsonPost;
  routing.capture = name;
  return routing;
}

ApiRouting post_convert_upload(const ApiState&, const Capture&, const ApiRequest&) {
  ApiRouting routing;
  routing.kind = ApiRouting::Kind::Upload;
  return routing;
}

ApiRouting get_output(const ApiState& state, const Capture& path, const ApiRequest& req) {
  return answer(serve_output_file(state, path, req));
}

ApiRouting get_dev_sample(const ApiState& state, const Capture& path, const ApiRequest& req) {
  return answer(serve_dev_sample_file(state, path, req));
}

ApiRouting get_preview_proxy(const ApiState& state, const Capture& id, const ApiRequest& req) {
  return answer(serve_preview_proxy(state, id, req));
}

// No path and method fit two rows, so the order of the rows does not matter as they stand. A new
// row that overlaps another would be shadowed by the earlier one, because the router stops at the
// first fit.
const std::array<Route, 8> kRoutes{{
    {Method::Get, "/api/", CaptureForm::Segment, "", get_api_query},
    {Method::Post, "/api/", CaptureForm::Segment, "", post_api_operation},
    {Method::Delete, "/api/", CaptureForm::Segment, "", delete_api_query},
    {Method::Get, "/youtube-preview-cache/", CaptureForm::Segment, "/proxy.mp4", get_preview_proxy},
    {Method::Post, "/convert", CaptureForm::None, "", post_convert_upload},
    {Method::Get, "/output/", CaptureForm::Rest, "", get_output},
    {Method::Get, "/dev-samples/", CaptureForm::Rest, "", get_dev_sample},
    {Method::Get, "/", CaptureForm::None, "", get_api_root},
}};

// The capture of `route` in `path`, or nullopt when the path does not match.
std::optional<std::string_view> match_route(const Route& route, std::string_view path) {
  if (route.capture == CaptureForm::None) {
    return path == route.prefix ? std::optional<std::string_view>("") : std::nullopt;
  }
  // The length test keeps the capture non-empty and stops prefix and suffix from sharing
  // characters. "/youtube-preview-cache/proxy.mp4" has 32 characters and both starts and ends
  // correctly, but prefix and suffix need 23 + 10 = 33. Without the test the subtraction below
  // would wrap around.
  if (path.size() <= route.prefix.size() + route.suffix.size() || !path.starts_with(route.prefix) ||
      !path.ends_with(route.suffix)) {
    return std::nullopt;
  }
  const std::string_view middle =
      path.substr(route.prefix.size(), path.size() - route.prefix.size() - route.suffix.size());
  // The path is already decoded, so an encoded slash counts too: "/api/a%2Fb" arrives as
  // "/api/a/b" and does not match.
  if (route.capture == CaptureForm::Segment && middle.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  // A view into `path`, good only as long as the caller's string lives.
  return middle;
}

bool method_matches(Method m, const std::string& method) {
  switch (m) {
    case Method::Get:
      // Method names are compared with their case, so "get" fits no row and a known path then
      // answers 405.
      return method == "GET" || method == "HEAD";
    case Method::Post:
      return method == "POST";
    case Method::Delete:
      return method == "DELETE";
  }
  return false;
}

bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x21 && c <= 0x7E); });
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes must be compared first, since this form of std::equal reads as many characters from
// `b` as `a` has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// A repeated header counts by its first occurrence. The pointer leads into `headers` and is good
// only while that vector is unchanged.
const std::string* ApiRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

bool ApiRequest::has_body() const {
  if (header("Transfer-Encoding") != nullptr) return true;
  const std::string* length = header("Content-Length");
  // Compared as text, not as a number: "0" means no body, while "00" counts as one.
  return length != nullptr && *length != "0";
}

std::string percent_decoded(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters after the "%", so a cut-off "%4" at the end is copied as it is.
    // Output is not scanned again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_loopback_host(std::uint16_t port, std::string_view value) {
  // Room for ":" and the at most five digits of a 16-bit port, so to_chars cannot run out of
  // space. Port 8080 gives ":8080".
  std::array<char, 8> digits{':'};
  const std::to_chars_result end =
      std::to_chars(digits.data() + 1, digits.data() + digits.size(), port);
  const std::string_view suffix(digits.data(), end.ptr);
  for (std::string_view host : {"127.0.0.1", "localhost"}) {
    // With the sizes equal, the two partial matches cover the whole value: "localhost:8080" is 9 +
    // 5 = 14 characters. A value without a port is refused, even when the port is 80.
    if (value.size() == host.size() + suffix.size() && value.starts_with(host) &&
        value.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

std::optional<ApiResponse> check_same_origin(const ApiState& state, const ApiRequest& request) {
  const std::string* host = request.header("Host");
  const std::string* origin = request.header("Origin");
  const std::string* site = request.header("Sec-Fetch-Site");
  // Host is mandatory, unlike the other two headers. `state.port` must be the port really bound,
  // which is why serve_api stores it back before it accepts connections.
  const bool host_ok =
      host != nullptr && is_visible_ascii(*host) && is_loopback_host(state.port, *host);
  const bool origin_ok =
      origin == nullptr ||
      (is_visible_ascii(*origin) && origin->size() >= kHttpScheme.size() &&
       origin->starts_with(kHttpScheme) &&
       is_loopback_host(state.port, std::string_view(*origin).substr(kHttpScheme.size())));
  // Clients that do not send this header pass on the other two checks alone.
  const bool site_ok = site == nullptr || std::find(kOwnFetchSites.begin(), kOwnFetchSites.end(),
                                                    *site) != kOwnFetchSites.end();
  if (host_ok && origin_ok && site_ok) return std::nullopt;
  return api_error_response(403, msg::kSameOriginOnly);
}

bool is_json_content_type(std::string_view value) {
  // Without a ";" find gives npos and the whole value is kept. " Application/Problem+JSON ;
  // charset=utf-8" ends up as "application/problem+json" and is accepted.
  std::string type(value.substr(0, value.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  type = text::ascii_lower(type);
  constexpr std::string_view kApplication = "application/";
  if (!type.starts_with(kApplication) || type.size() == kApplication.size()) return false;
  return type == "application/json" || type.ends_with("+json");
}

std::optional<ApiResponse> check_json_body_header(const ApiRequest& request, std::size_t limit) {
  const std::string* type = request.header("Content-Type");
  if (type == nullptr || !is_json_content_type(*type)) {
    return api_error_response(415, msg::kExpectedJsonContentType);
  }
  if (const std::string* declared = request.header("Content-Length")) {
    std::size_t length = 0;
    const auto [end, ec] =
        std::from_chars(declared->data(), declared->data() + declared->size(), length);
    // On overflow from_chars leaves `length` at 0, so that error is tested on its own. A length
    // equal to the limit passes. One that is missing or does not start with a digit is not refused
    // here; api_body_too_large is the answer for a body that outgrows the limit while being read.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > limit)) {
      return api_body_too_large();
    }
  }
  return std::nullopt;
}

ApiResponse api_body_too_large() {
  return api_error_from_record(
      413, std::string(msg::kBufferBodyFailed) + std::string(msg::kLengthLimitExceeded));
}

ApiResponse api_body_unreadable() {
  return api_error_from_record(
      400, std::string(msg::kBufferBodyFailed) + std::string(msg::kBodyReadFailed));
}

ApiRouting route_api_request(const ApiState& state, const ApiRequest& request) {
  if (std::optional<ApiResponse> refused = check_same_origin(state, request)) {
    return answer(std::move(*refused));
  }
  const Route* found = nullptr;
  std::string_view capture;
  // Separates 405 from 404: PUT /api/x fits rows by path but none by method and gets 405, while
  // GET /api/a/b fits no path and gets 404.
  bool path_known = false;
  for (const Route& route : kRoutes) {
    const std::optional<std::string_view> matched = match_route(route, request.path);
    if (!matched) continue;
    path_known = true;
    if (!method_matches(route.method, request.method)) continue;
    found = &route;
    capture = *matched;
    break;
  }
  if (found == nullptr) return answer(ApiResponse{path_known ? 405 : 404, "", ""});
  // Decoding can put any byte into the path, "%FF" for one, so the capture is checked before a
  // handler sees it.
  if (!text::is_valid_utf8(capture)) {
    return answer(ApiResponse{400, std::string(kPlainText), std::string(msg::kCaptureNotUtf8)});
  }
  // Applies to every method, so a GET with this header is refused as well.
  if (request.header("Content-Encoding") != nullptr) {
    return answer(api_error_response(415, msg::kContentEncodingRefused));
  }
  // The handler receives its own copy of the capture. Handlers that answer directly do their work
  // inside this call, on the caller's thread.
  return found->handler(state, std::string(capture), request);
}

}  // namespace velk::http
