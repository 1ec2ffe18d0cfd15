/*
 * Turns an argument list into a command word plus a map from canonical option name to its texts,
 * then checks that the options fit the command. parse_cli_args walks the arguments once, filling
 * the map, and afterwards normalises the output format and fills in preset and default values.
 * validate_cli_options runs on that finished result, because it compares with spellings the parser
 * has already normalised, and it changes nothing itself. Values stay text throughout; the typed
 * option readers convert them on request and report a malformed text as an error instead of using
 * the fallback.
 */
#include "cli/cli_args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/identity.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "cli/cli_presets.hpp"
#include "engine/tool_names.hpp"

namespace velk::cli {

namespace {

// Messages of parsing and validation.
constexpr std::string_view kMsgValueNeeded = "--{name} 값이 필요합니다.";
constexpr std::string_view kMsgUnknownOption = "알 수 없는 옵션: --{name}";
constexpr std::string_view kMsgUnknownPreset = "알 수 없는 프리셋입니다. --presets로 확인해주세요.";
constexpr std::string_view kMsgBadValue = "--{name} 값이 올바르지 않습니다.";
constexpr std::string_view kMsgNotUtf8 = "인수가 올바른 UTF-8 텍스트가 아닙니다: {arg}";
constexpr std::string_view kMsgReceiptNeeded = "--prepared-receipt가 필요합니다.";
constexpr std::string_view kMsgReceiptElsewhere = "준비 기록은 install-update에서 사용해주세요.";
constexpr std::string_view kMsgAppOptions = "앱 설치 옵션은 앱 설치·복원 명령에서 사용해주세요.";
constexpr std::string_view kMsgRestartOption = "재시작 옵션은 설치·복원에서 사용해주세요.";
constexpr std::string_view kMsgManifestElsewhere =
    "업데이트 주소는 check-update 또는 prepare-update에서 사용해주세요.";
constexpr std::string_view kMsgToolElsewhere = "--tool은 tools 또는 repair-tools에서 사용해주세요.";
constexpr std::string_view kMsgUnknownTool = "알 수 없는 미디어 도구입니다.";
constexpr std::string_view kMsgToolPathNeedsTool = "--tool-path에는 tools --tool이 필요합니다.";
constexpr std::string_view kMsgRepairElsewhere = "복구 옵션은 repair-tools에서 사용해주세요.";
constexpr std::string_view kMsgRollbackAlone =
    "되돌리기에는 다른 복구 옵션을 함께 사용할 수 없습니다.";
constexpr std::string_view kMsgJsonConflict =
    "--json과 --jsonl-progress를 함께 사용할 수 없습니다.";
constexpr std::string_view kMsgReportFileNeeded = "--report-file이 필요합니다.";
constexpr std::string_view kMsgInputNeeded = kInputNeededMessage;
constexpr std::string_view kMsgUrlNeeded = "--url이 필요합니다.";
constexpr std::string_view kMsgDownloadGifOnly =
    "다운로드 출력 형식은 gif만 지원합니다. 일반 다운로드는 --output-format을 생략해주세요.";
constexpr std::string_view kMsgGifNeedsRange = "레퍼런스 GIF에는 --start와 --end가 필요합니다.";
constexpr std::string_view kMsgRangeNeedsBoth = "구간에는 --start와 --end가 모두 필요합니다.";
constexpr std::string_view kMsgEndAfterStart = "종료 시간은 시작 시간보다 커야 합니다.";
constexpr std::string_view kMsgTimeFormat = "시간 형식 오류";
constexpr std::string_view kMsgTimeNegative = "시간은 0 이상의 유한한 값이어야 합니다.";
constexpr std::string_view kMsgTimeRange = "시간 범위 초과";

// These words are accepted bare as the first argument and, with leading dashes, at any position.
// is_flag_option also looks here, so a word added to this table becomes a valid "--" option as
// well.
constexpr std::array<std::string_view, 18> kCommandWords = {
    "help",          "version",        "capabilities",   "presets",
    "inspect",       "convert",        "grid",           "download",
    "scenes",        "report",         "tools",          "repair-tools",
    "check-update",  "prepare-update", "install-update", "rollback-update",
    "update-status", "recover-update"};

// Flags that stand alone or take a boolean word: "--alpha", "--alpha off" and "--alpha=off" are
// all accepted.
constexpr std::array<std::string_view, 11> kPlainFlags = {
    "restart-update", "json",    "jsonl-progress", "dry-run",        "alpha",     "timecode",
    "frame-num",      "burn-in", "extract-all",    "rollback-tools", "bug-report"};

// Options that must carry a value, either inline after "=" or as the next argument. A name found
// in neither this table nor the flag and command tables is rejected as unknown.
constexpr std::array<std::string_view, 51> kValueOptions = {"input",
                                                            "type",
                                                            "output",
                                                            "out-dir",
                                                            "start",
                                                            "end",
                                                            "format",
                                                            "video-codec",
                                                            "crf",
                                                            "output-format",
                                                            "framerate",
                                                            "start-frame",
                                                            "ocio",
                                                            "in-space",
                                                            "out-space",
                                                            "plane",
                                                            "cols",
                                                            "rows",
                                                            "cell-width",
                                                            "cell-height",
                                                            "background",
                                                            "url",
                                                            "quality",
                                                            "threshold",
                                                            "min-scene-length",
                                                            "report-file",
                                                            "preset",
                                                            "res",
                                                            "resolution",
                                                            "width",
                                                            "height",
                                                            "gif-fps",
                                                            "gif-width",
                                                            "gif-quality",
                                                            "gif-loop",
                                                            "prores-profile",
                                                            "jpg-quality",
                                                            "workers",
                                                            "retries",
                                                            "issue",
                                                            "cmd",
                                                            "logs",
                                                            "steps",
                                                            "note",
                                                            "tool",
                                                            "iconvert",
                                                            "tool-path",
                                                            "binary-base-url",
                                                            "update-manifest-url",
                                                            "prepared-receipt",
                                                            "app-path"};

// Another spelling of an option. The match is exact and case-sensitive, and it applies to "--"
// names, not to bare words.
struct Alias {
  std::string_view given;
  std::string_view canonical;
};
constexpr std::array<Alias, 6> kAliases = {{{"fps", "framerate"},
                                            {"jpeg", "jpg-quality"},
                                            {"dryrun", "dry-run"},
                                            {"exit-json", "json"},
                                            {"presetName", "preset"},
                                            {"check-tools", "tools"}}};

// Preset keys copied into options, in this order.
struct PresetField {
  std::string_view key;
  std::string_view option;
};
// Each row pairs a key of the preset's JSON object with the canonical option it fills. The option
// names must match the tables above, since the values are stored without passing through the
// parser's name checks.
constexpr std::array<PresetField, 10> kPresetFields = {{{"conversionType", "type"},
                                                        {"preserveAlpha", "alpha"},
                                                        {"showTimecode", "timecode"},
                                                        {"showFrameNumber", "frame-num"},
                                                        {"resolution", "resolution"},
                                                        {"videoCodec", "video-codec"},
                                                        {"framerate", "framerate"},
                                                        {"outputFormat", "output-format"},
                                                        {"inColorspace", "in-space"},
                                                        {"outColorspace", "out-space"}}};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The template arrives as a runtime parameter, so fmt::runtime is needed to bypass the
// compile-time format check. Templates passed here use the named field {name}.
std::string with_name(std::string_view tmpl, std::string_view name) {
  return fmt::format(fmt::runtime(tmpl), fmt::arg("name", name));
}

std::string_view canonical_name(std::string_view name) {
  for (const Alias& a : kAliases) {
    if (a.given == name) return a.canonical;
  }
  return name;
}

// Command words count as flags so that "--grid" is accepted by the same branch as "--json" and
// leaves an entry in the options.
bool is_flag_option(std::string_view name) {
  return contains(kPlainFlags, name) || contains(kCommandWords, name);
}

// The words a flag consumes from the next argument.
bool is_boolean_word(std::string_view s) {
  static constexpr std::array<std::string_view, 8> kWords = {"0",   "1",   "no",   "on",
                                                             "off", "yes", "true", "false"};
  // Compared in lower case, so "TRUE" and "Off" are consumed too; the caller stores the user's own
  // spelling.
  return contains(kWords, text::ascii_lower(s));
}

// Adds a value behind those already stored, which keeps several inputs in the order given.
// Single-value readers take the front, so "--crf 18 --crf 20" reads as 18.
void append(OptionMap& options, std::string_view name, std::string value) {
  auto it = options.find(name);
  if (it == options.end())
    it = options.emplace(std::string(name), std::vector<std::string>{}).first;
  it->second.push_back(std::move(value));
}

// Leaves exactly one value under the name, dropping earlier ones. The parser uses it for values it
// derives itself, where an appended value would stay hidden behind the first.
void set_single(OptionMap& options, std::string_view name, std::string value) {
  auto it = options.find(name);
  if (it == options.end()) {
    options.emplace(std::string(name), std::vector<std::string>{std::move(value)});
  } else {
    it->second.assign(1, std::move(value));
  }
}

// Fills the options a preset names where the user gave none.
Result<void> apply_preset(CliInvocation& inv, const std::string& preset_name) {
  std::optional<nlohmann::json> preset = cli_builtin_preset(preset_name);
  if (!preset || !preset->is_object()) return fail(std::string(kMsgUnknownPreset));
  for (const PresetField& f : kPresetFields) {
    // An explicit option wins over the preset, even when its value is an empty text or a
    // switched-off flag.
    if (inv.option_given(f.option)) continue;
    // "res" and "resolution" are separate entries in the map, so a given "--res" has to block the
    // preset's resolution here explicitly.
    if (f.option == "resolution" && inv.option_given("res")) continue;
    auto it = preset->find(f.key);
    if (it == preset->end()) continue;
    // Strings are copied without JSON quotes; other values use their JSON text, so true becomes
    // "true" and 24 becomes "24", just as if typed on the command line.
    set_single(inv.options, f.option, it->is_string() ? it->get<std::string>() : it->dump());
  }
  return ok();
}

Unexpected bad_value(std::string_view name) { return fail(with_name(kMsgBadValue, name)); }

}  // namespace

// Returns the first value stored, or nullopt when the name is absent or its list is empty. An
// empty text, as from "--note=", is still a value.
std::optional<std::string> option_value(const OptionMap& options, std::string_view name) {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::string option_value_or(const OptionMap& options, std::string_view name,
                            std::string_view fallback) {
  auto v = option_value(options, name);
  return v ? *v : std::string(fallback);
}

// An absent option is false; a present one is true unless its first value is 0, no, off or false
// in any letter case. An empty value, as in "--json=", therefore counts as true.
bool option_flag(const OptionMap& options, std::string_view name) {
  auto v = option_value(options, name);
  if (!v) return false;
  std::string lower = text::ascii_lower(*v);
  return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

// Tests presence, not truth: after "--json=false" this returns true while option_flag returns
// false. Validation uses both on purpose, depending on whether mentioning an option or enabling it
// matters.
bool option_given(const OptionMap& options, std::string_view name) {
  return option_value(options, name).has_value();
}

// The fallback covers an absent option alone; a text that does not parse is an error naming the
// option. No range is checked here, so callers must apply their own limits.
Result<double> option_f64_or(const OptionMap& options, std::string_view name, double fallback) {
  auto v = option_value(options, name);
  if (!v) return fallback;
  auto d = text::parse_decimal(*v);
  if (!d) return bad_value(name);
  return *d;
}

Result<std::uint8_t> option_u8_or(const OptionMap& options, std::string_view name,
                                  std::uint8_t fallback) {
  auto v = option_value(options, name);
  if (!v) return fallback;
  auto n = text::parse_whole_u32(*v);
  // Parsed as 32 bits first so that 256 is reported as a bad value instead of wrapping to 0 in the
  // cast; 255 is the largest accepted.
  if (!n || *n > 255) return bad_value(name);
  return static_cast<std::uint8_t>(*n);
}

// The 64-bit counterpart of the 8-bit and 32-bit readers, for values that may exceed 32 bits.
Result<std::uint64_t> option_count_or(const OptionMap& options, std::string_view name,
                                      std::uint64_t fallback) {
  auto v = option_value(options, name);
  if (!v) return fallback;
  auto n = text::parse_whole_u64(*v);
  if (!n) return bad_value(name);
  return *n;
}

Result<std::uint32_t> option_u32_or(const OptionMap& options, std::string_view name,
                                    std::uint32_t fallback) {
  auto v = option_value(options, name);
  if (!v) return fallback;
  auto n = text::parse_whole_u32(*v);
  if (!n) return bad_value(name);
  return *n;
}

Result<std::filesystem::path> absolute_cli_path(std::string_view text) {
  return paths::absolute_cli_path(std::filesystem::path(std::string(text)));
}

bool is_cli_command_word(std::string_view word) { return contains(kCommandWords, word); }

bool is_cli_tool_name(std::string_view name) { return tools::is_media_tool_name(name); }

// Builds the invocation from arguments that start at the command, without a program name. The
// first unknown option, missing value or unknown preset ends parsing with an error. Whether
// required options are present is left to validate_cli_options.
Result<CliInvocation> parse_cli_args(const std::vector<std::string>& arguments) {
  // Options are texts: an argument that is not UTF-8 is refused before
  // anything else, so no later step has to guess what its bytes mean.
  for (const std::string& a : arguments) {
    if (!text::is_valid_utf8(a)) {
      // The offending bytes are converted before they enter the message, so the error text itself
      // is valid UTF-8.
      return fail(fmt::format(fmt::runtime(kMsgNotUtf8), fmt::arg("arg", text::lossy_utf8(a))));
    }
  }

  CliInvocation inv;
  inv.arguments = arguments;
  const std::size_t n = arguments.size();
  std::size_t i = 0;
  // A bare command word is recognised in first place only. In "convert grid" the second word is an
  // input named grid, not a command.
  if (n > 0 && is_cli_command_word(arguments[0])) {
    inv.command = arguments[0];
    i = 1;
  }
  // Scanned ahead of the loop because the meaning of "--convert X" depends on an "--input" that
  // may come later. Bare input paths do not count.
  const bool input_anywhere = std::any_of(arguments.begin(), arguments.end(), [](const auto& a) {
    return a == "--input" || starts_with(a, "--input=");
  });

  for (; i < n; ++i) {
    const std::string& arg = arguments[i];
    // Parsing goes on after -h, so a later "--" command word still replaces the command and a
    // later bad option still fails.
    if (arg == "-h") {
      inv.command = "help";
      continue;
    }
    if (!starts_with(arg, "--")) {
      // The target depends on the command known at this point, so "--download" must come before a
      // bare link for the link to land under "url". Any argument without two leading dashes, other
      // than -h, arrives here, including one with a single dash.
      append(inv.options, inv.command == "download" ? "url" : "input", arg);
      continue;
    }
    std::string_view body = std::string_view(arg).substr(2);
    std::optional<std::string> inline_value;
    // Split at the first "=" only, so "--note=a=b" has the name note and the value "a=b".
    std::size_t eq = body.find('=');
    if (eq != std::string_view::npos) {
      inline_value = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    // Aliases are resolved before any table lookup, so options are stored and reported under the
    // canonical name: "--fps" without a value produces a message about --framerate.
    const std::string name(canonical_name(body));
    const bool command_word = is_cli_command_word(name);

    if (command_word) {
      inv.command = name;
      // With "--input" present, the word after "--convert" is the conversion type; without it,
      // "--convert=a.mov" names the input. For "--convert a.mov" without "--input", nothing is
      // consumed here: the flag branch records the word and the next pass takes a.mov as a bare
      // input.
      if (name == "convert") {
        if (input_anywhere) {
          if (inline_value) {
            append(inv.options, "type", *inline_value);
            continue;
          }
          if (i + 1 < n && !starts_with(arguments[i + 1], "--")) {
            append(inv.options, "type", arguments[++i]);
            continue;
          }
        } else if (inline_value) {
          append(inv.options, "input", *inline_value);
          continue;
        }
      } else if (name == "download" && inline_value) {
        append(inv.options, "url", *inline_value);
        continue;
      }
    }

    if (is_flag_option(name)) {
      // A command word that was not fully handled above also ends here, so "--grid" stores "true"
      // under grid in addition to setting the command.
      std::string value = inline_value ? *inline_value : std::string("true");
      // The next argument is consumed only if it is a boolean word: "--json off" takes it, while
      // "--json clip.mov" leaves clip.mov to be an input. Command words are excluded, so in
      // "--inspect 1" the 1 remains an input name.
      if (!inline_value && !command_word && i + 1 < n && is_boolean_word(arguments[i + 1])) {
        value = arguments[++i];
      }
      append(inv.options, name, std::move(value));
      continue;
    }

    if (contains(kValueOptions, name)) {
      // The inline form takes any text, including an empty one or one that starts with "--", which
      // the separate form refuses.
      if (inline_value) {
        append(inv.options, name, *inline_value);
        continue;
      }
      // Only two dashes mark the next argument as an option, so a negative number such as -5 is
      // accepted as a value.
      if (i + 1 >= n || starts_with(arguments[i + 1], "--")) {
        return fail(with_name(kMsgValueNeeded, name));
      }
      append(inv.options, name, arguments[++i]);
      continue;
    }

    return fail(with_name(kMsgUnknownOption, name));
  }

  // Later checks compare with lower-case "gif" exactly, so "GIF" is rewritten here first. Other
  // formats keep the spelling given.
  if (auto of = inv.option_value("output-format"); of && text::ascii_lower(*of) == "gif") {
    set_single(inv.options, "output-format", "gif");
  }
  // Must run before the convert block below; otherwise the preset would be stored but its fields
  // would not be applied.
  if (inv.option_given("preset") && inv.command == "help") inv.command = "convert";

  if (inv.command == "convert") {
    if (!inv.option_given("output-format")) {
      auto format = inv.option_value("format");
      // An image format given as "--format" is moved to "output-format"; other values stay where
      // they are. Doing this before the preset makes the moved value count as given: "--format
      // png" keeps png even when the preset names another output format.
      if (format &&
          (*format == "jpeg" || *format == "png" || *format == "jpg" || *format == "exr")) {
        inv.options.erase(inv.options.find("format"));
        set_single(inv.options, "output-format", *format);
      }
    }
    if (auto preset = inv.option_value("preset")) {
      if (auto applied = apply_preset(inv, *preset); !applied) return fail(applied.error());
    }
    // Guarantees a crf entry for convert: the given one, else the text of "--quality", else 23.
    // With "--quality 18" crf becomes "18". The text is copied without checking that it is a
    // number.
    if (!inv.option_given("crf")) {
      set_single(inv.options, "crf", inv.option_value_or("quality", "23"));
    }
    // Comes after the preset so that a GIF format chosen by either the user or the preset is seen.
    // It replaces the type even when one was given, so the GIF format decides the conversion.
    if (inv.option_value("output-format") == std::optional<std::string>("gif")) {
      set_single(inv.options, "type", "clip-to-gif");
    }
  }
  return inv;
}

// Reads seconds, minutes:seconds or hours:minutes:seconds and returns seconds. "1:02:03.5" goes 1,
// then 1*60+2 = 62, then 62*60+3.5 = 3723.5. Parts are not limited to below 60, so "0:90" is 90
// seconds.
Result<double> parse_cli_time(std::string_view text_value) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t colon = text_value.find(':', from);
    // With no colon left, npos as the length takes the rest of the text. At least one part is
    // stored, even for an empty text, so the loop below has something to parse or refuse.
    parts.push_back(
        text_value.substr(from, colon == std::string_view::npos ? colon : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (parts.size() >= 4) return fail(std::string(kMsgTimeFormat));
  double total = 0.0;
  for (std::string_view part : parts) {
    auto v = text::parse_decimal(part);
    if (!v) return fail(std::string(kMsgTimeFormat));
    if (!std::isfinite(*v) || *v < 0.0) return fail(std::string(kMsgTimeNegative));
    // Multiplying before adding shifts the earlier parts up one unit. A part of -0 passes the
    // negative test above and is added as plain zero.
    total = total * 60.0 + (*v == 0.0 ? 0.0 : *v);
  }
  // Finite parts can still overflow to infinity when multiplied by 60, so the total needs its own
  // test.
  if (!std::isfinite(total)) return fail(std::string(kMsgTimeRange));
  return total;
}

// The first failing rule decides the message, so the order of the checks is visible to users. An
// address check that is an empty function is skipped. The invocation must come from
// parse_cli_args, whose lower-case "gif" the download rules rely on.
Result<void> validate_cli_options(const CliInvocation& inv, const CliAddressChecks& checks) {
  const std::string& cmd = inv.command;
  auto given = [&](std::string_view name) { return inv.option_given(name); };
  auto flag = [&](std::string_view name) { return inv.option_flag(name); };

  if (cmd == "install-update" && !given("prepared-receipt")) return fail(kMsgReceiptNeeded);
  if (given("prepared-receipt") && cmd != "install-update") return fail(kMsgReceiptElsewhere);
  const bool app_command = cmd == "install-update" || cmd == "rollback-update" ||
                           cmd == "update-status" || cmd == "recover-update";
  // Mentioning either option with another command is refused, even as "--restart-update=false".
  // The next check asks for the enabled flag instead, so update-status accepts that same
  // switched-off form.
  if ((given("app-path") || given("restart-update")) && !app_command) return fail(kMsgAppOptions);
  if (flag("restart-update") && cmd != "install-update" && cmd != "rollback-update") {
    return fail(kMsgRestartOption);
  }
  if (auto url = inv.option_value("update-manifest-url")) {
    // The command is checked before the address, so a misplaced option is reported as such
    // whatever its value.
    if (cmd != "check-update" && cmd != "prepare-update") return fail(kMsgManifestElsewhere);
    if (checks.update_url) {
      if (auto r = checks.update_url(*url); !r) return fail(r.error());
    }
  }
  const bool tool_command = cmd == "tools" || cmd == "repair-tools";
  if (!tool_command) {
    if (given("tool") || given("tool-path")) return fail(kMsgToolElsewhere);
  } else {
    if (auto tool = inv.option_value("tool")) {
      // "all" is no tool name of its own; it is accepted with repair-tools and refused with tools.
      if (!is_cli_tool_name(*tool) && !(*tool == "all" && cmd == "repair-tools")) {
        return fail(kMsgUnknownTool);
      }
    }
    if (given("tool-path") && !(cmd == "tools" && given("tool"))) {
      return fail(kMsgToolPathNeedsTool);
    }
  }
  if (cmd != "repair-tools") {
    if (given("binary-base-url") || given("rollback-tools")) return fail(kMsgRepairElsewhere);
  } else {
    // A switched-off flag does not conflict: "--rollback-tools=off" may stand beside "--tool".
    if (flag("rollback-tools") && (given("tool") || given("binary-base-url"))) {
      return fail(kMsgRollbackAlone);
    }
    if (checks.tool_server_url) {
      // The built-in address goes through the same check when none is given, so repair-tools can
      // fail here without any address option on the command line.
      std::string base = inv.option_value_or("binary-base-url", identity::kBinaryBaseUrl);
      if (auto r = checks.tool_server_url(base); !r) return fail(r.error());
    }
  }
  // Both must be enabled to conflict, so "--json=false --jsonl-progress" passes.
  if (flag("json") && flag("jsonl-progress")) return fail(kMsgJsonConflict);

  // Commands not named in this chain have no required input and pass once the checks above are
  // done.
  if (cmd == "report") {
    if (!given("report-file")) return fail(kMsgReportFileNeeded);
  } else if (cmd == "grid" || cmd == "scenes" || cmd == "convert" || cmd == "inspect") {
    if (!given("input")) return fail(kMsgInputNeeded);
  } else if (cmd == "download") {
    auto url = inv.option_value("url");
    if (!url) return fail(kMsgUrlNeeded);
    if (checks.reference_link) {
      if (auto r = checks.reference_link(*url); !r) return fail(r.error());
    }
    auto output_format = inv.option_value("output-format");
    if (output_format && *output_format != "gif") return fail(kMsgDownloadGifOnly);
    // A GIF with no start fails here, with or without an end. One with a start but no end passes
    // this line and is caught by the pairing check below.
    if (output_format && !given("start")) return fail(kMsgGifNeedsRange);
    if (given("start") != given("end")) return fail(kMsgRangeNeedsBoth);
    if (given("start")) {
      // The pairing check guarantees that both values exist before they are dereferenced. The end
      // is parsed first, so when both texts are malformed the error concerns the end.
      auto end = parse_cli_time(*inv.option_value("end"));
      if (!end) return fail(end.error());
      auto start = parse_cli_time(*inv.option_value("start"));
      if (!start) return fail(start.error());
      // Equal times are refused too: a range from 5 to 5 would be empty.
      if (!(*start < *end)) return fail(kMsgEndAfterStart);
    }
  }
  return ok();
}

}  // namespace velk::cli
