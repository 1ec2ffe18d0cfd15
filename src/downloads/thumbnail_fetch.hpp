#pragma once
// The Reference screen's thumbnail fetch over HTTPS: fixed addresses on the
// thumbnail host for an 11-character id (the large picture, then the
// smaller), else the address the metadata names, vetted and connected to
// only at public addresses; the body bounded, no redirects, a cancel noticed
// within 25 ms, the picture decoded (thumbnail_decoding) and at least 320
// pixels wide. Each call blocks the calling thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "downloads/thumbnail_decoding.hpp"
#include "engine/process.hpp"
#include "net/http_client.hpp"

#ifndef VELK_THUMBNAIL_HOST
#define VELK_THUMBNAIL_HOST "i.ytimg.com"
#endif

namespace velk::downloads {

namespace thumbnail_fetch_text {
inline constexpr std::string_view kNeedHttps = "HTTPS 썸네일 주소가 필요합니다.";
inline constexpr std::string_view kConnectFailedPrefix = "썸네일 연결 실패: ";
inline constexpr std::string_view kHttpPrefix = "썸네일 HTTP ";
inline constexpr std::string_view kTooLarge = "썸네일 크기 제한 초과";
inline constexpr std::string_view kReadFailedPrefix = "썸네일 읽기 실패: ";
inline constexpr std::string_view kNoHires = "고해상도 썸네일을 제공하지 않는 영상입니다.";
}  // namespace thumbnail_fetch_text

// The video service's thumbnail image host (a build setting).
inline constexpr std::string_view kThumbnailHost = VELK_THUMBNAIL_HOST;
inline constexpr std::uint64_t kThumbnailBodyLimit = 4'194'304;
inline constexpr std::uint32_t kThumbnailMinWidth = 320;
inline constexpr std::chrono::milliseconds kThumbnailConnectTimeout{4000};
inline constexpr std::chrono::milliseconds kThumbnailTotalTimeout{7000};

// Where the thumbnail threads connect. The defaults are the program's; tests
// set a CA file, connect-to entries and the loopback exception.
struct ThumbnailSettings {
  std::string host = std::string(kThumbnailHost);
  std::filesystem::path ca_file;
  std::vector<std::string> connect_to;
  bool allow_loopback_peers = false;
};

// "고해상도 썸네일을 제공하지 않는 영상입니다."
std::string_view no_hires_thumbnail_message();

// One GET of `address` on `client` with the body bounded to 4 MiB (an
// announced longer body is refused before it is read), then
// decode_thumbnail and the 320-pixel width check. Messages as the
// thumbnail_fetch_text constants say; "취소됨" when `cancel` is set.
// Blocks the calling thread.
Result<RgbaImage> fetch_thumbnail_image(const net::Url& address, net::HttpClient& client,
                                        const CancelFlag& cancel);

// fetch_thumbnail_image of one address.
Result<RgbaImage> poll_thumbnail_url(const net::Url& address, net::HttpClient& client,
                                     const CancelFlag& cancel);

// "https://<host>/vi/<id>/maxresdefault.jpg", and on any failure
// ".../hqdefault.jpg", whose outcome is the result.
Result<RgbaImage> poll_direct_thumbnail(std::string_view id, std::string_view host,
                                        net::HttpClient& client, const CancelFlag& cancel);

// Runs `fetch` (which polls `cancel` every 25 ms through its client) and
// answers "취소됨" when the flag is set by the time it returns, whatever the
// fetch produced.
Result<RgbaImage> select_fetch_or_cancel(const std::function<Result<RgbaImage>()>& fetch,
                                         const CancelFlag& cancel);

// The body of the direct thumbnail thread: a client (no redirects, 4 s to
// connect, 7 s per request, the reference-preview user agent) and
// poll_direct_thumbnail on `settings.host`.
Result<RgbaImage> run_direct_thumbnail_thread(std::string_view id, const CancelFlag& cancel,
                                              const ThumbnailSettings& settings = {});

// The body of the thumbnail address thread: the address passes
// validate_video_link (its message otherwise) and must be https
// ("HTTPS 썸네일 주소가 필요합니다."); then a client as above without a user
// agent, connecting only to public addresses, and poll_thumbnail_url.
Result<RgbaImage> run_thumbnail_url_thread(std::string_view address, const CancelFlag& cancel,
                                           const ThumbnailSettings& settings = {});

}  // namespace velk::downloads
