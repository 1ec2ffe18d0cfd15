/*
 * Moves finished results to their final names without replacing what already stands there,
 * numbering a name when it is taken. A single file travels as a TempFile, whose destructor deletes
 * the file unless told to keep it. move_or_copy first tries the no-replace move it is given and
 * copies only where that move cannot work; the numbered variant repeats this with the next number
 * after a collision. Folders take two calls: create_staging_folder makes a work folder beside the
 * target, and publish_staging_folder later moves its entries into the newly created target,
 * deleting that target again if a step fails.
 */
#include "engine/file_publish.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/paths.hpp"
#include "base/platform.hpp"

namespace velk {

namespace {

PublishResult cancelled() {
  return {PublishErrorKind::Cancelled, std::string(process_text::kCancelled)};
}

// EINVAL belongs here because Linux renameat2 answers it when the file system does not know the
// no-replace flag.
bool is_unsupported(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

// The kind steers the callers: publish_file_numbered goes on to the next number only for
// AlreadyExists and gives up on the others.
PublishResult os_failure(int err) {
  PublishErrorKind kind = err == EEXIST         ? PublishErrorKind::AlreadyExists
                          : is_unsupported(err) ? PublishErrorKind::NotSupported
                                                : PublishErrorKind::Other;
  return {kind, platform::os_error_text(err)};
}

// Copies `from` into a newly created `to`, which is removed again when the
// copy does not complete.
PublishResult copy_into_new_file(const fs::path& from, const fs::path& to,
                                 const CancelFlag& cancel) {
  // The source is opened before the target is created, so an unreadable source leaves no empty
  // file behind.
  int in_fd = platform::open_read(from);
  if (in_fd < 0) return os_failure(-in_fd);
  platform::UniqueFd in(in_fd);
  if (cancel.is_set()) return cancelled();
  int fd = platform::create_exclusive(to);
  if (fd < 0) return os_failure(-fd);
  platform::UniqueFd out(fd);
  // Used only once the target has been created here, so it cannot delete a file that held the name
  // before. The descriptor is closed before the removal.
  auto remove_partial = [&](PublishResult failure) {
    out.reset();
    std::error_code ec;
    fs::remove(to, ec);
    return failure;
  };
  std::vector<char> buffer(kPublishCopyChunk);
  for (;;) {
    // Tested before each chunk, so a cancel waits for one read and write at most.
    if (cancel.is_set()) return remove_partial(cancelled());
    std::int64_t n = platform::read_some(in.get(), buffer.data(), buffer.size());
    if (n < 0) return remove_partial(os_failure(static_cast<int>(-n)));
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (int err = platform::write_all(out.get(), chunk); err != 0) {
      return remove_partial(os_failure(err));
    }
  }
  // Success lets the owner delete the temporary, so the copy has to reach the disk first; a write
  // error that shows up only now still counts as failure.
  if (int err = platform::fsync_fd(out.get()); err != 0) return remove_partial(os_failure(err));
  if (cancel.is_set()) return remove_partial(cancelled());
  return {};
}

// One publishing attempt; the temporary file stays where it is on failure.
// After a rename the handle has nothing left to delete; after a copy it
// still owns (and deletes) the temporary.
PublishResult move_or_copy(TempFile& temporary, const fs::path& final_path,
                           const CancelFlag& cancel, MoveNoReplaceFn move) {
  if (cancel.is_set()) return cancelled();
  int err = move(temporary.path(), final_path);
  if (err == 0) {
    // The old path no longer names our file; without this the destructor would try to remove
    // whatever stands there by then.
    temporary.set_keep(true);
    return {};
  }
  // The copy stands in for a rename the file system cannot do without
  // replacing, and for a temporary that lies on another file system.
  if (!is_unsupported(err) && err != EXDEV) return os_failure(err);
  return copy_into_new_file(temporary.path(), final_path, cancel);
}

}  // namespace

TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::move(o.path_)),
      hold_(std::move(o.hold_)),
      marker_(std::move(o.marker_)),
      keep_(o.keep_) {
  // A moved-from path has an unspecified value; clearing it is what makes the source's destructor
  // do nothing.
  o.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    // Takes over the file held so far and deletes it at the end of this block, unless that one was
    // marked to be kept.
    TempFile old(std::move(*this));
    path_ = std::move(o.path_);
    hold_ = std::move(o.hold_);
    marker_ = std::move(o.marker_);
    keep_ = o.keep_;
    o.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() {
  if (keep_ || path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

// Taking the handle by value ends the temporary with this call: after a failure or a copy its
// destructor deletes the file.
PublishResult publish_file(TempFile temporary, const fs::path& final_path, const CancelFlag& cancel,
                           MoveNoReplaceFn move) {
  return move_or_copy(temporary, final_path, cancel, move);
}

// Shortens only the stem; the tail stays whole, and kOutputNumberRoom leaves space for a number
// that numbered_output_name may insert later.
std::string fit_output_name(std::string_view stem, std::string_view tail) {
  std::string out = paths::fit_name_stem(stem, tail.size() + kOutputNumberRoom);
  out.append(tail);
  return out;
}

// Puts the number before a trailing frame number, so frames of one sequence stay together. With n
// = 2, "clip.mp4" gives "clip_2.mp4", "shot_0001.png" gives "shot_2_0001.png" and "shot.0001.exr"
// gives "shot_2.0001.exr". A stem of digits alone has no head to number, so "0001.png" gives
// "0001_2.png". For n = 1 the name comes back untouched; otherwise only its last path component is
// used.
std::string numbered_output_name(std::string_view name, std::uint32_t n) {
  if (n == 1) return std::string(name);
  std::string_view component = name;
  while (!component.empty() && component.back() == '/') component.remove_suffix(1);
  if (auto slash = component.rfind('/'); slash != std::string_view::npos) {
    component.remove_prefix(slash + 1);
  }
  std::string_view stem = component;
  std::string_view extension;
  if (component != "..") {
    auto dot = component.rfind('.');
    // A dot in first place starts a hidden name, not an extension: ".cache" is all stem.
    if (dot != std::string_view::npos && dot != 0) {
      stem = component.substr(0, dot);
      extension = component.substr(dot);
    }
  }
  std::size_t digits_at = stem.size();
  while (digits_at > 0 && stem[digits_at - 1] >= '0' && stem[digits_at - 1] <= '9') --digits_at;
  std::string number = "_";
  number += std::to_string(n);
  std::string out;
  if (digits_at == stem.size() || digits_at == 0) {
    out.append(stem).append(number);
  } else {
    std::string_view head = stem.substr(0, digits_at);
    std::string_view separator;
    // digits_at is above 0 here, so head has a last character.
    if (head.back() == '_' || head.back() == '.') {
      separator = head.substr(head.size() - 1);
      head.remove_suffix(1);
    }
    out.append(head).append(number).append(separator).append(stem.substr(digits_at));
  }
  out.append(extension);
  return out;
}

// Only looks and reserves nothing: the name may be taken before the caller uses it.
Result<fs::path> next_free_output_path(const fs::path& folder, std::string_view name) {
  for (std::uint32_t n = 1; n <= kMaxOutputNumber; ++n) {
    fs::path candidate = folder / numbered_output_name(name, n);
    std::error_code ec;
    // Links are not followed, so a dangling link also counts as a taken name.
    fs::file_status st = fs::symlink_status(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(platform::os_error_text(ec));
    }
    if (!fs::exists(st)) return candidate;
  }
  return fail(std::string(publish_text::kTooManyNameCollisions));
}

// Lets the move itself find out whether a name is taken instead of looking first, so a name
// claimed in between just leads to the next number. The temporary survives failed attempts and
// serves the next one.
Result<fs::path> publish_file_numbered(TempFile temporary, const fs::path& folder,
                                       std::string_view name, const CancelFlag& cancel,
                                       MoveNoReplaceFn move) {
  for (std::uint32_t n = 1; n <= kMaxOutputNumber; ++n) {
    fs::path candidate = folder / numbered_output_name(name, n);
    PublishResult r = move_or_copy(temporary, candidate, cancel, move);
    if (r) return candidate;
    if (r.kind() != PublishErrorKind::AlreadyExists) return fail(r.error());
  }
  return fail(std::string(publish_text::kTooManyNameCollisions));
}

Result<StagingFolder> create_staging_folder(const fs::path& final_folder) {
  // A root exists but has no parent: it is refused as parentless.
  fs::path last = final_folder;
  while (last.has_relative_path() && last.filename().empty()) last = last.parent_path();
  // Trailing separators are gone by now: "out/shots/" has become "out/shots", whose parent is
  // "out".
  if (!last.has_relative_path()) return fail(std::string(publish_text::kNoOutputParent));
  std::error_code ec;
  // An early refusal before any work is done; the create_directory call in publish_staging_folder
  // decides in the end.
  if (fs::exists(final_folder, ec)) return fail(std::string(publish_text::kOutputFolderExists));
  fs::path parent = last.parent_path();
  if (parent.empty()) {
    auto cwd = platform::current_dir();
    if (!cwd) return fail(cwd.error());
    parent = *cwd;
  }
  // TempDir draws another name while one is taken.
  return file_ops::TempDir::create(parent, kStagingPrefix);
}

Result<fs::path> publish_staging_folder(StagingFolder staging, const fs::path& final_folder,
                                        MoveNoReplaceFn move) {
  std::error_code ec;
  if (!fs::create_directory(final_folder, ec)) {
    // An existing folder is "not created" without an error code.
    return fail(std::string(publish_text::kCreateOutputFolderFailed) +
                (ec ? platform::os_error_text(ec) : platform::os_error_text(EEXIST)));
  }
  // Defined only after the folder was created by this call, so no earlier folder is deleted.
  // Entries already moved in are deleted with it, not put back.
  auto roll_back = [&](std::string text) -> Result<fs::path> {
    file_ops::remove_all_quiet(final_folder);
    return fail(std::move(text));
  };
  fs::directory_iterator it(staging.path(), ec);
  if (ec) return roll_back(platform::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& from = it->path();
    const fs::path to = final_folder / from.filename();
    int err = move(from, to);
    // Only this run has had the new folder, so a plain rename replaces
    // nothing once the name is seen free.
    if (is_unsupported(err) && !file_ops::exists_nofollow(to))
      err = platform::rename_replace(from, to);
    if (err != 0) return roll_back(platform::os_error_text(err));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished
  // and only ec tells the difference.
  if (ec) return roll_back(platform::os_error_text(ec));
  return final_folder;
}

}  // namespace velk
