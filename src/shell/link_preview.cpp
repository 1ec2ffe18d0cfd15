/*
 * Keeps a live preview and its plain mirror in step. Editing, refreshing, advancing and cancelling
 * change the object behind `live` first and then copy its state outward, so the plain fields are
 * current when the call returns. Unless services were supplied at construction, that object is
 * made on the first edit, and until then the other operations do nothing.
 */
#include "shell/link_preview.hpp"

#include <string>
#include <utility>

namespace velk::shell {

namespace {

// Creates the live preview with default services on first use, so an empty preview takes an edit
// without prior setup.
downloads::ReferencePreview& live_of(ReferencePreview& preview) {
  if (!preview.live)
    preview.live =
        std::make_shared<downloads::ReferencePreview>(downloads::reference_preview_new());
  return *preview.live;
}

}  // namespace

ReferencePreview new_link_preview() { return ReferencePreview{}; }

ReferencePreview new_link_preview(downloads::PreviewServices services) {
  ReferencePreview preview;
  preview.live = std::make_shared<downloads::ReferencePreview>(
      downloads::reference_preview_new(std::move(services)));
  return preview;
}

void link_preview_set(ReferencePreview& preview, const std::string& text) {
  downloads::set_reference_link(live_of(preview), text);
  mirror_link_preview(preview);
}

void link_preview_refresh(ReferencePreview& preview) {
  if (!preview.live) return;
  downloads::refresh_reference_link(*preview.live);
  mirror_link_preview(preview);
}

bool link_preview_advance(ReferencePreview& preview) {
  if (!preview.live) return false;
  // Held in a local so the mirror runs first and the caller finds `metadata_error` up to date.
  const bool failed = downloads::start_preview_fetches(*preview.live);
  mirror_link_preview(preview);
  return failed;
}

void link_preview_cancel(ReferencePreview& preview) {
  if (!preview.live) return;
  downloads::cancel_preview_fetches(*preview.live);
  mirror_link_preview(preview);
}

void mirror_link_preview(ReferencePreview& preview) {
  if (!preview.live) return;
  const downloads::ReferencePreview& live = *preview.live;
  // Called every tick: the larger fields are copied only when they change.
  if (preview.link_text != live.link) preview.link_text = live.link;
  // Metadata appearing or vanishing is caught even under an unchanged generation; a different
  // value needs a new generation to be noticed.
  if (preview.live_generation != live.generation ||
      preview.metadata.has_value() != live.metadata.has_value()) {
    preview.metadata = live.metadata;
    preview.live_generation = live.generation;
  }
  if (preview.metadata_error != live.metadata_error) preview.metadata_error = live.metadata_error;
  preview.debounce_pending = live.fetch_deadline.has_value();
  preview.metadata_fetch_running = live.metadata_pending;
  preview.thumbnail_fetch_running = live.thumbnail_pending;
  if (!live.thumbnail) {
    preview.thumbnail.reset();
    preview.live_thumbnail_id = 0;
  } else if (!preview.thumbnail || preview.live_thumbnail_id != live.thumbnail->id) {
    // Reached only for a new id or a lost handle, since each pass copies all the pixels.
    const downloads::RgbaImage& image = *live.thumbnail;
    preview.thumbnail = make_image(std::string(image.pixels.begin(), image.pixels.end()), true,
                                   image.width, image.height);
    preview.live_thumbnail_id = image.id;
  }
}

}  // namespace velk::shell
