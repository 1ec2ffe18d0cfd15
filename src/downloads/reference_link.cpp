#include "downloads/reference_link.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace velk::downloads {

namespace {

namespace msg = reference_link_text;

// The storage a per-thread buffer keeps between links; one that grew past it is let go.
constexpr std::size_t kKeptCapacity = 4096;

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool is_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F are C2 80 to C2 9F
// in UTF-8). `non_ascii` tells whether any byte is above 0x7F. The first
// pass has no early exit, so that it runs as vector code.
bool has_control_character(std::string_view s, bool& non_ascii) {
  unsigned control = 0;
  unsigned high = 0;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    control |= static_cast<unsigned>(b < 0x20) | static_cast<unsigned>(b == 0x7f);
    high |= b & 0x80u;
  }
  non_ascii = high != 0;
  if (control != 0) return true;
  if (!non_ascii) return false;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (static_cast<unsigned char>(s[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
  }
  return false;
}

// The first path segments (after the first "/", split at every "/"), as far
// as the family rules look, and how many there are in all.
struct Segments {
  static constexpr std::size_t kKept = 6;
  std::array<std::string_view, kKept> first;
  std::size_t count = 0;
  std::size_t size() const { return count; }
  std::string_view operator[](std::size_t i) const { return first[i]; }
};

Segments path_segments(std::string_view path) {
  Segments segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = path.find('/', from);
    const std::string_view piece =
        path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (segments.count < Segments::kKept) segments.first[segments.count] = piece;
    ++segments.count;
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return segments;
}

std::string_view segment_at(const Segments& segments, std::size_t i) {
  return i < segments.size() && i < Segments::kKept ? segments[i] : std::string_view();
}

Result<ReferenceLink> youtube_reference(const WebUrl& url, const Segments& segments) {
  std::string candidate;
  const std::string_view first = segment_at(segments, 0);
  if (url.host == reference_hosts::kYouTubeShort) {
    candidate = first;
  } else if (first == "live" || first == "embed" || first == "shorts") {
    candidate = segment_at(segments, 1);
  } else if (url.path == "/watch" && url.query) {
    candidate = form_urlencoded_value(*url.query, "v").value_or(std::string());
  }
  if (candidate.size() != 11 || !std::all_of(candidate.begin(), candidate.end(), is_code_char)) {
    return fail(msg::kBadYouTube);
  }
  return ReferenceLink{std::move(candidate), 1};
}

Result<ReferenceLink> x_reference(const Segments& segments) {
  const bool web_status =
      segments.size() >= 3 && segments[0] == "i" && segments[1] == "web" && segments[2] == "status";
  const std::size_t u = web_status ? 3 : 2;
  const std::string_view post = segment_at(segments, u);
  const bool digits =
      !post.empty() && post.size() <= 30 &&
      std::all_of(post.begin(), post.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (segment_at(segments, u - 1) != "status" || !digits) return fail(msg::kBadXPost);
  std::string id = "social_twitter__";
  id += post;
  if (segments.size() > u + 1 && segments[u + 1] == "video") {
    std::optional<std::uint64_t> n;
    if (segments.size() > u + 2) n = parse_unsigned_text(segments[u + 2]);
    if (!n || *n < 1 || *n > 20) return fail(msg::kBadVideoNumber);
    if (*n == 1) return ReferenceLink{std::move(id), 1};
    id += "_v";
    id += std::to_string(*n);
    return ReferenceLink{std::move(id), *n};
  }
  return ReferenceLink{std::move(id), 1};
}

Result<ReferenceLink> instagram_reference(const Segments& segments) {
  const std::string_view second = segment_at(segments, 1);
  const std::size_t k = (second == "reel" || second == "reels") ? 2 : 1;
  const std::string_view kind = segment_at(segments, k - 1);
  const std::string_view code = segment_at(segments, k);
  const bool kind_ok = kind == "p" || kind == "tv" || kind == "reel" || kind == "reels";
  if (!kind_ok || !is_reference_code(code)) return fail(msg::kBadInstagram);
  std::string id = "social_instagram__";
  id += code;
  return ReferenceLink{std::move(id), 1};
}

// The SHA-256 digest of `bytes` into `out`; its length. Each thread keeps a
// context set up once and copies it for every digest: a fetch, a context or
// even an init per digest costs more than the digest of a link.
unsigned int sha256(std::string_view bytes, unsigned char* out) {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const EVP_MD* algorithm = md != nullptr ? md : EVP_sha256();
  struct Contexts {
    EVP_MD_CTX* fresh = EVP_MD_CTX_new();
    EVP_MD_CTX* work = EVP_MD_CTX_new();
    bool ready = false;
    explicit Contexts(const EVP_MD* algorithm)
        : ready(fresh != nullptr && work != nullptr &&
                EVP_DigestInit_ex(fresh, algorithm, nullptr) == 1) {}
    ~Contexts() {
      EVP_MD_CTX_free(work);
      EVP_MD_CTX_free(fresh);
    }
  };
  thread_local Contexts contexts(algorithm);
  unsigned int size = 0;
  if (contexts.ready && EVP_MD_CTX_copy_ex(contexts.work, contexts.fresh) == 1 &&
      EVP_DigestUpdate(contexts.work, bytes.data(), bytes.size()) == 1 &&
      EVP_DigestFinal_ex(contexts.work, out, &size) == 1) {
    return size;
  }
  EVP_Digest(bytes.data(), bytes.size(), out, &size, algorithm, nullptr);
  return size;
}

// Bytes the form serialiser writes as they are: A-Z a-z 0-9 "*" "-" "." "_".
constexpr std::array<bool, 256> kFormPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) {
    plain[static_cast<std::size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                         (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                                         c == '.' || c == '_';
  }
  return plain;
}();

bool form_plain(std::string_view s) {
  bool plain = true;
  for (char c : s) plain = plain && kFormPlain[static_cast<unsigned char>(c)];
  return plain;
}

bool tracking_key(std::string_view key) {
  return starts_with(key, "utm_") || one_of(key, reference_hosts::kTrackingKeys);
}

// Appends the kept pairs of `query` as the form serialiser writes them, each
// after "&". A piece whose name and value hold only bytes the serialiser
// keeps decodes to itself and serialises back to itself ("=" added when it
// has none), so it is copied; any other piece goes through the form parser.
void append_kept_pairs(std::string& out, std::string_view query) {
  auto keep = [&out](std::string_view piece, std::string_view key, std::string_view value) {
    if (form_plain(key) && form_plain(value)) {
      if (tracking_key(key)) return true;
      out += '&';
      out += key;
      out += '=';
      out += value;
      return true;
    }
    for_each_form_pair(piece, [&out](const QueryPair& pair) {
      if (tracking_key(pair.key)) return;
      out += '&';
      append_form_urlencoded_pair(out, pair);
    });
    return true;
  };
  for_each_form_piece(query, keep);
}

ReferenceLink generic_reference(const WebUrl& url) {
  // The digest of the cleaned address as WebUrl::serialize writes it: the vetting leaves no
  // user name, password or port; the fragment and the dropped pairs go, and a query left
  // empty goes with its "?". Written into one buffer per thread, reused.
  thread_local std::string address;
  address.clear();
  address += url.scheme;
  address += "://";
  address += url.host;
  address += url.path;
  if (url.query) {
    const std::size_t mark = address.size();
    append_kept_pairs(address, *url.query);
    if (address.size() > mark) address[mark] = '?';
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned int digest_size = sha256(address, digest);
  if (address.capacity() > kKeptCapacity) std::string().swap(address);
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr std::string_view kPrefix = "web_";
  char id[kPrefix.size() + 2 * EVP_MAX_MD_SIZE];
  kPrefix.copy(id, kPrefix.size());
  for (unsigned int i = 0; i < digest_size; ++i) {
    id[kPrefix.size() + 2 * i] = kHex[digest[i] >> 4];
    id[kPrefix.size() + 2 * i + 1] = kHex[digest[i] & 15];
  }
  return ReferenceLink{std::string(id, kPrefix.size() + 2 * digest_size), 1};
}

}  // namespace

bool host_in_blocklist(std::string_view host) {
  // No local name holds a dot: the host is one, or ends with "." and one, when its last label is.
  const std::size_t dot = host.rfind('.');
  return one_of(dot == std::string_view::npos ? host : host.substr(dot + 1),
                reference_hosts::kLocalNames);
}

bool is_reference_code(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), is_code_char);
}

const QueryPair* next_kept_query_pair(std::span<const QueryPair>& rest) {
  while (!rest.empty()) {
    const QueryPair& pair = rest.front();
    rest = rest.subspan(1);
    if (!tracking_key(pair.key)) return &pair;
  }
  return nullptr;
}

std::optional<std::uint64_t> parse_unsigned_text(std::string_view text) {
  return text::parse_whole_u64(text);
}

namespace {

// The vetting of validate_video_link into `url`: the message of the first
// check that refuses the link, empty when it passes.
std::string_view vet_video_link(std::string_view text, WebUrl& url) {
  bool non_ascii = false;
  if (has_control_character(text, non_ascii)) return msg::kControlCharacter;
  if (non_ascii && !text::is_valid_utf8(text)) return msg::kNotALink;
  // ASCII white space is control characters and the space; other white space is not ASCII.
  const bool may_need_trim = !text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 ||
                                               static_cast<unsigned char>(text.back()) >= 0x80 ||
                                               text.front() == ' ' || text.back() == ' ');
  if (!parse_checked_web_url_into(may_need_trim ? text::trim(text) : text, url)) {
    return msg::kNotALink;
  }
  if ((url.scheme != "http" && url.scheme != "https") || !url.username.empty() ||
      !url.password.empty() || url.port || url.host_kind != HostKind::Domain) {
    return msg::kNotPublicWeb;
  }
  std::string_view host = url.host;
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.find('.') == std::string_view::npos || host_in_blocklist(host)) {
    return msg::kNotPublicName;
  }
  if (host.size() > 3) {
    std::string_view rest = host;
    if (starts_with(rest, "www.")) rest.remove_prefix(4);
    for (std::string_view prefix : reference_hosts::kLookAlikePrefixes) {
      if (starts_with(rest, prefix)) return msg::kLookAlike;
    }
  }
  return {};
}

}  // namespace

Result<WebUrl> validate_video_link(std::string_view text) {
  WebUrl url;
  const std::string_view refused = vet_video_link(text, url);
  if (!refused.empty()) return fail(refused);
  return url;
}

Result<ReferenceLink> parse_reference_link(std::string_view text) {
  // One parsed address per thread, whose texts keep their storage from link to link.
  thread_local WebUrl url;
  struct Trim {
    ~Trim() {
      const auto big = [](const std::string& text) { return text.capacity() > kKeptCapacity; };
      if (big(url.path) || big(url.host) || (url.query && big(*url.query)) ||
          (url.fragment && big(*url.fragment))) {
        url = WebUrl();
      }
    }
  } trim;
  const std::string_view refused = vet_video_link(text, url);
  if (!refused.empty()) return fail(refused);
  const Segments segments = path_segments(url.path);
  if (one_of(url.host, reference_hosts::kYouTube)) return youtube_reference(url, segments);
  if (one_of(url.host, reference_hosts::kX)) return x_reference(segments);
  if (one_of(url.host, reference_hosts::kInstagram)) return instagram_reference(segments);
  return generic_reference(url);
}

std::optional<std::string> check_reference_link(std::string_view text) {
  auto r = parse_reference_link(text);
  if (r) return std::nullopt;
  return std::move(r).error();
}

std::optional<ReferenceLink> reference_link_id(std::string_view text) {
  auto r = parse_reference_link(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace velk::downloads
