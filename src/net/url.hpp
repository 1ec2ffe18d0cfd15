#pragma once
// Absolute URLs, parsed once by libcurl's URL parser. A `Url` owns the parsed
// handle, and that same handle is what a request sends (http_client), so the
// address a caller checked and the address libcurl connects to can never
// differ. Parsing normalises: scheme and host in lower case, a port equal to
// the scheme's default dropped, an empty path made "/", dot segments removed.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

typedef struct Curl_URL CURLU;

namespace velk::net {

class Url {
 public:
  Url() = default;
  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&& other) noexcept;
  Url& operator=(Url&& other) noexcept;
  ~Url();

  // Whether this holds a parsed address (a default-made Url does not).
  bool valid() const { return handle_ != nullptr; }

  // The normalised address text.
  const std::string& text() const { return text_; }
  // The normalised text without its query (and without a fragment).
  std::string text_without_query() const;

  // Lower-case scheme, e.g. "https".
  const std::string& scheme() const { return scheme_; }
  // Host as written in the address, lower case; an IPv6 literal keeps its
  // brackets ("[::1]"). IPv4 literals come in dotted decimal ("127.1" is
  // "127.0.0.1").
  const std::string& host() const { return host_; }
  // The port, the scheme's default when none is written; 0 for a scheme
  // without a known default.
  std::uint32_t port() const { return port_; }
  // Whether a user name (even an empty one before "@") or a password is set.
  bool has_user() const { return has_user_; }
  bool has_password() const { return has_password_; }
  // Whether the text had a "?" query part or a "#" fragment part (an empty
  // one counts: "https://h/?" has a query, "https://h/#" a fragment).
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }
  // An IPv6 literal's zone id ("[fe80::1%25eth0]").
  bool has_zone_id() const { return has_zone_id_; }

  // The libcurl handle, for the HTTP client (CURLOPT_CURLU). Owned by this.
  CURLU* handle() const { return handle_; }

 private:
  friend Result<Url> parse_url(std::string_view text);
  friend Result<Url> resolve_url(const Url& base, std::string_view reference);
  static Result<Url> from_handle(CURLU* handle, bool has_query, bool has_fragment);

  CURLU* handle_ = nullptr;
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::uint32_t port_ = 0;
  bool has_user_ = false;
  bool has_password_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool has_zone_id_ = false;
};

// Parses an absolute URL of any scheme. The error is the URL parser's own
// text (e.g. "Bad scheme", "Port number was not a decimal number between 0
// and 65535").
Result<Url> parse_url(std::string_view text);

// Resolves `reference` (absolute, or relative such as "/x", "x?y" or
// "//host/x") against `base`. The error is the URL parser's own text.
Result<Url> resolve_url(const Url& base, std::string_view reference);

// Whether both have the same scheme, host and port.
bool same_origin(const Url& a, const Url& b);

// Whether `host` (as Url::host gives it) is a loopback IP literal: an IPv4
// address whose first number is 127, or the IPv6 address ::1 in brackets.
// A name such as "localhost" is not.
bool is_loopback_ip_literal(std::string_view host);

// The rule every request of the program passes: scheme "https", or "http"
// to a loopback IP literal (without a zone id); no user name and no password;
// a host present. Query and fragment are the caller's rules.
bool is_https_or_loopback(const Url& url);

}  // namespace velk::net
