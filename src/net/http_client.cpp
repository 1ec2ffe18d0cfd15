/*
 * Performs HTTP requests with one libcurl easy handle driven through a multi handle, which lets
 * send() look for cancellation and stalls between steps. Each send() keeps a Transfer on its
 * stack; the socket, header and body callbacks fill it and note in stop why they broke off, and
 * send() turns that into the HttpResult. libcurl follows no redirects itself: send_following()
 * does, checking each URL before it is requested. The handles are reused by successive calls, so
 * one client carries one transfer at a time.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "base/platform.hpp"
#include "base/text.hpp"

namespace velk::net {

namespace {

// Limits libcurl to these two schemes, so a file: or ftp: URL fails instead of being fetched.
constexpr const char* kProtocols = "http,https";
// Loopback addresses never go through a proxy from the environment.
constexpr const char* kNoProxy = "127.0.0.0/8,::1";

// Why a callback ended the transfer. libcurl reports only a generic write error when a callback
// returns a short count, so the real reason is kept here. SkipBody is the one early stop that
// still counts as a success.
enum class Stop { None, SkipBody, TooLarge, Sink, Cancelled };

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  // Borrowed from the caller of send(); request, cancel and settings must be set before the
  // transfer starts, because the callbacks use them without a null check.
  const HttpRequest* request = nullptr;
  const CancelFlag* cancel = nullptr;
  HttpResponse response;
  // Set by the empty line that ends the final head. It separates Send failures (no answer yet)
  // from Read failures (the answer broke off).
  bool head_done = false;
  Stop stop = Stop::None;
  std::string sink_error;
  const ClientSettings* settings = nullptr;
  std::string refused_peer;  // the last address public_peers_only refused
  // When the last byte of the answer arrived (the start before the first).
  std::chrono::steady_clock::time_point last_byte;
};

std::array<std::uint8_t, 4> ipv4_part(std::span<const std::uint8_t> a) {
  return {a[12], a[13], a[14], a[15]};
}

// Tells whether the last four bytes of an IPv6 address are an IPv4 address, by comparing the first
// twelve with two known prefixes. There is no size check, so callers pass exactly 16 bytes.
bool is_embedding_ipv4(std::span<const std::uint8_t> a) {
  static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::array<std::uint8_t, 12> kNat64 = {0, 0x64, 0xff, 0x9b, 0, 0,
                                                          0, 0,    0,    0,    0, 0};
  return std::equal(kMapped.begin(), kMapped.end(), a.begin()) ||
         std::equal(kNat64.begin(), kNat64.end(), a.begin());
}

// Each socket libcurl opens; under public_peers_only a refused address gets
// no socket, and libcurl moves on to the name's next address.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t->settings->public_peers_only) {
    // The test runs on the address about to be connected to, after name resolution, so a
    // public-looking name that resolves to a private address is refused too. An address that
    // cannot be read counts as refused and is recorded as "?".
    const auto peer = platform::socket_address(&address->addr, address->addrlen);
    const bool allowed =
        peer && (is_public_address(peer->bytes) ||
                 (t->settings->allow_loopback_peers && is_loopback_address(peer->bytes)));
    if (!allowed) {
      t->refused_peer = peer ? peer->text : "?";
      return CURL_SOCKET_BAD;
    }
  }
  const int fd = platform::open_socket(address->family, address->socktype, address->protocol);
  return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

// Only the first argument is lowered, so the second must already be lower case: "Location" matches
// "location", but not the other way round.
bool iequals(std::string_view a, std::string_view b) { return text::ascii_lower(a) == b; }

// Line ends are trimmed at the back as well, because libcurl hands over each header line with its
// CR LF; the empty line thus becomes an empty view.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One header line; a status line starts a new head (interim 1xx heads are
// skipped), the empty line ends it and decides whether the body is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // Values from an earlier interim head must not leak into the final one.
    t->response.status = 0;
    t->response.location.reset();
    t->response.content_length.reset();
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200. A
      // code that does not parse leaves status 0.
      const std::string_view code = line.substr(sp + 1, 3);
      t->response.status = static_cast<long>(text::parse_whole_u32(code).value_or(0));
    }
    return n;
  }
  if (trim_ows(line).empty()) {
    if (t->response.status >= 100 && t->response.status < 200) return n;
    t->head_done = true;
    const auto& wants = t->request->read_body_for;
    // Without a read_body_for predicate only a 200 has its body read; redirects and error answers
    // end at their head.
    const bool read = wants ? wants(t->response.status) : t->response.status == 200;
    if (!read) {
      t->stop = Stop::SkipBody;
      // Any count other than n makes libcurl abort the transfer; send() recognises this case by
      // stop.
      return 0;
    }
    // Refuses on the announced length before any body byte arrives. A length equal to the limit
    // passes, and on_body() still counts the real bytes in case the header is absent or wrong.
    if (t->response.content_length && *t->response.content_length > t->request->body_limit) {
      t->stop = Stop::TooLarge;
      return 0;
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  // The first Location header wins; later ones are ignored.
  if (iequals(name, "location") && !t->response.location) {
    t->response.location = std::string(value);
  } else if (iequals(name, "content-length")) {
    // A sign or a list such as "5, 5" is not taken as a length, which leaves the limit to
    // on_body().
    const bool digits =
        !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) t->response.content_length = text::parse_whole_u64(value);
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  if (t->stop != Stop::None) return 0;
  // Checked before the chunk is handed on, so neither the sink nor the body receives bytes past
  // the limit. With a limit of 1000 and 900 already received, a chunk of 100 passes and one of 101
  // stops the transfer.
  if (t->response.body_bytes + n > t->request->body_limit) {
    t->stop = Stop::TooLarge;
    return 0;
  }
  if (t->cancel->is_set()) {
    t->stop = Stop::Cancelled;
    return 0;
  }
  const std::string_view chunk(data, n);
  // With a sink, response.body stays empty and only body_bytes grows.
  if (t->request->sink) {
    if (Result<void> r = t->request->sink(chunk); !r) {
      t->sink_error = std::move(r).error();
      t->stop = Stop::Sink;
      return 0;
    }
  } else {
    t->response.body.append(chunk);
  }
  t->response.body_bytes += n;
  return n;
}

HttpResult failure(HttpFailure kind, std::string detail) {
  HttpResult r;
  r.failure = kind;
  r.detail = std::move(detail);
  return r;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool is_loopback_address(std::span<const std::uint8_t> a) {
  if (a.size() == 4) return a[0] == 127;
  if (a.size() != 16) return false;
  static constexpr std::array<std::uint8_t, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 1};
  if (std::equal(kOne.begin(), kOne.end(), a.begin())) return true;
  // Byte 10 tells the two embedding prefixes apart: it is 0xff only in the IPv4-mapped one, so
  // 127.x.x.x counts as loopback there and not under the NAT64 prefix.
  return is_embedding_ipv4(a) && a[10] == 0xff && a[12] == 127;
}

// Works by exclusion: an address is public unless a listed range covers it, and a length other
// than 4 or 16 bytes is not public.
bool is_public_address(std::span<const std::uint8_t> a) {
  if (a.size() == 4) {
    const unsigned b0 = a[0], b1 = a[1];
    if (b0 == 0 || b0 == 10 || b0 == 127 || b0 >= 224) return false;
    if (b0 == 100 && (b1 & 0xc0) == 64) return false;
    if (b0 == 169 && b1 == 254) return false;
    if (b0 == 172 && (b1 & 0xf0) == 16) return false;
    if (b0 == 192 && b1 == 168) return false;
    return true;
  }
  if (a.size() != 16) return false;
  if (is_embedding_ipv4(a)) return is_public_address(ipv4_part(a));
  // ::/96 holds the unspecified and loopback addresses and the old
  // IPv4-compatible form.
  if (std::all_of(a.begin(), a.begin() + 12, [](std::uint8_t b) { return b == 0; })) return false;
  if ((a[0] & 0xfe) == 0xfc) return false;                  // fc00::/7
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // fe80::/10
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;  // fec0::/10
  if (a[0] == 0xff) return false;                           // ff00::/8
  return true;
}

struct HttpClient::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // The easy handle is freed before the multi handle it was used with. Either may be null when
  // create() fails halfway.
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

Result<void> init_http_library() {
  if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail(curl_easy_strerror(rc));
  return ok();
}

Result<HttpClient> HttpClient::create(ClientSettings settings) {
  auto handles = std::make_unique<Handles>();
  handles->multi = curl_multi_init();
  if (!handles->multi) return fail(curl_multi_strerror(CURLM_OUT_OF_MEMORY));
  handles->easy = curl_easy_init();
  if (!handles->easy) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  return HttpClient(std::move(settings), std::move(handles));
}

HttpClient::HttpClient(ClientSettings settings, std::unique_ptr<Handles> handles)
    : settings_(std::move(settings)), handles_(std::move(handles)) {}
// Defaulted here because destroying the unique_ptr needs the complete Handles type. A moved-from
// client has no handles and must not send.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// Runs one transfer to its end and blocks meanwhile. Any status whose head arrives is a success
// here, including 404 or 302; failures are reserved for transfers that could not be set up, broke
// off or were stopped.
HttpResult HttpClient::send(const HttpRequest& request, const CancelFlag& cancel) {
  if (cancel.is_set()) return failure(HttpFailure::Cancelled, {});
  if (!request.url.valid())
    return failure(HttpFailure::Setup, curl_easy_strerror(CURLE_URL_MALFORMAT));
  CURL* easy = handles_->easy;
  // Clears the options of the previous call but keeps live connections, so they can be reused.
  curl_easy_reset(easy);

  Transfer t;
  t.request = &request;
  t.cancel = &cancel;
  t.response.url = request.url;
  t.settings = &settings_;
  // Starts empty because libcurl may fail without writing a message; the error path below then
  // falls back to the generic text.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(list, line.c_str());
    // A failed append returns null and leaves the old list intact. It has no owner until the loop
    // is done, so it is freed by hand here.
    if (!next) {
      curl_slist_free_all(list);
      return failure(HttpFailure::Setup, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    list = next;
  }
  const std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  curl_slist* targets = nullptr;
  for (const std::string& entry : settings_.connect_to) {
    curl_slist* next = curl_slist_append(targets, entry.c_str());
    if (!next) {
      curl_slist_free_all(targets);
      return failure(HttpFailure::Setup, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    targets = next;
  }
  const std::unique_ptr<curl_slist, SlistDeleter> connect_to(targets);
  // The handle keeps pointers to this call's buffers, headers and URL; they
  // are dropped before those go away.
  struct ResetOnExit {
    // Declared after the buffers and lists, so it is destroyed first and the handle forgets its
    // pointers while they are still valid.
    CURL* easy;
    ~ResetOnExit() { curl_easy_reset(easy); }
  } const reset_on_exit{easy};

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    // The first failing option sticks in rc and the later ones are skipped, so a single check
    // after the last option is enough.
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_CURLU, request.url.handle());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_NOPROXY, kNoProxy);
  if (!settings_.user_agent.empty()) set(CURLOPT_USERAGENT, settings_.user_agent.c_str());
  if (!settings_.ca_file.empty()) set(CURLOPT_CAINFO, settings_.ca_file.c_str());
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  if (connect_to) set(CURLOPT_CONNECT_TO, connect_to.get());
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
  // libcurl does not copy POSTFIELDS, so request.body must stay unchanged until the transfer ends.
  // The explicit size allows NUL bytes in the body.
  if (request.method == HttpMethod::Post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  if (rc != CURLE_OK) return failure(HttpFailure::Setup, curl_easy_strerror(rc));

  CURLM* multi = handles_->multi;
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK)
    return failure(HttpFailure::Setup, curl_multi_strerror(mc));
  CURLcode result = CURLE_OK;
  bool finished = false;
  std::string multi_error;
  // Starts the stall clock; a default time point could make the first check below report a stall
  // at once.
  t.last_byte = std::chrono::steady_clock::now();
  const auto stall = settings_.stall_timeout;
  for (;;) {
    if (cancel.is_set()) break;
    // Measured from the last header or body byte, so connecting and sending the request count as
    // silence too. A stall_timeout of 0 turns the check off.
    if (stall.count() > 0 && std::chrono::steady_clock::now() - t.last_byte > stall) {
      multi_error = fmt::format("No data received for {} ms", stall.count());
      break;
    }
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    // Completion is reported only through this queue, which is drained on each round; result is
    // meaningful once finished is set.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        finished = true;
        result = msg->data.result;
      }
    }
    if (finished) break;
    // Wakes on socket activity, libcurl's own timers or after the poll period.
    if (CURLMcode mc =
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(kCancelPoll.count()), nullptr);
        mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
  }
  // Removing an unfinished transfer closes its connection.
  curl_multi_remove_handle(multi, easy);

  // The loop ends unfinished with no message only when cancel was seen; stalls and multi errors
  // leave a text.
  if (!finished && multi_error.empty()) return failure(HttpFailure::Cancelled, {});
  if (!finished) return failure(t.head_done ? HttpFailure::Read : HttpFailure::Send, multi_error);
  // Looked at before result, because a callback that stopped on purpose also makes libcurl report
  // an error.
  switch (t.stop) {
    case Stop::Cancelled:
      return failure(HttpFailure::Cancelled, {});
    case Stop::TooLarge:
      return failure(HttpFailure::TooLarge, {});
    case Stop::Sink:
      return failure(HttpFailure::Sink, t.sink_error);
    case Stop::SkipBody: {
      HttpResult r;
      r.response = std::move(t.response);
      return r;
    }
    case Stop::None:
      break;
  }
  if (result != CURLE_OK || !t.head_done) {
    // A refused address matters only if no answer came: when the name's next address worked, the
    // refusal is forgotten.
    if (!t.head_done && !t.refused_peer.empty())
      return failure(HttpFailure::Send, std::string(kNonPublicPeerPrefix) + t.refused_peer);
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
    return failure(t.head_done ? HttpFailure::Read : HttpFailure::Send, std::move(detail));
  }
  // A cancel that arrives as the transfer completes still wins, and the finished response is
  // dropped.
  if (cancel.is_set()) return failure(HttpFailure::Cancelled, {});
  HttpResult r;
  r.response = std::move(t.response);
  r.response.body_read = true;
  return r;
}

// Accepts printable ASCII, spaces and tabs; control characters and bytes above 126 make the value
// unusable. An empty but present value passes.
bool is_usable_location(const std::optional<std::string>& location) {
  if (!location) return false;
  for (unsigned char c : *location)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// Follows redirects by sending again from the top of the loop, so the caller's check_url and the
// origin test apply to the first URL and to each later one before anything is sent to it.
HttpResult HttpClient::send_following(const HttpRequest& request, const RedirectRules& rules,
                                      const CancelFlag& cancel) {
  const Url start = request.url;
  HttpRequest current = request;
  for (int followed = 0;; ++followed) {
    if (rules.check_url) {
      if (Result<void> r = rules.check_url(current.url); !r)
        return failure(HttpFailure::Refused, r.error());
    }
    // Compared with the starting URL, not the previous hop, so a chain cannot drift to another
    // origin step by step.
    if (!same_origin(current.url, start)) return failure(HttpFailure::Refused, rules.other_origin);
    HttpResult result = send(current, cancel);
    if (!result.ok()) return result;
    const long status = result.response.status;
    if (status < 300 || status > 399) return result;
    // With max_follows 2, up to three requests go out, and a redirect in the third answer is
    // refused; with 0 the first redirect already is.
    if (followed >= rules.max_follows) return failure(HttpFailure::Refused, rules.too_many);
    if (!is_usable_location(result.response.location))
      return failure(HttpFailure::Refused, rules.no_location);
    Result<Url> next = resolve_url(current.url, *result.response.location);
    if (!next) return failure(HttpFailure::Refused, rules.bad_location.value_or(next.error()));
    current.url = std::move(*next);
    // The next request is a GET without a body, whichever 3xx status came; the headers are sent
    // again unchanged.
    current.method = HttpMethod::Get;
    current.body.clear();
  }
}

}  // namespace velk::net
