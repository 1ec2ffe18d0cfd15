#pragma once
// The download side of the tool repair: the HTTP client of one repair run,
// the address rule every tool request passes, and download_tool_file, which
// fetches one file from the tool server (hand-followed same-origin
// redirects), checks the status and the size, and streams the body into a
// sink while it computes the body's SHA-256. Bodies are never held whole
// unless the sink is the in-memory one. Runs on the calling thread; the
// cancel flag may be set from any other thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/process.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace velk::updates {

namespace tool_download_text {
inline constexpr std::string_view kUrlRule =
    "도구 다운로드는 HTTPS 또는 로컬 테스트 주소만 허용됩니다.";
inline constexpr std::string_view kOtherOrigin =
    "다른 출처로의 도구 다운로드 리디렉션은 허용되지 않습니다.";
inline constexpr std::string_view kTooManyRedirects = "도구 다운로드 리디렉션이 너무 많습니다.";
inline constexpr std::string_view kNoLocation = "리디렉션 주소가 없습니다.";
inline constexpr std::string_view kHttpStatusPrefix = "도구 서버 HTTP ";
inline constexpr std::string_view kTooLarge = "도구 다운로드 크기 제한 초과";
inline constexpr std::string_view kSendFailedPrefix = "도구 다운로드 실패: ";
inline constexpr std::string_view kReadFailedPrefix = "도구 다운로드 중단: ";
}  // namespace tool_download_text

// Redirects followed after the first request (six requests in all).
inline constexpr int kMaxToolRedirects = 5;

// https, or http to a loopback IP literal; no user name or password; a host.
// Else tool_download_text::kUrlRule.
Result<void> check_tool_download_url(const net::Url& url);

// How long a tool download may go without receiving a byte.
inline constexpr std::chrono::milliseconds kToolStallLimit{60'000};

// The client of one repair run: 10 s to connect, then `stall` (60 s) at most
// without a byte of the answer, however long the whole takes (the size
// limits bound it), the tool-repair user agent, redirects by hand.
// `ca_file` replaces the system's roots (tests only; empty for the
// system's); so does another `stall`. The error is the client library's text.
Result<net::HttpClient> make_tool_download_client(
    const std::filesystem::path& ca_file = {}, std::chrono::milliseconds stall = kToolStallLimit);

// Where a download's body goes: a growing in-memory buffer (writes never
// fail) or an open file descriptor (not owned; a failed write gives the
// system's text).
class DownloadSink {
 public:
  static DownloadSink memory(std::string& buffer) { return DownloadSink(&buffer, -1); }
  static DownloadSink file(int fd) { return DownloadSink(nullptr, fd); }
  Result<void> write(std::string_view chunk);

 private:
  DownloadSink(std::string* buffer, int fd) : buffer_(buffer), fd_(fd) {}
  std::string* buffer_;
  int fd_;
};

// Fetches `start` with GET, following up to five same-origin redirects, each
// address checked by check_tool_download_url. Only a 200 is read; its body
// goes to `sink` chunk by chunk, at most `limit` bytes (an announced length
// above it fails before any byte is read; the crossing chunk is not written).
// Returns the SHA-256 of the bytes written as 64 lower-case hexadecimal
// digits, or a message: "취소됨" (set before, during or right after the
// transfer; noticed within 25 ms), the redirect texts, "도구 서버 HTTP
// <code> <reason>" for any other status (204 and 206 included), the size
// text, "도구 다운로드 실패: <client text>" without an answer, "도구 다운로드
// 중단: <client text>" for a broken body, or the sink's error.
Result<std::string> download_tool_file(net::HttpClient& client, const net::Url& start,
                                       std::uint64_t limit, DownloadSink& sink,
                                       const CancelFlag& cancel);

}  // namespace velk::updates
