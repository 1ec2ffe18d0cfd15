/*
 * Finds out whether a newer version is published by fetching a JSON manifest and comparing it with
 * the identity built into the program. check_for_update validates the address and sets up the
 * client, fetch_update_manifest turns transport failures into messages, and
 * evaluate_update_manifest judges the parsed tree without any network access. A manifest meant for
 * another runtime, channel or platform is a successful answer with its own state, whereas
 * malformed data is an error. The package is described in the result but not downloaded here.
 */
#include "updates/update_check.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/identity.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "net/http_status.hpp"
#include "net/semver.hpp"

namespace velk::updates {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMaxPackageSize = 2'147'483'648;
constexpr std::size_t kMaxVersionBytes = 128;
constexpr std::size_t kMaxKindBytes = 80;

// Accepts null so that lookups can be passed straight in: a missing member and one of another type
// both count as a mismatch.
bool is_string(const json::Value* v, std::string_view expected) {
  return v != nullptr && v->is_string() && v->text() == expected;
}

bool is_sha256(std::string_view s) {
  // The length test is needed beside the digit test, because an empty text contains no foreign
  // character either. Both letter cases pass; the digest is lowered when it is stored.
  return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::uint64_t> package_size(const json::Value* v) {
  if (v == nullptr || v->kind != json::Kind::Integer || v->negative()) return std::nullopt;
  // The range is 1 to 2,147,483,648 inclusive. It is tested before the cast, so narrowing cannot
  // alter the value.
  if (v->magnitude() < 1 || v->magnitude() > kMaxPackageSize) return std::nullopt;
  return static_cast<std::uint64_t>(v->magnitude());
}

// Steps 2 and 3 of the address rule, on an address already parsed.
Result<void> check_update_address(const net::Url& url) {
  // One rule for three uses: the manifest address, the package address, and the redirect check
  // handed to the client.
  if (!net::is_https_or_loopback(url) || url.has_fragment())
    return fail(update_text::kHttpsRequired);
  return ok();
}

}  // namespace

std::string_view update_state_word(UpdateState state) {
  switch (state) {
    case UpdateState::LegacyChannel:
      return "legacy-channel";
    case UpdateState::OtherChannel:
      return "other-channel";
    case UpdateState::UnsupportedPlatform:
      return "unsupported-platform";
    case UpdateState::Current:
      return "current";
    case UpdateState::Available:
      return "available";
  }
  // Reached just for a value outside the enumerators. The switch has no default label, so compiler
  // warnings can point out an enumerator that lacks a word.
  return "legacy-channel";
}

std::string update_manifest_url() {
  for (const char* name : {kManifestUrlVariable, kLegacyManifestUrlVariable}) {
    // The first variable that is set to valid UTF-8 wins. A value that is not valid UTF-8 counts
    // as unset, and the search moves on. The address itself is not checked here.
    if (auto value = platform::env(name); value && text::is_valid_utf8(*value)) return *value;
  }
  return std::string(identity::kUpdateManifestUrl);
}

Result<net::Url> check_update_url(std::string_view text) {
  Result<net::Url> url = net::parse_url(text);
  // The parser's own error is replaced by one fixed message, while a failure of the address rule
  // below keeps its own text.
  if (!url) return fail(update_text::kBadAddress);
  if (Result<void> r = check_update_address(*url); !r) return fail(std::move(r).error());
  return url;
}

Result<UpdateStatus> evaluate_update_manifest(const json::Value& manifest,
                                              const net::Url& manifest_url,
                                              std::string_view platform_key,
                                              std::string_view arch_key) {
  if (!manifest.is_object()) return fail(update_text::kNoVersion);
  const json::Value* version = manifest.find("version");
  // The older key is consulted just when "version" is absent. A "version" of the wrong type is an
  // error and does not fall back.
  if (version == nullptr) version = manifest.find("latestVersion");
  if (version == nullptr || !version->is_string() || version->text().empty() ||
      version->text().size() > kMaxVersionBytes)
    return fail(update_text::kNoVersion);
  const Result<net::SemVer> published = net::parse_semver(version->text());
  // The version is judged before runtime and channel, so an unreadable one is an error even in a
  // manifest meant for another build.
  if (!published) return fail(update_text::kBadVersion);

  UpdateStatus status;
  status.current_version = std::string(identity::kVersion);
  status.latest_version = version->text();
  status.channel = std::string(identity::kChannel);
  // The starting values already describe the first early exit, so the runtime test below can
  // return the status as it stands. Later exits overwrite state and reason.
  status.status = UpdateState::LegacyChannel;
  status.reason = fmt::format(fmt::runtime(update_text::kReasonLegacy), version->text());
  status.manifest_url = manifest_url.text_without_query();
  status.platform = std::string(platform_key);
  status.architecture = std::string(arch_key);

  if (!is_string(manifest.find("runtime"), identity::kRuntime)) return status;
  if (!is_string(manifest.find("channel"), identity::kChannel)) {
    status.status = UpdateState::OtherChannel;
    status.reason = std::string(update_text::kReasonOtherChannel);
    return status;
  }
  const json::Value* platforms = manifest.find("platforms");
  const json::Value* by_platform = platforms ? platforms->find(platform_key) : nullptr;
  const json::Value* entry = by_platform ? by_platform->find(arch_key) : nullptr;
  // A platform or architecture that is not listed ends here as a normal answer, not as an error.
  if (entry == nullptr || !entry->is_object()) {
    status.status = UpdateState::UnsupportedPlatform;
    status.reason =
        fmt::format(fmt::runtime(update_text::kReasonUnsupported), platform_key, arch_key);
    return status;
  }

  // From here on the manifest claims to have a package for this build, so a defect in the entry
  // fails the check, even when the published version is no newer than the running one.
  const json::Value* url_value = entry->find("url");
  if (url_value == nullptr || !url_value->is_string()) return fail(update_text::kNoPackageAddress);
  Result<net::Url> package_url = check_update_url(url_value->text());
  if (!package_url) return fail(std::move(package_url).error());
  // Compared with the address the caller asked for, not with the place a redirect ended at.
  if (!net::same_origin(*package_url, manifest_url)) return fail(update_text::kPackageOtherOrigin);
  const json::Value* sha = entry->find("sha256");
  if (sha == nullptr || !sha->is_string() || !is_sha256(sha->text()))
    return fail(update_text::kBadSha256);
  const std::optional<std::uint64_t> size = package_size(entry->find("size"));
  if (!size) return fail(update_text::kBadSize);
  // The kind is optional information: one of another type or over 80 bytes is dropped without an
  // error.
  if (const json::Value* kind = entry->find("kind");
      kind != nullptr && kind->is_string() && kind->text().size() <= kMaxKindBytes)
    status.package_kind = kind->text();

  // Parsed once, on first use. The built-in version must remain a valid semantic version, because
  // the result is dereferenced without a test.
  static const net::SemVer running = *net::parse_semver(identity::kVersion);
  // Semantic version precedence ranks a release above its pre-releases, so 1.2.0 is newer than
  // 1.2.0-rc.1. A published 1.4.0 against a running 1.5.0 gives Current, not a downgrade.
  if (net::compare_precedence(*published, running) > 0) {
    status.status = UpdateState::Available;
    status.update_available = true;
    status.reason = fmt::format(fmt::runtime(update_text::kReasonAvailable), version->text());
  } else {
    status.status = UpdateState::Current;
    status.reason = std::string(update_text::kReasonCurrent);
  }
  // Filled for Current as well as Available, so the presence of a package does not mean there is
  // an update; update_available tells that. The address is moved last, after the origin test has
  // used it.
  status.package = UpdatePackage{std::move(*package_url), text::ascii_lower(sha->text()), *size};
  return status;
}

Result<UpdateStatus> fetch_update_manifest(net::HttpClient& client, const net::Url& manifest_url,
                                           const CancelFlag& cancel) {
  net::HttpRequest request;
  request.url = manifest_url;
  request.headers = {{"Accept", "application/json"}};
  request.body_limit = kManifestByteLimit;

  net::RedirectRules rules;
  rules.max_follows = kMaxManifestRedirects;
  // Redirect targets get the same rule as the first address, so a redirect cannot lead to an
  // address that would have been refused at the start.
  rules.check_url = check_update_address;
  rules.other_origin = update_text::kOtherOriginRedirect;
  rules.too_many = update_text::kTooManyRedirects;
  rules.no_location = update_text::kNoRedirectAddress;
  rules.bad_location = std::string(update_text::kBadRedirectAddress);

  net::HttpResult result = client.send_following(request, rules, cancel);
  // Transport failures are settled before the response is looked at.
  switch (result.failure) {
    case net::HttpFailure::None:
      break;
    case net::HttpFailure::Cancelled:
      return fail(process_text::kCancelled);
    case net::HttpFailure::Send:
      return fail(update_text::kConnectFailed);
    case net::HttpFailure::Setup:
      return fail(update_text::kClientSetup);
    case net::HttpFailure::Read:
    case net::HttpFailure::Sink:
      return fail(update_text::kBodyBroken);
    case net::HttpFailure::TooLarge:
      return fail(update_text::kTooLarge);
    case net::HttpFailure::Refused:
      // The one case that passes on the client's own text in place of a fixed message.
      return fail(std::move(result.detail));
  }
  // Exactly 200 is required; other success codes such as 204 are reported as errors too.
  if (result.response.status != 200)
    return fail(std::string(update_text::kHttpStatusPrefix) +
                net::status_text(result.response.status));
  Result<json::Document> tree = json::parse(result.response.body);
  if (!tree) return fail(update_text::kNotJson);
  return evaluate_update_manifest(*tree, manifest_url, platform::kManifestKey, platform::kArchName);
}

Result<UpdateStatus> check_for_update(std::string_view address, const CancelFlag& cancel,
                                      const std::filesystem::path& ca_file) {
  Result<net::Url> url = check_update_url(address);
  if (!url) return fail(std::move(url).error());
  // The address is checked first, so a bad one is reported even when the flag is already set. No
  // client is created after a cancel.
  if (cancel.is_set()) return fail(process_text::kCancelled);
  net::ClientSettings settings;
  settings.connect_timeout = 8s;
  settings.total_timeout = 15s;
  settings.user_agent = std::string(net::kUserAgent);
  settings.ca_file = ca_file;
  Result<net::HttpClient> client = net::HttpClient::create(std::move(settings));
  if (!client) return fail(update_text::kClientSetup);
  return fetch_update_manifest(*client, *url, cancel);
}

// ordered_json keeps the keys in the order they are assigned here. The package's address, digest
// and size are left out of the object.
nlohmann::ordered_json update_status_json(const UpdateStatus& status) {
  nlohmann::ordered_json j;
  j["currentVersion"] = status.current_version;
  j["latestVersion"] = status.latest_version;
  j["channel"] = status.channel;
  j["status"] = update_state_word(status.status);
  j["updateAvailable"] = status.update_available;
  j["reason"] = status.reason;
  j["manifestUrl"] = status.manifest_url;
  j["platform"] = status.platform;
  j["architecture"] = status.architecture;
  // The key is present even without a kind, with null as its value, so readers see the same set of
  // keys for every state.
  j["packageKind"] = status.package_kind ? nlohmann::ordered_json(*status.package_kind) : nullptr;
  return j;
}

// Forwards to update_status_json, so a change to the keys there reaches both callers.
nlohmann::ordered_json update_status_json_desktop(const UpdateStatus& status) {
  return update_status_json(status);
}

}  // namespace velk::updates
