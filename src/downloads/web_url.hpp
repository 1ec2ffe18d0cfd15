#pragma once
// Absolute web addresses read as the WHATWG URL Standard reads them, and the
// application/x-www-form-urlencoded query form. Only what link vetting needs:
// the special schemes (http, https, ws, wss, ftp) are parsed in full (host
// mapping through UTS-46, IPv4 number forms, IPv6, default ports, backslashes
// as slashes, dot segments, percent-encode sets); an address of any other
// scheme is read only as far as its scheme.
//
// Pure functions: no I/O, no shared state; callable from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::downloads {

enum class HostKind : std::uint8_t {
  None,    // no host (an address of a scheme that is not parsed in full)
  Domain,  // a name, in ASCII (lower case, A-labels for international names)
  Ipv4,    // dotted decimal
  Ipv6,    // in brackets, compressed as the standard writes it
};

// A parsed address; every text is in its serialised (percent-encoded) form.
struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::string host;
  HostKind host_kind = HostKind::None;
  std::optional<std::uint16_t> port;  // nullopt for none and for the scheme's default
  // "/" and the segments for the parsed schemes; everything after "scheme:"
  // for the others.
  std::string path;
  std::optional<std::string> query;     // without "?"; "" for a bare "?"
  std::optional<std::string> fragment;  // without "#"

  // The standard's serialisation ("https://host/path?query#fragment").
  std::string serialize() const;
};

// Parses `input` as an absolute address (no base). The input must be UTF-8;
// leading and trailing C0 controls and spaces are dropped and tabs and line
// ends removed, as the standard does. nullopt when it is not an absolute
// address (no scheme, an empty or invalid host, a bad port, invalid UTF-8).
std::optional<WebUrl> parse_web_url(std::string_view input);

// parse_web_url for input already known to be UTF-8 with no C0 control or
// DEL anywhere and no space at either end (as a vetted link is).
std::optional<WebUrl> parse_checked_web_url(std::string_view input);

// parse_checked_web_url into `url`, whose texts keep their storage (for a
// caller that reads one address after another); false, with `url` in no
// particular state, when it is not an absolute address.
bool parse_checked_web_url_into(std::string_view input, WebUrl& url);

// True for the schemes parsed in full.
bool is_special_scheme(std::string_view scheme);

// One decoded name/value pair of a form-encoded query.
struct QueryPair {
  std::string key;
  std::string value;
  bool operator==(const QueryPair&) const = default;
};

// The standard's form parser: pieces between "&" (empty ones skipped), split
// at the first "=" (a piece without one is a key with an empty value), "+"
// read as a space, percent-decoded, decoded as UTF-8 with U+FFFD for invalid
// bytes.
std::vector<QueryPair> parse_form_urlencoded(std::string_view query);

// The pieces of a form-encoded query as the form parser splits them, still
// encoded: `visit(piece, name, value)` for each text between "&" (empty ones
// skipped), with its name before the first "=" and its value after it
// (empty when it has none); a visit returning false ends the walk.
template <class Visit>
void for_each_form_piece(std::string_view query, Visit visit) {
  std::size_t from = 0;
  while (from < query.size()) {
    std::size_t end = query.find('&', from);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(from, end - from);
    from = end + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (!visit(piece, name, value)) return;
  }
}

// Calls `visit` with each pair of the form parser in order; the pair is
// reused between calls (copy what is kept).
void for_each_form_pair(std::string_view query, const std::function<void(const QueryPair&)>& visit);

// The value of the first pair whose decoded key is `key`, decoded as the
// parser decodes it; nullopt when no pair has that key.
std::optional<std::string> form_urlencoded_value(std::string_view query, std::string_view key);

// Appends one pair as the serialiser writes it ("key=value").
void append_form_urlencoded_pair(std::string& out, const QueryPair& pair);

// The standard's form serialiser: "key=value" pairs joined by "&", a space
// as "+", every byte outside A-Z a-z 0-9 "*" "-" "." "_" as "%XX".
std::string serialize_form_urlencoded(std::span<const QueryPair> pairs);

// "%XX" with two hexadecimal digits becomes that byte; any other "%" stays.
std::string percent_decode(std::string_view text);

}  // namespace velk::downloads
