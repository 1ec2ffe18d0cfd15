#pragma once
// The desktop's link preview and its background source job, without the GUI
// toolkit:
// - ReferencePreview: the entered link, a 0.55 s wait after the last edit,
//   then a metadata thread (yt-dlp) and a thumbnail thread, whose results
//   are collected on the desktop's periodic tick; every edit outdates what
//   was started for the previous text (a generation number).
// - The thumbnail fetch over HTTPS: fixed addresses on the thumbnail host
//   for an 11-character id, else the address the metadata names; bounded
//   body and decode, no redirects, a cancel noticed within 25 ms.
// - BackgroundCache: fills the 1080p source cache for the previewed
//   reference once its request has stayed the same for 1.2 s, one job
//   thread at a time, with a one-line status.
// ReferencePreview and BackgroundCache belong to the desktop's main thread;
// the threads they start share only a cancel flag and a results queue.
// Pictures cross as plain 8-bit RGBA with an identity (RgbaImage); the
// desktop converts each once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "net/http_client.hpp"
#include "records/metadata.hpp"

#ifndef VELK_THUMBNAIL_HOST
#define VELK_THUMBNAIL_HOST "i.ytimg.com"
#endif

namespace velk::downloads {

namespace reference_preview_text {
inline constexpr std::string_view kBadLink = "공개 영상 게시물 링크를 입력해주세요.";
inline constexpr std::string_view kNeedHttps = "HTTPS 썸네일 주소가 필요합니다.";
inline constexpr std::string_view kConnectFailedPrefix = "썸네일 연결 실패: ";
inline constexpr std::string_view kHttpPrefix = "썸네일 HTTP ";
inline constexpr std::string_view kTooLarge = "썸네일 크기 제한 초과";
inline constexpr std::string_view kReadFailedPrefix = "썸네일 읽기 실패: ";
inline constexpr std::string_view kImageErrorPrefix = "썸네일 이미지 오류: ";
inline constexpr std::string_view kNoHires = "고해상도 썸네일을 제공하지 않는 영상입니다.";
// The decoder-side texts that follow kImageErrorPrefix, and the format check's.
inline constexpr std::string_view kUnknownFormat = "The image format could not be determined";
inline constexpr std::string_view kSideLimit = "Image size exceeds the 4096 x 4096 limit";
inline constexpr std::string_view kMemoryLimit = "Image needs more than the 64 MiB memory limit";
// Background source job.
inline constexpr std::string_view kPreparingWhole =
    "고화질 원본 준비 중 · 편집을 계속하셔도 됩니다";
inline constexpr std::string_view kPreparingRange =
    "선택 구간 고화질 캐시 준비 중 · 편집을 계속하셔도 됩니다";
inline constexpr std::string_view kPrepared = "고화질 캐시 준비 완료 · 내보내기에 재사용";
inline constexpr std::string_view kPrepareStopped =
    "백그라운드 캐시 준비 중단 · 내보낼 때 다시 시도";
inline constexpr std::string_view kJobCrashed = "캐시 준비 작업 오류";
}  // namespace reference_preview_text

// The video service's thumbnail image host (a build setting).
inline constexpr std::string_view kThumbnailHost = VELK_THUMBNAIL_HOST;
inline constexpr std::uint64_t kThumbnailBodyLimit = 4'194'304;
inline constexpr std::uint32_t kThumbnailSideLimit = 4096;
inline constexpr std::uint64_t kThumbnailMemoryLimit = 67'108'864;
inline constexpr std::uint32_t kThumbnailMinWidth = 320;
inline constexpr std::chrono::milliseconds kThumbnailConnectTimeout{4000};
inline constexpr std::chrono::milliseconds kThumbnailTotalTimeout{7000};
// The wait after the last edit of the link before fetching starts.
inline constexpr std::chrono::milliseconds kPreviewFetchDelay{550};
// How long a background request must stay the same before its job starts.
inline constexpr std::chrono::milliseconds kBackgroundSettle{1200};
// A reference id of this length names a video whose thumbnails lie at fixed
// addresses on the thumbnail host.
inline constexpr std::size_t kDirectThumbnailIdLength = 11;

// A decoded picture: 8-bit RGBA rows, top first, and a fresh identity (each
// decode gets a new one, so the desktop converts each picture once).
struct RgbaImage {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// ---------------------------------------------------------------------------
// Thumbnail fetch.

// Where the thumbnail threads connect. The defaults are the program's; tests
// set a CA file, connect-to entries and the loopback exception.
struct ThumbnailSettings {
  std::string host = std::string(kThumbnailHost);
  std::filesystem::path ca_file;
  std::vector<std::string> connect_to;
  bool allow_loopback_peers = false;
};

// "고해상도 썸네일을 제공하지 않는 영상입니다."
std::string_view no_hires_thumbnail_message();

// Recognises the format from the bytes (JPEG, PNG, WebP, GIF), checks the
// header against 4096 x 4096 pixels and 64 MiB before decoding, decodes and
// converts to RGBA. Failures: kUnknownFormat, or "썸네일 이미지 오류: " and
// the limit's or the decoder's text. The width is not checked here.
Result<RgbaImage> decode_thumbnail(std::string_view bytes);

// One GET of `address` on `client` with the body bounded to 4 MiB (an
// announced longer body is refused before it is read), then
// decode_thumbnail and the 320-pixel width check. Messages as the
// reference_preview_text constants say; "취소됨" when `cancel` is set.
// Blocks the calling thread.
Result<RgbaImage> fetch_thumbnail_image(const net::Url& address, net::HttpClient& client,
                                        const CancelFlag& cancel);

// fetch_thumbnail_image of one address.
Result<RgbaImage> poll_thumbnail_url(const net::Url& address, net::HttpClient& client,
                                     const CancelFlag& cancel);

// "https://<host>/vi/<id>/maxresdefault.jpg", and on any failure
// ".../hqdefault.jpg", whose outcome is the result.
Result<RgbaImage> poll_direct_thumbnail(std::string_view id, std::string_view host,
                                        net::HttpClient& client, const CancelFlag& cancel);

// Runs `fetch` (which polls `cancel` every 25 ms through its client) and
// answers "취소됨" when the flag is set by the time it returns, whatever the
// fetch produced.
Result<RgbaImage> select_fetch_or_cancel(const std::function<Result<RgbaImage>()>& fetch,
                                         const CancelFlag& cancel);

// The body of the direct thumbnail thread: a client (no redirects, 4 s to
// connect, 7 s per request, the reference-preview user agent) and
// poll_direct_thumbnail on `settings.host`.
Result<RgbaImage> run_direct_thumbnail_thread(std::string_view id, const CancelFlag& cancel,
                                              const ThumbnailSettings& settings = {});

// The body of the thumbnail address thread: the address passes
// validate_video_link (its message otherwise) and must be https
// ("HTTPS 썸네일 주소가 필요합니다."); then a client as above without a user
// agent, connecting only to public addresses, and poll_thumbnail_url.
Result<RgbaImage> run_thumbnail_url_thread(std::string_view address, const CancelFlag& cancel,
                                           const ThumbnailSettings& settings = {});

// ---------------------------------------------------------------------------
// Desktop reference preview.

using PreviewClock = std::function<std::chrono::steady_clock::time_point()>;

// What the preview starts; the defaults are the real clock, metadata fetch
// and thumbnail thread bodies. Tests inject fakes.
struct PreviewServices {
  PreviewClock now;
  std::function<Result<metadata::Metadata>(const std::string& link, const CancelFlag&)> metadata;
  std::function<Result<RgbaImage>(const std::string& id, const CancelFlag&)> direct_thumbnail;
  std::function<Result<RgbaImage>(const std::string& address, const CancelFlag&)> thumbnail_url;
};
PreviewServices default_preview_services();

// One fetch thread's outcome, tagged with the generation it was started for.
struct PreviewResult {
  std::uint64_t generation = 0;
  std::variant<Result<metadata::Metadata>, Result<RgbaImage>> outcome;
};

// An unbounded many-sender queue of results; senders never block.
class PreviewResults {
 public:
  void send(PreviewResult result);
  std::optional<PreviewResult> try_recv();

 private:
  std::mutex mutex_;
  std::deque<PreviewResult> queue_;
};

// A started fetch thread; `done` is set as its body returns (also after an
// exception, which sends nothing).
struct PreviewWorker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// The Reference screen's state. Used only on the desktop's main thread.
// Dropping it cancels and joins its threads.
struct ReferencePreview {
  std::optional<metadata::Metadata> metadata;
  std::shared_ptr<PreviewResults> results = std::make_shared<PreviewResults>();
  std::optional<RgbaImage> thumbnail;
  std::string link;  // trimmed
  std::vector<PreviewWorker> workers;
  std::optional<std::string> metadata_error;
  std::optional<std::string> thumbnail_error;
  std::optional<std::chrono::steady_clock::time_point> fetch_deadline;
  CancelFlag cancel;
  std::uint64_t generation = 0;
  bool metadata_pending = false;
  bool thumbnail_pending = false;
  PreviewServices services = default_preview_services();

  ReferencePreview() = default;
  ReferencePreview(ReferencePreview&&) = default;
  // Cancels and joins this preview's threads first.
  ReferencePreview& operator=(ReferencePreview&& other);
  ~ReferencePreview();
};

// An empty preview with the real services (or `services`).
ReferencePreview reference_preview_new();
ReferencePreview reference_preview_new(PreviewServices services);

// Every edit of the link field: cancels and joins running fetches, raises
// the generation, stores the trimmed text, clears metadata, thumbnail and
// both errors; a link parse_reference_link accepts arms the deadline (now +
// 0.55 s), a refused non-empty one sets the metadata error
// "공개 영상 게시물 링크를 입력해주세요.", an empty one shows nothing.
void set_reference_link(ReferencePreview& preview, std::string_view text);

// set_reference_link of the stored link, with an armed deadline moved to
// now (the fetch starts on the next tick).
void refresh_reference_link(ReferencePreview& preview);

// On every tick: starts the fetches once the deadline has passed (the
// metadata thread, and for an 11-character id the direct thumbnail thread),
// takes the queued results (an older generation's are dropped; metadata
// naming a thumbnail address starts the address thread when the id is not
// 11 characters long), and joins finished threads. True when a metadata
// failure arrived.
bool start_preview_fetches(ReferencePreview& preview);

// Sets the cancel flag, joins every thread (each ends within about 25 ms of
// its network wait, or when yt-dlp is stopped) and clears the deadline and
// both pending marks.
void cancel_preview_fetches(ReferencePreview& preview);

// ---------------------------------------------------------------------------
// Background source cache.

enum class BackgroundCacheKind { Whole, Range };

struct BackgroundCacheRequest {
  BackgroundCacheKind kind = BackgroundCacheKind::Whole;
  double start = 0.0;  // kept but not compared for a whole-video request
  double end = 0.0;    // clamped to the duration; 0 for a whole-video request
  std::string link;    // as entered
  std::filesystem::path cache_root;
  double duration = 0.0;
  // Exact float comparison; cache roots component by component.
  bool operator==(const BackgroundCacheRequest& other) const;
};

// The job of one request, run on the job thread: prepare_background_source
// by default (the cached source is dropped at once).
using BackgroundJob =
    std::function<Result<void>(const tools::ToolPaths&, const BackgroundCacheRequest&,
                               const CancelFlag&, const ProgressSender&)>;
BackgroundJob default_background_job();

// The state of a running job's thread, shared with it.
struct BackgroundJobState {
  std::atomic<bool> done{false};
  std::optional<Result<void>> outcome;  // absent when the thread ended abnormally
};

struct BackgroundCacheJob {
  BackgroundCacheRequest request;
  CancelFlag cancel;
  std::thread thread;
  std::shared_ptr<BackgroundJobState> state;
};

// The background 1080p source state. Used only on the desktop's main
// thread; dropping it cancels and waits for its job.
struct BackgroundCache {
  std::optional<BackgroundCacheRequest> request;
  std::chrono::steady_clock::time_point requested_at{};
  std::optional<BackgroundCacheJob> job;
  std::optional<BackgroundCacheRequest> completed;
  std::string status;  // empty when there is nothing to say
  PreviewClock now;
  BackgroundJob run_job;

  // The real clock and prepare_background_source, or the given ones.
  BackgroundCache();
  BackgroundCache(PreviewClock clock, BackgroundJob job_function);
  BackgroundCache(BackgroundCache&&) = delete;
  BackgroundCache& operator=(BackgroundCache&&) = delete;
  ~BackgroundCache();
};

// Each tick while the loaded preview's range is known: a duration of at
// most 300 s asks for the whole video, a longer one for start..min(end,
// duration) when that is at most 120 s long; anything else (or an invalid
// range) withdraws the request. A changed request cancels the running job,
// restarts the 1.2 s wait and clears completed and the status.
void request_background_cache(BackgroundCache& cache, std::string_view link, double duration,
                              double start, double end, const std::filesystem::path& cache_root);

// Each tick after the ffmpeg lookup succeeded: collects a finished job
// (its status when its request is still wanted and it was not cancelled),
// then starts one for a request that has stayed for 1.2 s and is not the
// completed one (a failed request is not retried until it changes). Never
// blocks.
void drive_background_cache(BackgroundCache& cache, const tools::ToolPaths& tools);

// Receives and discards progress events until the channel has no sender
// left (the background job's progress is not shown).
void progress_drain_thread(ProgressReceiver events);

// Withdraws the request: cancels a running job (collected later, its
// outcome dropped) and clears request, completed and status.
void drop_preview_worker(BackgroundCache& cache);

// A job runs, or a request waits that differs from the completed one.
bool preview_worker_running(const BackgroundCache& cache);

// Cancels, clears and waits for the job's thread (when the state is dropped).
void join_preview_worker(BackgroundCache& cache);

}  // namespace velk::downloads
