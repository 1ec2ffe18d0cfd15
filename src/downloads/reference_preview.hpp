#pragma once
// The desktop's link preview, without the GUI toolkit: the entered link, a
// 0.55 s wait after the last edit, then a metadata thread (yt-dlp) and a
// thumbnail thread (thumbnail_fetch), whose results are collected on the
// desktop's periodic tick; every edit outdates what was started for the
// previous text (a generation number). ReferencePreview belongs to the
// desktop's main thread; the threads it starts share only a cancel flag and
// a results queue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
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
#include "downloads/thumbnail_decoding.hpp"
#include "engine/process.hpp"
#include "records/metadata.hpp"

namespace velk::downloads {

namespace reference_preview_text {
inline constexpr std::string_view kBadLink = "공개 영상 게시물 링크를 입력해주세요.";
}  // namespace reference_preview_text

// The wait after the last edit of the link before fetching starts.
inline constexpr std::chrono::milliseconds kPreviewFetchDelay{550};
// A reference id of this length names a video whose thumbnails lie at fixed
// addresses on the thumbnail host.
inline constexpr std::size_t kDirectThumbnailIdLength = 11;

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

}  // namespace velk::downloads
