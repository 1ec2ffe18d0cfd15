#pragma once
// Publishing finished outputs without ever replacing anything. A single file
// is written under a temporary name in its destination folder and moved to
// its final name with publish_file (or the first free numbered name with
// publish_file_numbered); a folder result is built in a staging folder
// beside its destination and moved into a newly created destination with
// publish_staging_folder. Every failure or cancellation removes the
// temporaries and leaves the destination as it was. All functions run on the
// caller's thread and take no locks; no-overwrite rests on the system's
// no-replace rename and exclusive create.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "engine/process.hpp"

namespace velk {

namespace publish_text {
inline constexpr std::string_view kOutputFolderExists =
    "출력 폴더가 이미 있습니다. 새 폴더를 선택해주세요.";
inline constexpr std::string_view kNoOutputParent = "출력 상위 폴더가 없습니다.";
inline constexpr std::string_view kCreateOutputFolderFailed = "새 출력 폴더 생성 실패: ";
inline constexpr std::string_view kTooManyNameCollisions = "출력 파일 이름 충돌이 너무 많습니다.";
}  // namespace publish_text

// Name prefix of staging folders (followed by 6 random characters).
inline constexpr std::string_view kStagingPrefix = ".velk-stage-";
// Candidate numbers of the numbered free names: 1 (the name itself) to this.
inline constexpr std::uint32_t kMaxOutputNumber = 10000;
// Bytes a numbered free name adds at most ("_" and the digits of
// kMaxOutputNumber): name builders keep this much room below the file-name
// limit.
inline constexpr std::size_t kOutputNumberRoom = 6;
static_assert(kMaxOutputNumber < 100000, "kOutputNumberRoom holds five digits");

// `stem` followed by `tail` (the rest of an output name: suffixes and
// extension), the stem cut at a UTF-8 character boundary so that the name
// and kOutputNumberRoom more bytes fit in one file name. Pure.
std::string fit_output_name(std::string_view stem, std::string_view tail);
// Chunk size of the copy that stands in for a rename the system cannot do.
inline constexpr std::size_t kPublishCopyChunk = 1048576;

namespace fs = std::filesystem;

// A temporary file created by the caller (normally in the destination
// folder). The handle owns the file: dropping it deletes the file unless
// kept. Move-only; the owning job's thread uses it.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  // A temporary of the program's own hidden kind, with the lock that keeps
  // other runs from taking it for abandoned; the lock goes with the handle.
  explicit TempFile(file_ops::HeldTempFile made)
      : path_(std::move(made.path)), hold_(std::move(made.hold)), marker_(std::move(made.marker)) {}
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const fs::path& path() const { return path_; }
  bool keep() const { return keep_; }
  // With keep set the file stays on disk when the handle is dropped.
  void set_keep(bool keep) { keep_ = keep; }

 private:
  fs::path path_;
  platform::FileLock hold_;  // released after the file and its marker are removed
  file_ops::TempMarker marker_;
  bool keep_ = false;
};

// A staging folder: removed with everything in it when dropped, unless
// keep() was called (file_ops::TempDir).
using StagingFolder = file_ops::TempDir;

// What kind of I/O failure publishing met.
enum class PublishErrorKind { Cancelled, AlreadyExists, NotSupported, Other };

// The outcome of publish_file: success, or an error kind with its ready-to-
// show text ("취소됨" or the system's error text). Shaped like Result<void>.
class [[nodiscard]] PublishResult {
 public:
  PublishResult() = default;
  PublishResult(PublishErrorKind kind, std::string text)
      : text_(std::move(text)), kind_(kind), ok_(false) {}
  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const std::string& error() const { return text_; }
  // Meaningful only on failure.
  PublishErrorKind kind() const { return kind_; }

 private:
  std::string text_;
  PublishErrorKind kind_ = PublishErrorKind::Other;
  bool ok_ = true;
};

// The move that publishing asks of the system: `from` to `to` only when
// nothing is at `to`; 0 or an errno value. Replaceable for tests.
using MoveNoReplaceFn = int (*)(const fs::path& from, const fs::path& to);

// Moves `temporary` to `final_path` without replacing anything there. A
// system that cannot rename without replacing, or a destination on another
// file system, gets a copy into a newly created `final_path` in 1 MiB chunks
// (cancel tested before each chunk), flushed to disk; a partial copy is
// removed. The flag is also tested before moving and after the copy:
// "취소됨" with nothing left at `final_path`. A taken `final_path` (a dangling
// link included) fails with the system's already-exists text and is left
// alone. The temporary file is deleted in every outcome unless kept.
PublishResult publish_file(TempFile temporary, const fs::path& final_path, const CancelFlag& cancel,
                           MoveNoReplaceFn move = file_ops::move_no_replace);

// The candidate name of a result for number `n`: the name itself for n = 1;
// otherwise "_<n>" goes at the end of the stem of its last component, before
// a trailing run of digits (a frame number) and its "_" or "." separator:
// clip.mp4 -> clip_2.mp4, shot.1001.exr -> shot_2.1001.exr, shot1001.exr ->
// shot_21001.exr, 1001.exr -> 1001_2.exr, .hidden -> .hidden_2. The name's
// bytes are kept as they are (invalid UTF-8 included). Pure.
std::string numbered_output_name(std::string_view name, std::uint32_t n);

// The first of folder / numbered_output_name(name, 1..10000) where nothing
// lies (a link, dangling or not, counts as taken). Creates nothing, so the
// caller must still refuse to replace. Fails with the system's error text
// when a look-up fails for another reason than a missing entry, or with
// "출력 파일 이름 충돌이 너무 많습니다." when all are taken.
Result<fs::path> next_free_output_path(const fs::path& folder, std::string_view name);

// publish_file onto the first free of folder / numbered_output_name(name, n),
// n = 1..10000, decided by the no-replace move itself: a name taken at the
// moment of the move (by anyone, another thread included) makes it try the
// next number, so concurrent publishers of one name all get distinct names
// and nothing is replaced. Returns the published path, or the first failure
// other than a taken name ("취소됨", the system's error text), or
// "출력 파일 이름 충돌이 너무 많습니다."; the temporary is deleted on failure.
Result<fs::path> publish_file_numbered(TempFile temporary, const fs::path& folder,
                                       std::string_view name, const CancelFlag& cancel,
                                       MoveNoReplaceFn move = file_ops::move_no_replace);

// A staging folder for a folder result that will be published as
// `final_folder`: parent(final_folder) / (".velk-stage-" + 6 random
// characters), created exclusively (another name is drawn when one is
// taken). Does not create `final_folder`. Fails with
// "출력 폴더가 이미 있습니다. 새 폴더를 선택해주세요." when anything is at
// `final_folder` (links followed), "출력 상위 폴더가 없습니다." when it has
// no parent ("/" or an empty path; a one-component relative path uses the
// current folder), or the system's error text.
Result<StagingFolder> create_staging_folder(const fs::path& final_folder);

// Creates `final_folder` (its parent must exist) and moves every entry of
// the staging folder into it with `move`. Where the file system refuses the
// no-replace move (EINVAL, ENOTSUP: a folder without RENAME_NOREPLACE), a
// plain rename takes its place, as the new folder was created exclusively
// and the entry's name is checked free just before. Fails with "새 출력 폴더
// 생성 실패: " + the system's text when it cannot be created (it exists
// already, for one), or with the system's text when listing or a move
// fails, after removing the new folder with whatever was moved into it. The
// staging folder is removed in every outcome unless kept. Returns
// `final_folder` as given.
Result<fs::path> publish_staging_folder(StagingFolder staging, const fs::path& final_folder,
                                        MoveNoReplaceFn move = file_ops::move_no_replace);

}  // namespace velk
