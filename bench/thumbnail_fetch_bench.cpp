// Times the thumbnail fetch against a loopback HTTPS server: one
// fetch_thumbnail_image (a fresh client, TLS handshake, GET, header checks,
// decode to RGBA) against the same work done plainly, a bare libcurl GET of
// the same picture on a fresh handle plus an image-library decode of the
// bytes. Paired rounds; the figure is the median of the per-round ratios
// (goal <= 1.2).
//
// Usage: thumbnail_fetch_bench [rounds]   (default 30)

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "downloads/thumbnail_fetch.hpp"
#include "net/http_client.hpp"
#include "support/loopback_http.hpp"

namespace {

using velk::bench::Clock;
using velk::bench::seconds_since;
// The .invalid domain is reserved and does not resolve, so requests reach the server only through
// the connect_to mapping. The URL, the certificate and that mapping must all use this same name.
constexpr const char* kHost = "thumbs.velk-bench.invalid";

// Encodes a picture in memory: the writer sends its bytes through the proxy into buffer, and
// "p.jpg" is only a name. The proxy has to be set before open, and the buffer is read after close,
// when the encoder has written its last bytes.
std::string make_jpeg(int width, int height) {
  auto out = OIIO::ImageOutput::create("jpeg");
  std::vector<unsigned char> buffer;
  OIIO::Filesystem::IOVecOutput vec(buffer);
  out->set_ioproxy(&vec);
  const OIIO::ImageSpec header(width, height, 3, OIIO::TypeDesc::UINT8);
  out->open("p.jpg", header);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  // A varied pattern gives the encoder real detail instead of a flat area. Byte 600 is (4200 ^ 1)
  // cut to 8 bits, which is 105.
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
  out->close();
  return std::string(buffer.begin(), buffer.end());
}

// Write callback for libcurl, which may call it many times for one body, hence the append.
// Returning anything other than the size received would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The plain way: libcurl's easy interface on a fresh handle, then the image
// library's own open of the bytes and an 8-bit read.
bool plain_fetch_and_decode(const std::string& url, const std::string& ca,
                            const std::string& connect_to) {
  // A new handle for each call has no open connection to reuse, so each call pays for the
  // connection and the TLS handshake, as the fresh client on the other side does.
  CURL* easy = curl_easy_init();
  std::string body;
  curl_slist* targets = curl_slist_append(nullptr, connect_to.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
  // libcurl keeps only the pointer to this list, so it must stay alive until the transfer is over;
  // it is freed after perform.
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, targets);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const bool fetched = curl_easy_perform(easy) == CURLE_OK;
  curl_slist_free_all(targets);
  curl_easy_cleanup(easy);
  if (!fetched) return false;
  // The reader works directly on body without a copy, so body has to outlive both the reader and
  // the image input.
  OIIO::Filesystem::IOMemReader reader(body.data(), body.size());
  auto in = OIIO::ImageInput::open("p.jpg", nullptr, &reader);
  if (!in) return false;
  const OIIO::ImageSpec header = in->spec_dimensions(0);
  // One byte per channel: 1280 x 720 with 3 channels needs 2,764,800 bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(header.width) * header.height *
                                   header.nchannels);
  return in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::UINT8, pixels.data());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  if (!velk::net::init_http_library()) return 1;
  const auto openssl = velk::bench::on_path("openssl");
  if (!openssl) {
    fmt::print("openssl not found\n");
    return 1;
  }
  // The process id in the folder name keeps runs at the same time from overwriting each other's
  // certificate.
  const velk::bench::fs::path dir =
      velk::bench::fs::temp_directory_path() / fmt::format("velk-thumb-bench-{}", ::getpid());
  velk::bench::fs::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  // Makes a self-signed certificate for kHost. The same file serves as the server's certificate
  // and as the CA file of both clients, so the normal verification succeeds. The key is left
  // without a passphrase (-nodes), so no prompt is needed to load it.
  if (!velk::bench::spawn_and_wait(
          *openssl,
          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=bench", "-addext",
           std::string("subjectAltName=DNS:") + kHost},
          true)) {
    fmt::print("openssl could not make the certificate\n");
    return 1;
  }

  const std::string jpeg = make_jpeg(1280, 720);
  velk::testing::LoopbackServer server(cert, key);
  server.routes().Get("/vi/x/maxresdefault.jpg", [&](const velk::testing::loopback::Request&,
                                                     velk::testing::loopback::Response& res) {
    res.set_content(jpeg, "image/jpeg");
  });
  const int port = server.start();
  if (port < 0) return 1;

  const std::string url = fmt::format("https://{}/vi/x/maxresdefault.jpg", kHost);
  const std::string connect_to = fmt::format("{}:443:127.0.0.1:{}", kHost, port);
  velk::net::ClientSettings settings;
  settings.connect_timeout = velk::downloads::kThumbnailConnectTimeout;
  settings.total_timeout = velk::downloads::kThumbnailTotalTimeout;
  settings.ca_file = cert;
  settings.connect_to = {connect_to};
  const velk::net::Url address = *velk::net::parse_url(url);

  std::vector<double> ours, plain, ratios;
  bool all_ok = true;
  // Two extra rounds run first and are dropped below, so 30 rounds mean 32 passes and 30 samples.
  for (int i = 0; i < rounds + 2; ++i) {
    auto t0 = Clock::now();
    {
      // The inner block destroys the client before the clock is read, so its teardown counts just
      // as curl_easy_cleanup does in the plain fetch.
      auto client = velk::net::HttpClient::create(settings);
      const auto image = velk::downloads::fetch_thumbnail_image(address, *client, {});
      all_ok = all_ok && image.has_value();
    }
    const double a = seconds_since(t0);
    t0 = Clock::now();
    // The call stands left of && so that it still runs after an earlier failure; the other order
    // would skip it and time nothing.
    all_ok = plain_fetch_and_decode(url, cert, connect_to) && all_ok;
    const double b = seconds_since(t0);
    if (i < 2) continue;  // warm-up
    ours.push_back(a);
    plain.push_back(b);
    // Both halves of a round run back to back, so a slow spell on the machine tends to hit both
    // and largely cancels out. 12 ms against 10 ms gives 1.2.
    ratios.push_back(a / b);
  }
  server.stop();
  std::error_code ec;
  velk::bench::fs::remove_all(dir, ec);

  fmt::print("thumbnail fetch 1280x720 JPEG ({} bytes) over loopback HTTPS, {} rounds\n",
             jpeg.size(), rounds);
  fmt::print("  fetch_thumbnail_image      median {:.2f} ms\n", velk::bench::median(ours) * 1e3);
  fmt::print("  libcurl GET + image decode median {:.2f} ms\n", velk::bench::median(plain) * 1e3);
  fmt::print("  ratio (median of paired rounds) {:.3f}  (goal <= 1.2)\n",
             velk::bench::median(ratios));
  // A failure in a warm-up round counts too. The exit code reports failed fetches only, not a
  // missed ratio goal.
  if (!all_ok) {
    fmt::print("a fetch failed\n");
    return 1;
  }
  return 0;
}
