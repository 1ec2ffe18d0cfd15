/*
 * Finds the executable of a repaired tool by following the pointer file to a generation folder.
 * Control runs from repaired_tool_path() through repaired_tool_path_in() to
 * active_repair_folder(), which checks each folder, reads the pointer and resolves the generation
 * it names. The two lower steps, read_tool_pointer() and check_generation_folder(), return
 * messages, while the functions above them turn every failure into nullopt. Nothing is cached, so
 * each call looks at the disk again.
 */
#include "engine/tool_pointer.hpp"

#include <array>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/json_reader.hpp"
#include "base/platform.hpp"
#include "engine/tool_names.hpp"
#include "records/state_store.hpp"

namespace velk::tools {

namespace {

constexpr std::string_view kPointerInvalid = "도구 활성화 기록이 올바르지 않습니다.";
constexpr std::string_view kPointerUnsupported = "지원하지 않는 도구 활성화 기록입니다.";
constexpr std::string_view kUnsafeFolder = "안전하지 않은 도구 폴더입니다.";
constexpr std::string_view kNoFolder = "도구 폴더가 없습니다.";

constexpr std::array<std::string_view, 4> kPointerFields = {"schema", "platform", "generation",
                                                            "previous"};

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// A text or null; an absent key reads as null.
Result<std::optional<std::string>> optional_name(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return json::invalid_type(*v, "a string or null");
  return std::optional<std::string>{std::string(v->text())};
}

// Errors come in two kinds. A missing or mistyped field returns the JSON reader's own error, and
// only a pointer whose fields all decoded is judged by value and refused as unsupported. So schema
// 2 with no platform reports the missing platform, not the schema.
Result<Pointer> decode_pointer(const json::Value& root) {
  auto view = json::StructView::open(root, "Pointer", kPointerFields);
  if (!view) return fail(view.error());
  auto schema_v = view->require("schema");
  if (!schema_v) return fail(schema_v.error());
  auto schema = json::get_u64(**schema_v);
  if (!schema) return fail(schema.error());
  auto platform_v = view->require("platform");
  if (!platform_v) return fail(platform_v.error());
  auto platform_name = json::get_string(**platform_v);
  if (!platform_name) return fail(platform_name.error());
  auto generation = optional_name(view->field("generation"));
  if (!generation) return fail(generation.error());
  auto previous = optional_name(view->field("previous"));
  if (!previous) return fail(previous.error());

  // No name at all is acceptable; only a name that is present has to pass. A bad `previous`
  // refuses the whole pointer even when `generation` is fine.
  auto unsafe = [](const std::optional<std::string>& n) { return n && !is_safe_repair_name(*n); };
  if (*schema != kToolPointerSchema || *platform_name != platform::kToolFolder ||
      unsafe(*generation) || unsafe(*previous)) {
    return fail(std::string(kPointerUnsupported));
  }
  Pointer p;
  p.schema = kToolPointerSchema;
  p.platform = std::move(*platform_name);
  p.generation = std::move(*generation);
  p.previous = std::move(*previous);
  return p;
}

}  // namespace

bool is_safe_repair_name(std::string_view name) {
  // Both dot names consist of allowed characters, so the loop below would let them through, and
  // joined to the repair folder they would mean that folder or its parent.
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  // The test is per byte, so a separator or any part of a multi-byte character refuses the name:
  // "gen-1.2" passes, "a/b" fails at the slash. A name that passes is therefore a single path
  // component.
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

fs::path repair_folder(const fs::path& state_folder) {
  return state_folder / "tool-repair" / std::string(platform::kToolFolder);
}

Result<std::optional<Pointer>> read_tool_pointer(const fs::path& repair) {
  const fs::path file = repair / std::string(kToolPointerFile);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(file, ec);
  // This has to come before the test of `ec`, because symlink_status may set `ec` for a missing
  // file too. Swapped, a state folder without repairs would give an error instead of "no pointer".
  if (st.type() == fs::file_type::not_found) return std::optional<Pointer>{};
  if (ec) return fail(os_text(ec));
  // Anything but a plain file (a link, a folder, and also a pipe, whose open
  // would block the tool search) is refused.
  if (st.type() != fs::file_type::regular) return fail(std::string(kPointerInvalid));
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return fail(os_text(ec));
  // Exactly 16384 bytes are still accepted; 16385 are not.
  if (size > kToolPointerMaxBytes) return fail(std::string(kPointerInvalid));

  // The checks above went by path, and the file can be replaced before it is opened. The size
  // limit and the refusal of links are therefore applied again to the read itself.
  auto read = file_ops::read_bounded(file, kToolPointerMaxBytes, /*nofollow=*/true);
  if (!read) return fail(read.error());
  if (read->too_large) return fail(std::string(kPointerInvalid));
  auto doc = json::parse(read->bytes);
  if (!doc) return fail(doc.error());
  auto pointer = decode_pointer(*doc);
  if (!pointer) return fail(pointer.error());
  return std::optional<Pointer>{std::move(*pointer)};
}

Result<fs::path> check_generation_folder(const fs::path& repair, std::string_view name) {
  if (!is_safe_repair_name(name)) return fail(std::string(kUnsafeFolder));
  const fs::path folder = repair / std::string(name);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  // A missing folder may be reported here through `ec` or below through the file type alone; both
  // ways end in the system's text for a missing file.
  if (ec) return fail(os_text(ec));
  if (st.type() == fs::file_type::not_found) {
    return fail(platform::os_error_text(static_cast<int>(std::errc::no_such_file_or_directory)));
  }
  if (st.type() != fs::file_type::directory) return fail(std::string(kNoFolder));
  return folder;
}

std::optional<fs::path> active_repair_folder(const fs::path& state_folder) {
  // Every folder from the state folder down to the one a tool is run from
  // must be beyond other users' reach, or one of them could plant a tool.
  if (!file_ops::check_trusted_folder(state_folder, state::state_folder_trust(state_folder))) {
    return std::nullopt;
  }
  const fs::path repair = repair_folder(state_folder);
  // The parent goes first, so the walk runs downwards: "tool-repair", then the platform folder in
  // it. The generation folder follows once the pointer has named it.
  for (const fs::path& step : {repair.parent_path(), repair}) {
    if (!file_ops::check_trusted_folder(step, file_ops::FolderTrust::OwnerOnlyWrites)) {
      return std::nullopt;
    }
  }
  auto pointer = read_tool_pointer(repair);
  // Three cases end alike here: a pointer that cannot be read, no pointer file, and a pointer that
  // names no active generation.
  if (!pointer || !pointer->has_value() || !(*pointer)->generation) return std::nullopt;
  auto folder = check_generation_folder(repair, *(*pointer)->generation);
  if (!folder || !file_ops::check_trusted_folder(*folder, file_ops::FolderTrust::OwnerOnlyWrites)) {
    return std::nullopt;
  }
  return std::move(*folder);
}

std::optional<fs::path> repaired_tool_path_in(const fs::path& state_folder, std::string_view name) {
  // Checked before the name becomes part of a path, so only the fixed tool names are ever joined
  // to the folder.
  if (!is_media_tool_name(name)) return std::nullopt;
  auto folder = active_repair_folder(state_folder);
  if (!folder) return std::nullopt;
  fs::path exe = *folder / tool_executable_name(name);
  std::error_code ec;
  // A missing file has another type than regular and ends here as well. A link is refused because
  // its target could lie outside the folders checked above.
  if (fs::symlink_status(exe, ec).type() != fs::file_type::regular || ec) return std::nullopt;
  return exe;
}

std::optional<fs::path> repaired_tool_path(std::string_view name) {
  // An unknown name returns before the state folder is looked up. The same test stays in
  // repaired_tool_path_in() because that function can be called directly.
  if (!is_media_tool_name(name)) return std::nullopt;
  return repaired_tool_path_in(state::state_dir(), name);
}

}  // namespace velk::tools
