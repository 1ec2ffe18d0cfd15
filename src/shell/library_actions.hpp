#pragma once
// The Library screen's message handling: the show-missing and history
// switches, paging, the per-item context menu and its actions, the hover
// preview, removing items, clearing with one level of undo, and importing a
// result back into the Convert workflow. The library itself lives in the
// state store and is saved whole after each change.
//
// Threads: GUI thread only (the store's saves and a folder listing run
// there).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace library_text {
inline constexpr std::string_view kCleared = "라이브러리 기록을 비웠습니다. 되돌릴 수 있습니다.";
inline constexpr std::string_view kRestored = "라이브러리 기록을 복원했습니다.";
// The context menu's actions, by their source label.
inline constexpr std::string_view kImport = "Convert로 가져오기";
inline constexpr std::string_view kReveal = "폴더에서 보기";
inline constexpr std::string_view kOpen = "열기";
inline constexpr std::string_view kCopyPath = "경로 복사";
inline constexpr std::string_view kCopyGif = "GIF 복사";
inline constexpr std::string_view kRemove = "라이브러리에서 제거";
}  // namespace library_text

// Items on one result page.
inline constexpr std::size_t kLibraryPageItems = 24;

// The context menu's labels in menu order.
inline constexpr std::array<std::string_view, 6> kLibraryMenuLabels = {
    library_text::kImport,   library_text::kReveal,  library_text::kOpen,
    library_text::kCopyPath, library_text::kCopyGif, library_text::kRemove};

// The message a menu label stands for, for the item at `path`; nothing for
// any other label.
std::optional<Message> library_menu_message(std::string_view label, const fs::path& path);

// The last page of the listed items: (count - 1) / 24, 0 when none.
std::size_t last_library_page(const AppState& s);

// The hover preview's step of the tick: follows the item shown, advances its
// loop over `info` (the item's probe result, or none) while `allowed`, and
// keeps the card's frame and the slow flag in step with it.
void step_library_preview(AppState& s, const MediaInfo* info, bool allowed);
// Ends the hover preview: no item, no loop, no frame.
void stop_library_preview(AppState& s);

// Message handlers (the dispatcher's table enters them).
Result<Task> handle_library_item_activated(AppState& s, msg::LibraryItemActivated& m);
Result<Task> handle_library_menu_toggled(AppState& s, msg::LibraryMenuToggled& m);
Result<Task> handle_library_menu_closed(AppState& s, msg::LibraryMenuClosed& m);
Result<Task> handle_library_menu_action(AppState& s, msg::LibraryMenuAction& m);
Result<Task> handle_library_preview_toggled(AppState& s, msg::LibraryPreviewToggled& m);
Result<Task> handle_library_show_missing_toggled(AppState& s, msg::LibraryShowMissingToggled& m);
Result<Task> handle_remove_library_item(AppState& s, msg::RemoveLibraryItem& m);
Result<Task> handle_clear_library(AppState& s, msg::ClearLibrary& m);
Result<Task> handle_undo_library_change(AppState& s, msg::UndoLibraryChange& m);
Result<Task> handle_library_view_toggled(AppState& s, msg::LibraryViewToggled& m);
Result<Task> handle_library_page_step(AppState& s, msg::LibraryPageStep& m);

}  // namespace velk::shell
