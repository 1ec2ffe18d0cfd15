// Remembered version answers: driven by fake sh tools that log each run.
#include "engine/tool_memory.hpp"

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/tool_health.hpp"
#include "support/test_support.hpp"

namespace velk::tools {
namespace {

namespace fs = std::filesystem;
using velk::testing::quote;
using velk::testing::read_lines;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
using velk::testing::write_file;
using velk::testing::write_script;

class RememberedTools : public ::testing::Test {
 protected:
  TempFolder tmp;
  fs::path state = tmp / "state";
  fs::path log = tmp / "runs.log";
  ScopedEnv state_env{"VELK_STATE_DIR", state.string()};
  ScopedEnv path_env{"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"};
  ScopedEnv no_ffmpeg{"VELK_FFMPEG", std::nullopt};
  ScopedEnv no_ffprobe{"VELK_FFPROBE", std::nullopt};

  // A fake ffmpeg at `where` that logs "<tag>" for every run and answers
  // (exit 0) or fails (exit 3) its version command.
  fs::path tool(const fs::path& where, const std::string& tag, bool answers = true) {
    fs::create_directories(where.parent_path());
    return write_script(
        where, "echo " + tag + " >> " + quote(log) + "\n" +
                   (answers ? "echo 'ffmpeg version " + tag + "'\n" : "echo broken >&2\nexit 3\n"));
  }

  // One resolution with the memory as a new process would read it.
  Result<fs::path> resolve() {
    ToolMemory memory(state);
    auto out = resolve_tool_remembered("ffmpeg", memory);
    memory.save();
    return out;
  }

  std::vector<std::string> runs() {
    return fs::exists(log) ? read_lines(log) : std::vector<std::string>{};
  }
};

TEST_F(RememberedTools, AnUnchangedToolIsNotRunAgain) {
  const fs::path ff = tool(tmp / "o/ffmpeg", "one");
  ScopedEnv over("VELK_FFMPEG", ff.string());
  for (int i = 0; i < 3; ++i) {
    auto got = resolve();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, ff);
  }
  EXPECT_EQ(runs(), std::vector<std::string>{"one"});
  EXPECT_TRUE(fs::is_regular_file(state / kToolMemoryFile));
}

// Every change of the file the tool is run from is noticed: written again
// in place, replaced by another file, its time or its mode changed.
TEST_F(RememberedTools, AChangedFileIsRunAgain) {
  const fs::path ff = tool(tmp / "o/ffmpeg", "first");
  ScopedEnv over("VELK_FFMPEG", ff.string());
  ASSERT_TRUE(resolve());

  write_file(ff, "#!/bin/sh\necho rewritten >> " + quote(log) + "\necho 'ffmpeg version 2'\n");
  ASSERT_TRUE(resolve());
  ASSERT_TRUE(resolve());

  const fs::path other = tool(tmp / "o/ffmpeg.new", "replaced");
  fs::rename(other, ff);
  ASSERT_TRUE(resolve());

  fs::last_write_time(ff, fs::last_write_time(ff) - std::chrono::hours(1));
  ASSERT_TRUE(resolve());

  ASSERT_EQ(::chmod(ff.c_str(), 0750), 0);
  ASSERT_TRUE(resolve());
  EXPECT_EQ(runs(),
            (std::vector<std::string>{"first", "rewritten", "replaced", "replaced", "replaced"}));
}

// A tool that fails is never remembered: it is run, and the search goes on
// past it and reports exactly as resolve_tool does, every time.
TEST_F(RememberedTools, ABrokenToolIsRunEveryTime) {
  const fs::path ff = tool(tmp / "o/ffmpeg", "broken", false);
  ScopedEnv over("VELK_FFMPEG", ff.string());
  const Result<fs::path> plain = resolve_tool("ffmpeg");
  for (int i = 0; i < 2; ++i) {
    auto got = resolve();
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(plain));
    EXPECT_EQ(got ? got->string() : got.error(), plain ? plain->string() : plain.error());
  }
  EXPECT_EQ(runs(), (std::vector<std::string>{"broken", "broken", "broken"}));

  // The broken override in front of a working tool on PATH: the search runs
  // the override, then takes the PATH tool, each time.
  const fs::path on_path = tool(tmp / "bin/ffmpeg", "path");
  fs::remove(log);
  for (int i = 0; i < 2; ++i) {
    auto got = resolve();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, on_path);
  }
  EXPECT_EQ(runs(), (std::vector<std::string>{"broken", "path", "broken", "path"}));
}

// The search still decides which file is the tool: a remembered file that is
// no longer the first candidate is not taken without the first being run.
TEST_F(RememberedTools, TheSearchOrderHolds) {
  const fs::path on_path = tool(tmp / "bin/ffmpeg", "path");
  ASSERT_EQ(resolve().value_or(""), on_path);
  const fs::path ff = tool(tmp / "o/ffmpeg", "override");
  {
    ScopedEnv over("VELK_FFMPEG", ff.string());
    ASSERT_EQ(resolve().value_or(""), ff);
    ASSERT_EQ(resolve().value_or(""), ff);
  }
  ASSERT_EQ(resolve().value_or(""), on_path);
  EXPECT_EQ(runs(), (std::vector<std::string>{"path", "override"}));
}

// What cannot be trusted or read is no memory: the tool is run as without one.
TEST_F(RememberedTools, AnUnreadableOrUntrustedMemoryIsNone) {
  const fs::path ff = tool(tmp / "o/ffmpeg", "run");
  ScopedEnv over("VELK_FFMPEG", ff.string());
  fs::create_directories(state);
  for (const std::string& text : {std::string("{not json"), std::string("{\"schema\":2}"),
                                  std::string(kToolMemoryMaxBytes + 1, ' ')}) {
    write_file(state / kToolMemoryFile, text);
    ToolMemory memory(state);
    EXPECT_FALSE(memory.answered("ffmpeg", ff));
  }
  ASSERT_TRUE(resolve());
  ASSERT_TRUE(resolve());
  EXPECT_EQ(runs().size(), 1u);  // the oversized file was read as none, then replaced

  ASSERT_EQ(::chmod(state.c_str(), 0777), 0);  // anyone may write it now
  ASSERT_TRUE(resolve());
  ASSERT_TRUE(resolve());
  EXPECT_EQ(runs().size(), 3u);
  ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
}

// The pair through the memory, as the two threads of resolve_ffmpeg_pair_with
// share it.
TEST_F(RememberedTools, ThePairSharesOneMemory) {
  const fs::path ff = tool(tmp / "o/ffmpeg", "ffmpeg");
  const fs::path fp = tool(tmp / "o/ffprobe", "ffprobe");
  ScopedEnv a("VELK_FFMPEG", ff.string());
  ScopedEnv b("VELK_FFPROBE", fp.string());
  for (int i = 0; i < 2; ++i) {
    ToolMemory memory(state);
    auto pair = resolve_ffmpeg_pair_with(
        [&memory](std::string_view name) { return resolve_tool_remembered(name, memory); });
    memory.save();
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(pair->ffmpeg, ff);
    EXPECT_EQ(pair->ffprobe, fp);
  }
  EXPECT_EQ(runs().size(), 2u);
}

}  // namespace
}  // namespace velk::tools
