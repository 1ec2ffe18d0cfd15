#pragma once
// The built-in conversion presets as the command line uses them: looked up
// by name for --preset, and listed by the presets and capabilities commands.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace velk::cli {

// The built-in preset of that exact name as a flat conversion request
// object, or nullopt for any other name.
std::optional<nlohmann::json> cli_builtin_preset(std::string_view name);

// One member per built-in preset, keyed by name. Short form: the preset
// object itself. Detailed form: {name, conversionType, options}.
nlohmann::json list_cli_presets(bool detailed);

}  // namespace velk::cli
