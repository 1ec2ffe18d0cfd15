/*
 * Fills the two thumbnail maps of the preview state from batch threads. A starter collects the
 * paths without an entry, joins the previous thread and hands copies to a new one; the thread
 * sends one event per path, and the applier lowers the pending count and stores an entry. Failures
 * are stored too, so a failed path is not tried again while its entry stays. A new input batch
 * replaces the running one, and the batch id tells their events apart, whereas a Library batch
 * starts only when none is pending.
 */
#include "shell/thumbnail_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "shell/conversion_job.hpp"
#include "shell/form_options.hpp"
#include "shell/form_rules.hpp"
#include "shell/library_listing.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace {

namespace text = thumbnail_jobs_text;

// Whether `path` exists; true when the question itself failed.
bool exists_or_unknown(const fs::path& path) {
  // A file that is simply missing leaves ec clear. A set ec means the question failed, and the
  // path then goes on to the tool, whose own error says more than the missing-file text.
  std::error_code ec;
  const bool found = fs::exists(path, ec);
  return found || ec;
}

// One extract_thumbnail call; anything it throws becomes its failure text.
Result<Thumbnail> extract_one(const EngineFacade& engine, const tools::ToolPaths& tools,
                              const fs::path& path, const fs::path& folder,
                              const CancelFlag& cancel) {
  try {
    return thumbnail_of(engine.extract_thumbnail(tools, path, folder, cancel));
  } catch (...) {
    // Caught for each path, so that the batch goes on with the next one and this path still gets
    // the event its pending count waits for.
    return fail(current_exception_text(conversion_text::kJobException));
  }
}

void send_quietly(const BgSender& sender, BackgroundEvent event) {
  try {
    (void)sender.send(std::move(event));
  } catch (...) {
    // The window is closing: the result is dropped.
  }
}

}  // namespace

Result<Thumbnail> thumbnail_of(Result<previews::ThumbnailInfo> info) {
  if (!info) return fail(std::move(info).error());
  Thumbnail out;
  out.caption = std::move(info->summary);
  // Both a null picture and one of zero bytes leave the image unset, while caption and media facts
  // are still kept.
  if (info->picture && !info->picture->empty())
    out.image = make_image(
        std::string(reinterpret_cast<const char*>(info->picture->data()), info->picture->size()));
  out.info = std::move(info->media);
  return out;
}

void start_input_thumbnails(AppState& s) {
  // On other tabs a running batch is left alone and its results still count.
  if (s.nav.tab != Tab::Convert && s.nav.tab != Tab::Grid) return;
  JobHandle& h = s.jobs.input_thumb;
  // The flag goes up before the join, which blocks the GUI thread: the batch looks at it between
  // items, so the join need not wait for the remaining paths.
  h.cancel.set();
  h.join();
  // Results of the joined batch may still wait in the channel. The new id makes
  // apply_input_thumbnail drop them, so they cannot lower the count of the next batch.
  ++h.id;
  s.jobs.input_thumbs_pending = 0;
  const state::StateStore* store = store_of(s);
  if (!has_tools(s) || store == nullptr) return;
  const auto& inputs = s.form.inputs;
  std::size_t first = 0;
  std::size_t count = kConvertThumbnailCount;
  if (s.nav.tab == Tab::Grid) {
    // With 9 cells and 20 inputs, page 2 starts at 18; page 3 is above 20 / 9 = 2 and starts at
    // the end. Comparing by division first also keeps grid_page * count from overflowing, and a
    // count of 0 never reaches the division.
    count = grid_cell_count(s);
    // Saturated: a page index far past the end takes nothing.
    first = count == 0 || s.form.grid_page > inputs.size() / count ? inputs.size()
                                                                   : s.form.grid_page * count;
  }
  std::vector<fs::path> paths;
  for (std::size_t i = first; i < inputs.size() && paths.size() < count; ++i) {
    if (!s.preview.input_thumbnails.contains(inputs[i].path)) paths.push_back(inputs[i].path);
  }
  if (paths.empty()) return;
  s.jobs.input_thumbs_pending = paths.size();
  // The old flag is already set; with it the new thread would return before its first path.
  h.cancel = CancelFlag{};
  h.thread = start_thread_or_exit([engine = s.services->engine, sender = s.bg_sender,
                                   paths = std::move(paths), tools = *s.tools.tool_paths,
                                   folder = store->folder / text::kInputFolder, cancel = h.cancel,
                                   batch = h.id]() mutable {
    input_thumbnail_thread(engine, sender, paths, tools, folder, cancel, batch);
    sender.reset();
  });
}

void input_thumbnail_thread(const EngineFacade& engine, const BgSender& sender,
                            const std::vector<fs::path>& paths, const tools::ToolPaths& tools,
                            const fs::path& folder, const CancelFlag& cancel, std::uint64_t batch) {
  for (const fs::path& path : paths) {
    if (cancel.is_set()) return;
    send_quietly(sender, bg::InputThumbnailReady{
                             path, extract_one(engine, tools, path, folder, cancel), batch});
  }
}

void apply_input_thumbnail(AppState& s, bg::InputThumbnailReady& e) {
  if (e.batch != s.jobs.input_thumb.id) return;
  // Guarded so that the count stops at zero instead of wrapping.
  if (s.jobs.input_thumbs_pending > 0) --s.jobs.input_thumbs_pending;
  Thumbnail entry;
  if (e.result) {
    entry = std::move(*e.result);
  } else {
    // The failure text is shown as the caption, in an entry without an image.
    entry.caption = std::move(e.result).error();
  }
  s.preview.input_thumbnails.insert_or_assign(std::move(e.path), std::move(entry));
}

void start_library_thumbnails(AppState& s) {
  const state::StateStore* store = store_of(s);
  // The pending count is the gate: a call during a running batch does nothing, and the applier
  // calls again after each result.
  if (s.nav.tab != Tab::Library || s.jobs.library_thumbs_pending != 0 || store == nullptr ||
      !has_tools(s))
    return;
  std::vector<fs::path> batch = library_page_items(s);
  std::erase_if(batch, [&](const fs::path& p) { return s.preview.library_thumbnails.contains(p); });
  if (batch.empty()) return;
  s.jobs.library_thumbs_pending = batch.size();
  JobHandle& h = s.jobs.library_thumb;
  // Joined without setting the flag, unlike the input batch, because the pending check above
  // already holds back a batch whose results are still due.
  h.join();
  h.cancel = CancelFlag{};
  h.thread = start_thread_or_exit([engine = s.services->engine, sender = s.bg_sender,
                                   paths = std::move(batch), tools = *s.tools.tool_paths,
                                   folder = store->folder / text::kLibraryFolder,
                                   cancel = h.cancel]() mutable {
    library_thumbnail_thread(engine, sender, paths, tools, folder, cancel);
    sender.reset();
  });
}

void library_thumbnail_thread(const EngineFacade& engine, const BgSender& sender,
                              const std::vector<fs::path>& paths, const tools::ToolPaths& tools,
                              const fs::path& folder, const CancelFlag& cancel) {
  for (const fs::path& path : paths) {
    if (cancel.is_set()) return;
    // The answer also travels in the event, where it marks the entry and decides whether a failure
    // is logged.
    const bool exists = exists_or_unknown(path);
    Result<Thumbnail> result = exists ? extract_one(engine, tools, path, folder, cancel)
                                      : Result<Thumbnail>(fail(std::string(text::kMissingFile)));
    send_quietly(sender, bg::LibraryThumbnailReady{path, exists, std::move(result)});
  }
}

void apply_library_thumbnail(AppState& s, bg::LibraryThumbnailReady& e) {
  if (s.jobs.library_thumbs_pending > 0) --s.jobs.library_thumbs_pending;
  Thumbnail entry;
  if (e.result) {
    entry = std::move(*e.result);
  } else {
    // Copied, not moved, because the log line below reads the error again.
    entry.caption = e.result.error();
    if (e.exists)
      append_log(s, fmt::format(fmt::runtime(text::kLibraryPreviewLog), e.result.error()));
  }
  entry.exists = e.exists;
  prune_library_thumbnails(s);
  LibraryPreview& inline_preview = s.preview.library_preview;
  // Must run before the insert below, which moves both the path and the entry away.
  if (entry.info && inline_preview.shown && *inline_preview.shown == e.path) {
    // The loop gave up on an item it knew nothing of: it starts anew.
    inline_preview.loop.reset();
    inline_preview.slow = false;
  }
  s.preview.library_thumbnails.insert_or_assign(std::move(e.path), std::move(entry));
  // If a page held 10 items, 21 items would give last page 2 and 20 would give 1. Zero items are
  // handled apart, since count - 1 would wrap.
  const std::size_t count = visible_library_items(s).size();
  const std::size_t last_page = count == 0 ? 0 : (count - 1) / kLibraryPageSize;
  s.library.library_page = std::min(s.library.library_page, last_page);
  // Returns at once while results are pending; after the last one it starts on whatever the page
  // then shown lacks.
  start_library_thumbnails(s);
}

Result<Task> handle_library_type_filter(AppState& s, msg::LibraryTypeFilterChanged& m) {
  s.library.library_type_filter = std::move(m.text);
  s.library.library_page = 0;
  // Called after the filter and page are set, so that it works on the new page. If a batch is
  // still pending, the applier picks that page up later.
  start_library_thumbnails(s);
  return scroll_to_panel();
}

Result<Task> handle_library_search(AppState& s, msg::LibrarySearchChanged& m) {
  s.library.library_search_text = std::move(m.text);
  s.library.library_page = 0;
  start_library_thumbnails(s);
  return scroll_to_panel();
}

}  // namespace velk::shell
