#pragma once
// The desktop application's persisted state: the records of "state.json"
// (settings, saved presets, the results library with its one-step undo
// snapshot and the history), their JSON form in both directions, the
// per-user state folder and the store that loads the file once and writes it
// back whole and atomically after every change.
//
// Threads: a StateStore belongs to the desktop shell's main thread; nothing
// here locks. state_dir() only reads the environment and may run anywhere.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/json_reader.hpp"
#include "base/result.hpp"

namespace velk::state {

namespace fs = std::filesystem;

// User-facing messages of the store.
inline constexpr std::string_view kFileTooLarge = "설정 파일이 너무 큽니다.";
inline constexpr std::string_view kParseFailedPrefix = "설정 파일 파싱 실패 (원본 유지): ";
inline constexpr std::string_view kUnsupportedSchema =
    "지원하지 않는 설정 버전입니다. 원본을 유지합니다.";
inline constexpr std::string_view kEmptyPresetName = "프리셋 이름을 입력해주세요.";
inline constexpr std::string_view kBatchReportErrorPrefix = "일괄 결과 보고서 오류: ";
inline constexpr std::string_view kResultCheckErrorPrefix = "완료 결과 확인 실패: ";
// A save whose text would exceed kMaxStateBytes is refused, so the store never
// writes a file that the next start would refuse to load.
inline constexpr std::string_view kSaveTooLarge =
    "설정 파일이 너무 커서 저장하지 않았습니다. 원본을 유지합니다.";

inline constexpr std::string_view kStateFileName = "state.json";
// The largest "state.json" that is read (a file of exactly this size is read)
// and the largest text that is written.
inline constexpr std::uint64_t kMaxStateBytes = 16ull * 1024 * 1024;

// The user's settings; the defaults are those of a missing key.
struct Settings {
  std::string language = "ko";
  std::string theme = "pro-dark";
  std::optional<fs::path> background_image;
  std::uint8_t crf = 18;
  std::optional<fs::path> output_dir;
  std::optional<fs::path> ocio_config;
  std::uint64_t workers = 2;
  std::uint64_t retries = 1;
  bool auto_copy_gif = true;
  bool error_reporting_enabled = false;

  bool operator==(const Settings&) const = default;
};

// A saved preset: a name (stored trimmed) and free JSON options.
struct Preset {
  std::string name;
  nlohmann::json options;

  bool operator==(const Preset&) const = default;
};

// One produced result. `kind` is "directory" for a folder, else the lower-cased
// extension without its dot ("" when none). `created_at` is Unix seconds.
struct LibraryItem {
  fs::path path;
  std::optional<fs::path> source;
  std::uint64_t created_at = 0;
  std::string kind;

  bool operator==(const LibraryItem&) const = default;
};

// The whole file. Lists are newest first except `presets` (in saving order).
struct State {
  std::uint32_t schema = 1;
  std::vector<LibraryItem> library;
  std::vector<LibraryItem> history;
  std::vector<Preset> presets;
  Settings settings;
  std::optional<std::vector<LibraryItem>> library_undo;

  bool operator==(const State&) const = default;
};

Settings default_settings();
State default_state();

// The file's bytes: two-space indented JSON, every key written in field order
// (absent optionals as null), preset options with their keys in byte order,
// no final line break. Fails only with "path contains invalid UTF-8
// characters" for a path that is not valid UTF-8.
Result<std::string> state_to_json(const State& state);

// Strict readers (object form with keys in any order and unknown keys skipped,
// or array form in field order). Failures are the JSON reader's messages
// ending in " at line L column C"; no partial record is returned.
Result<State> read_state(std::string_view bytes);
Result<Settings> read_settings(const json::Value& v);
Result<Preset> read_preset(const json::Value& v);
Result<LibraryItem> read_library_item(const json::Value& v);

// The loaded state and the folder it is saved into. Exists only after a
// successful load_state; its owner changes `state` freely and persists a
// change through save_state.
struct StateStore {
  fs::path folder;
  State state;
};

// The per-user state folder: VELK_STATE_DIR exactly as set (even empty);
// else "VELK Zedodar Strale" under LOCALAPPDATA, else under XDG_DATA_HOME
// (when set to an absolute path), else under HOME/.local/share, else
// shared_temp_state_dir(). Neither creates nor checks anything.
fs::path state_dir();

// The state folder of a run with none of those set (a service, a cron job):
// "velk-<uid>" in the system's temporary folder, one per user, since any
// user can create names there. Only reads the environment.
fs::path shared_temp_state_dir();

// How far the state folder `folder` is trusted: Private when it is
// shared_temp_state_dir(), else OwnerOnlyWrites.
file_ops::FolderTrust state_folder_trust(const fs::path& folder);

// Creates the state folder `folder` when missing. shared_temp_state_dir() is
// created with mode 0700 and refused unless it is a real folder of this user
// that no one else can reach (file_ops::ensure_private_folder).
Result<void> prepare_state_folder(const fs::path& folder);

// prepare_state_folder, then reads `folder`'s "state.json" (following links).
// An absent or unstattable file gives default_state() and writes nothing. A
// failure (folder not creatable, file over kMaxStateBytes, unreadable, not a
// valid State, schema other than 1) is the message; the file stays untouched.
Result<StateStore> load_state(const fs::path& folder);

// Writes the whole state to folder/"state.json" through a ".tmp" + 6 random
// characters file in the same folder (flushed to disk, then renamed over the
// target). The folder is not created. On failure "state.json" keeps its old
// content and no temporary file is left; the store in memory is unchanged.
// After a successful save, stale temporary files of that form (older than a
// minute, as a crashed save leaves them) are removed from the folder.
Result<void> save_state(const StateStore& store);

// Moves the library into the undo snapshot (replacing any), then saves.
Result<void> clear_library(StateStore& store);
// Snapshots the library, removes every entry whose path equals `path`
// component by component, then saves (also when nothing matched).
Result<void> remove_library_item(StateStore& store, const fs::path& path);
// Restores the snapshot (entries added since are kept after it unless their
// path is already there), consumes it, and saves even when there was none.
Result<void> undo_library_change(StateStore& store);
// Stores `options` under the trimmed `name` at the end of the presets,
// replacing a preset of the same name (byte for byte), then saves. An empty
// name fails with kEmptyPresetName; a failed save puts the old list back.
Result<void> save_preset(StateStore& store, std::string_view name, nlohmann::json options);

// The messages that wrap a reader's or the system's text.
std::string state_parse_error_message(std::string_view error);
std::string batch_report_error_message(std::string_view error);
std::string result_check_error_message(std::string_view error);

}  // namespace velk::state
