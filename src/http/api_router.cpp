#include "http/api_router.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <vector>

#include "base/text.hpp"
#include "http/api_files.hpp"
#include "http/api_jobs.hpp"
#include "http/api_operations.hpp"
#include "http/api_uploads.hpp"
#include "http/api_queries.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kBodyReadFailed = "error reading a body from connection";
}  // namespace msg

namespace {

constexpr std::string_view kHttpScheme = "http://";

enum class Method { Get, Post, Delete };

using Captures = std::string;  // the route's one capture, "" when it has none
using QueryHandler = void (*)(const ApiState&, const Captures&, const httplib::Request&,
                              httplib::Response&);
using ReadingHandler = void (*)(const ApiState&, const Captures&, const httplib::Request&,
                                httplib::Response&, const httplib::ContentReader&);

enum class Capture { None, Segment, Rest };

// One row of the route table. A path matches when it is `prefix`, then the
// capture (one non-empty segment without "/", or a non-empty rest), then
// `suffix`. A GET route also answers HEAD. Query routes are answered from
// the guard's own step; a body-reading route is left to the framework,
// which finds it by `pattern` and hands it the streaming body reader.
struct Route {
  Method method;
  std::string_view prefix;
  Capture capture;
  std::string_view suffix;
  QueryHandler query;
  ReadingHandler reading;
  std::string_view pattern;  // body-reading routes: the framework's pattern
};

void send(httplib::Response& res, const ApiResponse& answer) { send_api_response(res, answer); }

void get_api_query(const ApiState& state, const Captures& name, const httplib::Request&,
                   httplib::Response& res) {
  send(res, handle_api_get(state, name));
}

void delete_api_query(const ApiState& state, const Captures& name, const httplib::Request&,
                      httplib::Response& res) {
  send(res, handle_api_delete(state, name));
}

void get_api_root(const ApiState&, const Captures&, const httplib::Request&,
                  httplib::Response& res) {
  send(res, handle_api_root());
}

ChunkReader chunk_reader(const httplib::ContentReader& reader) {
  return [&reader](const ChunkSink& sink) {
    return reader([&sink](const char* data, std::size_t n) { return sink(data, n); });
  };
}

// A refusal sent before the body was read whole: the rest of the body is
// still on the connection, so the connection ends with the answer.
void send_unread(const httplib::Request& req, httplib::Response& res, const ApiResponse& answer) {
  send(res, answer);
  const bool has_body =
      req.has_header("Transfer-Encoding") ||
      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
  if (has_body) res.set_header("Connection", "close");
}

void post_api_operation(const ApiState& state, const Captures& name, const httplib::Request& req,
                        httplib::Response& res, const httplib::ContentReader& reader) {
  json::Document body;
  if (std::optional<ApiResponse> refusal =
          read_api_json_body(req, chunk_reader(reader), kJsonBodyLimit, body)) {
    return send_unread(req, res, *refusal);
  }
  send(res, handle_api_post(state, name, body, run_api_job));
}

void post_convert_upload(const ApiState& state, const Captures&, const httplib::Request& req,
                         httplib::Response& res, const httplib::ContentReader& reader) {
  const UploadAnswer answer = handle_convert_upload(state, req, reader);
  if (answer.body_left) return send_unread(req, res, answer.response);
  send(res, answer.response);
}

void get_output(const ApiState& state, const Captures& path, const httplib::Request& req,
                httplib::Response& res) {
  serve_output_file(state, path, req, res);
}

void get_dev_sample(const ApiState& state, const Captures& path, const httplib::Request& req,
                    httplib::Response& res) {
  serve_dev_sample_file(state, path, req, res);
}

void get_preview_proxy(const ApiState& state, const Captures& id, const httplib::Request& req,
                       httplib::Response& res) {
  serve_preview_proxy(state, id, req, res);
}

const std::array<Route, 8> kRoutes{{
    {Method::Get, "/api/", Capture::Segment, "", get_api_query, nullptr, ""},
    {Method::Post, "/api/", Capture::Segment, "", nullptr, post_api_operation, R"(/api/([^/]+))"},
    {Method::Delete, "/api/", Capture::Segment, "", delete_api_query, nullptr, ""},
    {Method::Get, "/youtube-preview-cache/", Capture::Segment, "/proxy.mp4", get_preview_proxy,
     nullptr, ""},
    {Method::Post, "/convert", Capture::None, "", nullptr, post_convert_upload, "/convert"},
    {Method::Get, "/output/", Capture::Rest, "", get_output, nullptr, ""},
    {Method::Get, "/dev-samples/", Capture::Rest, "", get_dev_sample, nullptr, ""},
    {Method::Get, "/", Capture::None, "", get_api_root, nullptr, ""},
}};

// The capture of `route` in `path`, or nullopt when the path does not match.
std::optional<std::string_view> match_route(const Route& route, std::string_view path) {
  if (route.capture == Capture::None) {
    return path == route.prefix ? std::optional<std::string_view>("") : std::nullopt;
  }
  if (path.size() <= route.prefix.size() + route.suffix.size() || !path.starts_with(route.prefix) ||
      !path.ends_with(route.suffix)) {
    return std::nullopt;
  }
  const std::string_view middle =
      path.substr(route.prefix.size(), path.size() - route.prefix.size() - route.suffix.size());
  if (route.capture == Capture::Segment && middle.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return middle;
}

bool method_matches(Method m, const std::string& method) {
  switch (m) {
    case Method::Get:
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

std::string first_header(const httplib::Request& req, const char* name, bool& present) {
  present = req.has_header(name);
  return present ? req.get_header_value(name) : std::string();
}

std::string capture_of(const httplib::Request& req) {
  return req.matches.size() > 1 ? req.matches[1].str() : std::string();
}

// The route for a path and method, or the table's own answer: 404 or 405
// with an empty body, 400 for a capture that is not UTF-8.
struct Routing {
  const Route* route = nullptr;
  std::string capture;
  std::optional<ApiResponse> refusal;
};

Routing route_request(const httplib::Request& req) {
  bool path_known = false;
  for (const Route& route : kRoutes) {
    const std::optional<std::string_view> capture = match_route(route, req.path);
    if (!capture) continue;
    path_known = true;
    if (!method_matches(route.method, req.method)) continue;
    if (!text::is_valid_utf8(*capture)) {
      return {nullptr, "",
              ApiResponse{400, "text/plain; charset=utf-8", std::string(msg::kCaptureNotUtf8)}};
    }
    return {&route, std::string(*capture), std::nullopt};
  }
  return {nullptr, "", ApiResponse{path_known ? 405 : 404, "", ""}};
}

}  // namespace

bool is_loopback_host(std::uint16_t port, std::string_view value) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view host : {"127.0.0.1", "localhost"}) {
    if (value.size() == host.size() + suffix.size() && value.starts_with(host) &&
        value.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

std::optional<ApiResponse> check_same_origin(const ApiState& state,
                                             const httplib::Request& request) {
  bool has_host = false;
  bool has_origin = false;
  const std::string host = first_header(request, "Host", has_host);
  const std::string origin = first_header(request, "Origin", has_origin);
  const bool host_ok = has_host && is_visible_ascii(host) && is_loopback_host(state.port, host);
  const bool origin_ok = !has_origin || (is_visible_ascii(origin) && origin.size() >= 7 &&
                                         origin.starts_with(kHttpScheme) &&
                                         is_loopback_host(state.port, origin.substr(7)));
  if (host_ok && origin_ok) return std::nullopt;
  return api_error_response(403, msg::kSameOriginOnly);
}

bool is_json_content_type(std::string_view value) {
  std::string type(value.substr(0, value.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  std::transform(type.begin(), type.end(), type.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  constexpr std::string_view kApplication = "application/";
  if (!type.starts_with(kApplication) || type.size() == kApplication.size()) return false;
  return type == "application/json" || type.ends_with("+json");
}

std::optional<ApiResponse> read_api_json_body(const httplib::Request& request,
                                              const ChunkReader& read_chunks, std::size_t limit,
                                              json::Document& out) {
  if (!request.has_header("Content-Type") ||
      !is_json_content_type(request.get_header_value("Content-Type"))) {
    return api_error_response(415, msg::kExpectedJsonContentType);
  }
  const std::string too_large =
      std::string(msg::kBufferBodyFailed) + std::string(msg::kLengthLimitExceeded);
  if (request.has_header("Content-Length")) {
    const std::string declared = request.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, ec] =
        std::from_chars(declared.data(), declared.data() + declared.size(), length);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > limit)) {
      return api_error_from_record(413, too_large);
    }
  }
  std::string body;
  bool over = false;
  const bool complete = read_chunks([&](const char* data, std::size_t n) {
    if (n > limit - body.size()) {
      over = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (over) return api_error_from_record(413, too_large);
  if (!complete) {
    return api_error_from_record(
        400, std::string(msg::kBufferBodyFailed) + std::string(msg::kBodyReadFailed));
  }
  Result<json::Document> parsed = json::parse(body);
  if (!parsed) {
    return api_error_from_record(400, std::string(msg::kParseBodyFailed) + ": " + parsed.error());
  }
  out = std::move(*parsed);
  return std::nullopt;
}

void build_api_router(httplib::Server& server, const ApiState& state) {
  auto shared = std::make_shared<const ApiState>(state);

  // Runs once the request line and headers are read, before any body byte:
  // the guard first, then the table's 404/405, then the encoding refusal;
  // query routes are answered right here.
  server.set_pre_routing_handler([shared](const httplib::Request& req, httplib::Response& res) {
    std::optional<ApiResponse> refusal = check_same_origin(*shared, req);
    Routing routing;
    if (!refusal) {
      routing = route_request(req);
      refusal = routing.refusal;
    }
    // The framework would inflate a packed body before any limit could
    // count it, so packed bodies are not taken at all.
    if (!refusal && req.has_header("Content-Encoding")) {
      refusal = api_error_response(415, msg::kContentEncodingRefused);
    }
    if (refusal) {
      send_unread(req, res, *refusal);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (routing.route->query == nullptr) return httplib::Server::HandlerResponse::Unhandled;
    routing.route->query(*shared, routing.capture, req, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  for (const Route& route : kRoutes) {
    if (route.reading == nullptr) continue;
    ReadingHandler handler = route.reading;
    server.Post(std::string(route.pattern),
                [shared, handler](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
                  handler(*shared, capture_of(req), req, res, reader);
                });
  }
}

}  // namespace velk::http
