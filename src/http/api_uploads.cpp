/*
 * Reads a multipart form from a body that arrives in pieces and runs a conversion on what it
 * stored. UploadRequest::begin takes an upload slot and a temporary folder, and feed pushes bytes
 * through the parser, which calls begin_part, then part_data as bytes come, then end_part on the
 * receiver. The receiver applies the limits, writes files into the folder and keeps fields in
 * memory. When one of its methods returns false the parser stops, and the answer waits in the
 * receiver until finish collects it. convert comes last and needs a finish that returned nullopt.
 */
#include "http/api_uploads.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "http/api_jobs.hpp"
#include "http/api_operations.hpp"

namespace velk::http {

namespace {

constexpr std::string_view kFormDataType = "multipart/form-data";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kRequestPrefix = ".velk-upload-";
constexpr std::size_t kMaxBoundary = 70;
constexpr std::size_t kWriteBuffer = 256 * 1024;
// The usual size of a piece of body fed at once (larger ones work too).
constexpr std::size_t kFeedBytes = 64 * 1024;

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  // Leaving out the separators makes a token end by itself at ";", "=" or a quote, which
  // parse_content_disposition relies on to find where a name or a bare value stops.
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// The declared Content-Length when it is visible ASCII digits; a number
// past 64 bits reads as the largest one (it is past every limit all the
// same). nullopt otherwise.
std::optional<std::uint64_t> declared_length(const ApiRequest& request) {
  const std::string* header = request.header("Content-Length");
  if (header == nullptr) return std::nullopt;
  const std::string& value = *header;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars stops at the first character that is no digit, so "12a" and "-5" fail here. For a
  // number that is too large it still moves past the digits, so the range error is left for the
  // next line.
  if (value.empty() || end != value.data() + value.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return n;
}

// The job body of an admitted upload: the conversion of the stored files
// with the form's fields as options (the caller removes the request folder
// whatever the outcome).
ApiJobResult api_convert_job(const ApiState& state, const std::vector<fs::path>& files,
                             const json::Value& options, const CancelFlag& cancel,
                             const ProgressSender& progress) {
  ApiJobResult result = run_web_conversion(state, "convert", files, &options, cancel, progress);
  // Only a successful JSON object gets its message replaced; an error result passes through as it
  // is.
  if (auto* value = std::get_if<nlohmann::json>(&result); value != nullptr && value->is_object()) {
    (*value)["message"] = msg::kConvertSucceeded;
  }
  return result;
}

}  // namespace

// Walks the parameters after the media type and lets the first one named "boundary" decide: an
// empty or overlong value gives nullopt without looking further. For `multipart/form-data;
// boundary="ab"` the quotes are dropped and the result is ab.
std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  if (text::ascii_lower(trim_ows(content_type.substr(0, semicolon))) != kFormDataType) {
    return std::nullopt;
  }
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : content_type.substr(semicolon + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find(';');
    const std::string_view param = trim_ows(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::ascii_lower(trim_ows(param.substr(0, eq))) != "boundary") continue;
    std::string_view value = trim_ows(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty() || value.size() > kMaxBoundary) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// One index moves through the value: the type, then rounds of ";", name, "=" and value. Blanks are
// accepted between these pieces. Anything else out of place fails the whole header, and parameters
// with other names are read past but not kept.
Result<ContentDisposition> parse_content_disposition(std::string_view value) {
  const auto broken = [] { return fail(std::string("malformed Content-Disposition")); };
  std::size_t i = 0;
  const auto skip_ows = [&] {
    while (i < value.size() && is_ows(value[i])) ++i;
  };
  skip_ows();
  std::size_t start = i;
  while (i < value.size() && is_token_char(value[i])) ++i;
  if (text::ascii_lower(value.substr(start, i - start)) != "form-data") return broken();
  ContentDisposition out;
  for (;;) {
    skip_ows();
    if (i == value.size()) break;
    if (value[i] != ';') return broken();
    ++i;
    skip_ows();
    if (i == value.size()) break;  // a trailing ";" ends the list
    start = i;
    while (i < value.size() && is_token_char(value[i])) ++i;
    if (i == start) return broken();
    const std::string param = text::ascii_lower(value.substr(start, i - start));
    skip_ows();
    if (i == value.size() || value[i] != '=') return broken();
    ++i;
    skip_ows();
    std::string_view param_value;
    // A quoted value runs to the next quote and keeps backslashes as they stand. A bare value is a
    // token and may come out empty.
    if (i < value.size() && value[i] == '"') {
      const std::size_t close = value.find('"', i + 1);
      if (close == std::string_view::npos) return broken();
      param_value = value.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      start = i;
      while (i < value.size() && is_token_char(value[i])) ++i;
      param_value = value.substr(start, i - start);
    }
    std::optional<std::string>* slot = param == "name"       ? &out.name
                                       : param == "filename" ? &out.filename
                                                             : nullptr;
    if (slot == nullptr) continue;
    // A second name or filename is refused, so there is never a question of which of the two
    // counts.
    if (slot->has_value()) return broken();
    *slot = std::string(param_value);
  }
  return out;
}

bool is_safe_upload_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is given because the string starts with a NUL, at which the usual constructor
  // would stop and leave an empty set. Without separators the name stays one component directly
  // below the upload folder.
  return name.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

MultipartParser::MultipartParser(std::string_view boundary, std::size_t header_limit)
    : delimiter_("\r\n--" + std::string(boundary)), header_limit_(header_limit) {
  // The body may open with the delimiter itself, without a line break
  // before it.
  pending_ = "\r\n";
  pending_.reserve(header_limit_ + 2 * kFeedBytes + delimiter_.size());
}

MultipartParser::Status MultipartParser::feed(std::string_view bytes, PartSink& sink) {
  // A final status sticks: later bytes are neither stored nor shown to the sink, so what follows
  // the closing delimiter is dropped.
  if (status_ != Status::Reading) return status_;
  pending_.append(bytes);
  return status_ = run(sink);
}

MultipartParser::Status MultipartParser::finish() const {
  // A parser still reading at the end of the body never saw the closing delimiter, so the form was
  // cut short.
  return status_ == Status::Reading ? Status::Malformed : status_;
}

MultipartParser::Status MultipartParser::run(PartSink& sink) {
  const std::size_t dsize = delimiter_.size();
  for (;;) {
    switch (state_) {
      case State::Preamble: {
        const std::size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
          // The delimiter may be split between two feeds, so the last dsize - 1 bytes stay. With
          // the boundary "ab" the delimiter has 6 bytes and 5 are kept, one less than a full
          // match.
          if (pending_.size() >= dsize) pending_.erase(0, pending_.size() - (dsize - 1));
          return Status::Reading;
        }
        pending_.erase(0, at + dsize);
        state_ = State::AfterDelimiter;
        break;
      }
      case State::AfterDelimiter: {
        // Two bytes are needed to tell the closing "--" from a line end.
        if (pending_.size() < 2) return Status::Reading;
        if (pending_.starts_with("--")) {
          state_ = State::Epilogue;
          pending_.clear();
          return Status::Done;
        }
        std::size_t i = 0;
        while (i < pending_.size() && is_ows(pending_[i])) ++i;
        // Blanks may pad the delimiter line. The cap keeps an endless run of them from growing
        // pending_ without bound.
        if (i > header_limit_) return Status::Malformed;
        if (pending_.size() - i < 2) return Status::Reading;
        if (pending_[i] != '\r' || pending_[i + 1] != '\n') return Status::Malformed;
        pending_.erase(0, i + 2);
        state_ = State::Headers;
        break;
      }
      case State::Headers: {
        std::size_t block = 0;
        std::size_t consumed = 0;
        // An immediate line end means a part without headers. The block is then empty, no
        // disposition is found, and the part is refused as malformed below.
        if (pending_.starts_with("\r\n")) {
          consumed = 2;
        } else {
          const std::size_t end = pending_.find("\r\n\r\n");
          if (end == std::string::npos) {
            // A block of exactly the limit may still be waiting for the end of its four-byte
            // terminator. With a limit of 100, 103 bytes can yet turn out right, while 104 without
            // a terminator cannot.
            return pending_.size() > header_limit_ + 3 ? Status::HeadersTooLarge : Status::Reading;
          }
          block = end;
          consumed = end + 4;
        }
        // Needed besides the check above, because a large feed can bring an overlong block
        // together with its terminator.
        if (block > header_limit_) return Status::HeadersTooLarge;
        std::optional<ContentDisposition> disposition;
        std::string_view lines(pending_.data(), block);
        while (!lines.empty()) {
          const std::size_t eol = lines.find("\r\n");
          const std::string_view line = lines.substr(0, eol);
          lines = eol == std::string_view::npos ? std::string_view() : lines.substr(eol + 2);
          const std::size_t colon = line.find(':');
          // A line that starts with a blank would continue the header before it; such folded
          // headers are refused.
          if (colon == std::string_view::npos || colon == 0 || is_ows(line.front())) {
            return Status::Malformed;
          }
          if (text::ascii_lower(trim_ows(line.substr(0, colon))) != "content-disposition") continue;
          if (disposition) return Status::Malformed;
          Result<ContentDisposition> parsed =
              parse_content_disposition(trim_ows(line.substr(colon + 1)));
          if (!parsed) return Status::Malformed;
          disposition = std::move(*parsed);
        }
        if (!disposition) return Status::Malformed;
        pending_.erase(0, consumed);
        state_ = State::Body;
        if (!sink.begin_part(*disposition)) return Status::Stopped;
        break;
      }
      case State::Body: {
        const std::size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
          if (pending_.size() >= dsize) {
            // What cannot be the start of a delimiter goes to the sink at once, so a large file
            // never gathers in memory: of 100 pending bytes with a 6-byte delimiter, 95 are passed
            // on and 5 wait.
            const std::size_t n = pending_.size() - (dsize - 1);
            if (!sink.part_data(std::string_view(pending_.data(), n))) return Status::Stopped;
            pending_.erase(0, n);
          }
          return Status::Reading;
        }
        // An empty part gets no part_data call but still its end_part. The view points into
        // pending_, so the sink has to use or copy the bytes before the erase that follows.
        if (at > 0 && !sink.part_data(std::string_view(pending_.data(), at))) {
          return Status::Stopped;
        }
        pending_.erase(0, at + dsize);
        state_ = State::AfterDelimiter;
        if (!sink.end_part()) return Status::Stopped;
        break;
      }
      case State::Epilogue:
        pending_.clear();
        return Status::Done;
    }
  }
}

UploadReceiver::UploadReceiver(fs::path folder, const UploadLimits& limits)
    : folder_(std::move(folder)), limits_(limits) {}

UploadReceiver::~UploadReceiver() = default;

// Keeps the answer and returns false, so a caller can refuse and stop the parser in one return
// statement.
bool UploadReceiver::refuse(ApiResponse answer) {
  refusal_ = std::move(answer);
  return false;
}

bool UploadReceiver::begin_part(const ContentDisposition& disposition) {
  if (++parts_ > limits_.parts) return refuse(api_error_response(413, msg::kTooManyParts));
  // The filename alone separates files from fields: a part named "files" without one is stored as
  // a text field.
  if (!disposition.filename) {
    if (++field_count_ > limits_.fields)
      return refuse(api_error_response(413, msg::kTooManyFields));
    in_file_ = false;
    field_name_ = disposition.name.value_or("");
    field_bytes_.clear();
    return true;
  }
  // Another name, or none at all, gets the same answer as one file too many.
  if (disposition.name != "files" || form_.files.size() >= limits_.files) {
    return refuse(api_error_response(400, msg::kTooManyFiles));
  }
  if (!is_safe_upload_name(*disposition.filename)) {
    return refuse(api_error_response(400, msg::kUnsafeFilename));
  }
  file_path_ = folder_ / *disposition.filename;
  const int fd = platform::create_exclusive(file_path_);
  // A negative descriptor carries the system's error number with its sign turned.
  if (fd < 0) return refuse(api_error_from_record(400, platform::os_error_text(-fd)));
  file_.reset(fd);
  in_file_ = true;
  file_total_ = 0;
  write_buffer_.clear();
  // The buffer may be just short of kWriteBuffer when the next piece arrives; the extra room lets
  // it take a usual piece without reallocating.
  write_buffer_.reserve(kWriteBuffer + 2 * kFeedBytes);
  return true;
}

bool UploadReceiver::part_data(std::string_view bytes) {
  if (!in_file_) {
    // The bytes held never exceed the limit, so the subtraction cannot wrap, whereas a sum might
    // overflow. With a limit of 10 and 8 held, a piece of 3 is more than the 2 left and is refused
    // before it is stored.
    if (bytes.size() > limits_.field_bytes - field_bytes_.size()) {
      return refuse(api_error_response(413, msg::kFieldTooLarge));
    }
    field_bytes_.append(bytes);
    return true;
  }
  if (bytes.size() > limits_.file_bytes - file_total_) {
    return refuse(api_error_response(413, msg::kFileTooLarge));
  }
  file_total_ += bytes.size();
  write_buffer_.append(bytes);
  return write_buffer_.size() < kWriteBuffer || flush();
}

bool UploadReceiver::flush() {
  if (write_buffer_.empty()) return true;
  const int err = platform::write_all(file_.get(), write_buffer_);
  write_buffer_.clear();
  if (err != 0) return refuse(api_error_from_record(500, platform::os_error_text(err)));
  return true;
}

bool UploadReceiver::end_part() {
  if (!in_file_) {
    Result<std::string> text = multipart_field_text(field_bytes_);
    if (!text) return refuse(api_error_from_record(400, std::move(text).error()));
    if (form_.fields.contains(field_name_)) {
      return refuse(api_error_response(400, msg::kDuplicateField));
    }
    form_.fields[field_name_] = std::move(*text);
    return true;
  }
  // The tail below kWriteBuffer is still in memory here. The path joins the form only after it is
  // written and the file is closed, so the form lists no half-written file.
  if (!flush()) return false;
  file_.reset();
  in_file_ = false;
  form_.files.push_back(file_path_);
  return true;
}

std::variant<UploadRequest, ApiResponse> UploadRequest::begin(const ApiState& state,
                                                              const ApiRequest& request,
                                                              const UploadLimits& limits) {
  const std::string* type = request.header("Content-Type");
  const std::optional<std::string> boundary =
      type == nullptr ? std::nullopt : multipart_boundary(*type);
  if (!boundary) {
    return ApiResponse{400, std::string(kPlainText), std::string(msg::kNotMultipartForm)};
  }
  // try_acquire does not wait: with no slot free the client is told at once. From the next line on
  // the object owns the slot, so each early return below gives it back through the destructor.
  if (!state.upload_slots->try_acquire()) return api_error_response(503, msg::kUploadSlotsBusy);
  UploadRequest upload(state.upload_slots, *boundary, limits);
  // This refuses early, before a folder is made. A body without a readable length goes on and is
  // held to the limits the receiver counts on the bytes that arrive.
  if (const std::optional<std::uint64_t> length = declared_length(request);
      length && *length > limits.declared_length) {
    return api_error_response(413, msg::kUploadTooLarge);
  }
  Result<fs::path> uploads = canonical_path(state.root / kUploadsDir);
  // The folder is resolved again for each upload, since it may have been replaced by a link after
  // the server started.
  if (!uploads || !lies_inside(*uploads, state.root)) {
    return api_error_response(403, msg::kUploadRootEscaped);
  }
  Result<file_ops::TempDir> folder = file_ops::TempDir::create(*uploads, kRequestPrefix);
  if (!folder) return api_error_from_record(500, std::move(folder).error());
  upload.receiver_ = std::make_unique<UploadReceiver>(folder->path(), limits);
  upload.folder_ = std::move(*folder);
  return upload;
}

UploadRequest::UploadRequest(std::shared_ptr<UploadSlots> slot, std::string_view boundary,
                             const UploadLimits& limits)
    : slot_(std::move(slot)),
      parser_(std::make_unique<MultipartParser>(boundary, limits.part_header_bytes)) {}

UploadRequest::UploadRequest(UploadRequest&&) noexcept = default;
UploadRequest& UploadRequest::operator=(UploadRequest&&) noexcept = default;

UploadRequest::~UploadRequest() {
  receiver_.reset();  // closes a file being written before its folder goes
  folder_ = file_ops::TempDir();
  // A moved-from object has an empty slot_, so the slot is released once, by the last owner. It
  // comes after the folder's removal, so cleaning up still counts as part of the upload.
  if (slot_) slot_->release();
}

bool UploadRequest::feed(std::string_view bytes) {
  if (status_ != MultipartParser::Status::Reading && status_ != MultipartParser::Status::Done) {
    return false;
  }
  status_ = parser_->feed(bytes, *receiver_);
  // Done still returns true, so the caller can go on delivering the rest of the body. After false
  // it should stop and ask finish for the answer.
  return status_ == MultipartParser::Status::Reading || status_ == MultipartParser::Status::Done;
}

std::optional<ApiResponse> UploadRequest::finish() {
  using Status = MultipartParser::Status;
  std::optional<ApiResponse> refusal;
  switch (status_) {
    case Status::Stopped:
      refusal = receiver_->refusal();
      break;
    case Status::HeadersTooLarge:
      refusal = api_error_from_multipart(413);
      break;
    case Status::Malformed:
      refusal = api_error_from_multipart(400);
      break;
    case Status::Reading:
    case Status::Done:
      // Reading becomes Malformed in the parser's own finish, so a body that ends before its
      // closing delimiter gets 400.
      if (parser_->finish() != Status::Done) refusal = api_error_from_multipart(400);
      break;
  }
  if (refusal) return refusal;
  form_ = receiver_->take_form();
  // Both pointers are null from here on, so neither feed nor finish may be called again; convert
  // needs only the form and the folder.
  receiver_.reset();
  parser_.reset();
  if (form_.files.empty()) return api_error_response(400, msg::kNoFileUploaded);
  return std::nullopt;
}

ApiResponse UploadRequest::convert(const ApiState& state) {
  Result<json::Document> options = json::parse(api_json_text(form_.fields));
  if (!options) return api_error_from_record(500, std::move(options).error());
  // The job borrows the parsed options and this object by reference, so both have to live until it
  // has ended.
  std::optional<ApiResponse> answer = run_media_job(
      state,
      [&](const CancelFlag& cancel, const ProgressSender& progress) {
        ApiJobResult result =
            api_convert_job(state, form_.files, options->root(), cancel, progress);
        // The stored files go as soon as the conversion returns, whether it succeeded or not; the
        // upload slot stays taken until this object is destroyed.
        folder_ = file_ops::TempDir();
        return result;
      },
      400);
  if (!answer) return api_error_response(503, msg::kMediaSlotsBusy);
  return std::move(*answer);
}

}  // namespace velk::http
