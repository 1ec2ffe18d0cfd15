#pragma once
// Vetting a pasted video link and reducing it to a reference: the id that
// names it in every cache, manifest and API answer, and the playlist item
// that picks one video of a multi-video post. The link text itself is what
// yt-dlp receives; the parsed and cleaned form only derives the id.
//
// Hosts are compared by their text only: a public name is never resolved
// here, so a name whose address is private passes (connections are the
// fetching code's concern).
//
// Pure functions: no I/O, no shared state; callable from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "downloads/web_url.hpp"

namespace velk::downloads {

// The messages of a refused link, by the check that gives them.
namespace reference_link_text {
inline constexpr std::string_view kControlCharacter = "링크에 제어 문자가 있습니다.";
inline constexpr std::string_view kNotALink = "영상 링크를 확인해주세요.";
inline constexpr std::string_view kNotPublicWeb = "HTTP(S) 공개 영상 링크만 사용할 수 있습니다.";
inline constexpr std::string_view kNotPublicName = "공개 사이트의 영상 링크를 입력해주세요.";
inline constexpr std::string_view kLookAlike = "영상 사이트 주소를 확인해주세요.";
inline constexpr std::string_view kBadYouTube = "YouTube 영상 링크를 확인해주세요.";
inline constexpr std::string_view kBadXPost = "X 영상 게시물 링크를 입력해주세요.";
inline constexpr std::string_view kBadVideoNumber = "게시물 영상 번호 오류";
inline constexpr std::string_view kBadInstagram = "Instagram 게시물 또는 릴스 링크를 입력해주세요.";
}  // namespace reference_link_text

// The public host names of the three link families, by role.
namespace reference_hosts {
inline constexpr std::string_view kYouTubeShort = "youtu.be";
inline constexpr std::array<std::string_view, 5> kYouTube = {
    "youtube.com", "www.youtube.com", "m.youtube.com", kYouTubeShort, "www.youtube-nocookie.com"};
inline constexpr std::array<std::string_view, 2> kInstagram = {"instagram.com",
                                                               "www.instagram.com"};
inline constexpr std::array<std::string_view, 5> kX = {"x.com", "www.x.com", "twitter.com",
                                                       "www.twitter.com", "mobile.twitter.com"};
// A host beginning with one of these (after one "www.") imitates a video site.
inline constexpr std::array<std::string_view, 5> kLookAlikePrefixes = {
    "youtube.com.", "youtu.be.", "x.com.", "twitter.com.", "instagram.com."};
// Names of local networks, in the order host_in_blocklist tests them.
inline constexpr std::array<std::string_view, 9> kLocalNames = {
    "localhost", "local", "internal", "lan", "home", "test", "invalid", "example", "onion"};
// Query keys dropped from a generic link before hashing (plus any "utm_" key).
inline constexpr std::array<std::string_view, 2> kTrackingKeys = {"gclid", "fbclid"};
}  // namespace reference_hosts

// A vetted link: the id (only A-Z a-z 0-9 "_" "-", at most 82 characters)
// and the 1-based video number inside the post.
struct ReferenceLink {
  std::string id;
  std::uint64_t playlist_item = 1;
  bool operator==(const ReferenceLink&) const = default;
};

// Vets a link and returns the parsed address: no control character (U+0000
// to U+001F, U+007F to U+009F) anywhere in the text as given; the text,
// trimmed of Unicode white space, an absolute address (valid UTF-8); http
// or https with no user name, password, explicit port or address host; a
// dotted name outside the local names; no look-alike of a video site. The
// failure is the message of the first check that refuses it.
Result<WebUrl> validate_video_link(std::string_view text);

// Vets the link and derives its reference: a YouTube video id, an
// Instagram post code, an X post number (with its video number), or a
// SHA-256 of the cleaned address for any other site. A link of a known
// family that breaks its family's rule is refused, never hashed.
Result<ReferenceLink> parse_reference_link(std::string_view text);

// nullopt when parse_reference_link accepts the link, else its message
// (the command line's "--url" check).
std::optional<std::string> check_reference_link(std::string_view text);

// The reference of a usable link, nullopt (the message dropped) otherwise.
std::optional<ReferenceLink> reference_link_id(std::string_view text);

// True when `host` is a local name or ends with "." and a local name.
bool host_in_blocklist(std::string_view host);

// 1 to 64 characters, each of A-Z a-z 0-9 "_" "-".
bool is_reference_code(std::string_view text);

// The next pair of `rest` whose key is not a tracking key ("utm_" prefix,
// "gclid", "fbclid"; exact, case-sensitive), with `rest` moved past it;
// nullptr (and `rest` emptied) when none is left.
const QueryPair* next_kept_query_pair(std::span<const QueryPair>& rest);

// Decimal digits with one optional leading "+", up to 2^64-1; nullopt for
// empty text, a lone sign, "-", any other character or a larger value.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view text);

}  // namespace velk::downloads
