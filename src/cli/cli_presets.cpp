/*
 * Looks up built-in presets and lists them from a fixed table of names, either bare or wrapped
 * with their conversion type.
 */
#include "cli/cli_presets.hpp"

#include <array>

#include "records/preset.hpp"

namespace velk::cli {

namespace {

// The built-in presets, by name in byte order.
constexpr std::array<std::string_view, 3> kPresetNames = {"aces_default", "qa_hq", "simple"};

}  // namespace

std::optional<nlohmann::json> cli_builtin_preset(std::string_view name) {
  return builtin_preset(name);
}

nlohmann::json list_cli_presets(bool detailed) {
  nlohmann::json out = nlohmann::json::object();
  for (std::string_view name : kPresetNames) {
    // The lookup is dereferenced unchecked, so every name in kPresetNames must be one that
    // builtin_preset knows.
    nlohmann::json preset = *cli_builtin_preset(name);
    if (!detailed) {
      out[std::string(name)] = std::move(preset);
      continue;
    }
    auto type = preset.find("conversionType");
    // Copied out before the preset is moved into "options" below; a preset without the member
    // lists null.
    nlohmann::json conversion_type = type == preset.end() ? nlohmann::json(nullptr) : *type;
    out[std::string(name)] = nlohmann::json{
        {"name", name}, {"conversionType", conversion_type}, {"options", std::move(preset)}};
  }
  return out;
}

}  // namespace velk::cli
