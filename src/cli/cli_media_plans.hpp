#pragma once
// The dry-run plans of the media commands: what a run would do, printed as
// one object, with nothing created and no tool run.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cli/cli_args.hpp"

namespace velk::cli {

// The --type of a command as given, "video-to-mp4" when absent (not checked).
std::string conversion_type_of(const CliInvocation& invocation);

// The plan of a download: its action, link, quality, output and destination
// folders, GIF settings and times. Fails with an option's message.
Result<nlohmann::json> download_plan(const CliInvocation& invocation);

// The plan of convert, grid or scenes over the resolved `inputs` (at least
// one): the inputs, the output policy and options of convert, the grid's
// options, the raw arguments and what exists. Fails with an option's message.
Result<nlohmann::json> media_plan(const CliInvocation& invocation,
                                  const std::vector<std::filesystem::path>& inputs);

}  // namespace velk::cli
