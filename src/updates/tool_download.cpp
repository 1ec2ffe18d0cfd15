/*
 * Turns one GET, with the redirects it follows, into a digest or one ready-to-show message. Each
 * chunk the client delivers passes through a callback that writes it to the sink and then hashes
 * it, so the digest covers just what the sink accepted. Once the transfer ends, the kind of
 * failure is turned into text first and the status is tested second. The caller compares the
 * digest itself and discards a partly filled sink after a failure.
 */
#include "updates/tool_download.hpp"

#include <chrono>
#include <utility>

#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "net/http_status.hpp"

namespace velk::updates {

using namespace std::chrono_literals;

Result<void> check_tool_download_url(const net::Url& url) {
  if (!net::is_https_or_loopback(url)) return fail(std::string(tool_download_text::kUrlRule));
  return ok();
}

Result<net::HttpClient> make_tool_download_client(const std::filesystem::path& ca_file,
                                                  std::chrono::milliseconds stall) {
  net::ClientSettings settings;
  settings.connect_timeout = 10s;
  // A large tool (the script runtime is some 95 MB) on a slow line takes
  // minutes; what fails it is a line that stops, not one that is slow.
  settings.total_timeout = 0s;
  settings.stall_timeout = stall;
  settings.user_agent = std::string(net::kToolRepairUserAgent);
  settings.ca_file = ca_file;
  return net::HttpClient::create(std::move(settings));
}

Result<void> DownloadSink::write(std::string_view chunk) {
  // The two factories set one target each: memory() leaves the descriptor at -1 and file() leaves
  // the buffer null, so this test alone picks the branch.
  if (buffer_ != nullptr) {
    buffer_->append(chunk);
    return ok();
  }
  if (const int err = platform::write_all(fd_, chunk); err != 0)
    return fail(platform::os_error_text(err));
  return ok();
}

Result<std::string> download_tool_file(net::HttpClient& client, const net::Url& start,
                                       std::uint64_t limit, DownloadSink& sink,
                                       const CancelFlag& cancel) {
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  sha256::Hasher hasher;
  net::HttpRequest request;
  request.url = start;
  request.body_limit = limit;
  // The client enforces the limit before a chunk gets here; the flag is read
  // once more before each write so a cancel never lets another chunk land.
  request.sink = [&](std::string_view chunk) -> Result<void> {
    if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
    // The write comes before the hash update: a chunk that failed to land must not count towards
    // the digest.
    if (Result<void> w = sink.write(chunk); !w) return w;
    hasher.update(chunk);
    return ok();
  };

  net::RedirectRules rules;
  rules.max_follows = kMaxToolRedirects;
  rules.check_url = check_tool_download_url;
  rules.other_origin = tool_download_text::kOtherOrigin;
  rules.too_many = tool_download_text::kTooManyRedirects;
  rules.no_location = tool_download_text::kNoLocation;

  net::HttpResult result = client.send_following(request, rules, cancel);
  switch (result.failure) {
    case net::HttpFailure::None:
      break;
    case net::HttpFailure::Cancelled:
      return fail(std::string(process_text::kCancelled));
    case net::HttpFailure::Send:
    case net::HttpFailure::Setup:
      return fail(std::string(tool_download_text::kSendFailedPrefix) + result.detail);
    case net::HttpFailure::Read:
      return fail(std::string(tool_download_text::kReadFailedPrefix) + result.detail);
    case net::HttpFailure::TooLarge:
      return fail(std::string(tool_download_text::kTooLarge));
    // These details are already complete messages, from the sink or from the rules above, so they
    // get no prefix; the client's own texts do.
    case net::HttpFailure::Sink:
    case net::HttpFailure::Refused:
      return fail(std::move(result.detail));
  }
  if (result.response.status != 200)
    return fail(std::string(tool_download_text::kHttpStatusPrefix) +
                net::status_text(result.response.status));
  // A cancel that arrives after the last chunk still wins, so the caller never goes on to use a
  // finished file the user gave up.
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  return hasher.finish_hex();
}

}  // namespace velk::updates
