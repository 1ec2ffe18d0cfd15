#pragma once
// The release-manifest update check: which manifest address is used, the
// address rule, fetching the manifest from the maker's service (redirects
// followed by hand within one origin, a bounded body, cancellable), and the
// evaluation of the manifest against this build. Writes nothing anywhere.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/process.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace velk::updates {

namespace update_text {
inline constexpr std::string_view kBadAddress = "업데이트 주소가 올바르지 않습니다.";
inline constexpr std::string_view kHttpsRequired = "업데이트 조회에는 HTTPS 주소가 필요합니다.";
inline constexpr std::string_view kClientSetup = "업데이트 연결을 준비할 수 없습니다.";
inline constexpr std::string_view kConnectFailed =
    "업데이트 서버에 연결할 수 없습니다. 인증서와 네트워크를 확인해주세요.";
inline constexpr std::string_view kHttpStatusPrefix = "업데이트 서버 HTTP ";
inline constexpr std::string_view kTooManyRedirects = "업데이트 리디렉션이 너무 많습니다.";
inline constexpr std::string_view kNoRedirectAddress = "업데이트 리디렉션 주소가 없습니다.";
inline constexpr std::string_view kBadRedirectAddress = "업데이트 리디렉션 주소 오류";
inline constexpr std::string_view kOtherOriginRedirect =
    "다른 출처로의 업데이트 리디렉션은 허용되지 않습니다.";
inline constexpr std::string_view kTooLarge = "업데이트 정보가 너무 큽니다.";
inline constexpr std::string_view kBodyBroken = "업데이트 정보를 받는 중 연결이 끊겼습니다.";
inline constexpr std::string_view kNotJson = "업데이트 정보가 JSON 형식이 아닙니다.";
inline constexpr std::string_view kNoVersion = "업데이트 버전 정보가 없습니다.";
inline constexpr std::string_view kBadVersion = "업데이트 버전 형식이 올바르지 않습니다.";
inline constexpr std::string_view kNoPackageAddress = "업데이트 파일 주소가 없습니다.";
inline constexpr std::string_view kPackageOtherOrigin =
    "업데이트 파일은 배포 정보와 같은 출처여야 합니다.";
inline constexpr std::string_view kBadSha256 = "업데이트 파일 SHA256이 올바르지 않습니다.";
inline constexpr std::string_view kBadSize = "업데이트 파일 크기가 올바르지 않습니다.";
// Reasons of the statuses; {} is the manifest's version text, or the
// platform and then the architecture key.
inline constexpr std::string_view kReasonLegacy =
    "기존 앱 배포 {} 확인 · Strale용 업데이트는 아직 등록되지 않았습니다.";
inline constexpr std::string_view kReasonOtherChannel = "현재 VELK Encoder와 다른 배포 채널입니다.";
inline constexpr std::string_view kReasonUnsupported = "{}/{}용 Strale 업데이트 파일이 없습니다.";
inline constexpr std::string_view kReasonCurrent = "현재 최신 VELK Encoder입니다.";
inline constexpr std::string_view kReasonAvailable =
    "새 VELK Zedodar {} 사용 가능 · 다운로드 후 설치할 수 있습니다.";
}  // namespace update_text

// The environment variables naming the manifest address, first wins.
inline constexpr const char* kManifestUrlVariable = "HLVRX_UPDATE_MANIFEST_URL";
inline constexpr const char* kLegacyManifestUrlVariable = "VANTO_ENCODER_UPDATE_URL";

// The largest manifest body read, in bytes.
inline constexpr std::uint64_t kManifestByteLimit = 1'048'576;
// Redirects followed after the first request.
inline constexpr int kMaxManifestRedirects = 5;

enum class UpdateState { LegacyChannel, OtherChannel, UnsupportedPlatform, Current, Available };

// "legacy-channel", "other-channel", "unsupported-platform", "current", "available".
std::string_view update_state_word(UpdateState state);

// The package a manifest offers for this platform: its address as it passed
// the checks, the SHA-256 in lower case, the size in bytes. Never serialised.
struct UpdatePackage {
  net::Url url;
  std::string sha256;
  std::uint64_t size = 0;
};

// The result of a check.
struct UpdateStatus {
  std::string current_version;
  std::string latest_version;  // the manifest's version text as written
  std::string channel;
  UpdateState status = UpdateState::LegacyChannel;
  bool update_available = false;
  std::string reason;
  std::string manifest_url;  // the start address, normalised, without its query
  std::string platform;
  std::string architecture;
  std::optional<std::string> package_kind;  // only for Current and Available
  std::optional<UpdatePackage> package;     // present exactly for Current and Available
};

// The manifest address text: HLVRX_UPDATE_MANIFEST_URL when set and valid
// UTF-8, else VANTO_ENCODER_UPDATE_URL under the same condition, else the
// built-in address on the maker's service. Values are taken as set (an
// empty one too, which then fails check_update_url).
std::string update_manifest_url();

// The address rule: an absolute URL (else kBadAddress); scheme https, or
// http to a loopback IP literal; no user name, no password, a host, no
// fragment (else kHttpsRequired). A query is allowed.
Result<net::Url> check_update_url(std::string_view text);

// Evaluates a parsed manifest against this build for `platform_key` and
// `arch_key`. `manifest_url` is the address the check began with. Another
// runtime, channel or a missing platform entry is a status, not an error.
Result<UpdateStatus> evaluate_update_manifest(const json::Value& manifest,
                                              const net::Url& manifest_url,
                                              std::string_view platform_key,
                                              std::string_view arch_key);

// Fetches the manifest at `manifest_url` with `client` (GET, Accept:
// application/json, at most kMaxManifestRedirects same-origin redirects,
// at most kManifestByteLimit body bytes) and evaluates it for this system.
// Returns "취소됨" when `cancel` is set before, during or right after.
Result<UpdateStatus> fetch_update_manifest(net::HttpClient& client, const net::Url& manifest_url,
                                           const CancelFlag& cancel);

// The whole check on the calling thread: address rule, cancel, a client of
// its own (8 s connect, 15 s per request, the program's user agent), then
// fetch_update_manifest. `ca_file` is for tests only (their own TLS roots).
// `cancel` may be set from another thread; the call then returns within
// about net::kCancelPoll.
Result<UpdateStatus> check_for_update(std::string_view address, const CancelFlag& cancel,
                                      const std::filesystem::path& ca_file = {});

// The JSON object of a status: currentVersion, latestVersion, channel,
// status, updateAvailable, reason, manifestUrl, platform, architecture,
// packageKind (null when absent), in that order. The command line uses the
// first, the desktop the second; they give identical objects.
nlohmann::ordered_json update_status_json(const UpdateStatus& status);
nlohmann::ordered_json update_status_json_desktop(const UpdateStatus& status);

}  // namespace velk::updates
