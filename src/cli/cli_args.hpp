#pragma once
// The command line's arguments: parsing into a CliInvocation, the option
// lookups and number readers every later step uses, option validation and
// the reader of time options. Everything here is pure (only the current
// folder is read, by absolute_cli_path) and safe to call from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velk::cli {

// Option name (without dashes) -> values in the order given; sorted by name
// in byte order.
using OptionMap = std::map<std::string, std::vector<std::string>, std::less<>>;

// The first value of an option; nullopt when absent or without a value.
std::optional<std::string> option_value(const OptionMap& options, std::string_view name);
// The first value, or `fallback` when absent.
std::string option_value_or(const OptionMap& options, std::string_view name,
                            std::string_view fallback);
// Off when absent or without a value; on when the first value is empty;
// otherwise on unless it is "0", "no", "off" or "false" in any ASCII case.
bool option_flag(const OptionMap& options, std::string_view name);
// Whether the option has at least one value.
bool option_given(const OptionMap& options, std::string_view name);

// One parsed command line. Copied whole where a step needs its own copy.
struct CliInvocation {
  std::string command = "help";        // the command word
  std::vector<std::string> arguments;  // every raw argument, unchanged
  OptionMap options;
  // Cleared only by the HTTP API's convert-by-paths entry: its runs write
  // where the engine puts them, without the command line's result placement.
  bool managed_placement = true;
  // Set by the result placement of a named single output (with "output" set
  // to its free name): the name whose numbered forms the publish takes when
  // a parallel run has taken the chosen one meanwhile.
  std::optional<std::string> free_output_name;

  std::optional<std::string> option_value(std::string_view name) const {
    return cli::option_value(options, name);
  }
  std::string option_value_or(std::string_view name, std::string_view fallback) const {
    return cli::option_value_or(options, name, fallback);
  }
  bool option_flag(std::string_view name) const { return cli::option_flag(options, name); }
  bool option_given(std::string_view name) const { return cli::option_given(options, name); }
};

// Typed readers of the first value of one option; `fallback` when the option
// is absent. A value that does not read fails with "--<name> 값이 올바르지 않습니다.".
Result<double> option_f64_or(const OptionMap& options, std::string_view name, double fallback);
Result<std::uint8_t> option_u8_or(const OptionMap& options, std::string_view name,
                                  std::uint8_t fallback);
Result<std::uint64_t> option_count_or(const OptionMap& options, std::string_view name,
                                      std::uint64_t fallback);
Result<std::uint32_t> option_u32_or(const OptionMap& options, std::string_view name,
                                    std::uint32_t fallback);

// A path argument made absolute against the current folder (nothing
// normalised); fails with the system's error text when the folder is unreadable.
Result<std::filesystem::path> absolute_cli_path(std::string_view text);

// The failure of a command that needs --input and has none (validation and
// the inspect command say the same).
inline constexpr std::string_view kInputNeededMessage = "--input이 필요합니다.";

// The command words, in the help text's order.
bool is_cli_command_word(std::string_view word);
// The six media tool names ("ffmpeg", "ffprobe", "oiiotool", "ocioconvert",
// "yt-dlp", "deno"), compared exactly.
bool is_cli_tool_name(std::string_view name);

// Parses the raw arguments (the command word included). Fails with one
// ready-to-show message: a missing value, an unknown option, an unknown
// preset for convert, or an argument that is not UTF-8 text.
Result<CliInvocation> parse_cli_args(const std::vector<std::string>& arguments);

// Address and link checks of other subsystems that validation calls; each
// returns success or that subsystem's message. An empty function accepts
// everything (the checking subsystem is not part of this build).
struct CliAddressChecks {
  std::function<Result<void>(const std::string&)> reference_link;
  std::function<Result<void>(const std::string&)> update_url;
  std::function<Result<void>(const std::string&)> tool_server_url;
};

// Checks the rules that involve the command word and several options, in
// the fixed order; the first failure's message is returned.
Result<void> validate_cli_options(const CliInvocation& invocation,
                                  const CliAddressChecks& checks = {});

// Reads "S", "M:S" or "H:M:S" (each part a decimal number) into seconds:
// finite and not below zero.
Result<double> parse_cli_time(std::string_view text);

}  // namespace velk::cli
