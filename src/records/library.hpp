#pragma once
// The results library of the desktop state: the search behind the Library
// screen and the import of a finished conversion, batch or download into the
// library and the history. Both run on the desktop shell's main thread, the
// one owner of the StateStore; nothing here locks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/state_store.hpp"

namespace velk::library {

namespace fs = std::filesystem;

inline constexpr std::string_view kResultMissing = "결과 파일이 없습니다.";
inline constexpr std::string_view kReportTooLarge = "일괄 결과 보고서 크기 제한 초과";
inline constexpr std::string_view kTooManyJobs = "일괄 결과 항목 제한 초과";
inline constexpr std::string_view kOutsideWorkFolder = "일괄 결과가 작업 폴더 밖을 가리킵니다.";

inline constexpr std::uint64_t kMaxReportBytes = 8ull * 1024 * 1024;
inline constexpr std::size_t kMaxReportJobs = 4096;
inline constexpr std::size_t kMaxListedEntries = 4097;
inline constexpr std::size_t kMaxExaminedEntries = 4096;
inline constexpr std::size_t kMaxHistory = 1000;

// Whether `item` matches: the already lower-cased query is empty or occurs in
// the lower-cased text of the item's path (never its source or kind), and the
// kind passes `filter` ("GIF", "Video", "Image"; any other text passes all).
bool library_item_matches_query(const state::LibraryItem& item, std::string_view lowered_query,
                                std::string_view filter);

// The matching items of the history (`history` set) or the library, in stored
// order. The query is lower-cased (full Unicode) but not trimmed. The pointers
// refer into the store and stay valid until its lists change.
std::vector<const state::LibraryItem*> search_library(const state::StateStore& store,
                                                      std::string_view query,
                                                      std::string_view filter, bool history);

// Adds a finished result to the front of the library (replacing entries of the
// same path) and of the history (kept to kMaxHistory), then saves. `output` is
// one file, or a folder whose "batch-report.json" (or, without one, whose media
// files) name the results; the folder itself is always the first entry.
// Returns the number of entries added. Any failure, a failed save included,
// is a ready-to-show message and leaves the store as it was.
Result<std::size_t> import_batch_results(state::StateStore& store, const fs::path& output,
                                         const std::optional<fs::path>& source);

}  // namespace velk::library
