/*
 * Chooses a configuration path from the variable, then from files beside the executable, then from
 * the development root. Only the middle step looks at the disk.
 */
#include "records/ocio_config.hpp"

#include <system_error>

#include "base/platform.hpp"

#ifndef VELK_DEVELOPMENT_ROOT
#define VELK_DEVELOPMENT_ROOT ""
#endif

namespace velk {

namespace fs = std::filesystem;

fs::path find_ocio_config_from(const std::optional<std::string>& variable,
                               const fs::path& executable, const fs::path& development_root) {
  if (variable) return fs::path(*variable);
  const fs::path folder = executable.parent_path();
  // A bare name such as "app" has no parent folder, and its candidates would be resolved against
  // the current directory.
  if (!executable.empty() && !folder.empty()) {
    for (const fs::path& candidate :
         {folder / "../Resources" / kDefaultOcioConfig, folder / "Resources" / kDefaultOcioConfig,
          folder / kDefaultOcioConfig}) {
      // With an error code, an unreadable candidate counts as no match instead of throwing.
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

}  // namespace velk
