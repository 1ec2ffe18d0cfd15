#pragma once
// Handing a Library result to another program: the order of the checks
// before the drag, with the drag itself passed in (the desktop's toolkit
// drag runs inside `run_drag`). The result is a failure text, or whether the
// target took a copy.
//
// Threads: the caller's (the desktop calls it on the GUI thread, since its
// toolkit drag needs that thread).

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace velk::views {

namespace drag_out_text {
inline constexpr std::string_view kNoFile = "드래그할 파일이 없습니다.";
}  // namespace drag_out_text

// Whether `path` leads to an existing regular file, links followed.
bool drag_file_present(const std::filesystem::path& path);

// The drag-out of `path`, in this order: not a regular file (links followed)
// fails with "드래그할 파일이 없습니다."; `left_button_held` false gives false
// without a drag; the file is checked again (it may have gone meanwhile);
// its absolute canonical form (links resolved) fails with the system's text
// alone; then `run_drag` gets that form and its answer (true: copied) is the
// result.
Result<bool> drag_out_files(const std::filesystem::path& path,
                            const std::function<bool()>& left_button_held,
                            const std::function<bool(const std::filesystem::path&)>& run_drag);

}  // namespace velk::views
