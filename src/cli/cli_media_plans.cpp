/*
 * Builds the JSON objects that describe a run without doing it, one function for downloads and one
 * for commands with inputs. Options go through parsers and path helpers, and the first one that
 * fails ends the plan with its message, so a partial plan is never returned. Options that were not
 * given mostly appear as null, which keeps the keys stable for a reader of the output.
 */
#include "cli/cli_media_plans.hpp"

#include <optional>
#include <string_view>

#include "base/paths.hpp"
#include "cli/cli.hpp"
#include "cli/cli_media_inputs.hpp"
#include "cli/cli_media_outputs.hpp"
#include "cli/conversion_request.hpp"

namespace velk::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json raw_arguments(const CliInvocation& inv) {
  // Starting from an explicit object makes a command without options print {} instead of null.
  json out = json::object();
  for (const auto& [name, values] : inv.options) out[name] = values;
  return out;
}

// Keeps three cases apart: an absent option is a JSON null, a readable time is its parsed value,
// and an unreadable one fails the plan.
Result<json> optional_time(const CliInvocation& inv, std::string_view name) {
  auto v = inv.option_value(name);
  if (!v) return json(nullptr);
  auto t = parse_cli_time(*v);
  if (!t) return fail(t.error());
  return json(*t);
}

}  // namespace

std::string conversion_type_of(const CliInvocation& inv) {
  return inv.option_value("type").value_or("video-to-mp4");
}

Result<json> download_plan(const CliInvocation& inv) {
  auto f = inv.option_value("output-format");
  const bool gif_mode = f && *f == "gif";
  // Holds a value exactly when gif_mode is true; the "gif" member below relies on that.
  std::optional<EncodeSettings> gif_settings;
  if (gif_mode) {
    auto s = parse_output_format(inv, "gif");
    if (!s) return fail(s.error());
    gif_settings = *s;
  }
  json plan = json::object();
  plan["ok"] = true;
  plan["command"] = "download";
  plan["mode"] = "dry-run";
  plan["action"] = gif_mode ? "export-youtube-segment" : "download-video";
  auto url = inv.option_value("url");
  plan["url"] = url ? json(*url) : json(nullptr);
  plan["quality"] = inv.option_value_or("quality", "best");
  std::optional<fs::path> output;
  if (auto o = inv.option_value("output")) {
    auto abs = absolute_cli_path(*o);
    if (!abs) return fail(abs.error());
    output = *abs;
  }
  plan["output"] = output ? json(paths::to_text(*output)) : json(nullptr);
  auto out_dir = cli_out_dir_option(inv);
  if (!out_dir) return fail(out_dir.error());
  // The folder of --output takes precedence over --out-dir: "/a/x.mp4" with --out-dir "/c" gives
  // "/a". The output folder is still resolved first, so an error there fails the plan even when
  // --output would replace it.
  fs::path destination = *out_dir;
  if (output && !paths::parent(*output).empty()) destination = paths::parent(*output);
  plan["destination"] = paths::to_text(destination);
  plan["outputFormat"] = gif_mode ? json("gif") : json(nullptr);
  auto start = optional_time(inv, "start");
  if (!start) return fail(start.error());
  plan["start"] = *start;
  auto end = optional_time(inv, "end");
  if (!end) return fail(end.error());
  plan["end"] = *end;
  plan["gif"] = gif_settings ? cli_gif_plan(inv.options, gif_settings->burn_in.gif_fps,
                                            gif_settings->gif_loop, gif_settings->width)
                             : json(nullptr);
  plan["checks"] = json{{"outputsCreated", false}};
  return plan;
}

Result<json> media_plan(const CliInvocation& inv, const std::vector<fs::path>& inputs) {
  json plan = json::object();
  plan["ok"] = true;
  plan["command"] = inv.command;
  plan["mode"] = "dry-run";
  plan["conversionType"] = conversion_type_of(inv);
  // front() on an empty vector is undefined, so the caller must pass at least one input.
  plan["input"] = paths::to_text(inputs.front());
  plan["resolvedInputCount"] = inputs.size();
  plan["inputCount"] = inputs.size();
  json resolved = json::array();
  for (const fs::path& p : inputs) resolved.push_back(paths::to_text(p));
  plan["resolvedInputs"] = std::move(resolved);
  if (inv.command == "convert") {
    json policy = json::object();
    auto out_dir = inv.option_value("out-dir");
    // This is display text, not a resolved path: --out-dir appears as typed, and without it
    // "source/" stands for the input's folder.
    policy["defaultOutputDir"] = out_dir && !out_dir->empty()
                                     ? *out_dir
                                     : std::string("source/") + std::string(kConvertedFolder);
    json output = nullptr;
    if (auto o = inv.option_value("output")) {
      auto abs = absolute_cli_path(*o);
      if (!abs) return fail(abs.error());
      output = paths::to_text(*abs);
    }
    policy["output"] = std::move(output);
    const std::string name = paths::file_name(inputs.front());
    policy["sampleFirst"] = name.empty() ? json(nullptr) : json(name);
    plan["outputPolicy"] = std::move(policy);
    // Building the request here makes a bad convert option fail the dry run too.
    auto request = build_conversion_request(inv);
    if (!request) return fail(request.error());
    plan["options"] = std::move(*request);
  } else {
    plan["outputPolicy"] = nullptr;
    // Grid options are parsed; for scenes the member repeats the raw arguments.
    plan["options"] = inv.command == "grid" ? parse_grid_options(inv) : raw_arguments(inv);
  }
  plan["rawArguments"] = raw_arguments(inv);
  // A dry run may carry a missing input this far, so its absence is reported, not treated as a
  // failure. Only the first input is looked at; a folder gives inputExists true and inputIsFile
  // false.
  auto st = followed_status(inputs.front());
  plan["checks"] = json{{"inputExists", st.has_value()},
                        {"inputIsFile", st.has_value() && fs::is_regular_file(*st)},
                        {"outputsCreated", false}};
  return plan;
}

}  // namespace velk::cli
