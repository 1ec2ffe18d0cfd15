/*
 * Feeds argument lists, option maps and time texts to the command line code and compares commands,
 * stored options, numbers and error texts with expected ones. Most tests send an argument vector
 * through parse_cli_args and look at the invocation it returns; the validation tests hand that
 * invocation on to validate_cli_options. Error texts are compared whole, so a changed wording in
 * the parser or validator fails here. The tests share no state, and table rows are independent of
 * each other.
 */
#include "cli/cli_args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace velk::cli {
namespace {

using Args = std::vector<std::string>;
using Opts = std::map<std::string, std::vector<std::string>>;

// One row of the parse table. Because the option map is compared as a whole, values the parser
// adds by itself have to be listed too: a convert row that gives neither crf, quality nor preset
// still expects crf 23.
struct ParseCase {
  const char* what;
  Args args;
  std::string command;
  Opts options;  // the whole option map expected
};

// Copying into a plain std::map lets EXPECT_EQ compare against the tables whatever container or
// key order OptionMap uses.
Opts as_map(const OptionMap& m) { return Opts(m.begin(), m.end()); }

// A bare word picks the command only as the first argument, so "--json convert" stays help with
// convert as an input. A command option works from later positions as well: "version -h --json"
// gives help, and "--input a --convert --json" gives convert.
TEST(ParseCliArgs, Table) {
  // The convert rows also fix what is derived after reading. With --quality 20 and no crf, crf
  // becomes 20. A preset fills only what was not given: qa_hq with --crf 30 keeps 30 and adds
  // framerate 24. A format of jpg moves to output-format unless that is already set, while mov
  // stays where it is. An output-format of GIF is lowered to gif, and under convert it also turns
  // type video-to-mp4 into clip-to-gif.
  const std::vector<ParseCase> cases = {
      {"no arguments", {}, "help", {}},
      {"options without a command",
       {"--json", "--input", "a"},
       "help",
       {{"json", {"true"}}, {"input", {"a"}}}},
      {"command word later is an input",
       {"--json", "convert"},
       "help",
       {{"json", {"true"}}, {"input", {"convert"}}}},
      {"flag consumes a boolean word",
       {"version", "--json", "false"},
       "version",
       {{"json", {"false"}}}},
      {"flag keeps the word as written",
       {"version", "--json", "YES"},
       "version",
       {{"json", {"YES"}}}},
      {"flag leaves a path",
       {"inspect", "--dry-run", "clip.mov"},
       "inspect",
       {{"dry-run", {"true"}}, {"input", {"clip.mov"}}}},
      {"inline flag value", {"version", "--json=0"}, "version", {{"json", {"0"}}}},
      {"inline empty value", {"version", "--json="}, "version", {{"json", {""}}}},
      {"-h selects help", {"version", "-h", "--json"}, "help", {{"json", {"true"}}}},
      {"--grid as flag",
       {"--grid", "--input", "a"},
       "grid",
       {{"grid", {"true"}}, {"input", {"a"}}}},
      {"--grid inline value", {"--grid=x"}, "grid", {{"grid", {"x"}}}},
      {"command flag consumes nothing",
       {"--grid", "true"},
       "grid",
       {{"grid", {"true"}}, {"input", {"true"}}}},
      {"--convert type with --input elsewhere",
       {"--convert=video-to-seq", "--input", "a"},
       "convert",
       {{"type", {"video-to-seq"}}, {"input", {"a"}}, {"crf", {"23"}}}},
      {"--convert takes the next argument as type",
       {"--input=a", "--convert", "clip-to-gif"},
       "convert",
       {{"type", {"clip-to-gif"}}, {"input", {"a"}}, {"crf", {"23"}}}},
      {"--convert inline path without --input",
       {"--convert=a.mov"},
       "convert",
       {{"input", {"a.mov"}}, {"crf", {"23"}}}},
      {"--convert alone", {"--convert"}, "convert", {{"convert", {"true"}}, {"crf", {"23"}}}},
      {"--convert with --input but no type",
       {"--input", "a", "--convert", "--json"},
       "convert",
       {{"convert", {"true"}}, {"input", {"a"}}, {"json", {"true"}}, {"crf", {"23"}}}},
      {"download positional is a url",
       {"download", "https://x/v"},
       "download",
       {{"url", {"https://x/v"}}}},
      {"positional before --download is an input",
       {"https://x/v", "--download"},
       "download",
       {{"input", {"https://x/v"}}, {"download", {"true"}}}},
      {"--download inline url", {"--download=https://x/v"}, "download", {{"url", {"https://x/v"}}}},
      {"--check-tools selects tools", {"--check-tools"}, "tools", {{"tools", {"true"}}}},
      {"aliases",
       {"inspect", "--fps", "30", "--jpeg", "80", "--dryrun", "--exit-json"},
       "inspect",
       {{"framerate", {"30"}}, {"jpg-quality", {"80"}}, {"dry-run", {"true"}}, {"json", {"true"}}}},
      {"negative number is taken by a value option",
       {"inspect", "--start", "-5"},
       "inspect",
       {{"start", {"-5"}}}},
      {"one-character next value is taken",
       {"inspect", "--input", "-"},
       "inspect",
       {{"input", {"-"}}}},
      {"repeated options accumulate",
       {"inspect", "a", "--input", "b", "--input=c"},
       "inspect",
       {{"input", {"a", "b", "c"}}}},
      {"gif in capitals",
       {"convert", "--type", "video-to-mp4", "--output-format", "GIF"},
       "convert",
       {{"type", {"clip-to-gif"}}, {"output-format", {"gif"}}, {"crf", {"23"}}}},
      {"gif normalised for every command",
       {"grid", "--output-format", "Gif"},
       "grid",
       {{"output-format", {"gif"}}}},
      {"format moves to output-format",
       {"convert", "--format", "jpg"},
       "convert",
       {{"output-format", {"jpg"}}, {"crf", {"23"}}}},
      {"format stays beside output-format",
       {"convert", "--format", "jpg", "--output-format", "exr"},
       "convert",
       {{"format", {"jpg"}}, {"output-format", {"exr"}}, {"crf", {"23"}}}},
      {"format mov stays",
       {"convert", "--format", "mov"},
       "convert",
       {{"format", {"mov"}}, {"crf", {"23"}}}},
      {"crf from quality",
       {"convert", "--quality", "20"},
       "convert",
       {{"quality", {"20"}}, {"crf", {"20"}}}},
      {"preset fills and makes convert",
       {"--preset", "qa_hq", "--crf", "30"},
       "convert",
       {{"preset", {"qa_hq"}},
        {"crf", {"30"}},
        {"type", {"video-to-seq"}},
        {"alpha", {"false"}},
        {"timecode", {"true"}},
        {"frame-num", {"true"}},
        {"resolution", {"original"}},
        {"framerate", {"24"}},
        {"output-format", {"png"}}}},
      {"preset keeps given options and res",
       {"--presetName=aces_default", "--type", "x", "--res", "640:360"},
       "convert",
       {{"preset", {"aces_default"}},
        {"type", {"x"}},
        {"res", {"640:360"}},
        {"alpha", {"false"}},
        {"in-space", {"ACES - ACEScg"}},
        {"out-space", {"Output - Rec.709"}},
        {"crf", {"23"}}}},
      {"preset outside convert is not looked up",
       {"inspect", "--preset", "nope"},
       "inspect",
       {{"preset", {"nope"}}}},
  };
  for (const ParseCase& c : cases) {
    // All rows share the same assertion lines, so the trace is what tells which row failed.
    SCOPED_TRACE(c.what);
    auto inv = parse_cli_args(c.args);
    // Has to be an ASSERT, since the lines below dereference inv. It leaves the whole test, so the
    // rows after a failing one are not run.
    ASSERT_TRUE(inv) << inv.error();
    EXPECT_EQ(inv->command, c.command);
    EXPECT_EQ(as_map(inv->options), c.options);
    // The raw arguments are kept untouched beside the parsed options: --dryrun stays as typed here
    // although the option map holds dry-run.
    EXPECT_EQ(inv->arguments, c.args);
    EXPECT_TRUE(inv->managed_placement);
  }
}

// Aliases are resolved before the error is built, so --fps without a value is reported as
// --framerate. An inline value is left out of the message for an unknown option: "--=x" reports
// only "--". Names are case sensitive, hence --Json is unknown.
TEST(ParseCliArgs, Failures) {
  // A word that looks like an option is not taken as a value, so "--crf --input a" fails at --crf,
  // whereas the table above lets --start take -5. In the UTF-8 row the invalid byte ff comes back
  // as the replacement character, ef bf bd.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"convert", "--crf", "--input", "a"}, "--crf 값이 필요합니다."},
      {{"convert", "--input"}, "--input 값이 필요합니다."},
      {{"--fps"}, "--framerate 값이 필요합니다."},
      {{"inspect", "--gif-loop"}, "--gif-loop 값이 필요합니다."},
      {{"--nope"}, "알 수 없는 옵션: --nope"},
      {{"--"}, "알 수 없는 옵션: --"},
      {{"--=x"}, "알 수 없는 옵션: --"},
      {{"--Json"}, "알 수 없는 옵션: --Json"},
      {{"convert", "--preset", "Simple"}, "알 수 없는 프리셋입니다. --presets로 확인해주세요."},
      {{"--preset", "nope"}, "알 수 없는 프리셋입니다. --presets로 확인해주세요."},
      {{"inspect", "--input", "a\xff"}, "인수가 올바른 UTF-8 텍스트가 아닙니다: a\xef\xbf\xbd"},
  };
  for (const auto& [args, message] : cases) {
    // back() on an empty vector is undefined, so the guard keeps a row without arguments possible.
    SCOPED_TRACE(args.empty() ? "" : args.back());
    auto inv = parse_cli_args(args);
    ASSERT_FALSE(inv);
    EXPECT_EQ(inv.error(), message);
  }
}

// What the help text offers is what the parser takes: every option it shows
// with a <value> needs and stores one, every other option is a flag that
// keeps a boolean word and leaves the rest, every command it lists is a
// first word and a --form. (Aliases are in the table above.)
TEST(ParseCliArgs, EveryOptionAndCommandTheHelpShowsIsAccepted) {
  // Owns the text for the whole test; the string view over the command list further down points
  // into it.
  const std::string help(cli_help_text());
  std::size_t values = 0;
  std::size_t flags = 0;
  for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    // A name is the run of lowercase letters, digits and dashes after the leading two. In a text
    // like "--crf <n>", at + 2 is the c and end is the space, so the length end - at - 2 is 3.
    const std::size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 2);
    const std::string name = help.substr(at + 2, end - at - 2);
    // Drops a bare "--" and every name directly preceded by the seven characters "alias: ". An
    // alias is stored under its main option, as --fps is under framerate, so the lookups by shown
    // name below would not fit it.
    if (name.empty() || help.compare(at - 7, 7, "alias: ") == 0) continue;
    SCOPED_TRACE(name);
    // A space and "<" right behind the name mark an option that needs a value. The word "off" is
    // used on both paths: here it must be stored as an ordinary value, below as the boolean word
    // of a flag.
    if (help.compare(end, 2, " <") == 0) {
      ++values;
      auto inv = parse_cli_args({"inspect", "--" + name, "off"});
      ASSERT_TRUE(inv) << inv.error();
      EXPECT_EQ(inv->option_value(name), "off");
      // For --input itself the value belongs under input, so this check would contradict the one
      // above.
      if (name != "input") {
        EXPECT_FALSE(inv->option_value("input")) << "the value is not an input";
      }
      // As the last argument the option has nothing to take, and the error has to carry the name
      // exactly as the help shows it.
      auto missing = parse_cli_args({"inspect", "--" + name});
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error(), "--" + name + " 값이 필요합니다.");
    } else if (is_cli_command_word(name)) {
      // Names that are also command words are tried alone, without a leading command, because the
      // option itself has to select the command.
      auto inv = parse_cli_args({"--" + name});
      ASSERT_TRUE(inv) << inv.error();
      EXPECT_EQ(inv->command, name);
    } else {
      ++flags;
      // The flag keeps "off" because it is a boolean word; "x" is then left over and becomes an
      // input. A flag that took no value would leave "off" as the first input instead.
      auto inv = parse_cli_args({"inspect", "--" + name, "off", "x"});
      ASSERT_TRUE(inv) << inv.error();
      EXPECT_EQ(inv->option_value(name), "off");
      EXPECT_FALSE(inv->option_flag(name));
      EXPECT_EQ(inv->option_value("input"), "x");
    }
  }
  // Without these two counts the loop would pass silently if the help text changed so that no
  // option matched either pattern.
  EXPECT_GT(values, 0u);
  EXPECT_GT(flags, 0u);

  const std::size_t line = help.find("Commands: ");
  ASSERT_NE(line, std::string::npos);
  std::string_view list(help);
  // "Commands: " is ten characters long. With the heading at 100 and the newline at 130, the list
  // is the 20 characters from 110 on.
  list = list.substr(line + 10, help.find('\n', line) - line - 10);
  // The body sets comma before the step expression reads it. After a word followed by ", " the
  // view moves past both characters; for the last word comma is npos, the whole rest is removed
  // and the empty view ends the loop.
  for (std::size_t comma; !list.empty();
       list.remove_prefix(comma == list.npos ? list.size() : comma + 2)) {
    comma = list.find(", ");
    const std::string w(list.substr(0, comma));
    SCOPED_TRACE(w);
    EXPECT_TRUE(is_cli_command_word(w));
    auto first = parse_cli_args({w});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->command, w);
    // A command given as the first word leaves no option behind, unlike the option form: --grid
    // also stores grid as true.
    EXPECT_FALSE(first->options.count(w));
    auto flag = parse_cli_args({"--" + w});
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->command, w);
  }
  // Command words are matched with their case, so a capital letter makes the word an ordinary
  // argument.
  EXPECT_FALSE(is_cli_command_word("Help"));
}

// A flag takes the next word only if it is a boolean word in whatever case, as with On, OFF and
// False; "maybe" is left as an input and the flag stores true. An inline value is stored as
// written and ends the pairing, so "--alpha=no yes" stores no and leaves yes.
TEST(ParseCliArgs, FlagValuePairing) {
  struct Case {
    Args args;
    std::optional<std::string> value;  // the stored flag value
    // What option_flag makes of the stored value. Only the negative words 0, no, off and false
    // turn it off in these rows; an empty value and "whatever" both read as on.
    bool on;
    std::optional<std::string> input;  // what was left as a positional
  };
  const std::vector<Case> cases = {
      {{"--alpha", "0"}, "0", false, std::nullopt},
      {{"--alpha", "1"}, "1", true, std::nullopt},
      {{"--alpha", "no"}, "no", false, std::nullopt},
      {{"--alpha", "On"}, "On", true, std::nullopt},
      {{"--alpha", "OFF"}, "OFF", false, std::nullopt},
      {{"--alpha", "yes"}, "yes", true, std::nullopt},
      {{"--alpha", "true"}, "true", true, std::nullopt},
      {{"--alpha", "False"}, "False", false, std::nullopt},
      {{"--alpha", "maybe"}, "true", true, "maybe"},
      {{"--alpha", "--timecode"}, "true", true, std::nullopt},
      {{"--alpha"}, "true", true, std::nullopt},
      {{"--alpha=no", "yes"}, "no", false, "yes"},
      {{"--alpha=", "x"}, "", true, "x"},
      {{"--alpha=whatever"}, "whatever", true, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    // The command comes first so that leftover words land under input. After download they would
    // be stored as url, and the input check would miss them.
    Args args = {"inspect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto inv = parse_cli_args(args);
    ASSERT_TRUE(inv) << inv.error();
    EXPECT_EQ(inv->option_value("alpha"), c.value);
    EXPECT_EQ(inv->option_flag("alpha"), c.on);
    // Where the row holds nullopt, this proves that the following word was consumed or that there
    // was none.
    EXPECT_EQ(inv->option_value("input"), c.input);
  }
}

// The map is built by hand rather than parsed, which allows states such as "e", a key with an
// empty value list. Such a key counts as not given: the flag reads false and the text reader
// returns its default.
TEST(OptionLookups, FlagAndNumberReaders) {
  OptionMap m = {{"a", {""}},      {"b", {"No", "yes"}}, {"c", {"TRUE"}},         {"e", {}},
                 {"n", {"+42"}},   {"big", {"256"}},     {"neg", {"-1"}},         {"f", {"-1.5e2"}},
                 {"inf", {"inf"}}, {"bad", {"1.5x"}},    {"huge", {"4294967296"}}};
  EXPECT_TRUE(option_flag(m, "a"));
  // The values are No and then yes, so a later value does not override the first one here.
  EXPECT_FALSE(option_flag(m, "b"));
  EXPECT_TRUE(option_flag(m, "c"));
  EXPECT_FALSE(option_flag(m, "e"));
  EXPECT_FALSE(option_flag(m, "missing"));
  EXPECT_FALSE(option_given(m, "e"));
  EXPECT_EQ(option_value_or(m, "e", "d"), "d");

  // A leading plus sign is accepted. The limit is that of the target type: 256 is one more than 8
  // bits hold and fails below.
  EXPECT_EQ(*option_u8_or(m, "n", 1), 42);
  EXPECT_EQ(*option_u8_or(m, "missing", 7), 7);
  EXPECT_EQ(option_u8_or(m, "big", 1).error(), "--big 값이 올바르지 않습니다.");
  // A negative number is an error and is not wrapped to a large unsigned one.
  EXPECT_EQ(option_u32_or(m, "neg", 1).error(), "--neg 값이 올바르지 않습니다.");
  EXPECT_EQ(option_u32_or(m, "huge", 1).error(), "--huge 값이 올바르지 않습니다.");
  // 4294967296 is 2 to the 32nd, one too many for the 32-bit reader above, but it fits the wider
  // count.
  EXPECT_EQ(*option_count_or(m, "huge", 1), 4294967296ull);
  EXPECT_DOUBLE_EQ(*option_f64_or(m, "f", 0), -150.0);
  // The number reader lets infinity through, so a caller that needs a finite value has to check
  // that itself, as the time parser below does.
  EXPECT_TRUE(std::isinf(*option_f64_or(m, "inf", 0)));
  EXPECT_EQ(option_f64_or(m, "bad", 0).error(), "--bad 값이 올바르지 않습니다.");
}

TEST(ParseCliTime, Table) {
  // Fields are separated by colons, at most three, each worth 60 times the next: "1:30" is 1 * 60
  // + 30 = 90 and "01:00:05.250" is 3600 + 5.25. Fields may be fractional, so "1.5:0" is 90, and
  // are not limited to 59, so "0:75" is 75.
  const std::vector<std::pair<std::string, double>> good = {
      {"90", 90},   {"1:30", 90},  {"1:00:00", 3600},
      {"0:75", 75}, {"1.5:0", 90}, {"01:00:05.250", 3605.25},
      {"-0", 0},    {"+5", 5},     {"1e1", 10}};
  for (const auto& [text, seconds] : good) {
    SCOPED_TRACE(text);
    auto t = parse_cli_time(text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_DOUBLE_EQ(*t, seconds);
  }
  // There are three kinds of failure: text that is not one to three numbers, a value that is
  // negative or not finite, and a sum out of range. "1e308:0" is finite as written, but 60 times
  // 1e308 exceeds the largest double.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"0:0:0:1", "시간 형식 오류"},
      {"", "시간 형식 오류"},
      {"1:", "시간 형식 오류"},
      {" 1", "시간 형식 오류"},
      {"abc", "시간 형식 오류"},
      {"-1", "시간은 0 이상의 유한한 값이어야 합니다."},
      {"inf", "시간은 0 이상의 유한한 값이어야 합니다."},
      {"1:nan", "시간은 0 이상의 유한한 값이어야 합니다."},
      {"1e308:0", "시간 범위 초과"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    auto t = parse_cli_time(text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), message);
  }
}

// The arguments have to get through parse_cli_args first, so only rules that the parser leaves
// open can be listed here.
struct ValidateCase {
  Args args;
  std::string message;  // empty: passes
};

// Some rules look at whether an option is present, others at its value. "--restart-update false"
// is still refused with convert, while "--restart-update off" passes with update-status. A change
// from one kind of check to the other shows up in these pairs.
TEST(ValidateCliOptions, Table) {
  const std::string app = "앱 설치 옵션은 앱 설치·복원 명령에서 사용해주세요.";
  const std::string tool_elsewhere = "--tool은 tools 또는 repair-tools에서 사용해주세요.";
  const std::string tool_path = "--tool-path에는 tools --tool이 필요합니다.";
  const std::string repair = "복구 옵션은 repair-tools에서 사용해주세요.";
  // Where several rules are broken, the expected text fixes their order. The install-update row
  // lacks the receipt and also mixes both progress forms, yet the receipt is reported. With
  // "--start abc --end -1" the message is the one for -1, so the end time is judged before the
  // start.
  const std::vector<ValidateCase> cases = {
      {{"install-update", "--json", "--jsonl-progress"}, "--prepared-receipt가 필요합니다."},
      {{"install-update", "--prepared-receipt", "r", "--restart-update"}, ""},
      {{"check-update", "--prepared-receipt", "r"}, "준비 기록은 install-update에서 사용해주세요."},
      {{"convert", "--input", "a", "--restart-update"}, app},
      {{"convert", "--input", "a", "--restart-update", "false"}, app},
      {{"version", "--app-path", "x"}, app},
      {{"update-status", "--restart-update"}, "재시작 옵션은 설치·복원에서 사용해주세요."},
      {{"update-status", "--restart-update", "off"}, ""},
      {{"rollback-update", "--restart-update", "--app-path", "x"}, ""},
      {{"inspect", "--input", "a", "--update-manifest-url", "https://x"},
       "업데이트 주소는 check-update 또는 prepare-update에서 사용해주세요."},
      {{"check-update", "--update-manifest-url", "https://x"}, ""},
      {{"convert", "--input", "a", "--tool-path", "x"}, tool_elsewhere},
      {{"inspect", "--input", "a", "--tool", "ffmpeg"}, tool_elsewhere},
      {{"tools", "--tool", "all"}, "알 수 없는 미디어 도구입니다."},
      {{"tools", "--tool", "FFmpeg"}, "알 수 없는 미디어 도구입니다."},
      {{"repair-tools", "--tool", "all"}, ""},
      {{"tools", "--tool", "yt-dlp", "--tool-path", "/x"}, ""},
      {{"tools", "--tool-path", "/x"}, tool_path},
      {{"repair-tools", "--tool", "ffmpeg", "--tool-path", "/x"}, tool_path},
      {{"convert", "--input", "a", "--rollback-tools", "false"}, repair},
      {{"tools", "--binary-base-url", "https://x"}, repair},
      {{"repair-tools", "--rollback-tools", "--tool", "ffmpeg"},
       "되돌리기에는 다른 복구 옵션을 함께 사용할 수 없습니다."},
      {{"repair-tools", "--rollback-tools", "false", "--tool", "ffmpeg"}, ""},
      {{"convert", "--input", "a", "--json", "--jsonl-progress", "off"}, ""},
      {{"convert", "--input", "a", "--json", "--jsonl-progress"},
       "--json과 --jsonl-progress를 함께 사용할 수 없습니다."},
      {{"report"}, "--report-file이 필요합니다."},
      {{"report", "--report-file", "r.json"}, ""},
      {{"grid"}, "--input이 필요합니다."},
      {{"scenes"}, "--input이 필요합니다."},
      {{"convert"}, "--input이 필요합니다."},
      {{"inspect"}, "--input이 필요합니다."},
      {{"download"}, "--url이 필요합니다."},
      {{"download", "u", "--output-format", "mp4"},
       "다운로드 출력 형식은 gif만 지원합니다. 일반 다운로드는 --output-format을 생략해주세요."},
      {{"download", "u", "--output-format", "GIF", "--start", "1", "--end", "2"}, ""},
      {{"download", "u", "--output-format", "gif", "--end", "2"},
       "레퍼런스 GIF에는 --start와 --end가 필요합니다."},
      {{"download", "u", "--start", "1"}, "구간에는 --start와 --end가 모두 필요합니다."},
      {{"download", "u", "--end", "1"}, "구간에는 --start와 --end가 모두 필요합니다."},
      {{"download", "u", "--start", "abc", "--end", "-1"},
       "시간은 0 이상의 유한한 값이어야 합니다."},
      {{"download", "u", "--start", "abc", "--end", "xyz"}, "시간 형식 오류"},
      {{"download", "u", "--start", "10", "--end", "10"}, "종료 시간은 시작 시간보다 커야 합니다."},
      {{"download", "u", "--start", "0:09", "--end", "10"}, ""},
      {{"help", "--input", "a", "--crf", "x"}, ""},
  };
  for (const ValidateCase& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    auto inv = parse_cli_args(c.args);
    ASSERT_TRUE(inv) << inv.error();
    auto v = validate_cli_options(*inv);
    // An empty message means the row must pass; the error is printed if it does not.
    if (c.message.empty()) {
      EXPECT_TRUE(v) << v.error();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.message);
    }
  }
}

// The fake checks record their argument, which shows both which check ran and which text it was
// given. Two of them fail, so their errors must come back unchanged from validate_cli_options.
TEST(ValidateCliOptions, AddressChecksAreCalledWithTheRightValues) {
  std::vector<std::string> seen;
  CliAddressChecks checks;
  checks.reference_link = [&](const std::string& s) -> Result<void> {
    seen.push_back("link " + s);
    return fail("YouTube 영상 링크를 확인해주세요.");
  };
  checks.update_url = [&](const std::string& s) -> Result<void> {
    seen.push_back("update " + s);
    return fail("업데이트 조회에는 HTTPS 주소가 필요합니다.");
  };
  checks.tool_server_url = [&](const std::string& s) -> Result<void> {
    seen.push_back("tools " + s);
    return ok();
  };
  // A start without an end is an error of its own, so getting the link error shows that the link
  // is checked before the time range.
  auto download = parse_cli_args({"download", "http://x", "--start", "1"});
  EXPECT_EQ(validate_cli_options(*download, checks).error(), "YouTube 영상 링크를 확인해주세요.");
  auto update = parse_cli_args({"check-update", "--update-manifest-url", "http://m"});
  EXPECT_EQ(validate_cli_options(*update, checks).error(),
            "업데이트 조회에는 HTTPS 주소가 필요합니다.");
  // Without --binary-base-url the built-in address is still sent through the check, as the third
  // record shows.
  auto repair = parse_cli_args({"repair-tools"});
  EXPECT_TRUE(validate_cli_options(*repair, checks));
  auto repair_url = parse_cli_args({"repair-tools", "--binary-base-url", "https://b"});
  EXPECT_TRUE(validate_cli_options(*repair_url, checks));
  // Four records for four validations: each called exactly one check, once. The ASSERT also
  // protects the indexing below.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "link http://x");
  EXPECT_EQ(seen[1], "update http://m");
  EXPECT_EQ(seen[2], "tools https://service.velk-zedodar.invalid/native/binaries");
  EXPECT_EQ(seen[3], "tools https://b");
}

TEST(AbsoluteCliPath, JoinsRelativePathsWithoutNormalising) {
  auto cwd = std::filesystem::current_path();
  EXPECT_EQ(*absolute_cli_path("/a/../b"), std::filesystem::path("/a/../b"));
  // The ".." stays in the joined path. Folding "x/.." away as text could name a different file
  // when x is a symbolic link.
  EXPECT_EQ(*absolute_cli_path("x/../y"), cwd / "x/../y");
}

}  // namespace
}  // namespace velk::cli
