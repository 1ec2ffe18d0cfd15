// Times parse_reference_link over 10,000 links of every family (YouTube,
// X, Instagram, other sites with queries and tracking pairs, international
// names, and links the vetting refuses) against libcurl's URL parse
// (curl_url_set with CURLUPART_URL) of the same links, and prints the
// median over paired rounds of the ratio of the two (goal: at most 1.5).
//
// Usage: reference_link_bench [rounds]   (default 15)

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "downloads/reference_link.hpp"

namespace {

using velk::bench::Clock;

constexpr std::size_t kLinks = 10'000;

std::string video_id(std::size_t i) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string id;
  std::size_t x = i * 2654435761u + 12345;
  for (int k = 0; k < 11; ++k) {
    id += kChars[x % 64];
    x = x / 64 + (x % 7) * 1315423911u;
  }
  return id;
}

std::vector<std::string> make_links() {
  std::vector<std::string> links;
  links.reserve(kLinks);
  for (std::size_t i = 0; links.size() < kLinks; ++i) {
    const std::string id = video_id(i);
    switch (i % 12) {
      case 0:
        links.push_back(fmt::format("https://www.youtube.com/watch?v={}&t={}s", id, i % 600));
        break;
      case 1:
        links.push_back(fmt::format("https://youtu.be/{}?si=Ab{}Cd", id, i));
        break;
      case 2:
        links.push_back(fmt::format("https://m.youtube.com/shorts/{}", id));
        break;
      case 3:
        links.push_back(fmt::format("https://x.com/user{}/status/{}/video/{}", i % 97,
                                    1'700'000'000'000'000'000ull + i, 1 + i % 4));
        break;
      case 4:
        links.push_back(fmt::format("https://www.instagram.com/reel/C{}x{}/?igsh=abc", id, i));
        break;
      case 5:
        links.push_back(fmt::format(
            "https://vimeo.com/{}?utm_source=newsletter&utm_medium=email&share=copy#t=12", i));
        break;
      case 6:
        links.push_back(fmt::format(
            "https://www.example-news.com/videos/2024/{}/clip-{}.html?ref=home&id={}&gclid=Xy{}",
            i % 12, i, i * 7, i));
        break;
      case 7:
        links.push_back(fmt::format("https://media.example.org/a/./b/../watch/{}?q=a%20b&k", i));
        break;
      case 8:
        links.push_back(fmt::format("https://b\u00fccher.de/film/{}?x={}", i, i % 5));
        break;
      case 9:
        links.push_back(fmt::format("http://192.168.{}.{}/stream.mp4", i % 256, (i / 256) % 256));
        break;
      case 10:
        links.push_back(fmt::format("https://cdn{}.example.com:8443/v/{}", i % 9, i));
        break;
      default:
        links.push_back(fmt::format("http://media{}.local/video/{}", i % 13, i));
        break;
    }
  }
  return links;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::vector<std::string> links = make_links();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLU* handle = curl_url();
  if (handle == nullptr) return 1;

  std::size_t accepted = 0, curl_accepted = 0;
  auto ours = [&](const std::vector<std::string>& set) {
    accepted = 0;
    const auto t0 = Clock::now();
    for (const std::string& link : set) {
      accepted += velk::downloads::parse_reference_link(link).has_value();
    }
    return velk::bench::seconds_since(t0);
  };
  auto curls = [&](const std::vector<std::string>& set) {
    curl_accepted = 0;
    const auto t0 = Clock::now();
    for (const std::string& link : set) {
      curl_accepted += curl_url_set(handle, CURLUPART_URL, link.c_str(), 0) == CURLUE_OK;
    }
    return velk::bench::seconds_since(t0);
  };
  // Paired rounds over `set`, alternating which one goes first so that neither always runs
  // on a warmer cache: the medians of both times and of their ratio.
  struct Figures {
    double ours, curl, ratio;
  };
  auto measure = [&](const std::vector<std::string>& set) {
    ours(set);
    curls(set);  // warm-up
    std::vector<double> ratios, our_times, curl_times;
    for (int r = 0; r < rounds; ++r) {
      double a = 0, b = 0;
      if (r % 2 == 0) {
        a = ours(set);
        b = curls(set);
      } else {
        b = curls(set);
        a = ours(set);
      }
      our_times.push_back(a);
      curl_times.push_back(b);
      ratios.push_back(a / b);
    }
    const double per = 1e9 / static_cast<double>(set.size());
    return Figures{velk::bench::median(our_times) * per, velk::bench::median(curl_times) * per,
                   velk::bench::median(ratios)};
  };
  // The same links without the international names, whose UTS-46 mapping (libidn2) is the
  // one step curl_url_set does not take at all.
  std::vector<std::string> ascii_links;
  for (const std::string& link : links) {
    if (std::all_of(link.begin(), link.end(), [](char c) { return (c & 0x80) == 0; })) {
      ascii_links.push_back(link);
    }
  }
  const Figures ascii = measure(ascii_links);
  const Figures all = measure(links);
  curl_url_cleanup(handle);
  curl_global_cleanup();

  fmt::print("links: {} ({} accepted by parse_reference_link, {} by curl_url_set)\n", links.size(),
             accepted, curl_accepted);
  fmt::print("parse_reference_link: {:.0f} ns/link (median of {} rounds)\n", all.ours, rounds);
  fmt::print("curl_url_set:         {:.0f} ns/link\n", all.curl);
  fmt::print("ratio (median of paired rounds): {:.2f} (goal: at most 1.5)\n", all.ratio);
  fmt::print("without the {} international names: {:.0f} / {:.0f} ns/link, ratio {:.2f}\n",
             links.size() - ascii_links.size(), ascii.ours, ascii.curl, ascii.ratio);
  return 0;
}
