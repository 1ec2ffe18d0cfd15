/*
 * Fetches one thumbnail per call: a thread body builds its own HTTP client, and a polling function
 * sends GETs on it and turns the answer into a decoded picture or an error text. Both thread
 * bodies end in fetch_thumbnail_image, which fixes the order of the checks: transport, status,
 * decoding, width. They differ in the address, which is either built from an id and a configured
 * host or given by the caller and vetted before a client exists. Calls share only what the caller
 * passes in, such as the cancel flag.
 */
#include "downloads/thumbnail_fetch.hpp"

#include <fmt/format.h>

#include "downloads/reference_link.hpp"
#include "net/http_status.hpp"

namespace velk::downloads {

namespace text_ = thumbnail_fetch_text;

namespace {

std::string joined(std::string_view prefix, std::string_view rest) {
  std::string out(prefix);
  out += rest;
  return out;
}

}  // namespace

std::string_view no_hires_thumbnail_message() { return text_::kNoHires; }

Result<RgbaImage> fetch_thumbnail_image(const net::Url& address, net::HttpClient& client,
                                        const CancelFlag& cancel) {
  net::HttpRequest request;
  request.url = address;
  request.body_limit = kThumbnailBodyLimit;
  // Every status's head is read so a failure can name it; only 2xx bodies.
  request.read_body_for = [](long status) { return status >= 200 && status <= 299; };
  net::HttpResult result = client.send(request, cancel);
  // Transport failures leave here, so the status and body below are read only after a completed
  // exchange.
  switch (result.failure) {
    case net::HttpFailure::None:
      break;
    case net::HttpFailure::Cancelled:
      return fail(process_text::kCancelled);
    case net::HttpFailure::TooLarge:
      return fail(text_::kTooLarge);
    case net::HttpFailure::Read:
    case net::HttpFailure::Sink:
      return fail(joined(text_::kReadFailedPrefix, result.detail));
    case net::HttpFailure::Send:
    case net::HttpFailure::Setup:
    case net::HttpFailure::Refused:
      return fail(joined(text_::kConnectFailedPrefix, result.detail));
  }
  const long status = result.response.status;
  // Must precede decoding: a 404's body was not read, and decoding it would hide the status behind
  // an image error.
  if (status < 200 || status > 299)
    return fail(joined(text_::kHttpPrefix, net::status_text(status)));
  Result<RgbaImage> image = decode_thumbnail(result.response.body);
  if (!image) return image;
  // The width is known only once decoded: 320 passes, 319 fails. The height is not checked.
  if (image->width < kThumbnailMinWidth) return fail(text_::kNoHires);
  return image;
}

Result<RgbaImage> poll_thumbnail_url(const net::Url& address, net::HttpClient& client,
                                     const CancelFlag& cancel) {
  return fetch_thumbnail_image(address, client, cancel);
}

Result<RgbaImage> poll_direct_thumbnail(std::string_view id, std::string_view host,
                                        net::HttpClient& client, const CancelFlag& cancel) {
  // This empty error never reaches the caller, as both passes of the loop assign `last`.
  Result<RgbaImage> last = fail(std::string());
  for (std::string_view name : {"maxresdefault.jpg", "hqdefault.jpg"}) {
    Result<net::Url> address = net::parse_url(fmt::format("https://{}/vi/{}/{}", host, id, name));
    if (!address) {
      last = fail(joined(text_::kConnectFailedPrefix, address.error()));
      continue;
    }
    // A failure here is overwritten by the next name's outcome: a 404 and then a timeout reports
    // the timeout. With 7 s per request, both together can take about 14 s.
    last = fetch_thumbnail_image(*address, client, cancel);
    if (last) return last;
  }
  return last;
}

Result<RgbaImage> select_fetch_or_cancel(const std::function<Result<RgbaImage>()>& fetch,
                                         const CancelFlag& cancel) {
  if (cancel.is_set()) return fail(process_text::kCancelled);
  Result<RgbaImage> result = fetch();
  // Catches a flag set after the client's last poll, for example during decoding; a finished
  // picture is then dropped.
  if (cancel.is_set()) return fail(process_text::kCancelled);
  return result;
}

namespace {

Result<net::HttpClient> thumbnail_client(const ThumbnailSettings& settings, bool direct) {
  net::ClientSettings client;
  client.connect_timeout = kThumbnailConnectTimeout;
  client.total_timeout = kThumbnailTotalTimeout;
  if (direct) client.user_agent = std::string(net::kReferencePreviewUserAgent);
  client.ca_file = settings.ca_file;
  client.connect_to = settings.connect_to;
  // The address thread's host is named by a remote page: it may point
  // anywhere, so only public addresses are connected to.
  client.public_peers_only = !direct;
  client.allow_loopback_peers = settings.allow_loopback_peers;
  return net::HttpClient::create(std::move(client));
}

}  // namespace

Result<RgbaImage> run_direct_thumbnail_thread(std::string_view id, const CancelFlag& cancel,
                                              const ThumbnailSettings& settings) {
  Result<net::HttpClient> client = thumbnail_client(settings, true);
  if (!client) return fail(std::move(client).error());
  // The lambda captures by reference, so it must run before this function returns;
  // select_fetch_or_cancel calls it at once on this thread.
  return select_fetch_or_cancel(
      [&] { return poll_direct_thumbnail(id, settings.host, *client, cancel); }, cancel);
}

Result<RgbaImage> run_thumbnail_url_thread(std::string_view address, const CancelFlag& cancel,
                                           const ThumbnailSettings& settings) {
  Result<WebUrl> vetted = validate_video_link(address);
  if (!vetted) return fail(std::move(vetted).error());
  if (vetted->scheme != "https") return fail(text_::kNeedHttps);
  // What is sent is the vetted address's serialised form.
  Result<net::Url> url = net::parse_url(vetted->serialize());
  // The address is parsed a second time here, so a refusal carries the connection prefix although
  // nothing was sent.
  if (!url) return fail(joined(text_::kConnectFailedPrefix, url.error()));
  Result<net::HttpClient> client = thumbnail_client(settings, false);
  if (!client) return fail(std::move(client).error());
  return select_fetch_or_cancel([&] { return poll_thumbnail_url(*url, *client, cancel); }, cancel);
}

}  // namespace velk::downloads
