#pragma once
// POST /convert: a multipart form streamed part by part into a fresh
// request folder under uploads/ (a locked program temporary; files written
// chunk by chunk, never held whole), its text fields turned into web
// conversion options, and the conversion run as a media job. The request
// folder goes away with the request, whatever its outcome.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/file_ops.hpp"
#include "base/platform.hpp"
#include "base/result.hpp"
#include "http/api_errors.hpp"
#include "http/api_router.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kNotMultipartForm =
    "Expected request with `Content-Type: multipart/form-data` and a boundary";
inline constexpr std::string_view kUploadSlotsBusy = "Two uploads are already running";
inline constexpr std::string_view kUploadTooLarge = "Upload request is too large";
inline constexpr std::string_view kUploadRootEscaped = "Upload root escaped configured directory";
inline constexpr std::string_view kTooManyParts = "Too many multipart parts";
inline constexpr std::string_view kTooManyFields = "Too many form fields";
inline constexpr std::string_view kFieldTooLarge = "Form field exceeds 64 KiB";
inline constexpr std::string_view kDuplicateField = "Duplicate form field";
inline constexpr std::string_view kTooManyFiles = "Expected at most 256 files fields";
inline constexpr std::string_view kUnsafeFilename = "Unsafe upload filename";
inline constexpr std::string_view kFileTooLarge = "File exceeds 200 GiB";
inline constexpr std::string_view kNoFileUploaded = "파일이 업로드되지 않았습니다.";
inline constexpr std::string_view kConvertSucceeded = "변환 성공!";
}  // namespace msg

// The limits of one upload request.
struct UploadLimits {
  std::uint64_t declared_length = 54'975'581'388'800;  // 50 TiB
  std::size_t parts = 512;
  std::size_t fields = 128;
  std::size_t field_bytes = 65'536;
  std::size_t files = 256;
  std::uint64_t file_bytes = 214'748'364'800;  // 200 GiB
  std::size_t part_header_bytes = 16'384;      // one part's header block
};

// The boundary parameter of a "multipart/form-data" Content-Type (type
// compared without case, the value a token or a quoted text of 1 to 70
// characters), or nullopt.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// What a part's Content-Disposition names. A parameter that is present
// with an empty value is present: filename="" makes a file part.
struct ContentDisposition {
  std::optional<std::string> name;
  std::optional<std::string> filename;
};

// Reads a "form-data" Content-Disposition value: parameters in any order,
// names without case, values as tokens or quoted texts taken literally up
// to the next quote (a backslash is an ordinary character); parameters
// other than name and filename are ignored. Another type, a repeated name
// or filename, or broken syntax is an error.
Result<ContentDisposition> parse_content_disposition(std::string_view value);

// Whether a file name may be stored as given: not empty, not "." or "..",
// and without NUL, "/" or "\".
bool is_safe_upload_name(std::string_view name);

// Receives the parts of a multipart body as the stream parser finds them.
// Each call returns false to stop the parse (the receiver keeps its reason).
class PartSink {
 public:
  virtual ~PartSink() = default;
  virtual bool begin_part(const ContentDisposition& disposition) = 0;
  virtual bool part_data(std::string_view bytes) = 0;
  virtual bool end_part() = 0;
};

// A streaming multipart/form-data parser: bytes go in as they arrive, in
// pieces of any size, and the parts come out through a PartSink with their
// content in pieces; only a part's header block and the tail that may
// begin a delimiter are held. A preamble and an epilogue are skipped.
class MultipartParser {
 public:
  enum class Status { Reading, Done, Malformed, HeadersTooLarge, Stopped };

  MultipartParser(std::string_view boundary, std::size_t header_limit);

  // Feeds the next bytes; the status after them (Stopped once the sink
  // refused). Nothing is fed after a status other than Reading or Done.
  Status feed(std::string_view bytes, PartSink& sink);
  // The status at the end of the body: Malformed unless the closing
  // delimiter was seen.
  Status finish() const;

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, Epilogue };
  Status run(PartSink& sink);

  std::string delimiter_;  // CR LF "--" boundary
  std::size_t header_limit_;
  std::string pending_;
  State state_ = State::Preamble;
  Status status_ = Status::Reading;
};

// A stored form: the file paths in part order and the text fields.
struct UploadForm {
  std::vector<std::filesystem::path> files;
  nlohmann::json fields = nlohmann::json::object();
};

// The part rules of an upload: counts and sizes, field texts (UTF-8, no
// repeated names), file parts only in "files" with safe names, each file
// created new in `folder` and written through a bounded buffer. The first
// broken rule stops the parse and is kept as the answer.
class UploadReceiver final : public PartSink {
 public:
  UploadReceiver(std::filesystem::path folder, const UploadLimits& limits);
  ~UploadReceiver() override;

  bool begin_part(const ContentDisposition& disposition) override;
  bool part_data(std::string_view bytes) override;
  bool end_part() override;

  // The answer of the broken rule, or nullopt.
  const std::optional<ApiResponse>& refusal() const { return refusal_; }
  UploadForm take_form() { return std::move(form_); }

 private:
  bool refuse(ApiResponse answer);
  bool flush();

  std::filesystem::path folder_;
  UploadLimits limits_;
  UploadForm form_;
  std::optional<ApiResponse> refusal_;
  std::size_t parts_ = 0;
  std::size_t field_count_ = 0;
  bool in_file_ = false;
  std::string field_name_;
  std::string field_bytes_;
  platform::UniqueFd file_;
  std::filesystem::path file_path_;
  std::uint64_t file_total_ = 0;
  std::string write_buffer_;
};

// One POST /convert as its body arrives. begin() takes the steps before
// the body: the form check (plain 400), the upload slot (503), the declared
// length (413), the uploads folder (403) and the request folder; feed()
// hands on the body's bytes; finish() gives the refusal of a broken part,
// of a form that did not close, or of one without files; convert() runs the
// conversion as a media job (503 when the media slots are full) whose
// success carries "message" "변환 성공!". The upload slot is held and the
// request folder kept until the object goes (the folder already once the
// conversion has ended).
class UploadRequest {
 public:
  static std::variant<UploadRequest, ApiResponse> begin(const ApiState& state,
                                                        const ApiRequest& request,
                                                        const UploadLimits& limits = {});
  UploadRequest(UploadRequest&&) noexcept;
  UploadRequest& operator=(UploadRequest&&) noexcept;
  UploadRequest(const UploadRequest&) = delete;
  UploadRequest& operator=(const UploadRequest&) = delete;
  ~UploadRequest();

  // false once the parse has stopped: what follows is not wanted.
  bool feed(std::string_view bytes);
  // After the whole body (or a stop): nullopt when the form is ready.
  std::optional<ApiResponse> finish();
  // Blocks while the conversion runs; with the request's state copy, whose
  // request_cancel ends it when the client goes away.
  ApiResponse convert(const ApiState& state);

 private:
  UploadRequest(std::shared_ptr<UploadSlots> slot, std::string_view boundary,
                const UploadLimits& limits);

  std::shared_ptr<UploadSlots> slot_;
  std::unique_ptr<MultipartParser> parser_;
  std::unique_ptr<UploadReceiver> receiver_;
  file_ops::TempDir folder_;
  MultipartParser::Status status_ = MultipartParser::Status::Reading;
  UploadForm form_;
};

}  // namespace velk::http
