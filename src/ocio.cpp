/*
 * Picks the colour configuration file and vets one before it is read. The lookup returns a path
 * without promising that the file exists; check_ocio_config_file is the separate step that looks
 * at type, size and name.
 */
#include "ocio.hpp"

#include <system_error>

#include "paths.hpp"
#include "platform.hpp"
#include "text.hpp"

#ifndef VELK_DEVELOPMENT_ROOT
#define VELK_DEVELOPMENT_ROOT ""
#endif

namespace velk {

namespace fs = std::filesystem;

fs::path find_ocio_config_from(const std::optional<std::string>& variable,
                               const fs::path& executable, const fs::path& development_root) {
  if (variable) return fs::path(*variable);
  const fs::path folder = executable.parent_path();
  // An unknown path or a bare file name has no folder to search from, so the lookup goes straight
  // to the development root.
  if (!executable.empty() && !folder.empty()) {
    for (const fs::path& candidate :
         {folder / "../Resources" / kDefaultOcioConfig, folder / "Resources" / kDefaultOcioConfig,
          folder / kDefaultOcioConfig}) {
      // With an error code, an unreadable candidate counts as absent and the next is tried,
      // instead of an exception ending the lookup.
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;  // follows links
    }
  }
  return development_root / "resources" / kDefaultOcioConfig;
}

fs::path find_ocio_config() {
  return find_ocio_config_from(platform::env(kOcioConfigVariable), platform::executable_path(),
                               fs::path(VELK_DEVELOPMENT_ROOT));
}

Result<std::uint64_t> check_ocio_config_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  if (!fs::is_regular_file(status)) return fail(std::string(ocio_text::kInvalidConfig));
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  // A file of exactly kMaxOcioConfigBytes still passes.
  if (size > kMaxOcioConfigBytes) return fail(std::string(ocio_text::kInvalidConfig));
  if (text::ascii_lower(paths::extension(path)) != "ocio") {
    return fail(std::string(ocio_text::kInvalidConfig));
  }
  return static_cast<std::uint64_t>(size);
}

}  // namespace velk
