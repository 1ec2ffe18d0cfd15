#pragma once
// The inputs of the media commands (convert, grid, scenes): the option's
// paths made absolute, folders listed, image files of convert expanded to
// their sequence and repeated images of convert removed.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/cli_args.hpp"

namespace velk::cli {

namespace media_text {
inline constexpr std::string_view kInputEmpty = "입력이 비어 있습니다.";
inline constexpr std::string_view kInputMissingPrefix = "입력 파일이 없습니다: ";  // + path
}  // namespace media_text

// The metadata of an entry with links followed; nullopt when unreadable.
std::optional<std::filesystem::file_status> followed_status(const std::filesystem::path& path);

// The ordered absolute inputs of convert, grid and scenes: folders listed one
// level deep (sorted), image files of convert expanded to their sequence,
// repeated images of convert removed. A dry run of grid or convert keeps a
// missing input as it is. Fails with "--input이 필요합니다.",
// "입력이 비어 있습니다.", "입력 파일이 없습니다: <path>" or the system's text.
Result<std::vector<std::filesystem::path>> resolve_media_inputs(const CliInvocation& invocation);

}  // namespace velk::cli
