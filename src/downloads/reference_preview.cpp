#include "downloads/reference_preview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/image_decoder.hpp"
#include "base/text.hpp"
#include "downloads/reference_link.hpp"
#include "downloads/source_cache.hpp"
#include "downloads/ytdlp.hpp"
#include "net/http_status.hpp"

namespace velk::downloads {

namespace text_ = reference_preview_text;

namespace {

Unexpected fail_text(std::string_view text) { return fail(std::string(text)); }

std::string joined(std::string_view prefix, std::string_view rest) {
  std::string out(prefix);
  out += rest;
  return out;
}

std::uint64_t fresh_image_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// The reader for the format the bytes begin with, by its signature only.
std::optional<std::string_view> sniff_format(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpeg";
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "png";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif";
  return std::nullopt;
}

Unexpected image_error(std::string_view detail) {
  return fail(joined(text_::kImageErrorPrefix, detail));
}

}  // namespace

// ---------------------------------------------------------------------------
// Thumbnail fetch.

std::string_view no_hires_thumbnail_message() { return text_::kNoHires; }

Result<RgbaImage> decode_thumbnail(std::string_view bytes) {
  const std::optional<std::string_view> format = sniff_format(bytes);
  if (!format) return fail_text(text_::kUnknownFormat);
  // Only the reader of the recognised format sees the bytes: opening by a
  // file name alone would let the library try every other reader on them.
  Result<image_decoder::Picture> picture = image_decoder::open_picture(
      bytes, std::string("thumbnail.") + std::string(*format), image_decoder::Readers::named_only);
  if (!picture) return image_error(picture.error());
  const image_decoder::Header header = picture->header();
  if (header.width <= 0 || header.height <= 0 || header.channels <= 0 || header.channels > 4)
    return image_error("unsupported picture layout");
  const auto w = static_cast<std::uint64_t>(header.width);
  const auto h = static_cast<std::uint64_t>(header.height);
  if (w > kThumbnailSideLimit || h > kThumbnailSideLimit) return image_error(text_::kSideLimit);
  const auto channels = static_cast<std::uint64_t>(header.channels);
  // The decoder's own buffer (its channels at 8 bits) and the RGBA picture.
  if (w * h * std::max<std::uint64_t>(channels, 4) > kThumbnailMemoryLimit)
    return image_error(text_::kMemoryLimit);
  const std::size_t area = static_cast<std::size_t>(w * h);
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  if (channels >= 3) {
    // Colour is read straight into the RGBA rows (4-byte pixel stride); a
    // picture without alpha keeps the opaque fill.
    image.pixels.assign(area * 4, 255);
    if (Result<void> read = picture->read_uint8(header.channels, image.pixels.data(), 4); !read)
      return image_error(read.error());
  } else {
    std::vector<std::uint8_t> raw(area * channels);
    if (Result<void> read = picture->read_uint8(header.channels, raw.data()); !read)
      return image_error(read.error());
    image.pixels.resize(area * 4);
    for (std::size_t i = 0; i < area; ++i) {
      const std::uint8_t* src = raw.data() + i * channels;
      std::uint8_t* dst = image.pixels.data() + i * 4;
      dst[0] = dst[1] = dst[2] = src[0];
      dst[3] = channels == 2 ? src[1] : 255;
    }
  }
  image.id = fresh_image_id();
  return image;
}

Result<RgbaImage> fetch_thumbnail_image(const net::Url& address, net::HttpClient& client,
                                        const CancelFlag& cancel) {
  net::HttpRequest request;
  request.url = address;
  request.body_limit = kThumbnailBodyLimit;
  // Every status's head is read so a failure can name it; only 2xx bodies.
  request.read_body_for = [](long status) { return status >= 200 && status <= 299; };
  net::HttpResult result = client.send(request, cancel);
  switch (result.failure) {
    case net::HttpFailure::None:
      break;
    case net::HttpFailure::Cancelled:
      return fail_text(process_text::kCancelled);
    case net::HttpFailure::TooLarge:
      return fail_text(text_::kTooLarge);
    case net::HttpFailure::Read:
    case net::HttpFailure::Sink:
      return fail(joined(text_::kReadFailedPrefix, result.detail));
    case net::HttpFailure::Send:
    case net::HttpFailure::Setup:
    case net::HttpFailure::Refused:
      return fail(joined(text_::kConnectFailedPrefix, result.detail));
  }
  const long status = result.response.status;
  if (status < 200 || status > 299)
    return fail(joined(text_::kHttpPrefix, net::status_text(status)));
  Result<RgbaImage> image = decode_thumbnail(result.response.body);
  if (!image) return image;
  if (image->width < kThumbnailMinWidth) return fail_text(text_::kNoHires);
  return image;
}

Result<RgbaImage> poll_thumbnail_url(const net::Url& address, net::HttpClient& client,
                                     const CancelFlag& cancel) {
  return fetch_thumbnail_image(address, client, cancel);
}

Result<RgbaImage> poll_direct_thumbnail(std::string_view id, std::string_view host,
                                        net::HttpClient& client, const CancelFlag& cancel) {
  Result<RgbaImage> last = fail(std::string());
  for (std::string_view name : {"maxresdefault.jpg", "hqdefault.jpg"}) {
    Result<net::Url> address = net::parse_url(fmt::format("https://{}/vi/{}/{}", host, id, name));
    if (!address) {
      last = fail(joined(text_::kConnectFailedPrefix, address.error()));
      continue;
    }
    last = fetch_thumbnail_image(*address, client, cancel);
    if (last) return last;
  }
  return last;
}

Result<RgbaImage> select_fetch_or_cancel(const std::function<Result<RgbaImage>()>& fetch,
                                         const CancelFlag& cancel) {
  if (cancel.is_set()) return fail_text(process_text::kCancelled);
  Result<RgbaImage> result = fetch();
  if (cancel.is_set()) return fail_text(process_text::kCancelled);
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
  return select_fetch_or_cancel(
      [&] { return poll_direct_thumbnail(id, settings.host, *client, cancel); }, cancel);
}

Result<RgbaImage> run_thumbnail_url_thread(std::string_view address, const CancelFlag& cancel,
                                           const ThumbnailSettings& settings) {
  Result<WebUrl> vetted = validate_video_link(address);
  if (!vetted) return fail(std::move(vetted).error());
  if (vetted->scheme != "https") return fail_text(text_::kNeedHttps);
  // What is sent is the vetted address's serialised form.
  Result<net::Url> url = net::parse_url(vetted->serialize());
  if (!url) return fail(joined(text_::kConnectFailedPrefix, url.error()));
  Result<net::HttpClient> client = thumbnail_client(settings, false);
  if (!client) return fail(std::move(client).error());
  return select_fetch_or_cancel([&] { return poll_thumbnail_url(*url, *client, cancel); }, cancel);
}

// ---------------------------------------------------------------------------
// Desktop reference preview.

PreviewServices default_preview_services() {
  PreviewServices services;
  services.now = [] { return std::chrono::steady_clock::now(); };
  services.metadata = [](const std::string& link, const CancelFlag& cancel) {
    return fetch_reference_metadata(link, cancel, ProgressSender{});
  };
  services.direct_thumbnail = [](const std::string& id, const CancelFlag& cancel) {
    return run_direct_thumbnail_thread(id, cancel);
  };
  services.thumbnail_url = [](const std::string& address, const CancelFlag& cancel) {
    return run_thumbnail_url_thread(address, cancel);
  };
  return services;
}

void PreviewResults::send(PreviewResult result) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(result));
}

std::optional<PreviewResult> PreviewResults::try_recv() {
  const std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  PreviewResult out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

ReferencePreview& ReferencePreview::operator=(ReferencePreview&& other) {
  if (this == &other) return *this;
  if (!workers.empty()) cancel_preview_fetches(*this);
  metadata = std::move(other.metadata);
  results = std::move(other.results);
  thumbnail = std::move(other.thumbnail);
  link = std::move(other.link);
  workers = std::move(other.workers);
  other.workers.clear();
  metadata_error = std::move(other.metadata_error);
  thumbnail_error = std::move(other.thumbnail_error);
  fetch_deadline = other.fetch_deadline;
  cancel = other.cancel;
  generation = other.generation;
  metadata_pending = other.metadata_pending;
  thumbnail_pending = other.thumbnail_pending;
  services = std::move(other.services);
  return *this;
}

// A moved-from preview has no workers and nothing to cancel.
ReferencePreview::~ReferencePreview() {
  if (!workers.empty()) cancel_preview_fetches(*this);
}

ReferencePreview reference_preview_new() {
  return reference_preview_new(default_preview_services());
}

ReferencePreview reference_preview_new(PreviewServices services) {
  ReferencePreview preview;
  preview.services = std::move(services);
  return preview;
}

namespace {

// Starts one fetch thread whose body's outcome is sent tagged with
// `generation`. An exception ends the thread without a result.
template <class Body>
void start_worker(ReferencePreview& preview, std::uint64_t generation, Body body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<PreviewResults> results = preview.results;
  std::thread thread([done, results, generation, body = std::move(body)]() mutable {
    try {
      auto outcome = body();
      // A preview that is gone takes no result.
      if (auto queue = results.lock()) queue->send(PreviewResult{generation, std::move(outcome)});
    } catch (...) {
    }
    done->store(true);
  });
  preview.workers.push_back(PreviewWorker{std::move(thread), std::move(done)});
}

}  // namespace

void set_reference_link(ReferencePreview& preview, std::string_view text) {
  cancel_preview_fetches(preview);
  ++preview.generation;
  preview.link = std::string(text::trim(text));
  preview.metadata.reset();
  preview.thumbnail.reset();
  preview.metadata_error.reset();
  preview.thumbnail_error.reset();
  if (parse_reference_link(preview.link)) {
    preview.fetch_deadline = preview.services.now() + kPreviewFetchDelay;
  } else {
    preview.fetch_deadline.reset();
    if (!preview.link.empty()) preview.metadata_error = std::string(text_::kBadLink);
  }
}

void refresh_reference_link(ReferencePreview& preview) {
  const std::string link = preview.link;
  set_reference_link(preview, link);
  if (preview.fetch_deadline) preview.fetch_deadline = preview.services.now();
}

bool start_preview_fetches(ReferencePreview& preview) {
  const std::uint64_t generation = preview.generation;
  if (preview.fetch_deadline && *preview.fetch_deadline <= preview.services.now()) {
    preview.fetch_deadline.reset();
    preview.cancel = CancelFlag();
    preview.metadata_pending = true;
    preview.thumbnail_pending = true;
    const CancelFlag cancel = preview.cancel;
    start_worker(preview, generation,
                 [fetch = preview.services.metadata, link = preview.link, cancel] {
                   return fetch(link, cancel);
                 });
    const std::optional<ReferenceLink> reference = reference_link_id(preview.link);
    if (reference && reference->id.size() == kDirectThumbnailIdLength) {
      start_worker(preview, generation,
                   [fetch = preview.services.direct_thumbnail, id = reference->id, cancel] {
                     return fetch(id, cancel);
                   });
    } else {
      preview.thumbnail_pending = false;
    }
  }

  bool metadata_failed = false;
  while (std::optional<PreviewResult> result = preview.results->try_recv()) {
    if (result->generation != generation) continue;
    if (auto* picture = std::get_if<Result<RgbaImage>>(&result->outcome)) {
      preview.thumbnail_pending = false;
      if (*picture)
        preview.thumbnail = std::move(*picture).value();
      else
        preview.thumbnail_error = std::move(*picture).error();
      continue;
    }
    auto& record = std::get<Result<metadata::Metadata>>(result->outcome);
    preview.metadata_pending = false;
    if (!record) {
      preview.metadata_error = std::move(record).error();
      metadata_failed = true;
      continue;
    }
    preview.metadata = std::move(record).value();
    preview.metadata_error.reset();
    const metadata::Metadata& found = *preview.metadata;
    if (found.id.size() != kDirectThumbnailIdLength && found.thumbnail) {
      preview.thumbnail_pending = true;
      start_worker(preview, generation,
                   [fetch = preview.services.thumbnail_url, address = *found.thumbnail,
                    cancel = preview.cancel] { return fetch(address, cancel); });
    }
  }

  auto& workers = preview.workers;
  for (std::size_t i = 0; i < workers.size();) {
    if (!workers[i].done->load()) {
      ++i;
      continue;
    }
    workers[i].thread.join();
    workers[i] = std::move(workers.back());
    workers.pop_back();
  }
  return metadata_failed;
}

void cancel_preview_fetches(ReferencePreview& preview) {
  preview.cancel.set();
  for (PreviewWorker& worker : preview.workers) worker.thread.join();
  preview.workers.clear();
  preview.fetch_deadline.reset();
  preview.metadata_pending = false;
  preview.thumbnail_pending = false;
}

// ---------------------------------------------------------------------------
// Background source cache.

bool BackgroundCacheRequest::operator==(const BackgroundCacheRequest& other) const {
  if (duration != other.duration || link != other.link || kind != other.kind) return false;
  if (kind == BackgroundCacheKind::Range && (start != other.start || end != other.end))
    return false;
  return cache_root == other.cache_root;
}

BackgroundJob default_background_job() {
  return [](const tools::ToolPaths& tools, const BackgroundCacheRequest& request,
            const CancelFlag& cancel, const ProgressSender& progress) -> Result<void> {
    std::optional<DownloadRange> range;
    if (request.kind == BackgroundCacheKind::Range)
      range = DownloadRange{request.start, request.end};
    Result<CachedSource> source = prepare_background_source(
        tools, request.link, request.duration, range, request.cache_root, cancel, progress);
    if (!source) return fail(std::move(source).error());
    return ok();
  };
}

BackgroundCache::BackgroundCache()
    : BackgroundCache([] { return std::chrono::steady_clock::now(); }, default_background_job()) {}

BackgroundCache::BackgroundCache(PreviewClock clock, BackgroundJob job_function)
    : now(std::move(clock)), run_job(std::move(job_function)) {}

BackgroundCache::~BackgroundCache() { join_preview_worker(*this); }

namespace {

void clear_background_request(BackgroundCache& cache, std::optional<BackgroundCacheRequest> next) {
  if (cache.job) cache.job->cancel.set();
  cache.request = std::move(next);
  cache.requested_at = cache.now();
  cache.completed.reset();
  cache.status.clear();
}

bool valid_background_range(double duration, double start, double end) {
  return std::isfinite(duration) && std::isfinite(start) && std::isfinite(end) && duration > 0 &&
         start >= 0 && start < end && end <= duration + 0.001;
}

}  // namespace

void request_background_cache(BackgroundCache& cache, std::string_view link, double duration,
                              double start, double end, const std::filesystem::path& cache_root) {
  std::optional<BackgroundCacheRequest> next;
  if (valid_background_range(duration, start, end)) {
    BackgroundCacheRequest request;
    request.link = std::string(link);
    request.cache_root = cache_root;
    request.duration = duration;
    request.start = start;
    if (duration <= kBackgroundWholeLimit) {
      request.kind = BackgroundCacheKind::Whole;
      next = std::move(request);
    } else if (end - start <= kBackgroundRangeLimit) {
      request.kind = BackgroundCacheKind::Range;
      request.end = std::min(end, duration);
      next = std::move(request);
    }
  }
  if (!next) {
    if (cache.request) clear_background_request(cache, std::nullopt);
    return;
  }
  if (cache.request && *cache.request == *next) return;
  clear_background_request(cache, std::move(next));
}

void drive_background_cache(BackgroundCache& cache, const tools::ToolPaths& tools) {
  if (cache.job) {
    if (!cache.job->state->done.load()) return;
    BackgroundCacheJob job = std::move(*cache.job);
    cache.job.reset();
    job.thread.join();
    const Result<void> outcome =
        job.state->outcome ? *job.state->outcome : Result<void>(fail_text(text_::kJobCrashed));
    if (cache.request && *cache.request == job.request && !job.cancel.is_set()) {
      cache.completed = job.request;
      cache.status = std::string(outcome ? text_::kPrepared : text_::kPrepareStopped);
    }
  }
  if (!cache.request || (cache.completed && *cache.completed == *cache.request)) return;
  if (cache.now() - cache.requested_at < kBackgroundSettle) return;

  BackgroundCacheJob job;
  job.request = *cache.request;
  job.state = std::make_shared<BackgroundJobState>();
  cache.status =
      std::string(job.request.kind == BackgroundCacheKind::Whole ? text_::kPreparingWhole
                                                                 : text_::kPreparingRange);
  job.thread = std::thread(
      [run = cache.run_job, tools, request = job.request, cancel = job.cancel, state = job.state] {
        try {
          auto [sender, receiver] = make_progress_channel();
          std::thread relay([receiver = std::move(receiver)]() mutable {
            progress_drain_thread(std::move(receiver));
          });
          Result<void> outcome = [&] {
            // The sender goes before the relay is joined, so the relay sees the end.
            const ProgressSender progress = std::move(sender);
            try {
              return run(tools, request, cancel, progress);
            } catch (...) {
              return Result<void>(fail_text(text_::kJobCrashed));
            }
          }();
          relay.join();
          state->outcome = std::move(outcome);
        } catch (...) {
        }
        state->done.store(true);
      });
  cache.job = std::move(job);
}

void progress_drain_thread(ProgressReceiver events) {
  while (events.recv()) {
  }
}

void drop_preview_worker(BackgroundCache& cache) {
  if (cache.job) cache.job->cancel.set();
  cache.request.reset();
  cache.completed.reset();
  cache.status.clear();
}

bool preview_worker_running(const BackgroundCache& cache) {
  if (cache.job) return true;
  return cache.request && (!cache.completed || !(*cache.completed == *cache.request));
}

void join_preview_worker(BackgroundCache& cache) {
  drop_preview_worker(cache);
  if (!cache.job) return;
  BackgroundCacheJob job = std::move(*cache.job);
  cache.job.reset();
  job.thread.join();
}

}  // namespace velk::downloads
