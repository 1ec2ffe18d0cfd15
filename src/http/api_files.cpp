/*
 * Answers the read-only file routes: it turns a request's relative path into an open regular file
 * and works out the status, headers and byte span to send. The output, dev-sample and
 * preview-proxy routes all end in serve_api_file. That runs in a fixed order: check the path text,
 * resolve it and test that it lies in the folder, open it, inspect the open descriptor, then weigh
 * If-Modified-Since before Range. The answer carries the descriptor with an offset and length, not
 * the bytes. The date, range and media type helpers work on their arguments and constant tables
 * alone.
 */
#include "http/api_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "base/platform.hpp"
#include "base/text.hpp"
#include "downloads/reference_cache.hpp"
#include "http/api_errors.hpp"

namespace velk::http {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Keys are lower case without the dot, since content_type_for lowers the extension before
// comparing. The declared count must equal the rows: a spare slot would have an empty key, which a
// name ending in a dot would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kContentTypes{{
    {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"exr", "image/x-exr"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpd", "application/dash+xml"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mxf", "application/mxf"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"txt", "text/plain"},
    {"vtt", "text/vtt"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
}};

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day falls at the year's end.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // For m above 2 the unsigned sum wraps round to m - 3, so March is month 0. 1 January 1970 gives
  // doy 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; the offset moves day 0 to 1970-01-01, where 4 * 146097 +
  // 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Undoes days_from_civil with the same March-based years. Day 0 becomes 719468, that is era 4 and
// day 135080 of it, then year 369 and day 306 of that year, which comes out as 1 January 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; the last term keeps the final day of an era,
  // doe 146096, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Begins with Thursday because day 0, 1970-01-01, was one; http_date indexes it by days modulo 7.
constexpr std::array<std::string_view, 7> kWeekdays{"Thu", "Fri", "Sat", "Sun",
                                                    "Mon", "Tue", "Wed"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<unsigned> digits(std::string_view text, std::size_t from, std::size_t count) {
  unsigned v = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

ApiResponse error_answer(int status, std::string_view text) {
  return api_error_response(status, text);
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  // Nineteen digits fit in 64 bits whatever they are, so the loop needs no overflow test; longer
  // numbers are refused even with leading zeros.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::string> checked_relative_path(std::string_view relative) {
  if (relative.empty() || is_separator(relative.front())) return std::nullopt;
  if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') {
    return std::nullopt;
  }
  std::string joined;
  bool first = true;
  std::size_t from = 0;
  // With `<=` a trailing separator yields one last empty part at from == size, which is skipped;
  // without one, from ends at size + 1. "a//b/./c/" gives "a/b/c".
  while (from <= relative.size()) {
    std::size_t end = from;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view part = relative.substr(from, end - from);
    from = end + 1;
    if (part.find('\0') != std::string_view::npos || part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
    first = false;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::string_view content_type_for(const fs::path& file_name) {
  const std::string name = file_name.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return kOctetStream;
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return kOctetStream;
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const auto* hit = std::find_if(kContentTypes.begin(), kContentTypes.end(),
                                 [&](const auto& row) { return row.first == ext; });
  return hit == kContentTypes.end() ? kOctetStream : hit->second;
}

std::string http_date(std::int64_t unix_seconds) {
  // Division truncates toward zero, so times before 1970 are shifted to round down: -1 gives day
  // -1 and second 86399, 23:59:59 on 31 December 1969.
  const std::int64_t days =
      unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
  const std::int64_t secs = unix_seconds - days * 86400;
  const Civil c = civil_from_days(days);
  // The remainder of a negative day can be negative; adding 7 brings it into 0 to 6. Day -1 gives
  // 6, Wednesday.
  const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[weekday], c.day,
                     kMonths[c.month - 1], c.year, secs / 3600, secs / 60 % 60, secs % 60);
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
      text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':') {
    return std::nullopt;
  }
  const auto* month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  const auto day = digits(text, 5, 2);
  const auto year = digits(text, 12, 4);
  const auto h = digits(text, 17, 2);
  const auto mi = digits(text, 20, 2);
  const auto s = digits(text, 23, 2);
  // A second of 60 is accepted for leap seconds and counts as the first second of the next minute.
  if (month == kMonths.end() || !day || !year || !h || !mi || !s || *day < 1 || *day > 31 ||
      *h > 23 || *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  const auto m = static_cast<unsigned>(month - kMonths.begin()) + 1;
  return days_from_civil(*year, m, *day) * 86400 + *h * 3600 + *mi * 60 + *s;
}

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
  RangeRequest out;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {false, false, std::nullopt};
  std::string_view set = header.substr(kUnit.size());
  std::size_t ranges = 0;
  bool any_inside = false;
  std::optional<ByteRange> first;
  while (!set.empty()) {
    const std::size_t comma = set.find(',');
    std::string_view one = set.substr(0, comma);
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    const std::size_t dash = one.find('-');
    if (dash == std::string_view::npos) return {false, false, std::nullopt};
    const std::string_view a = one.substr(0, dash);
    const std::string_view b = one.substr(dash + 1);
    ++ranges;
    ByteRange r;
    if (a.empty()) {
      const std::optional<std::uint64_t> n = decimal(b);
      if (!n) return {false, false, std::nullopt};
      if (*n == 0 || size == 0) continue;
      // A suffix longer than the file means the whole file: "-500" of 200 bytes gives first 0,
      // count 200.
      r.count = std::min(*n, size);
      r.first = size - r.count;
    } else {
      const std::optional<std::uint64_t> from = decimal(a);
      // For an open end and size 0 the subtraction wraps to the largest value, but that value is
      // never used: any start is at or past size 0 and is skipped below.
      const std::optional<std::uint64_t> to =
          b.empty() ? std::optional<std::uint64_t>(size - 1) : decimal(b);
      if (!from || !to || (!b.empty() && *to < *from)) return {false, false, std::nullopt};
      if (*from >= size) continue;
      r.first = *from;
      // The last byte is inclusive and is cut to the file: "100-999" of 500 bytes gives 499 - 100
      // + 1 = 400 bytes.
      r.count = std::min(*to, size - 1) - *from + 1;
    }
    any_inside = true;
    if (!first) first = r;
  }
  if (ranges == 0) return {false, false, std::nullopt};
  out.satisfiable = any_inside;
  // Counts the ranges written, not those inside the file: "0-1,900-" of 500 bytes has one usable
  // range, yet still gets the whole file.
  if (ranges == 1 && first) out.range = first;
  return out;
}

ApiResponse serve_api_file(const ApiState& state, std::string_view folder,
                           std::string_view relative, const ApiRequest& request) {
  const std::optional<std::string> checked = checked_relative_path(relative);
  if (!checked) return error_answer(403, msg::kInvalidFilePath);
  const fs::path base = state.root / folder;
  // The text check can't see links, so the resolved path is tested against the folder as well; a
  // path that doesn't resolve and one that leads outside get the same 404.
  Result<fs::path> resolved = canonical_path(base / *checked);
  if (!resolved || !lies_inside(*resolved, base)) return error_answer(404, msg::kFileNotFound);
  // Failure comes back as a negated errno. ENOENT is possible although the path has just resolved,
  // because the file may vanish in between.
  const int fd = platform::open_read_nofollow_nonblock(*resolved);
  if (fd < 0) {
    if (fd == -ENOENT) return error_answer(404, msg::kFileNotFound);
    return error_answer(500, platform::os_error_text(-fd));
  }
  auto body = std::make_shared<ApiFileBody>();
  body->fd.reset(fd);
  // What is served is the open file as it is now: one replaced since the
  // checks above is served as the new one, and a folder is no file.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_answer(500, platform::last_os_error_text());
  if (!S_ISREG(st.st_mode)) return error_answer(404, msg::kFileNotFound);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t modified = st.st_mtim.tv_sec;

  ApiResponse answer;
  answer.headers = {{"Accept-Ranges", "bytes"}, {"Last-Modified", http_date(modified)}};
  if (const std::string* since = request.header("If-Modified-Since")) {
    const auto when = parse_http_date(*since);
    // HTTP dates have whole seconds, so the file time is compared without its nanoseconds. A date
    // that doesn't parse is ignored; a match returns before Range is looked at and carries no
    // file.
    if (when && modified <= *when) {
      answer.status = 304;
      return answer;
    }
  }
  body->length = size;
  if (const std::string* range_header = request.header("Range")) {
    const RangeRequest range = parse_range(*range_header, size);
    if (!range.valid || !range.satisfiable) {
      answer.status = 416;
      // A range outside the file tells the client the real size; a header that isn't a byte-range
      // set gets a 416 without even the headers set above.
      if (range.valid) {
        answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      } else {
        answer.headers.clear();
      }
      return answer;
    }
    if (range.range) {
      answer.status = 206;
      body->offset = range.range->first;
      body->length = range.range->count;
      answer.headers.emplace_back("Content-Range",
                                  fmt::format("bytes {}-{}/{}", range.range->first,
                                              range.range->first + range.range->count - 1, size));
    }
  }
  answer.content_type = std::string(content_type_for(*resolved));
  answer.file = std::move(body);
  return answer;
}

ApiResponse serve_output_file(const ApiState& state, std::string_view path,
                              const ApiRequest& request) {
  return serve_api_file(state, kOutputDir, path, request);
}

ApiResponse serve_dev_sample_file(const ApiState& state, std::string_view path,
                                  const ApiRequest& request) {
  return serve_api_file(state, kDevSamplesDir, path, request);
}

bool is_reference_preview_id(std::string_view id) { return downloads::is_reference_cache_id(id); }

ApiResponse serve_preview_proxy(const ApiState& state, std::string_view id,
                                const ApiRequest& request) {
  // The id becomes a path component below, so its form is checked before it is used on the file
  // system.
  if (!is_reference_preview_id(id)) return error_answer(400, msg::kInvalidProxyId);
  if (!downloads::check_reference_cache_id(state.root / "output/youtube-preview-cache", id)) {
    return error_answer(404, msg::kProxyNotFound);
  }
  // The cache folder is spelled here relative to kOutputDir and above relative to the root; the
  // two must name the same place.
  return serve_api_file(state, kOutputDir,
                        "youtube-preview-cache/" + std::string(id) + "/proxy.mp4", request);
}

}  // namespace velk::http
