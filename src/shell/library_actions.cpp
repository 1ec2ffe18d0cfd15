/*
 * Turns Library actions into changes of AppState and the state store. Store changes share
 * change_library, which keeps the page in range and reports the outcome, while switches of view or
 * page go through listing_changed for fresh thumbnails and scroll positions. Menu actions and item
 * imports are sent on as messages through app_update. The hover preview is started by a toggle,
 * advanced by step_library_preview and ended by stop_library_preview, all on one shared preview
 * record.
 */
#include "shell/library_actions.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "records/state_store.hpp"
#include "shell/app_update.hpp"
#include "shell/library_listing.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace text = library_text;

namespace {

const ShellServices& services(const AppState& s) { return *s.services; }

Task scroll_panels_to_start() {
  task_item::ScrollToStart scroll;
  for (std::string_view id : kTabScrollIds) scroll.ids.emplace_back(id);
  return Task::of(std::move(scroll));
}

// After a change of what is listed: thumbnails for the shown page, and every
// panel back to its start.
Result<Task> listing_changed(AppState& s) {
  services(s).start_library_thumbnails(s);
  return scroll_panels_to_start();
}

void clamp_page(AppState& s) {
  // Only ever lowers the page. With 49 items the last page is 2; removing one leaves 48 and moves
  // a reader on page 2 to page 1.
  const std::size_t last = last_library_page(s);
  if (s.library.library_page > last) s.library.library_page = last;
}

// One change of the stored library; `success` is shown when it is not empty.
template <class Change>
Result<Task> change_library(AppState& s, Change change, std::string_view success) {
  state::StateStore* store = store_of(s);
  // When there is no store, the settings variant is read as the error text that explains why;
  // std::get throws if it holds anything else.
  Result<void> changed = store != nullptr
                             ? change(*store)
                             : Result<void>(fail(std::get<std::string>(s.settings.state_store)));
  // Done before the result is examined, so the page is valid on the failure path as well.
  clamp_page(s);
  if (!changed) return fail(std::move(changed).error());
  if (!success.empty()) set_status(s, std::string(success));
  return Task::none();
}

}  // namespace

std::optional<Message> library_menu_message(std::string_view label, const fs::path& path) {
  if (label == text::kImport) return msg::LibraryItemActivated{path};
  if (label == text::kReveal) return msg::RevealPath{path};
  if (label == text::kOpen) return msg::OpenOutputFolder{path};
  if (label == text::kCopyPath) return msg::CopyText{paths::to_text(path)};
  if (label == text::kCopyGif) return msg::CopyGif{path};
  if (label == text::kRemove) return msg::RemoveLibraryItem{path};
  // An unknown label gives no message, and handle_library_menu_action then does no more than close
  // the menu.
  return std::nullopt;
}

std::size_t last_library_page(const AppState& s) {
  const std::size_t count = visible_library_items(s).size();
  // The test for zero keeps `count - 1` from wrapping around. 24 items end on page 0 and 25 on
  // page 1. This page size has to match kLibraryPageSize, by which library_page_items cuts the
  // pages.
  return count == 0 ? 0 : (count - 1) / kLibraryPageItems;
}

Result<Task> handle_library_item_activated(AppState& s, msg::LibraryItemActivated& m) {
  const ShellServices& svc = services(s);
  svc.stop_library_preview(s);
  std::vector<fs::path> picked;
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as a file and is
  // passed on as it is.
  if (fs::is_directory(m.path, ec)) {
    auto listed = svc.engine.list_media_folder(m.path);
    // Returns before the mode and tab change, so a failed listing leaves the user in the Library.
    if (!listed) return fail(std::move(listed).error());
    // A folder of videos is no image folder: it goes in as the folder itself.
    if (*listed)
      picked = std::move(**listed);
    else
      picked.push_back(m.path);
  } else {
    picked.push_back(m.path);
  }
  // Has to come before MediaPicked, whose handler groups still images only when the active mode is
  // Convert.
  svc.switch_workflow_mode(s, WorkflowMode::Convert);
  s.nav.form_mode = WorkflowMode::Convert;
  s.nav.tab = Tab::Convert;
  return app_update(s, msg::MediaPicked{std::move(picked)});
}

Result<Task> handle_library_menu_toggled(AppState& s, msg::LibraryMenuToggled& m) {
  auto& menu = s.library.library_menu_item;
  // One path is stored, so opening a menu on another item closes the first, and a second press on
  // the same item closes its own.
  if (menu && *menu == m.path)
    menu.reset();
  else
    menu = std::move(m.path);
  return Task::none();
}

Result<Task> handle_library_menu_closed(AppState& s, msg::LibraryMenuClosed&) {
  s.library.library_menu_item.reset();
  return Task::none();
}

Result<Task> handle_library_menu_action(AppState& s, msg::LibraryMenuAction& m) {
  s.library.library_menu_item.reset();
  std::optional<Message> action = library_menu_message(m.action, m.path);
  if (!action) return Task::none();
  return app_update(s, std::move(*action));
}

Result<Task> handle_library_preview_toggled(AppState& s, msg::LibraryPreviewToggled& m) {
  LibraryPreview& preview = s.preview.library_preview;
  auto& hovered = s.library.library_hover_item;
  if (m.value != 0) {
    // Entering the item already shown keeps its loop running; a different one starts without the
    // old loop, picture or slow flag.
    if (!preview.shown || *preview.shown != m.path) {
      preview.loop.reset();
      preview.frame.reset();
      preview.frame_id = 0;
      preview.slow = false;
      preview.shown = m.path;
    }
    hovered = std::move(m.path);
  } else if (hovered && *hovered == m.path) {
    services(s).stop_library_preview(s);
    hovered.reset();
  }
  return Task::none();
}

Result<Task> handle_library_show_missing_toggled(AppState& s, msg::LibraryShowMissingToggled& m) {
  s.library.library_show_missing = m.value;
  // The old page number belongs to a different list, so paging restarts; the menu closes because
  // its item may no longer be listed.
  s.library.library_page = 0;
  s.library.library_menu_item.reset();
  return listing_changed(s);
}

Result<Task> handle_remove_library_item(AppState& s, msg::RemoveLibraryItem& m) {
  return change_library(
      s, [&](state::StateStore& store) { return state::remove_library_item(store, m.path); }, {});
}

Result<Task> handle_clear_library(AppState& s, msg::ClearLibrary&) {
  return change_library(
      s, [](state::StateStore& store) { return state::clear_library(store); }, text::kCleared);
}

Result<Task> handle_undo_library_change(AppState& s, msg::UndoLibraryChange&) {
  return change_library(
      s, [](state::StateStore& store) { return state::undo_library_change(store); },
      text::kRestored);
}

Result<Task> handle_library_view_toggled(AppState& s, msg::LibraryViewToggled& m) {
  s.library.library_view = m.value;
  s.library.library_page = 0;
  return listing_changed(s);
}

Result<Task> handle_library_page_step(AppState& s, msg::LibraryPageStep& m) {
  std::size_t& page = s.library.library_page;
  // Only the sign of the step matters, and zero counts as forward. The page is unsigned, so the
  // lower end is tested before the decrement, while clamp_page handles the upper end.
  if (m.step < 0) {
    if (page > 0) --page;
  } else {
    ++page;
  }
  clamp_page(s);
  return listing_changed(s);
}

void step_library_preview(AppState& s, const MediaInfo* info, bool allowed) {
  LibraryPreview& lib = s.preview.library_preview;
  // A loop without an item still goes on, so that it is told the item is gone.
  if (!lib.shown && !lib.loop) return;
  if (!lib.loop) lib.loop = std::make_unique<InlinePreview>();
  InlinePreview& loop = *lib.loop;
  inline_preview_same_path(loop, lib.shown);
  const fs::path ffmpeg = has_tools(s) ? s.tools.tool_paths->ffmpeg : fs::path();
  update_inline_preview(loop, ffmpeg, info != nullptr ? std::optional(*info) : std::nullopt,
                        allowed);
  lib.slow = loop.done;
  if (!loop.picture) {
    lib.frame.reset();
    lib.frame_id = 0;
  } else if (!lib.frame || lib.frame_id != loop.picture->id) {
    // The image is rebuilt only when the picture's id changes, which saves copying the pixels on
    // ticks without a new frame.
    const PreviewPicture& p = *loop.picture;
    lib.frame = make_image(std::string(p.pixels.begin(), p.pixels.end()), true, p.width, p.height);
    lib.frame_id = p.id;
  }
}

void stop_library_preview(AppState& s) {
  // Leaves the slow flag alone; handle_library_preview_toggled clears it when the next item is
  // shown.
  LibraryPreview& lib = s.preview.library_preview;
  lib.loop.reset();
  lib.shown.reset();
  lib.frame.reset();
  lib.frame_id = 0;
}

}  // namespace velk::shell
