#pragma once
// Tool repair: replaces the six media tools with builds downloaded from the
// tool server and checked against its SHA-256 manifest, without touching the
// installed tools. Each repair assembles a complete new generation folder in
// the repair folder (state / "tool-repair" / "linux"), checks that all six
// tools in it run, and only then replaces the pointer "active.json" (read by
// engine/tool_pointer) with one naming it and the generation before it, so
// that one step can be rolled back. Generations are never deleted once
// active; a failed or cancelled repair removes the folder it created.
//
// An operation runs entirely on its caller's thread and holds the repair
// lock ("repair.lock", an flock taken without waiting) until it returns, so
// repairs and rollbacks of all threads and processes run one at a time. The
// cancel flag may be set from any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "base/result.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "engine/tool_pointer.hpp"
#include "net/url.hpp"

namespace velk::updates {

namespace fs = std::filesystem;

namespace tool_repair_text {
inline constexpr std::string_view kUnknownTarget = "알 수 없는 도구 복구 대상입니다.";
inline constexpr std::string_view kQueryOrFragment =
    "도구 서버 주소에 query/fragment를 사용할 수 없습니다.";
inline constexpr std::string_view kBusy = "다른 도구 복구 작업이 실행 중입니다.";
inline constexpr std::string_view kUnsafeLock = "안전하지 않은 도구 잠금 파일입니다.";
inline constexpr std::string_view kManifestNotUtf8 = "SHA256 manifest UTF-8 오류";
inline constexpr std::string_view kManifestFormat = "SHA256 manifest 형식 오류";
inline constexpr std::string_view kUnsafeManifestEntry =
    "안전하지 않은 SHA256 manifest 항목입니다.";
inline constexpr std::string_view kDuplicateManifestEntry = "중복 SHA256 manifest 항목입니다.";
inline constexpr std::string_view kMissingManifestEntryPrefix = "SHA256 manifest 항목 없음: ";
inline constexpr std::string_view kDigestMismatchPrefix = "SHA256 불일치: ";
inline constexpr std::string_view kUnsupportedSourceFile =
    "도구 복구 원본에 지원하지 않는 파일이 있습니다.";
inline constexpr std::string_view kSourceTooLarge = "도구 복구 원본 크기 제한 초과";
inline constexpr std::string_view kGenerationTooLarge = "도구 복구 크기 제한 초과";
inline constexpr std::string_view kNothingRepaired = "복구한 도구가 없습니다.";
}  // namespace tool_repair_text

// Files and folders of the repair folder.
inline constexpr std::string_view kRepairLockFile = "repair.lock";
inline constexpr std::string_view kRepairReceiptFile = "repair-receipt.json";
inline constexpr std::string_view kGenerationPrefix = "generation-";
inline constexpr std::string_view kShaManifestFile = "SHA256SUMS.txt";

// Progress labels, sent in this order (tool names between the last two).
inline constexpr std::string_view kProgressManifest = "SHA256 manifest";
inline constexpr std::string_view kProgressSupport = "support libraries";
inline constexpr std::string_view kProgressVerification = "execution verification";

// Limits.
inline constexpr std::uint64_t kManifestLimit = 1'048'576;
inline constexpr std::uint64_t kToolDownloadLimit = 536'870'912;
inline constexpr std::uint64_t kSupportFileLimit = 536'870'912;
inline constexpr std::uint64_t kSupportTotalLimit = 2'147'483'648;
inline constexpr std::uint64_t kGenerationLimit = 2'147'483'648;
inline constexpr std::size_t kCopyBufferBytes = 65'536;

// The tool argument "all" for every tool.
inline constexpr std::string_view kAllTools = "all";

// File name -> SHA-256 (64 lower-case hexadecimal digits).
using ShaManifest = std::map<std::string, std::string, std::less<>>;

// The outcome of a repair or a rollback; also "repair-receipt.json".
struct RepairReceipt {
  std::string action;  // "repair" or "rollback"
  std::optional<std::string> generation;
  std::optional<std::string> previous;
  std::vector<std::string> installed;  // tools downloaded, in target order
  std::vector<tools::Health> tools;    // the verification, in tool order
};

// Test and embedding hooks of a repair run.
struct ToolRepairSettings {
  fs::path ca_file;  // trust these roots in place of the system's (tests)
};

// The variable naming another tool server.
inline constexpr const char* kBinaryBaseUrlVariable = "HLVRX_BINARY_BASE_URL";

// The tool server address when the caller was given none: the variable's
// value when it is set and valid UTF-8 (even empty), else the maker's
// service's "/native/binaries". Not checked: pass it to repair_tools.
std::string tool_server_url();

// The tools a tool argument downloads: "all" gives the six, "ffmpeg" or
// "ffprobe" the pair, another tool name that tool; anything else (compared
// exactly) "알 수 없는 도구 복구 대상입니다.".
Result<std::vector<std::string_view>> repair_targets(std::string_view argument);

// Checks a tool server address and normalises it to end in exactly one "/".
// Errors: the URL parser's text, the download address rule, or a query or
// fragment (even an empty one).
Result<net::Url> check_tool_server_url(std::string_view text);

// Parses "SHA256SUMS.txt": "<64 hex> <name>" or "<64 hex> *<name>" lines,
// blank lines and "#" comments skipped. Errors: kManifestFormat for a line
// without white space, kUnsafeManifestEntry for a bad hash or a name that
// fails is_safe_repair_name, kDuplicateManifestEntry for a repeated name.
Result<ShaManifest> parse_sha256_manifest(std::string_view text);

// Creates the repair folder with its parents and takes the exclusive lock
// on its "repair.lock" without waiting (kBusy when held elsewhere,
// kUnsafeLock when the file is a link). Held while the returned lock lives.
Result<platform::FileLock> take_repair_lock(const fs::path& repair_folder);

// The pointer's text: the four keys in order, two-space indentation, no
// final line break.
std::string tool_pointer_text(const tools::Pointer& pointer);

// Replaces "active.json" atomically (".tmp" + 6 characters, flushed, then
// renamed over it); on failure the old pointer is untouched.
Result<void> write_tool_pointer(const fs::path& repair_folder, const tools::Pointer& pointer);

// Where the tools a repair does not download come from: the active
// generation, else the folder of the first ffmpeg candidate of origin
// "bundled" or "development" that exists; else none.
std::optional<fs::path> current_tool_folder(const fs::path& state_folder);

// Copies every entry of `source` into `generation` through one 64 KiB
// buffer, flushed, with the source's mode masked to 0755. A folder, a link
// or another non-regular entry refuses the whole copy
// (kUnsupportedSourceFile); a file over 512 MiB or 2 GiB in all,
// kSourceTooLarge.
Result<void> copy_support_libraries(const fs::path& source, const fs::path& generation,
                                    const CancelFlag& cancel);

// The sum of the sizes of the folder's direct entries (links not followed).
Result<std::uint64_t> folder_size_total(const fs::path& folder);

// The receipt as a JSON object (action, generation, previous, installed,
// tools); fails only for a tool path that is not UTF-8.
Result<nlohmann::ordered_json> repair_receipt_to_json(const RepairReceipt& receipt);

// Writes the receipt's JSON (two-space indentation, no final line break) to
// an open file and flushes it to disk.
Result<void> write_repair_receipt(int fd, const RepairReceipt& receipt);

// "취소됨" when the flag is set.
Result<void> check_cancelled(const CancelFlag& cancel);

// Repairs the tools of `argument` from the tool server at `base_url` into a
// new generation of the state folder's repair folder and activates it.
// Progress stages go to `progress`. On any failure the pointer is unchanged
// and the new generation folder is gone.
Result<RepairReceipt> repair_tools(const fs::path& state_folder, std::string_view argument,
                                   std::string_view base_url, const CancelFlag& cancel,
                                   const ProgressSender& progress,
                                   const ToolRepairSettings& settings = {});

// Swaps the pointer's generation and previous after verifying the previous
// one (when there is one). "복구한 도구가 없습니다." without an active
// generation.
Result<RepairReceipt> rollback_tools(const fs::path& state_folder, const CancelFlag& cancel);

}  // namespace velk::updates
