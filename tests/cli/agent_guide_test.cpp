/*
 * Checks the guide that tells a caller how to run the executable, built around whatever path a
 * provider function returns. Passing the provider in lets the tests choose the path or make the
 * lookup fail. The golden test compares the full text with a fixture, and the last test runs the
 * guide's own shell lines against the built binary.
 */
#include "cli/agent_guide.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using velk::testing::read_file;
using velk::testing::TempFolder;

const fs::path kFixture = fs::path(VELK_TEST_DIR) / "cli/fixtures/agent_guide.md";
// The fixture contains this path, so the two must change together.
const std::string kOddPath = "/opt/my apps/it's/velk";

ExecutablePathProvider fixed(const fs::path& p) {
  return [p]() -> Result<fs::path> { return p; };
}

TEST(AgentGuide, ShellQuoteWrapsAndEscapesOnlySingleQuotes) {
  // Inside single quotes sh takes everything literally except the quote itself, so it's becomes
  // 'it'\''s': close, escaped quote, reopen. Empty text still needs '' to remain an argument.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"/media/in.mov", "'/media/in.mov'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a b \"$HOME\" \\ `x`", "'a b \"$HOME\" \\ `x`'"},
  };
  for (const auto& [text, quoted] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(agent_guide_shell_quote(text), quoted);
  }
}

TEST(AgentGuide, GoldenForAPathWithASpaceAndAQuote) {
  const std::string guide = build_agent_guide(fixed(kOddPath));
  EXPECT_EQ(guide, read_file(kFixture));
  // The help text closes the guide whole, followed by one more line break.
  const std::string tail = "## Complete command reference\n" + std::string(cli_help_text()) + "\n";
  // Without this check a shorter guide would make the unsigned subtraction below wrap, and substr
  // would throw.
  ASSERT_GE(guide.size(), tail.size());
  EXPECT_EQ(guide.substr(guide.size() - tail.size()), tail);
  EXPECT_EQ(guide.find("& "), std::string::npos);
}

TEST(AgentGuide, FallbackWhenThePathCannotBeRead) {
  const std::string guide =
      build_agent_guide([]() -> Result<fs::path> { return fail(std::string("boom")); });
  EXPECT_EQ(guide,
            "VELK Zedodar 2.0.8 — executable path could not be read: boom. Locate the installed "
            "native executable before running commands.\n\n" +
                std::string(cli_help_text()));
}

// Every command line of the shell blocks runs in sh as written: the shell
// finds the executable (through a folder named with a space and a quote) and
// it answers with one JSON result.
TEST(AgentGuide, SampleCommandsRunInShAsWritten) {
  TempFolder dir;
  const fs::path folder = dir.path() / "my apps" / "it's";
  fs::create_directories(folder);
  const fs::path exe = folder / "velk";
  // The link gives the binary an awkward path without copying it.
  fs::create_symlink(fs::path(VELK_BINARY_DIR) / "velk", exe);
  const std::string guide = build_agent_guide(fixed(exe));
  const std::string invocation = agent_guide_shell_quote(exe.string());

  std::istringstream lines(guide);
  std::string line;
  bool in_shell = false;
  int ran = 0;
  while (std::getline(lines, line)) {
    // Only a ```sh fence opens a block to run; any other fence, including the closing one, ends
    // it.
    if (line.rfind("```", 0) == 0) {
      in_shell = line == "```sh";
      continue;
    }
    if (!in_shell || line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind(invocation + " ", 0), 0u);
    const fs::path out = dir.path() / "out.json";
    const int status = velk::testing::sh("cd " + velk::testing::quote(dir.path()) + " && " + line +
                                         " > " + velk::testing::quote(out) + " 2>/dev/null");
    // Status 1 is allowed because a sample may fail and still answer in JSON; 127, the shell's
    // code for a command not found, is not.
    EXPECT_TRUE(status == 0 || status == 1) << status;
    // With exceptions off, bad JSON gives a discarded value, which is_object() rejects.
    const auto result = nlohmann::json::parse(read_file(out), nullptr, false);
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result.contains("command"));
    ++ran;
  }
  // Guards against passing with no command run; update it when samples are added or removed.
  EXPECT_EQ(ran, 7);
}

}  // namespace
}  // namespace velk::cli
