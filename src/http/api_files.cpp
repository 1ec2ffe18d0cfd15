#include "http/api_files.hpp"

#include <fmt/format.h>
#include <httplib.h>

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
constexpr std::size_t kChunkBytes = 256 * 1024;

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
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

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

// An open file read at any offset; closed when the last provider call is done.
class FileReader {
 public:
  // Counted in `open` from here until the framework drops the answer.
  FileReader(std::FILE* f, std::shared_ptr<std::atomic<int>> open)
      : file_(f), buffer_(kChunkBytes), open_(std::move(open)) {
    open_->fetch_add(1);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() {
    std::fclose(file_);
    open_->fetch_sub(1);
  }

  // Sends up to one chunk of [offset, offset + length); false on a read fault
  // or a file that ended early, which drops the connection.
  bool send(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    if (offset != position_) {
      if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
      position_ = offset;
    }
    const std::size_t n = std::fread(buffer_.data(), 1, std::min(length, buffer_.size()), file_);
    if (n == 0) return false;
    position_ += n;
    return sink.write(buffer_.data(), n);
  }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  std::shared_ptr<std::atomic<int>> open_;
  std::size_t position_ = 0;
};

// Whether every requested byte range starts inside a file of `size` bytes
// (the framework would otherwise answer 206 and then fail to send).
bool range_satisfiable(const httplib::Request& request, std::uint64_t size) {
  for (const auto& [first, last] : request.ranges) {
    if (first >= 0 && static_cast<std::uint64_t>(first) >= size) return false;
    if (first < 0 && last == 0) return false;
  }
  return true;
}

void send_error(httplib::Response& response, int status, std::string_view text) {
  send_api_response(response, api_error_response(status, text));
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
  const std::int64_t days =
      unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
  const std::int64_t secs = unix_seconds - days * 86400;
  const Civil c = civil_from_days(days);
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
  if (month == kMonths.end() || !day || !year || !h || !mi || !s || *day < 1 || *day > 31 ||
      *h > 23 || *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  const auto m = static_cast<unsigned>(month - kMonths.begin()) + 1;
  return days_from_civil(*year, m, *day) * 86400 + *h * 3600 + *mi * 60 + *s;
}

void serve_api_file(const ApiState& state, std::string_view folder, std::string_view relative,
                    const httplib::Request& request, httplib::Response& response) {
  const std::optional<std::string> checked = checked_relative_path(relative);
  if (!checked) return send_error(response, 403, msg::kInvalidFilePath);
  const fs::path base = state.root / folder;
  Result<fs::path> resolved = canonical_path(base / *checked);
  if (!resolved || !lies_inside(*resolved, base)) {
    return send_error(response, 404, msg::kFileNotFound);
  }
  std::error_code ec;
  const fs::file_status status = fs::status(*resolved, ec);
  if (ec || !fs::is_regular_file(status)) return send_error(response, 404, msg::kFileNotFound);
  const fs::file_time_type written = fs::last_write_time(*resolved, ec);
  if (ec) return send_error(response, 404, msg::kFileNotFound);
  const std::int64_t modified = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::file_clock::to_sys(written).time_since_epoch())
                                    .count();

  response.set_header("Last-Modified", http_date(modified));
  response.set_header("Accept-Ranges", "bytes");
  if (request.has_header("If-Modified-Since")) {
    const auto since = parse_http_date(request.get_header_value("If-Modified-Since"));
    if (since && modified <= *since) {
      response.status = 304;
      return;
    }
  }

  std::FILE* file = std::fopen(resolved->c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT) {
      response.status = 404;
      return;
    }
    return send_error(response, 500, platform::last_os_error_text());
  }
  auto reader = std::make_shared<FileReader>(file, state.open_streams);
  // The size of the open file: a file replaced since the checks is served
  // as it is now.
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  if (size < 0) return send_error(response, 500, platform::last_os_error_text());
  if (!range_satisfiable(request, static_cast<std::uint64_t>(size))) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  const std::string type(content_type_for(*resolved));
  if (size == 0) {
    response.set_content("", type.c_str());
    return;
  }
  response.set_content_provider(
      static_cast<std::size_t>(size), type.c_str(),
      [reader](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return reader->send(offset, length, sink);
      });
}

void serve_output_file(const ApiState& state, std::string_view path,
                       const httplib::Request& request, httplib::Response& response) {
  serve_api_file(state, kOutputDir, path, request, response);
}

void serve_dev_sample_file(const ApiState& state, std::string_view path,
                           const httplib::Request& request, httplib::Response& response) {
  serve_api_file(state, kDevSamplesDir, path, request, response);
}

bool is_reference_preview_id(std::string_view id) { return downloads::is_reference_cache_id(id); }

void serve_preview_proxy(const ApiState& state, std::string_view id,
                         const httplib::Request& request, httplib::Response& response) {
  if (!is_reference_preview_id(id)) return send_error(response, 400, msg::kInvalidProxyId);
  if (!downloads::check_reference_cache_id(state.root / "output/youtube-preview-cache", id)) {
    return send_error(response, 404, msg::kProxyNotFound);
  }
  serve_api_file(state, kOutputDir, "youtube-preview-cache/" + std::string(id) + "/proxy.mp4",
                 request, response);
}

}  // namespace velk::http
