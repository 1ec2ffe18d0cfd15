/*
 * Builds a new folder of tools, a generation, and switches to it by replacing one pointer file, or
 * switches back to the previous one. A repair reads the old pointer, fetches the checksum
 * manifest, copies the files now in use, downloads the targets over them, checks the result and
 * writes a receipt before the pointer moves. Until that last write the old pointer stays in force,
 * and a guard deletes the unfinished folder on failure. Repair and rollback both take an exclusive
 * lock before they read the pointer and hold it until they return, so two runs cannot overwrite
 * each other's switch.
 */
#include "updates/tool_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/identity.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "engine/tool_names.hpp"
#include "records/state_store.hpp"
#include "updates/tool_download.hpp"

namespace velk::updates {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kActionRepair = "repair";
constexpr std::string_view kActionRollback = "rollback";
constexpr mode_t kExecutableMode = 0755;
// A downloaded tool is written owner-only and not executable until its
// digest matched.
constexpr mode_t kUnverifiedMode = 0600;

Unexpected fail_errno(int err) { return fail(platform::os_error_text(err)); }

// The new file `path`, never through a link and never over an existing entry.
Result<platform::UniqueFd> create_new_file(const fs::path& path, mode_t mode) {
  // An existing name fails with EEXIST, so callers remove a copied file first. The umask can take
  // bits away from `mode`; final permissions are therefore set with set_mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail_errno(errno);
  return platform::UniqueFd(fd);
}

Result<void> set_mode(int fd, mode_t mode) {
  // Works on the open descriptor, so the file that changes is the one just written, whatever its
  // name points to by now, and the umask plays no part.
  if (::fchmod(fd, mode) != 0) return fail_errno(errno);
  return ok();
}

Result<void> flush(int fd) {
  if (const int err = platform::fsync_fd(fd); err != 0) return fail_errno(err);
  return ok();
}

// Removes a generation folder this run created unless the run succeeded.
class GenerationGuard {
 public:
  explicit GenerationGuard(fs::path folder) : folder_(std::move(folder)) {}
  GenerationGuard(const GenerationGuard&) = delete;
  GenerationGuard& operator=(const GenerationGuard&) = delete;
  // Any return before keep() deletes the folder with everything copied or downloaded so far. The
  // guard cannot be copied, since a second owner would delete a folder that the first one kept.
  ~GenerationGuard() {
    if (!kept_) file_ops::remove_all_quiet(folder_);
  }
  void keep() { kept_ = true; }

 private:
  fs::path folder_;
  bool kept_ = false;
};

Result<fs::path> create_generation_folder(const fs::path& repair_folder) {
  for (;;) {
    fs::path folder = file_ops::random_sibling(repair_folder, kGenerationPrefix);
    // mkdir tests and claims the name in one step. A name already taken leads to another draw, any
    // other error ends the loop, so the returned folder is one this run made and may delete.
    if (::mkdir(folder.c_str(), 0755) == 0) return folder;
    if (errno != EEXIST) return fail_errno(errno);
  }
}

Result<void> verify_generation(const fs::path& folder, const CancelFlag& cancel,
                               std::vector<tools::Health>& out) {
  auto checked = tools::check_repaired_tools(folder, cancel);
  if (!checked) return fail(std::move(checked).error());
  out = std::move(*checked);
  return ok();
}

// Downloads one tool into `destination` and makes it executable only once its
// digest matches the manifest.
Result<void> download_tool(net::HttpClient& client, const net::Url& base, std::string_view name,
                           const std::string& expected, const fs::path& destination,
                           const CancelFlag& cancel) {
  std::error_code ec;
  // Has to run before create_new_file, which refuses an existing name. A name that is absent is no
  // error here.
  fs::remove(destination, ec);  // a copied file of that name; a link itself, not its target
  if (ec) return fail(platform::os_error_text(ec));
  auto fd = create_new_file(destination, kUnverifiedMode);
  if (!fd) return fail(std::move(fd).error());
  const std::string file = tools::tool_executable_name(name);
  auto url = net::resolve_url(base, std::string(platform::kToolFolder) + "/" + file);
  if (!url) return fail(std::move(url).error());
  DownloadSink sink = DownloadSink::file(fd->get());
  auto digest = download_tool_file(client, *url, kToolDownloadLimit, sink, cancel);
  if (!digest) return fail(std::move(digest).error());
  if (Result<void> f = flush(fd->get()); !f) return f;
  // Both sides are lower case, so a plain comparison is enough. A mismatch leaves the file without
  // execute permission, and the generation guard then removes it.
  if (*digest != expected) return fail(std::string(tool_repair_text::kDigestMismatchPrefix) + file);
  return set_mode(fd->get(), kExecutableMode);
}

Result<void> write_receipt_file(const fs::path& generation, const RepairReceipt& receipt) {
  const fs::path path = generation / kRepairReceiptFile;
  // A receipt copied from the source generation is replaced, never written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_errno(errno);
  auto fd = create_new_file(path, 0644);
  if (!fd) return fail(std::move(fd).error());
  return write_repair_receipt(fd->get(), receipt);
}

}  // namespace

std::string tool_server_url() {
  // A value that is not valid UTF-8 is passed over without a message and the built-in address is
  // used.
  if (auto value = platform::env(kBinaryBaseUrlVariable); value && text::is_valid_utf8(*value))
    return *value;
  return std::string(identity::kBinaryBaseUrl);
}

Result<std::vector<std::string_view>> repair_targets(std::string_view argument) {
  if (argument == kAllTools)
    return std::vector<std::string_view>(tools::kMediaToolNames.begin(),
                                         tools::kMediaToolNames.end());
  // Either name selects both tools, so the pair is replaced from the same manifest. The indexes
  // rely on these two being the first entries of kMediaToolNames.
  if (argument == "ffmpeg" || argument == "ffprobe")
    return std::vector<std::string_view>{tools::kMediaToolNames[0], tools::kMediaToolNames[1]};
  for (std::string_view name : tools::kMediaToolNames) {
    // Returns the table's own view, not `argument`, so the result does not depend on the caller's
    // text staying alive.
    if (name == argument) return std::vector<std::string_view>{name};
  }
  return fail(tool_repair_text::kUnknownTarget);
}

Result<net::Url> check_tool_server_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return fail(std::move(url).error());
  if (Result<void> r = check_tool_download_url(*url); !r) return fail(std::move(r).error());
  // Tool paths are appended to this address as text; after a "?" or "#" they would become part of
  // the query or fragment instead of the path.
  if (url->has_query() || url->has_fragment()) return fail(tool_repair_text::kQueryOrFragment);
  std::string base = url->text();
  while (!base.empty() && base.back() == '/') base.pop_back();
  base += '/';
  return net::parse_url(base);
}

// Reads lines of a digest, white space and a file name into a map from name to digest. One bad
// line fails the whole manifest, even when it concerns a tool nobody asked for. Blank lines and
// lines starting with "#" are skipped, and an empty text gives an empty map.
Result<ShaManifest> parse_sha256_manifest(std::string_view text) {
  ShaManifest out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed is still read: `end` is npos, the line takes all that
    // remains, and the emptied text stops the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;

    // The first white-space character, by code point.
    const std::u32string cps = text::to_utf32(line);
    std::size_t split = 0;
    while (split < cps.size() && !text::is_unicode_whitespace(cps[split])) ++split;
    // The line is already trimmed, so having no white space means a digest without a name or a
    // name without a digest.
    if (split == cps.size()) return fail(tool_repair_text::kManifestFormat);
    const std::string hash = text::to_utf8(std::u32string_view(cps).substr(0, split));
    const std::string rest = text::to_utf8(std::u32string_view(cps).substr(split + 1));
    std::string_view name = text::trim(rest);
    // The asterisk is the binary-mode mark of sha256sum. For 64 digits, two spaces and "*ffmpeg",
    // the split is at 64, the rest is " *ffmpeg", trimming gives "*ffmpeg" and the key becomes
    // "ffmpeg".
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);

    if (hash.size() != 64 ||
        hash.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        !tools::is_safe_repair_name(name))
      return fail(tool_repair_text::kUnsafeManifestEntry);
    // A repeated name is refused even when both digests agree, so the result never depends on
    // which line came first.
    if (out.contains(name)) return fail(tool_repair_text::kDuplicateManifestEntry);
    // Lower case here is what lets download_tool compare with the hasher's digits directly.
    out.emplace(std::string(name), text::ascii_lower(hash));
  }
  return out;
}

// The folder is created first because the lock file lives inside it. A lock held elsewhere gives
// the busy message at once instead of waiting. The caller must keep the returned lock in a
// variable for as long as it works on the pointer.
Result<platform::FileLock> take_repair_lock(const fs::path& repair_folder) {
  std::error_code ec;
  fs::create_directories(repair_folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  const fs::path lock_path = repair_folder / kRepairLockFile;
  if (file_ops::is_symlink(lock_path)) return fail(tool_repair_text::kUnsafeLock);
  platform::FileLock lock;
  auto status =
      platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Exclusive, lock);
  if (!status) return fail(std::move(status).error());
  if (*status != platform::FileLock::Status::Acquired) return fail(tool_repair_text::kBusy);
  return lock;
}

std::string tool_pointer_text(const tools::Pointer& pointer) {
  // An absent name is written as null, so both keys are present in the file whatever their values.
  auto name = [](const std::optional<std::string>& n) -> ordered_json {
    return n ? ordered_json(*n) : ordered_json(nullptr);
  };
  ordered_json j = ordered_json::object();
  j["schema"] = pointer.schema;
  j["platform"] = pointer.platform;
  j["generation"] = name(pointer.generation);
  j["previous"] = name(pointer.previous);
  return json_writer::dump_indented(j);
}

// This is the moment a repair or rollback takes effect. The atomic replacement lets a reader see
// either the old pointer or the new one, never half of one.
Result<void> write_tool_pointer(const fs::path& repair_folder, const tools::Pointer& pointer) {
  return file_ops::write_atomic(repair_folder / tools::kToolPointerFile, tool_pointer_text(pointer),
                                file_ops::Durability::Durable);
}

// Finds the folder whose files the next generation starts from: the active generation if there is
// one, otherwise the first bundled or development folder that exists. Only the first media tool's
// candidates are consulted. Without a result the repair goes on and copies nothing.
std::optional<fs::path> current_tool_folder(const fs::path& state_folder) {
  if (auto active = tools::active_repair_folder(state_folder)) return active;
  for (const tools::ToolCandidate& c : tools::tool_candidates(tools::kMediaToolNames[0])) {
    // The whole parent folder gets copied, so a candidate of any other origin is passed over.
    if (c.origin != tools::kOriginBundled && c.origin != tools::kOriginDevelopment) continue;
    const fs::path parent = c.path.parent_path();
    std::error_code ec;
    if (fs::is_directory(parent, ec)) return parent;
  }
  return std::nullopt;
}

// Copies each regular file of the source, tools included and not just libraries. That is what
// keeps the other tools present when a single one is repaired. The copy is flat: a subfolder or
// link in the source fails the run and is not skipped.
Result<void> copy_support_libraries(const fs::path& source, const fs::path& generation,
                                    const CancelFlag& cancel) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fail(platform::os_error_text(ec));
  std::uint64_t total = 0;
  std::string buffer(kCopyBufferBytes, '\0');
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(platform::os_error_text(ec));
    if (Result<void> c = check_cancelled(cancel); !c) return c;
    const fs::path from = it->path();
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return fail_errno(errno);
    // Links and folders would carry files from outside the source into the
    // generation; FIFOs and devices would block or never end.
    if (!S_ISREG(st.st_mode)) return fail(tool_repair_text::kUnsupportedSourceFile);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Checks the listed size before anything is opened. Each file is tested alone first, so a huge
    // size never reaches the addition.
    if (size > kSupportFileLimit || total + size > kSupportTotalLimit)
      return fail(tool_repair_text::kSourceTooLarge);

    // The name may have changed meaning since lstat. Opening without following links or blocking,
    // then asking the descriptor itself whether it is a regular file, settles what is really being
    // read.
    const int in_fd = platform::open_read_nofollow_nonblock(from);
    if (in_fd < 0) return fail_errno(-in_fd);
    platform::UniqueFd in(in_fd);
    platform::FileInfo info;
    if (const int err = platform::fstat_info(in.get(), info); err != 0) return fail_errno(err);
    if (!info.regular) return fail(tool_repair_text::kUnsupportedSourceFile);
    auto out = create_new_file(generation / from.filename(), kUnverifiedMode);
    if (!out) return fail(std::move(out).error());

    std::uint64_t copied = 0;
    for (;;) {
      // Asked once per buffer, so a cancel does not have to wait for a large file to finish.
      if (Result<void> c = check_cancelled(cancel); !c) return c;
      const std::int64_t n = platform::read_some(in.get(), buffer.data(), buffer.size());
      if (n < 0) return fail_errno(static_cast<int>(-n));
      if (n == 0) break;
      copied += static_cast<std::uint64_t>(n);
      // A file that grows while it is copied still keeps to the limits.
      if (copied > kSupportFileLimit || total + copied > kSupportTotalLimit)
        return fail(tool_repair_text::kSourceTooLarge);
      if (const int err = platform::write_all(
              out->get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
          err != 0)
        return fail_errno(err);
    }
    total += copied;
    if (Result<void> f = flush(out->get()); !f) return f;
    // The mask keeps the source's execute bits but drops group and other write and the set-user-ID
    // bit: 0775 becomes 0755, 04755 becomes 0755, and 0644 stays as it is.
    if (Result<void> m = set_mode(out->get(), st.st_mode & kExecutableMode); !m) return m;
  }
  return ok();
}

// Adds up the sizes of the direct entries only, which is enough for a generation because copying
// and downloading never create subfolders in it. A link would count with its own size, not its
// target's.
Result<std::uint64_t> folder_size_total(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(platform::os_error_text(ec));
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return fail_errno(errno);
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

Result<ordered_json> repair_receipt_to_json(const RepairReceipt& receipt) {
  auto health = tools::health_list_to_json(receipt.tools);
  if (!health) return fail(std::move(health).error());
  auto name = [](const std::optional<std::string>& n) -> ordered_json {
    return n ? ordered_json(*n) : ordered_json(nullptr);
  };
  ordered_json j = ordered_json::object();
  j["action"] = receipt.action;
  j["generation"] = name(receipt.generation);
  j["previous"] = name(receipt.previous);
  j["installed"] = receipt.installed;
  j["tools"] = std::move(*health);
  return j;
}

Result<void> write_repair_receipt(int fd, const RepairReceipt& receipt) {
  // The conversion comes before the first write, so a health list that cannot be expressed as JSON
  // leaves the file empty. The descriptor stays open and belongs to the caller.
  auto j = repair_receipt_to_json(receipt);
  if (!j) return fail(std::move(j).error());
  if (const int err = platform::write_all(fd, json_writer::dump_indented(*j)); err != 0)
    return fail_errno(err);
  return flush(fd);
}

Result<void> check_cancelled(const CancelFlag& cancel) {
  if (cancel.is_set()) return fail(process_text::kCancelled);
  return ok();
}

Result<RepairReceipt> repair_tools(const fs::path& state_folder, std::string_view argument,
                                   std::string_view base_url, const CancelFlag& cancel,
                                   const ProgressSender& progress,
                                   const ToolRepairSettings& settings) {
  // The tool name and the server address are checked before anything touches the disk or the
  // network, so a wrong argument changes nothing.
  auto targets = repair_targets(argument);
  if (!targets) return fail(std::move(targets).error());
  auto base = check_tool_server_url(base_url);
  if (!base) return fail(std::move(base).error());
  if (!state_folder.empty()) {
    if (auto made = state::prepare_state_folder(state_folder); !made) {
      return fail(std::move(made).error());
    }
  }
  const fs::path folder = tools::repair_folder(state_folder);
  auto lock = take_repair_lock(folder);
  if (!lock) return fail(std::move(lock).error());
  if (Result<void> c = check_cancelled(cancel); !c) return fail(std::move(c).error());
  // Read before any download, so an unreadable pointer ends the run early. Its generation becomes
  // the new pointer's `previous`.
  auto old_pointer = tools::read_tool_pointer(folder);
  if (!old_pointer) return fail(std::move(old_pointer).error());
  auto client = make_tool_download_client(settings.ca_file);
  if (!client) return fail(std::move(client).error());

  emit_stage(progress, kProgressManifest);
  auto manifest_url = net::resolve_url(
      *base, std::string(platform::kToolFolder) + "/" + std::string(kShaManifestFile));
  if (!manifest_url) return fail(std::move(manifest_url).error());
  std::string manifest_text;
  DownloadSink memory = DownloadSink::memory(manifest_text);
  auto manifest_digest = download_tool_file(*client, *manifest_url, kManifestLimit, memory, cancel);
  if (!manifest_digest) return fail(std::move(manifest_digest).error());
  if (!text::is_valid_utf8(manifest_text)) return fail(tool_repair_text::kManifestNotUtf8);
  auto manifest = parse_sha256_manifest(manifest_text);
  if (!manifest) return fail(std::move(manifest).error());
  // All targets must be listed before a folder is made or a tool fetched. This loop is also what
  // makes the unchecked manifest lookup in the download loop valid.
  for (std::string_view name : *targets) {
    const std::string file = tools::tool_executable_name(name);
    if (!manifest->contains(file))
      return fail(std::string(tool_repair_text::kMissingManifestEntryPrefix) + file);
  }

  auto generation = create_generation_folder(folder);
  if (!generation) return fail(std::move(generation).error());
  // Declared after the lock and so destroyed before it: on failure the folder is deleted while the
  // lock is still held.
  GenerationGuard guard(*generation);

  // Copying has to precede the downloads. The other way round, create_new_file would meet the
  // fresh tool's name and fail.
  if (auto source = current_tool_folder(state_folder)) {
    emit_stage(progress, kProgressSupport);
    if (Result<void> r = copy_support_libraries(*source, *generation, cancel); !r)
      return fail(std::move(r).error());
  }

  RepairReceipt receipt;
  receipt.action = std::string(kActionRepair);
  for (std::string_view name : *targets) {
    if (Result<void> c = check_cancelled(cancel); !c) return fail(std::move(c).error());
    emit_stage(progress, name);
    const std::string file = tools::tool_executable_name(name);
    if (Result<void> r = download_tool(*client, *base, name, manifest->find(file)->second,
                                       *generation / file, cancel);
        !r)
      return fail(std::move(r).error());
    receipt.installed.emplace_back(name);
  }

  auto size = folder_size_total(*generation);
  if (!size) return fail(std::move(size).error());
  // Copied and downloaded files are measured together, since the earlier limits apply to each tool
  // and to the copied files separately.
  if (*size > kGenerationLimit) return fail(tool_repair_text::kGenerationTooLarge);

  emit_stage(progress, kProgressVerification);
  // Runs before the receipt is written because the receipt carries the health list found here.
  if (Result<void> v = verify_generation(*generation, cancel, receipt.tools); !v)
    return fail(std::move(v).error());

  receipt.generation = generation->filename().string();
  // Only one step back is remembered. If the old pointer named B with previous A, a repair that
  // makes C records C with previous B, and A is no longer named. On a first repair `previous`
  // stays empty.
  receipt.previous = *old_pointer ? (*old_pointer)->generation : std::nullopt;
  if (Result<void> w = write_receipt_file(*generation, receipt); !w)
    return fail(std::move(w).error());
  // The last point at which a cancel counts; from here the switch is carried through.
  if (Result<void> c = check_cancelled(cancel); !c) return fail(std::move(c).error());

  tools::Pointer pointer;
  pointer.platform = std::string(platform::kToolFolder);
  pointer.generation = receipt.generation;
  pointer.previous = receipt.previous;
  if (Result<void> w = write_tool_pointer(folder, pointer); !w) return fail(std::move(w).error());
  // Comes only after the pointer names this folder; had the write failed, the guard would delete a
  // folder nothing refers to.
  guard.keep();
  return receipt;
}

// Swaps the pointer's two names and downloads nothing. C with previous B becomes B with previous
// C, so a second rollback returns to C. With no previous, C becomes an empty generation with
// previous C, and another rollback then fails because no generation is active.
Result<RepairReceipt> rollback_tools(const fs::path& state_folder, const CancelFlag& cancel) {
  const fs::path folder = tools::repair_folder(state_folder);
  auto lock = take_repair_lock(folder);
  if (!lock) return fail(std::move(lock).error());
  if (Result<void> c = check_cancelled(cancel); !c) return fail(std::move(c).error());
  auto old_pointer = tools::read_tool_pointer(folder);
  if (!old_pointer) return fail(std::move(old_pointer).error());
  if (!*old_pointer || !(*old_pointer)->generation) return fail(tool_repair_text::kNothingRepaired);
  const tools::Pointer& old = **old_pointer;

  RepairReceipt receipt;
  receipt.action = std::string(kActionRollback);
  receipt.generation = old.previous;
  receipt.previous = old.generation;
  // The older folder may have been damaged or removed since it was last used, so it is checked
  // again before the switch. Without a previous generation there is nothing to check, and the
  // receipt's tool list stays empty.
  if (old.previous) {
    auto target = tools::check_generation_folder(folder, *old.previous);
    if (!target) return fail(std::move(target).error());
    if (Result<void> v = verify_generation(*target, cancel, receipt.tools); !v)
      return fail(std::move(v).error());
  }
  if (Result<void> c = check_cancelled(cancel); !c) return fail(std::move(c).error());

  tools::Pointer pointer;
  pointer.platform = std::string(platform::kToolFolder);
  pointer.generation = receipt.generation;
  pointer.previous = receipt.previous;
  // No guard is needed, since rollback creates no generation; a failure before this write leaves
  // the old pointer in force.
  if (Result<void> w = write_tool_pointer(folder, pointer); !w) return fail(std::move(w).error());
  return receipt;
}

}  // namespace velk::updates
