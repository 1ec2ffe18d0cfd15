#pragma once
// Small file-system actions of the desktop application: listing a chosen
// folder for the file picker, hiding library folder entries whose files are
// listed themselves, opening a folder in the desktop's file manager, showing
// a file selected there, and the clipboard action for GIF results. Each call
// runs on the caller's thread and changes no file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/state_store.hpp"

namespace velk {

namespace file_actions_text {
inline constexpr std::string_view kLargeFolder =
    "큰 결과 폴더입니다. 파일 선택에서 첫 프레임을 선택해주세요.";
inline constexpr std::string_view kPathNotFound = "파일 또는 폴더가 없습니다.";
inline constexpr std::string_view kGifOnly = "GIF 파일만 복사할 수 있습니다.";
inline constexpr std::string_view kGifMissingOrTooLarge = "GIF 파일이 없거나 256MB를 초과합니다.";
inline constexpr std::string_view kGifInvalid = "유효한 GIF 파일이 아닙니다.";
inline constexpr std::string_view kGifClipboardUnsupported =
    "이 플랫폼의 GIF 파일 클립보드 복사는 아직 지원되지 않습니다. 경로 복사를 사용해주세요.";
}  // namespace file_actions_text

// More entries than this make a folder too large to list.
inline constexpr std::size_t kMediaFolderEntryLimit = 65536;
// The largest GIF the clipboard action reads.
inline constexpr std::uint64_t kGifClipboardLimit = 268435456;

// The image files of `folder` for the file picker: nullopt when the folder
// is no image folder (it holds a video file — webm, mp4, mov, mkv, avi,
// gif — or no image at all), otherwise the paths of its png, jpg, jpeg, exr,
// tif, tiff and dpx files (extension in any case; folders and links
// skipped), sorted by path. Fails with the system's error text when the
// folder or an entry cannot be read, or with
// "큰 결과 폴더입니다. 파일 선택에서 첫 프레임을 선택해주세요." past 65,536
// entries.
Result<std::optional<std::vector<std::filesystem::path>>> list_media_folder(
    const std::filesystem::path& folder);

// The library items that stay when a result folder is not to be listed next
// to files added from it: a "directory" item is dropped when some other
// (non-directory) item lies directly in it with the same created_at and the
// same source (absent included); paths are compared component by component.
// Returns pointers into `items`, in input order.
std::vector<const state::LibraryItem*> dedupe_directory_entries(
    const std::vector<const state::LibraryItem*>& items);

// Opens the folder (canonicalised first) in the file manager through
// xdg-open (or "gio open" where xdg-open is missing), with the folder as the
// single argument. Does not wait: the opener is started detached (see
// launch_detached), so what it leaves running outlives it undisturbed. Fails
// with the system's error text when the path cannot be canonicalised, no
// opener is installed or the opener cannot be started.
Result<void> open_in_explorer(const std::filesystem::path& folder);

// Shows the file (or folder) selected in the file manager through the
// freedesktop FileManager1.ShowItems call on the session bus (gdbus, with
// the path as a file:// address), falling back to opening its parent folder
// when the call cannot be made or fails. Fails with
// "파일 또는 폴더가 없습니다." when nothing is at `path` (links followed),
// without starting anything, with the system's error text when neither
// gdbus nor an opener is installed (or, without gdbus, the opener cannot be
// started), or with the tool runner's text when the call fails and no opener
// is installed. With an opener to fall back to it does not wait: the call
// runs on a detached thread of its own (bounded to 10 s), and the opener is
// started detached; without one the caller waits for the call (at most
// 10 s).
Result<void> reveal_in_explorer(const std::filesystem::path& path);

// Reads a GIF result for the clipboard: its bytes, or the first of the
// failures of copy_gif_to_clipboard below but the last.
Result<std::string> read_gif_for_clipboard(const std::filesystem::path& path);

// Checks a GIF result for the clipboard and refuses it where no clipboard
// exists (the desktop puts the GIF on the system clipboard instead).
// Fails, in this order, with "GIF 파일만 복사할 수 있습니다." (extension not
// gif in any case), the system's error text (look-up or read), "GIF 파일이
// 없거나 256MB를 초과합니다." (not a regular file, or over 256 MiB), "유효한
// GIF 파일이 아닙니다." (no GIF87a/GIF89a signature), and otherwise
// "이 플랫폼의 GIF 파일 클립보드 복사는 아직 지원되지 않습니다. 경로 복사를
// 사용해주세요."; nothing is placed on the clipboard.
Result<void> copy_gif_to_clipboard(const std::filesystem::path& path);

}  // namespace velk
