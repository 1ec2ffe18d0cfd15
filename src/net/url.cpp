/*
 * Wraps libcurl's URL handle in a value type and applies the address rules built on it. Both
 * parse_url and resolve_url fill a raw handle and pass it to from_handle, which takes it over,
 * normalises it and only then caches its parts and text. The getters and the origin and loopback
 * checks read those cached values, while the handle itself is what gets sent. Any change to the
 * handle must therefore come before the parts are read.
 */
#include "net/url.hpp"

#include <curl/curl.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace velk::net {

namespace {

// Lets the parser accept schemes that libcurl itself cannot transfer; refusing them is left to
// checks such as is_https_or_loopback.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// A part of the handle, or nullopt when it is absent (or unreadable).
std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  // curl_url_get allocates the string it hands out, so it is copied and then released with
  // curl_free.
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

Unexpected parser_error(CURLUcode rc) { return fail(curl_url_strerror(rc)); }

}  // namespace

// The handle is duplicated, so each Url frees its own and neither sees changes made through the
// other.
Url::Url(const Url& other)
    : handle_(other.handle_ ? curl_url_dup(other.handle_) : nullptr),
      text_(other.text_),
      scheme_(other.scheme_),
      host_(other.host_),
      port_(other.port_),
      has_user_(other.has_user_),
      has_password_(other.has_password_),
      has_query_(other.has_query_),
      has_fragment_(other.has_fragment_),
      has_zone_id_(other.has_zone_id_) {}

// The copy is made before the old handle is released; the move assignment then frees that one and
// takes over the new.
Url& Url::operator=(const Url& other) {
  if (this != &other) {
    Url copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Taking the handle away leaves the source with valid() false, and its destructor then frees
// nothing.
Url::Url(Url&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      text_(std::move(other.text_)),
      scheme_(std::move(other.scheme_)),
      host_(std::move(other.host_)),
      port_(other.port_),
      has_user_(other.has_user_),
      has_password_(other.has_password_),
      has_query_(other.has_query_),
      has_fragment_(other.has_fragment_),
      has_zone_id_(other.has_zone_id_) {}

Url& Url::operator=(Url&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_url_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    text_ = std::move(other.text_);
    scheme_ = std::move(other.scheme_);
    host_ = std::move(other.host_);
    port_ = other.port_;
    has_user_ = other.has_user_;
    has_password_ = other.has_password_;
    has_query_ = other.has_query_;
    has_fragment_ = other.has_fragment_;
    has_zone_id_ = other.has_zone_id_;
  }
  return *this;
}

Url::~Url() {
  if (handle_) curl_url_cleanup(handle_);
}

std::string Url::text_without_query() const {
  if (!handle_) return {};
  CURLU* copy = curl_url_dup(handle_);
  if (!copy) return {};
  curl_url_set(copy, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(copy, CURLUPART_FRAGMENT, nullptr, 0);
  std::string out = get_part(copy, CURLUPART_URL).value_or(std::string());
  curl_url_cleanup(copy);
  return out;
}

// Takes ownership of `handle`, normalises it in place and reads its parts.
Result<Url> Url::from_handle(CURLU* handle, bool has_query, bool has_fragment) {
  Url url;
  // Owned from here on: every early error return below frees the handle through the destructor of
  // `url`.
  url.handle_ = handle;
  const auto scheme = get_part(handle, CURLUPART_SCHEME);
  const auto host = get_part(handle, CURLUPART_HOST);
  if (!scheme) return parser_error(CURLUE_BAD_SCHEME);
  if (!host) return parser_error(CURLUE_NO_HOST);
  url.scheme_ = text::ascii_lower(*scheme);
  url.host_ = text::ascii_lower(*host);
  // The lower-case host is written back so that the handle, the cached host and the text read at
  // the end agree.
  if (url.host_ != *host) {
    if (CURLUcode rc = curl_url_set(handle, CURLUPART_HOST, url.host_.c_str(), 0); rc != CURLUE_OK)
      return parser_error(rc);
  }
  // A written port equal to the default is dropped, so ":443" and "" compare equal.
  if (get_part(handle, CURLUPART_PORT) && !get_part(handle, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
    curl_url_set(handle, CURLUPART_PORT, nullptr, 0);
  if (auto port = get_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT))
    url.port_ = text::parse_whole_u32(*port).value_or(0);
  url.has_user_ = get_part(handle, CURLUPART_USER).has_value();
  url.has_password_ = get_part(handle, CURLUPART_PASSWORD).has_value();
  url.has_zone_id_ = get_part(handle, CURLUPART_ZONEID).has_value();
  url.has_query_ = has_query || get_part(handle, CURLUPART_QUERY).has_value();
  url.has_fragment_ = has_fragment || get_part(handle, CURLUPART_FRAGMENT).has_value();
  auto text = get_part(handle, CURLUPART_URL);
  if (!text) return parser_error(CURLUE_MALFORMED_INPUT);
  url.text_ = std::move(*text);
  return url;
}

// Until from_handle takes the handle over, each error path here has to release it itself.
Result<Url> parse_url(std::string_view text) {
  CURLU* h = curl_url();
  if (!h) return parser_error(CURLUE_OUT_OF_MEMORY);
  const std::string owned(text);
  // A text holding a NUL byte would be cut short by the C interface.
  if (owned.find('\0') != std::string::npos) {
    curl_url_cleanup(h);
    return parser_error(CURLUE_MALFORMED_INPUT);
  }
  if (CURLUcode rc = curl_url_set(h, CURLUPART_URL, owned.c_str(), kParseFlags); rc != CURLUE_OK) {
    curl_url_cleanup(h);
    return parser_error(rc);
  }
  // libcurl reports no fragment for an empty "#"; the text still has one.
  const std::size_t hash = owned.find('#');
  return Url::from_handle(h, false, hash != std::string::npos);
}

Result<Url> resolve_url(const Url& base, std::string_view reference) {
  if (!base.valid()) return parser_error(CURLUE_BAD_HANDLE);
  const std::string owned(reference);
  if (owned.find('\0') != std::string::npos) return parser_error(CURLUE_MALFORMED_INPUT);
  // Setting a URL on a handle that already holds one resolves it against that one, so the work is
  // done on a duplicate and `base` stays as it was.
  CURLU* h = curl_url_dup(base.handle());
  if (!h) return parser_error(CURLUE_OUT_OF_MEMORY);
  if (CURLUcode rc = curl_url_set(h, CURLUPART_URL, owned.c_str(), kParseFlags); rc != CURLUE_OK) {
    curl_url_cleanup(h);
    return parser_error(rc);
  }
  return Url::from_handle(h, false, owned.find('#') != std::string::npos);
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

bool is_loopback_ip_literal(std::string_view host) {
  if (host == "[::1]") return true;
  // Four dotted decimal numbers of 0 to 255 (the parser has already rewritten
  // the other IPv4 forms such as "127.1" or "0x7f.0.0.1").
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = host.find('.', from);
    parts.push_back(host.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    if (text::parse_whole_u32(part).value_or(256) > 255) return false;
  }
  return parts[0] == "127";
}

// Plain http needs a loopback literal, while https may go to any host. The credential and host
// conditions apply to both, and a default-made Url fails because its scheme is empty.
bool is_https_or_loopback(const Url& url) {
  const bool scheme_ok =
      url.scheme() == "https" ||
      (url.scheme() == "http" && is_loopback_ip_literal(url.host()) && !url.has_zone_id());
  return scheme_ok && !url.has_user() && !url.has_password() && !url.host().empty();
}

}  // namespace velk::net
