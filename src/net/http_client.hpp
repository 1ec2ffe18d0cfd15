#pragma once
// The one HTTP client of the program: every request it sends to the maker's
// service or elsewhere goes through here. Over libcurl, with fixed rules:
// only http and https (also for redirects), automatic redirects off (a
// caller follows them by hand with send_following), peer and host
// verification always on with TLS 1.2 or later, loopback addresses never
// sent through a proxy, response bodies bounded, and a cancel flag polled
// every 25 ms while a request or a body is pending.
//
// A client belongs to the thread that made it; requests run one at a time on
// that thread, and a redirect chain reuses its connections.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine/process.hpp"
#include "net/url.hpp"

namespace velk::net {

// The fixed user agents of the program's requests.
inline constexpr std::string_view kUserAgent = "VELK-Zedodar-Strale/2.0.8";
inline constexpr std::string_view kToolRepairUserAgent = "VELK-Zedodar-Strale/0.1 tool-repair";
inline constexpr std::string_view kReferencePreviewUserAgent =
    "VELK-Zedodar-Strale/0.1 reference-preview";

// How often a pending request looks at its cancel flag.
inline constexpr std::chrono::milliseconds kCancelPoll{25};

// Sets up libcurl for the process. The program's network part calls it as it
// loads (net/network_plugin.cpp), before any of its functions can be entered.
Result<void> init_http_library();

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // From the start of connecting until the whole body has arrived, per
  // request; 0: no limit on the whole.
  std::chrono::milliseconds total_timeout{60'000};
  // Above 0: the transfer fails once no byte of the answer (head or body)
  // has arrived for this long, whatever its length so far (a Send failure
  // before the head, a Read failure after it).
  std::chrono::milliseconds stall_timeout{0};
  std::string user_agent;  // empty: no User-Agent header is sent
  // Tests only: trust the roots in this PEM file in place of the system's.
  std::filesystem::path ca_file;
  // Connect only to public addresses: each address a name resolves to is
  // checked as its socket opens (is_public_address), so a name that points
  // at a loopback, private or link-local address gets no connection. A
  // refusal is an HttpFailure::Send naming the address.
  bool public_peers_only = false;
  // Tests only: with public_peers_only, loopback addresses are still accepted
  // (the loopback test servers).
  bool allow_loopback_peers = false;
  // Tests only: libcurl's connect-to entries ("host:port:connect-host:connect-port"),
  // so a name is served by a loopback test server.
  std::vector<std::string> connect_to;
};

// Whether an IP address (4 bytes, or 16 for IPv6, in network order) is one
// a public name may lead to: not unspecified, loopback, private (10/8,
// 172.16/12, 192.168/16, 100.64/10, fc00::/7), link-local (169.254/16,
// fe80::/10), site-local (fec0::/10), multicast or reserved (224/3,
// ff00::/8); an IPv4-mapped (::ffff:0:0/96) or NAT64 (64:ff9b::/96)
// address is judged by its IPv4 part. Any other length is not public.
bool is_public_address(std::span<const std::uint8_t> address);
// 127.0.0.0/8 or ::1 (also IPv4-mapped).
bool is_loopback_address(std::span<const std::uint8_t> address);

// The detail of a connection refused by public_peers_only.
inline constexpr std::string_view kNonPublicPeerPrefix =
    "Refused to connect to non-public address ";

enum class HttpMethod { Get, Post };

// Receives each body chunk in order; an error stops the transfer and is
// reported as HttpFailure::Sink with its text.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  Url url;  // its parsed handle is what is sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with Post
  // The most body bytes accepted: an announced length above it fails before
  // any byte is read, and the chunk that crosses it is not passed on.
  std::uint64_t body_limit = 1'048'576;
  // Where the body goes; without one it is collected in HttpResponse::body.
  BodySink sink;
  // Which statuses have their body read; for the others the transfer ends
  // after the headers. Default: only 200.
  std::function<bool(long status)> read_body_for;
};

struct HttpResponse {
  long status = 0;
  std::optional<std::string> location;          // the first Location header, raw (trimmed)
  std::optional<std::uint64_t> content_length;  // an announced exact length
  std::string body;                             // without a sink: the body when it was read
  std::uint64_t body_bytes = 0;                 // bytes received
  bool body_read = false;                       // false when the status's body was skipped
  Url url;                                      // the address that answered
};

enum class HttpFailure {
  None,
  Cancelled,  // the flag was set before, during or right after the transfer
  Send,       // no response: connection, TLS or time-out before the headers
  Read,       // the body broke off (connection, time-out)
  TooLarge,   // announced or received body above the limit
  Sink,       // the sink refused a chunk (detail: its text)
  Refused,    // a redirect rule refused (detail: the rule's ready message)
  Setup,      // the request could not be prepared (detail: libcurl's text)
};

struct HttpResult {
  HttpFailure failure = HttpFailure::None;
  // Send/Read/Setup: the client's description of the error; Sink and
  // Refused: the ready-to-show message.
  std::string detail;
  HttpResponse response;  // meaningful when ok()
  bool ok() const { return failure == HttpFailure::None; }
};

// Hand-followed redirects: each address (the first included) must pass
// `check_url` and have the start address's origin; a 3xx answer when
// `max_follows` redirects were already followed, a missing or unusable
// Location, and an unresolvable one fail with the given messages.
struct RedirectRules {
  int max_follows = 5;
  std::function<Result<void>(const Url&)> check_url;  // its error is the result
  std::string other_origin;
  std::string too_many;
  std::string no_location;
  std::optional<std::string> bad_location;  // nullopt: the URL parser's own text
};

class HttpClient {
 public:
  // Builds the client (a transfer handle and the driver that runs it on the
  // calling thread). The error is libcurl's text.
  static Result<HttpClient> create(ClientSettings settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends one request; a 3xx is returned as it is. A flag already set sends
  // nothing. Blocks until the answer, a failure or the cancel (noticed
  // within kCancelPoll, after which the connection is dropped).
  HttpResult send(const HttpRequest& request, const CancelFlag& cancel);

  // As send, following redirects by hand under `rules`; each redirect is a
  // GET to the resolved Location with the same headers. The response's url
  // is the final address.
  HttpResult send_following(const HttpRequest& request, const RedirectRules& rules,
                            const CancelFlag& cancel);

  const ClientSettings& settings() const { return settings_; }

 private:
  struct Handles;
  HttpClient(ClientSettings settings, std::unique_ptr<Handles> handles);

  ClientSettings settings_;
  std::unique_ptr<Handles> handles_;
};

// Whether a Location value is usable: present, and only visible ASCII
// characters (32 to 126) and tabs.
bool is_usable_location(const std::optional<std::string>& location);

}  // namespace velk::net
