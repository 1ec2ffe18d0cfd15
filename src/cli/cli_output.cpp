/*
 * Places finished files into an output folder under free names, as a set that either arrives whole
 * or is rolled back. Publishing first checks every staged file, then creates the folder and takes
 * its lock, then searches for a common number, and only then links or copies. The search has to
 * happen under the lock, or another publisher could take the names in between. A program that
 * ignores the lock can still take one, but the link or exclusive create then fails instead of
 * replacing its file.
 */
#include "cli/cli_output.hpp"

#include <cerrno>
#include <set>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"

namespace velk::cli {

namespace fs = std::filesystem;

namespace {

std::string cancelled() { return std::string(process_text::kCancelled); }

// A taken place: something there when links are followed, or a link at all.
Result<bool> is_taken(const fs::path& p) {
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as taken. A missing path is the free
  // place being looked for, not an error.
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(platform::os_error_text(ec));
  return fs::exists(st);
}

// Both kinds of slash are refused on every platform, so joining the name to the output folder
// cannot lead out of it.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

Result<void> copy_into_new_file(const fs::path& source, const fs::path& target,
                                const CancelFlag& cancel) {
  // Exclusive creation fails when the target exists. That return comes before give_up, so a file
  // made by someone else is never deleted; after it, the target is ours to remove.
  const int out_fd = platform::create_exclusive(target);
  if (out_fd < 0) return fail(platform::os_error_text(-out_fd));
  platform::UniqueFd out(out_fd);
  auto give_up = [&](std::string message) -> Result<void> {
    // Closed before the removal because some systems refuse to delete an open file.
    out.reset();
    file_ops::remove_all_quiet(target);
    return fail(std::move(message));
  };
  const int in_fd = platform::open_read(source);
  if (in_fd < 0) return give_up(platform::os_error_text(-in_fd));
  platform::UniqueFd in(in_fd);
  std::string buffer(kResultCopyChunk, '\0');
  while (true) {
    if (cancel.is_set()) return give_up(cancelled());
    const std::int64_t n = platform::read_some(in.get(), buffer.data(), buffer.size());
    // Zero and -EPIPE both end the data; any other negative value is a negated error number.
    if (n == -EPIPE || n == 0) break;
    if (n < 0) return give_up(platform::os_error_text(static_cast<int>(-n)));
    if (int e = platform::write_all(out.get(), std::string_view(buffer.data(), n)); e != 0) {
      return give_up(platform::os_error_text(e));
    }
  }
  // Success is reported only after the flush, and a failed flush removes the copy like any other
  // error.
  if (int e = platform::fsync_fd(out.get()); e != 0) return give_up(platform::os_error_text(e));
  return ok();
}

}  // namespace

Result<void> link_or_copy_result(const fs::path& source, const fs::path& target,
                                 const CancelFlag& cancel) {
  if (cancel.is_set()) return fail(cancelled());
  std::error_code ec;
  fs::create_hard_link(source, target, ec);
  if (!ec) return ok();
  // A taken target ends here, since a copy would meet the same file. Other link errors, such as
  // source and target on different file systems, fall through to the copy.
  if (ec == std::errc::file_exists) return fail(platform::os_error_text(ec));
  if (cancel.is_set()) return fail(cancelled());
  return copy_into_new_file(source, target, cancel);
}

Result<std::vector<fs::path>> publish_cli_results(const fs::path& staging_folder,
                                                  const fs::path& output_folder,
                                                  const std::vector<StagedResult>& results,
                                                  const CancelFlag& cancel) {
  if (cancel.is_set()) return fail(cancelled());
  if (results.empty()) return fail(std::string(output_text::kNothingToPublish));
  std::set<std::string, std::less<>> names;
  for (const StagedResult& r : results) {
    // Equal names would lead to the same target, because one number is shared by the whole set.
    if (!names.insert(r.output_name).second || !plain_file_name(r.output_name)) {
      return fail(std::string(output_text::kUnsafeName));
    }
    std::error_code ec;
    fs::file_status st = fs::symlink_status(r.staged_path, ec);
    if (ec || !fs::exists(st)) {
      return fail(platform::os_error_text(
          ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    if (fs::is_directory(st) || fs::is_symlink(st)) {
      return fail(std::string(output_text::kNotRegular));
    }
    // The file must lie directly in the staging folder; one in a subfolder is refused.
    const fs::path parent = paths::parent(r.staged_path);
    if (parent.empty() || !paths::equal_components(parent, staging_folder)) {
      return fail(std::string(output_text::kNotRegular));
    }
  }

  std::error_code ec;
  fs::create_directories(output_folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  const fs::path lock_path = output_folder / kCliLockName;
  // Tested before the lock is opened, as opening a link could create or lock a file elsewhere.
  if (file_ops::is_symlink(lock_path)) return fail(std::string(output_text::kUnsafeLock));
  // Declared at function level so that it covers both the number search and the placement.
  platform::FileLock lock;
  auto status =
      platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Exclusive, lock);
  if (!status) return fail(status.error());
  if (*status != platform::FileLock::Status::Acquired) {
    return fail(std::string(output_text::kPublishBusy));
  }

  std::vector<fs::path> targets;
  bool found = false;
  for (std::uint32_t n = 1; n <= kMaxOutputNumber && !found; ++n) {
    // A failed round leaves a partial list, so each starts afresh. If "a.mp4" is free but "b.mp4"
    // is taken at number 1, both move on to number 2.
    targets.clear();
    bool all_free = true;
    for (const StagedResult& r : results) {
      fs::path candidate = output_folder / numbered_output_name(r.output_name, n);
      auto taken = is_taken(candidate);
      if (!taken) return fail(taken.error());
      if (*taken) {
        all_free = false;
        break;
      }
      targets.push_back(std::move(candidate));
    }
    found = all_free;
  }
  if (!found) return fail(std::string(publish_text::kTooManyNameCollisions));

  // Counts completed placements only. If the third of three fails, the first two are removed and
  // the third target is left alone, since it may belong to another program.
  std::size_t placed = 0;
  auto roll_back = [&](std::string message) -> Result<std::vector<fs::path>> {
    for (std::size_t i = 0; i < placed; ++i) {
      std::error_code ignored;
      fs::remove(targets[i], ignored);
    }
    return fail(std::move(message));
  };
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (cancel.is_set()) return roll_back(cancelled());
    auto r = link_or_copy_result(results[i].staged_path, targets[i], cancel);
    if (!r) return roll_back(r.error());
    ++placed;
  }
  // A cancel that arrives during the last placement still undoes the whole set.
  if (cancel.is_set()) return roll_back(cancelled());
  return targets;
}

}  // namespace velk::cli
