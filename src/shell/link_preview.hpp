#pragma once
// The Reference screen's link preview as the shell holds it: the downloads
// layer's preview (a 0.55 s debounce, the metadata and thumbnail threads and
// their results) inside the state's `ReferencePreview`, whose plain fields
// the views read are brought up to date after every call. The real shell
// services are these functions; tests pass their own fetches.

#include "downloads/reference_preview.hpp"
#include "shell/app_state.hpp"

namespace velk::shell {

// An empty preview whose first link starts fetches through `services`
// (without them: yt-dlp metadata and the HTTPS thumbnail threads).
ReferencePreview new_link_preview();
ReferencePreview new_link_preview(downloads::PreviewServices services);

// Every edit of the link field: the live preview takes the text (running
// fetches cancelled and joined, the link checked, the debounce armed).
void link_preview_set(ReferencePreview& preview, const std::string& text);
// The stored link again, its fetch due on the next tick.
void link_preview_refresh(ReferencePreview& preview);
// Every tick: starts due fetches and takes finished results. True when a
// metadata failure arrived (its text is then `metadata_error`).
bool link_preview_advance(ReferencePreview& preview);
// Cancels and joins the running fetches.
void link_preview_cancel(ReferencePreview& preview);

// Copies what the live preview holds into the plain fields: link, metadata,
// errors, the running marks and the thumbnail (as one image handle per
// fetched picture, so the toolkit converts it once).
void mirror_link_preview(ReferencePreview& preview);

}  // namespace velk::shell
