/*
 * Fetches the metadata and thumbnail for a pasted link on background threads while the preview's
 * owner polls. Setting a link arms a deadline; once it has passed, start_preview_fetches launches
 * the workers, and the same function, called again and again, takes their results from a shared
 * queue and joins finished threads. Only that queue and the done flags carry data back, so the
 * preview's own fields are changed by the calling thread alone. A generation number ties each
 * result to the link it was fetched for.
 */
#include "downloads/reference_preview.hpp"

#include "base/text.hpp"
#include "downloads/reference_link.hpp"
#include "downloads/thumbnail_fetch.hpp"
#include "downloads/ytdlp.hpp"

namespace velk::downloads {

namespace text_ = reference_preview_text;

PreviewServices default_preview_services() {
  PreviewServices services;
  // A steady clock keeps the fetch deadline unaffected by changes to the system time.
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

// Returns at once with nullopt when nothing is queued, so polling never waits for a fetch.
std::optional<PreviewResult> PreviewResults::try_recv() {
  const std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  PreviewResult out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

ReferencePreview& ReferencePreview::operator=(ReferencePreview&& other) {
  if (this == &other) return *this;
  // Own threads must be joined before the vector is replaced, since destroying a joinable
  // std::thread terminates the program.
  if (!workers.empty()) cancel_preview_fetches(*this);
  metadata = std::move(other.metadata);
  results = std::move(other.results);
  thumbnail = std::move(other.thumbnail);
  link = std::move(other.link);
  workers = std::move(other.workers);
  // The destructor of the source decides by this vector whether to cancel, so it has to be empty.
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
  // Held weakly so that a running worker doesn't keep the queue alive. The queue moves along with
  // a moved preview, so results still reach it.
  std::weak_ptr<PreviewResults> results = preview.results;
  std::thread thread([done, results, generation, body = std::move(body)]() mutable {
    try {
      auto outcome = body();
      // A preview that is gone takes no result.
      if (auto queue = results.lock()) queue->send(PreviewResult{generation, std::move(outcome)});
    } catch (...) {
    }
    // Set last, after a result or an exception, so a thread seen as done is about to exit and
    // joining it hardly waits.
    done->store(true);
  });
  preview.workers.push_back(PreviewWorker{std::move(thread), std::move(done)});
}

}  // namespace

// Cancelling joins the old workers before the generation rises, so whatever they left in the queue
// carries a lower number and is ignored. Each call replaces the deadline, so quick edits start one
// fetch after the last of them. Empty text clears the preview without an error.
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
  // Skips the delay, but only for an accepted link; a refused one has no deadline and stays
  // unfetched.
  if (preview.fetch_deadline) preview.fetch_deadline = preview.services.now();
}

// Meant to be called repeatedly; true means that a metadata failure for the current link was
// received during this call.
bool start_preview_fetches(ReferencePreview& preview) {
  const std::uint64_t generation = preview.generation;
  if (preview.fetch_deadline && *preview.fetch_deadline <= preview.services.now()) {
    preview.fetch_deadline.reset();
    // The previous flag was set by cancel_preview_fetches, so new fetches need a fresh one.
    preview.cancel = CancelFlag();
    preview.metadata_pending = true;
    preview.thumbnail_pending = true;
    const CancelFlag cancel = preview.cancel;
    // The worker gets copies of all it uses and never touches the preview, which may be moved
    // meanwhile.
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
      // No picture is on its way yet; the metadata may still name one and set this again.
      preview.thumbnail_pending = false;
    }
  }

  bool metadata_failed = false;
  while (std::optional<PreviewResult> result = preview.results->try_recv()) {
    // If a link set as generation 1 is replaced by generation 2, a late result tagged 1 is dropped
    // here.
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
      // Shares the generation and cancel flag of the first fetches, so a new link stops this one
      // too.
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
    // The last worker fills the gap, and the index stays put so that it is checked as well.
    workers[i] = std::move(workers.back());
    workers.pop_back();
  }
  return metadata_failed;
}

void cancel_preview_fetches(ReferencePreview& preview) {
  // Set before the joins, which block the caller until every fetch has returned.
  preview.cancel.set();
  for (PreviewWorker& worker : preview.workers) worker.thread.join();
  preview.workers.clear();
  preview.fetch_deadline.reset();
  preview.metadata_pending = false;
  preview.thumbnail_pending = false;
}

}  // namespace velk::downloads
