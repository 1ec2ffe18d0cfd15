/*
 * Checks a file step by step and starts the passed-in drag only when each step succeeds.
 */
#include "views/drag_out.hpp"

#include <system_error>

#include "base/platform.hpp"

namespace velk::views {

namespace fs = std::filesystem;

bool drag_file_present(const fs::path& path) {
  std::error_code ec;
  // With the error_code overload a missing file or a failed lookup gives false instead of an
  // exception.
  return fs::is_regular_file(path, ec);
}

Result<bool> drag_out_files(const fs::path& path, const std::function<bool()>& left_button_held,
                            const std::function<bool(const fs::path&)>& run_drag) {
  if (!drag_file_present(path)) return fail(std::string(drag_out_text::kNoFile));
  if (!left_button_held()) return false;
  if (!drag_file_present(path)) return fail(std::string(drag_out_text::kNoFile));
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return run_drag(canonical);
}

}  // namespace velk::views
