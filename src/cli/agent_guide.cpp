/*
 * Builds the Markdown guide by filling the named placeholders of a fixed template. The
 * executable's path is asked for first, and the outcome picks the text: a failed lookup gives the
 * short fallback, a path gives the full guide. That one path is then written in three notations,
 * as a JSON string in the app block, as a quoted shell word in the command lines and as an array
 * element in the Python sample. The help text from cli.cpp closes both versions.
 */
#include "cli/agent_guide.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/identity.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "cli/cli.hpp"

namespace velk::cli {

namespace {

namespace fs = std::filesystem;

// The help text goes in as an argument, not as part of this format string, so braces in it would
// be printed and not read as placeholders.
constexpr std::string_view kFallback =
    "{name} {version} — executable path could not be read: {error}. Locate the installed native "
    "executable before running commands.\n\n{help}";

constexpr std::string_view kShellName = "sh";
constexpr std::string_view kFence = "sh";
// Sample paths. They pass through the same shell quoting as the real executable path, so whoever
// replaces one finds the quotes already in place.
constexpr std::string_view kInputMov = "/media/input.mov";
constexpr std::string_view kSecondMov = "/media/second.mov";
constexpr std::string_view kOutputMp4 = "/exports/output-new.mp4";
constexpr std::string_view kClipGif = "/exports/clip-new.gif";
constexpr std::string_view kGridMp4 = "/exports/grid-new.mp4";

// This is a fmt format string as well as Markdown. Each brace pair names an argument of the last
// fmt::format call in build_agent_guide, and a literal brace has to be doubled. The string is
// passed through fmt::runtime, so a placeholder without a matching argument compiles and throws
// format_error when the guide is built.
constexpr std::string_view kTemplate = R"GUIDE(# {name} — agent handoff

Use this installed local media CLI for the user's requested task. Ask for the input media and desired output if they were not supplied. The example media/output paths below are placeholders to replace; the executable path is from this running app.

## App and invocation
```json
{app_json}
```

Run commands in {shell}. Keep each path quoted. An app launch without a command opens the GUI. Keep the installed Resources folder beside the executable. Local media jobs use the CLI directly.

## Discover first
```{fence}
{invocation} version --json
{invocation} capabilities --json
{invocation} inspect --input {input_mov} --json
```
Read the installed version's capabilities before choosing flags. `capabilities` lists supported commands and conversion types. `tools --json` executes media-tool health probes if a tool fails.

## Examples — replace the example media and output paths
```{fence}
# Review a conversion plan; this does not create the requested output.
{invocation} convert --input {input_mov} --type video-to-mp4 --output {output_mp4} --dry-run --json
# Create a new MP4.
{invocation} convert --input {input_mov} --type video-to-mp4 --video-codec h264 --crf 18 --output {output_mp4} --json
# Save seconds 0 through 5 as a GIF; choose a valid range for the input.
{invocation} convert --input {input_mov} --type clip-to-gif --start 0 --end 5 --gif-width 640 --gif-fps 12 --output {clip_gif} --json
# Make a two-column video grid.
{invocation} grid --input {input_mov} {second_mov} --cols 2 --rows 1 --cell-width 640 --cell-height 360 --output {grid_mp4} --json
```

## Process and result handling
- Wait for the CLI process to finish. Capture stdout and stderr separately. On Windows the executable uses the GUI subsystem: use your process execution API with redirected output and an explicit wait if interactive PowerShell returns immediately or shows no output.
- When Python is available, this captures and waits on every platform without shell quoting:
```python
import json, subprocess
result = subprocess.run({python_argv}, capture_output=True, text=True, encoding="utf-8", errors="replace")
payload = json.loads(result.stdout)
assert result.returncode == 0 and payload.get("ok") is True, (payload.get("error"), result.stderr)
```
- `--json`: stdout is one result object with `schemaVersion`, `ok`, `data`, `warnings`, and `error`; logs/progress go to stderr. Require exit status 0 AND `ok: true`. Failures expose `error.code` and `error.message`; exit 64 is a usage error and exit 1 is a runtime failure.
- For streamed progress, use `--jsonl-progress` on its own. stderr is JSON lines and stdout is the final JSON result. Do not combine it with `--json`.
- Check returned output paths and that the generated files exist. A successful `--dry-run` is only a plan, not a finished conversion. Batch failures may include `partialSuccess`, `failed` and a batch report; describe which files succeeded or failed.
- Preserve original media and existing outputs. Choose a fresh output name or folder. Work only on the user's requested media task. Explain errors before changing tools, updates or system configuration.

## Complete command reference
{command_reference}
)GUIDE";

}  // namespace

Result<fs::path> running_executable_path() {
  fs::path exe = platform::executable_path();
  // The platform call signals failure with an empty path and gives no reason, so the system's "no
  // such file" text stands in as the error.
  if (exe.empty()) {
    return fail(
        platform::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return exe;
}

std::string agent_guide_shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A backslash has no special meaning inside single quotes, so the quote cannot be escaped in
      // place: the word is closed, an escaped quote follows, and a new quoted part opens. Empty
      // text still yields '', which the shell passes on as one empty argument.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string build_agent_guide(const ExecutablePathProvider& executable) {
  // Calling an empty std::function would throw, so a missing provider is turned into a failed
  // result and ends in the fallback text.
  Result<fs::path> exe = executable ? executable() : fail(std::string("no executable provider"));
  if (!exe) {
    return fmt::format(fmt::runtime(kFallback), fmt::arg("name", identity::kDisplayName),
                       fmt::arg("version", identity::kVersion), fmt::arg("error", exe.error()),
                       fmt::arg("help", cli_help_text()));
  }
  const std::string exe_text = paths::to_text(*exe);
  // ordered_json prints the keys in the order they are assigned below.
  nlohmann::ordered_json app;
  app["app"] = identity::kDisplayName;
  app["appImage"] = false;
  app["executable"] = exe_text;
  app["platform"] = identity::kPlatform;
  app["runtime"] = identity::kRuntime;
  app["shell"] = kShellName;
  app["version"] = identity::kVersion;
  // Dumped on one line, this array of three strings is also a valid Python list, which is how the
  // subprocess sample uses it.
  const nlohmann::json argv = {exe_text, "capabilities", "--json"};
  return fmt::format(
      fmt::runtime(kTemplate), fmt::arg("name", identity::kDisplayName),
      fmt::arg("app_json", app.dump(2)), fmt::arg("shell", kShellName), fmt::arg("fence", kFence),
      fmt::arg("invocation", agent_guide_shell_quote(exe_text)),
      fmt::arg("input_mov", agent_guide_shell_quote(kInputMov)),
      fmt::arg("second_mov", agent_guide_shell_quote(kSecondMov)),
      fmt::arg("output_mp4", agent_guide_shell_quote(kOutputMp4)),
      fmt::arg("clip_gif", agent_guide_shell_quote(kClipGif)),
      fmt::arg("grid_mp4", agent_guide_shell_quote(kGridMp4)), fmt::arg("python_argv", argv.dump()),
      fmt::arg("command_reference", cli_help_text()));
}

}  // namespace velk::cli
