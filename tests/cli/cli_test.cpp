// test-labels: tools
#include "cli/cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "cli/cli_print.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

// POSIX leaves the declaration of environ to the program; Child walks it to build the environment
// of the process it starts.
extern char** environ;

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
namespace loopback = velk::testing::loopback;
using nlohmann::json;
using velk::testing::read_file;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::write_script;

// The built program under test. The VelkBinary tests start it as a separate process, so exit
// codes, output streams and the environment are the real ones.
const fs::path kVelk = fs::path(VELK_BINARY_DIR) / "velk";

// A status of -1 means that the process could not be started or waited for. Otherwise it is the
// exit code, or 128 plus the signal number.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A started velk process whose standard output and error go to files.
class Child {
 public:
  // Starts the process at once and does not wait for it. A caller can thus signal the process by
  // pid() before collecting the result with wait().
  Child(const std::vector<std::string>& args, const fs::path& cwd,
        const std::vector<std::string>& env_extra = {})
      : out_(dir_ / "out"), err_(dir_ / "err") {
    std::vector<std::string> argv_s = {kVelk.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // posix_spawn wants arrays of mutable char pointers. They point into argv_s, which must not
    // change after this point, since growing it could move the strings.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // env_extra: "NAME=value" replaces NAME, a bare "NAME" removes it.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // Names are compared up to the "=", so an entry of env_extra displaces the inherited
      // variable of that name in either form.
      if (std::none_of(env_extra.begin(), env_extra.end(),
                       [&](const std::string& x) { return name_of(x) == name_of(entry); })) {
        env_s.push_back(entry);
      }
    }
    // Bare names did their work by filtering the inherited entry and are not added. "NAME="
    // contains the sign and is passed on as a set but empty variable.
    for (const std::string& x : env_extra) {
      if (x.find('=') != std::string::npos) env_s.push_back(x);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input is empty, so the program can never wait for the terminal. Output goes to
    // files and not pipes, because a child would block on a full pipe while the test is busy
    // elsewhere.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the output files are opened before the
    // folder changes. The working folder of the test process itself stays as it is.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    int rc = posix_spawn(&pid_, kVelk.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // After a failed spawn the content of pid_ is unspecified; -1 marks that there is no process.
    if (rc != 0) pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  // Call it once per child: the first call reaps the process, and a later one would find nothing
  // to wait for and leave the status at -1.
  RunResult wait() {
    RunResult r;
    int st = 0;
    // The test for a positive pid matters because waitpid(-1) would wait for any child of the test
    // program.
    if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) {
      // A death by signal is mapped as shells do it: SIGINT, number 2, gives 130, which cannot be
      // confused with the small exit codes tested here.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    r.out = read_file(out_);
    r.err = read_file(err_);
    return r;
  }

 private:
  // dir_ has to come before out_ and err_, whose initialisers build their paths from it. The files
  // vanish with this object, so wait() copies them into strings.
  TempFolder dir_;
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
};

RunResult velk_run(const std::vector<std::string>& args,
                   const fs::path& cwd = fs::temp_directory_path(),
                   const std::vector<std::string>& env_extra = {}) {
  // The temporary Child lives until the end of this statement, so its output files are read before
  // its folder is removed.
  return Child(args, cwd, env_extra).wait();
}

// Splits at newlines. A final newline adds no empty entry, so "a\nb\n" and "a\nb" both give two
// lines; a caller that cares about the last newline has to check it separately.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < s.size()) {
    std::size_t nl = s.find('\n', from);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

// Writes the number without padding, which is enough for the four-digit frames 1001 to 1010 used
// here.
std::string fmt_frame(int f) { return "shot." + std::to_string(f) + ".exr"; }

// ---------------------------------------------------------------------------
// The executable.

TEST(VelkBinary, HelpPrintsTheTextByteForByte) {
  const std::string expected = read_file(fs::path(VELK_TEST_DIR) / "cli/fixtures/cli_help.txt");
  // Guards the fixture itself: comparing with an empty or shortened file would otherwise test less
  // than intended.
  ASSERT_EQ(lines_of(expected).size(), 35u);
  // Besides the three spellings of help, an option without any command word also prints the help
  // and succeeds.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, {"--help"}, {"-h"}, {"--input", "x"}}) {
    SCOPED_TRACE(args.front());
    RunResult r = velk_run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
  RunResult j = velk_run({"help", "--json"});
  auto env = json::parse(j.out);
  EXPECT_EQ(env["data"]["help"], expected);
}

TEST(VelkBinary, VersionJsonIsOneEnvelopeLine) {
  // Both address variables are set to other servers, yet the version record is expected to show
  // the built-in addresses.
  RunResult r = velk_run({"version", "--json"}, fs::temp_directory_path(),
                         {"HLVRX_UPDATE_MANIFEST_URL=https://other.example/m.json",
                          "HLVRX_BINARY_BASE_URL=https://other.example/b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u);
  // lines_of hides whether the last newline exists, so it is checked on the raw text.
  ASSERT_EQ(r.out.back(), '\n');
  auto env = json::parse(lines[0]);
  EXPECT_EQ(env["ok"], true);
  EXPECT_EQ(env["schemaVersion"], "1.0");
  EXPECT_EQ(env["error"], nullptr);
  EXPECT_EQ(env["warnings"], json::array());
  EXPECT_EQ(env["data"]["version"], "2.0.8");
  // Fields that the envelope carries at its top level are not repeated inside data.
  EXPECT_FALSE(env["data"].contains("ok"));
  EXPECT_FALSE(env["data"].contains("command"));
  EXPECT_EQ(env["command"], "version");
  EXPECT_EQ(env["binaryBaseUrl"], "https://service.velk-zedodar.invalid/native/binaries");
  EXPECT_EQ(env["updateManifestUrl"],
            "https://service.velk-zedodar.invalid/native/update-manifest.json");
}

// The information commands load none of the libraries of the parts loaded
// on first use (Unicode, cryptography, domain names, network, audio, window),
// as the loader's own trace of the run shows.
TEST(VelkBinary, InformationCommandsLoadNoPartLibraries) {
  for (const char* command : {"version", "capabilities", "presets"}) {
    SCOPED_TRACE(command);
    // LD_DEBUG=libs makes the glibc loader write every library search to standard error, and that
    // trace is what the checks below read.
    RunResult r = velk_run({command, "--json"}, fs::temp_directory_path(), {"LD_DEBUG=libs"});
    EXPECT_EQ(r.status, 0);
    // Proves that the trace is really there. With an empty trace, every "not found" check below
    // would pass without showing anything.
    ASSERT_NE(r.err.find("find library=libc.so"), std::string::npos) << r.err;
    for (const char* library :
         {"libicuuc", "libcrypto", "libssl", "libidn2", "libcurl", "libSDL2", "libQt6"}) {
      EXPECT_EQ(r.err.find(std::string("find library=") + library), std::string::npos) << library;
    }
  }
}

// Frame names in ASCII are split into sequences without the Unicode library,
// which only a letter outside ASCII after the frame number's "_" needs.
TEST(VelkBinary, AsciiSequenceIsReadWithoutTheUnicodeLibrary) {
  TempFolder dir;
  // Three frames share the prefix "shot_". The render file ends its name with a letter part after
  // the frame number, the spot where the Unicode question arises, but its "v" is ASCII.
  for (const char* name :
       {"shot_0001.png", "shot_0002.png", "shot_0003.png", "render_0001_v2.png"}) {
    std::ofstream(dir / name) << "x";
  }
  RunResult r = velk_run({"convert", "--type", "seq-to-mp4", "--input",
                          (dir / "shot_0001.png").string(), "--dry-run", "--json"},
                         dir.path(), {"LD_DEBUG=libs"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The count is 3 although one frame was named: the sequence was expanded from the folder, and
  // the render file was not taken into it.
  EXPECT_NE(r.out.find("\"inputCount\":3"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("find library=libicuuc"), std::string::npos);
}

TEST(VelkBinary, UnknownOptionWithJsonLinesGivesRecordAndEnvelope) {
  RunResult r = velk_run({"--nope", "--jsonl-progress"});
  EXPECT_EQ(r.status, 64);
  // Standard error carries one log record and standard output the final envelope. Both are
  // compared as text, so the alphabetical key order and the trailing newline are part of the
  // contract.
  EXPECT_EQ(r.err,
            "{\"code\":\"VELK_USAGE_ERROR\",\"event\":\"error\",\"exitCode\":64,"
            "\"message\":\"알 수 없는 옵션: --nope\",\"type\":\"log\"}\n");
  EXPECT_EQ(r.out,
            "{\"command\":\"unknown\",\"error\":{\"code\":\"VELK_USAGE_ERROR\",\"message\":"
            "\"알 수 없는 옵션: --nope\",\"recoverable\":true},\"errorCode\":\"VELK_USAGE_ERROR\","
            "\"exitCode\":64,\"ok\":false,\"schemaVersion\":\"1.0\",\"warnings\":[]}\n");
}

TEST(VelkBinary, BadInputIsAUsageErrorAndWritesNothing) {
  TempFolder cwd;
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string code;
    std::string message;
    // Tells whether standard error must hold one JSON record or be empty.
    bool jsonl_record;
  };
  // A failure while parsing leaves the command "unknown", even where "inspect" was given; a
  // failure in the later validation names the command. "--input --json" shows that an option is
  // not swallowed as a value, and the byte FF, invalid in UTF-8, comes back as the replacement
  // character EF BF BD.
  const std::vector<Case> cases = {
      {{"inspect", "--bogus", "--json"},
       "unknown",
       "VELK_USAGE_ERROR",
       "알 수 없는 옵션: --bogus",
       false},
      {{"inspect", "--input", "--json"},
       "unknown",
       "VELK_USAGE_ERROR",
       "--input 값이 필요합니다.",
       false},
      {{"inspect", "--json=false", "--input"},
       "unknown",
       "VELK_USAGE_ERROR",
       "--input 값이 필요합니다.",
       false},
      {{"inspect", "--input", "a\xff", "--json"},
       "unknown",
       "VELK_USAGE_ERROR",
       "인수가 올바른 UTF-8 텍스트가 아닙니다: a\xef\xbf\xbd",
       false},
      {{"download", "https://vimeo.com/1", "--start", "abc", "--end", "9", "--jsonl-progress"},
       "download",
       "VELK_USAGE_ERROR",
       "시간 형식 오류",
       true},
      // The link reader refuses the link before any download plan is made.
      {{"download", "--url", "ftp://x", "--dry-run", "--json"},
       "download",
       "VELK_USAGE_ERROR",
       "HTTP(S) 공개 영상 링크만 사용할 수 있습니다.",
       false},
      {{"download", "--url", "http://localhost:8080/v", "--dry-run", "--json"},
       "download",
       "VELK_USAGE_ERROR",
       "HTTP(S) 공개 영상 링크만 사용할 수 있습니다.",
       false},
      {{"inspect", "--json"}, "inspect", "VELK_USAGE_ERROR", "--input이 필요합니다.", false},
      {{"inspect", "--input", "a", "--json", "--jsonl-progress"},
       "inspect",
       "VELK_JSON_PROGRESS_CONFLICT",
       "--json과 --jsonl-progress를 함께 사용할 수 없습니다.",
       false},
      {{"install-update", "--json", "--jsonl-progress"},
       "install-update",
       "VELK_JSON_PROGRESS_CONFLICT",
       "--prepared-receipt가 필요합니다.",
       false},
      {{"--nope", "--jsonl-progress=true"},
       "unknown",
       "VELK_USAGE_ERROR",
       "알 수 없는 옵션: --nope",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = velk_run(c.args, cwd.path());
    EXPECT_EQ(r.status, 64);
    auto lines = lines_of(r.out);
    // Even in a usage error a JSON mode prints one line, so a calling program can parse standard
    // output without looking at the exit code first.
    ASSERT_EQ(lines.size(), 1u) << r.out;
    json env = json::parse(lines[0]);
    EXPECT_EQ(env["command"], c.command);
    EXPECT_EQ(env["errorCode"], c.code);
    EXPECT_EQ(env["error"]["code"], c.code);
    EXPECT_EQ(env["error"]["message"], c.message);
    EXPECT_EQ(env["exitCode"], 64);
    EXPECT_EQ(env["ok"], false);
    if (c.jsonl_record) {
      // The whole of standard error is parsed as a single document, so a second record or stray
      // text would make this throw.
      json rec = json::parse(r.err);
      EXPECT_EQ(rec["event"], "error");
      EXPECT_EQ(rec["message"], c.message);
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  // All the runs above used this folder, so it also proves that usage errors leave no files
  // behind.
  EXPECT_TRUE(fs::is_empty(cwd.path()));

  // Before parsing, only "true" joined to --jsonl-progress selects a JSON mode.
  RunResult plain = velk_run({"--nope", "--jsonl-progress=false"}, cwd.path());
  EXPECT_EQ(plain.status, 64);
  // Plain output is also JSON, but indented by two spaces, with error as a simple string and
  // without the envelope's schemaVersion and warnings.
  EXPECT_EQ(plain.out,
            "{\n  \"command\": \"unknown\",\n  \"error\": \"알 수 없는 옵션: --nope\",\n"
            "  \"errorCode\": \"VELK_USAGE_ERROR\",\n  \"exitCode\": 64,\n  \"ok\": false\n}\n");
  EXPECT_EQ(plain.err, "");

  // After a successful parse --json=false means plain output.
  RunResult off = velk_run({"inspect", "--json=false"}, cwd.path());
  EXPECT_EQ(off.status, 64);
  EXPECT_EQ(off.out,
            "{\n  \"command\": \"inspect\",\n  \"error\": \"--input이 필요합니다.\",\n"
            "  \"errorCode\": \"VELK_USAGE_ERROR\",\n  \"exitCode\": 64,\n  \"ok\": false\n}\n");
}

// The names of the tool records of a tools result, in order.
std::vector<std::string> tool_names(const json& result) {
  std::vector<std::string> names;
  for (const json& t : result["tools"]) names.push_back(t["name"]);
  return names;
}

// Run with HOME unset (a service, a cron job), the state folder once lay
// under one shared name in the temporary folder: another user could make
// it first and plant a repaired "ffmpeg" that the next run started. The
// fallback is per user, and a tool is run from it only when every folder
// on the way is out of other users' reach.
TEST(VelkBinary, ToolsAreNeverRunFromAFolderOthersCanReach) {
  TempFolder tmp;
  // With HOME and the other variables removed, the state folder is expected under TMPDIR with the
  // effective user id in its name, so the test prepares exactly that path.
  const fs::path state = tmp.path() / ("velk-" + std::to_string(::geteuid()));
  const fs::path generation = state / "tool-repair" / "linux" / "generation-Ab12Cd";
  const fs::path ran = tmp.path() / "planted-ran";
  // Rebuilds the whole tree for each case, because the spoiled modes or owner of the previous case
  // would otherwise carry over.
  auto plant = [&] {
    fs::remove_all(state);
    fs::create_directories(generation);
    ::chmod(state.c_str(), 0700);
    // The planted ffmpeg leaves a marker file when it is started. The test therefore observes
    // execution itself and not just what the tool report says.
    write_script(generation / "ffmpeg",
                 "touch " + velk::testing::quote(ran) + "\necho ffmpeg version 9\n");
    velk::testing::write_file(
        generation.parent_path() / "active.json",
        R"({"schema":1,"platform":"linux","generation":"generation-Ab12Cd","previous":null})");
    // The marker is removed last, so its presence after a run can only come from that run.
    fs::remove(ran);
  };
  // Bare names remove variables. Any of these left in place could lead the program to another
  // state folder or another ffmpeg and make the checks meaningless.
  const std::vector<std::string> env = {"HOME",          "LOCALAPPDATA",
                                        "XDG_DATA_HOME", "VELK_STATE_DIR",
                                        "VELK_FFMPEG",   "TMPDIR=" + tmp.path().string()};
  auto run_tools = [&] { velk_run({"tools", "--tool", "ffmpeg", "--json"}, tmp.path(), env); };
  // The folders as a repair leaves them: the planted tool is tried.
  plant();
  run_tools();
  // This is the control: with proper modes the planted tool does run. Without it the cases below
  // would also pass if the program never looked into this folder.
  EXPECT_TRUE(fs::exists(ran));

  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  // Each entry changes one folder on the way to the tool. For the state folder even mode 0755,
  // readable but not writable by others, is enough for a refusal.
  const std::vector<Case> cases = {
      {"the state folder open to others", [&] { ::chmod(state.c_str(), 0777); }},
      {"the state folder readable by others", [&] { ::chmod(state.c_str(), 0755); }},
      {"the generation writable by others", [&] { ::chmod(generation.c_str(), 0777); }},
      {"the repair folder writable by the group",
       [&] { ::chmod(generation.parent_path().c_str(), 0775); }},
      {"the state folder owned by another user",
       [&] {
         // Only root may give a folder away. Without that right the case falls back to mode 0777
         // and repeats the first one.
         if (::geteuid() == 0)
           ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
         else
           ::chmod(state.c_str(), 0777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: build the tree, spoil one folder, then run. Spoiling first would be
    // undone by plant().
    plant();
    c.spoil();
    run_tools();
    EXPECT_FALSE(fs::exists(ran));
  }
}

TEST(VelkBinary, ToolsReportsEveryRecordAndUnusableOnes) {
  TempFolder cwd;
  // The expected order of the records, which is not alphabetical; the tools array must keep it
  // whether or not a tool was found.
  const std::vector<std::string> six = {"ffmpeg",      "ffprobe", "oiiotool",
                                        "ocioconvert", "yt-dlp",  "deno"};
  RunResult all = velk_run({"tools", "--json", "--dry-run"}, cwd.path());
  json env = json::parse(all.out);
  EXPECT_EQ(tool_names(env), six);
  // Whether every tool is found depends on the machine, so the success fields are checked only
  // when the result claims success.
  if (env["ok"] == true) {
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(env["error"], nullptr);
  }

  // A broken override is tried first and recorded; the search goes on to
  // the fixed folders, where this machine has every tool, so the result
  // still lists the six records in order.
  const fs::path broken = write_script(cwd.path() / "broken", "exit 1\n");
  // "--check-tools" is given without a command word and still yields the tools report.
  RunResult bad = velk_run({"--check-tools"}, cwd.path(), {"VELK_FFMPEG=" + broken.string()});
  json plain = json::parse(bad.out);
  EXPECT_EQ(tool_names(plain), six);
  EXPECT_EQ(plain["tools"][0]["attempts"][0]["origin"], "override");
  EXPECT_NE(plain["tools"][0]["attempts"][0]["error"], nullptr);
  // The exit status has to follow the ok field: a broken override alone does not fail the command
  // as long as the search ends well.
  EXPECT_EQ(bad.status, plain["ok"] == true ? 0 : 1);

  // An exact executable that fails, a folder, a file without the execute
  // bit and a missing file are all unusable records, not failures.
  velk::testing::write_file(cwd.path() / "plain", "#!/bin/sh\nexit 0\n");
  for (const std::string& path :
       {std::string("/bin/false"), cwd.path().string(), (cwd.path() / "plain").string(),
        std::string("/nonexistent/ffmpeg")}) {
    SCOPED_TRACE(path);
    RunResult one = velk_run({"tools", "--tool", "ffmpeg", "--tool-path", path, "--json"});
    // An unusable tool is a result with status 1 and a full record. An unknown tool name, further
    // down, is a usage error with status 64.
    EXPECT_EQ(one.status, 1);
    json r = json::parse(one.out);
    ASSERT_EQ(tool_names(r), std::vector<std::string>{"ffmpeg"});
    EXPECT_EQ(r["tools"][0]["available"], false);
    EXPECT_EQ(r["tools"][0]["origin"], "explicit");
    EXPECT_EQ(r["errorCode"], "VELK_TOOL_UNAVAILABLE");
  }
  RunResult unknown = velk_run({"tools", "--tool", "ffmpeg2", "--json"});
  EXPECT_EQ(unknown.status, 64);
  EXPECT_EQ(json::parse(unknown.out)["errorCode"], "VELK_USAGE_ERROR");
}

// Dry-run plans print byte for byte; the state folder and the current folder
// are fixed by the test.
TEST(VelkBinary, DryRunPlansOfToolAndUpdateCommands) {
  TempFolder cwd;
  const std::string state = (cwd.path() / "state").string();
  // The program reports paths from its own working folder, in which links are resolved. The
  // canonical form keeps the comparison right even if the temporary folder is reached through a
  // link.
  const std::string here = fs::canonical(cwd.path()).string();
  const std::string builtin = "https://service.velk-zedodar.invalid/native/binaries";
  // Builds the expected plan as literal text and not through the JSON library, so indentation, key
  // order and the final newline are compared too.
  auto repair_plan = [&](const std::string& base, bool rollback, const std::string& target) {
    return "{\n  \"baseUrl\": \"" + base + "\",\n  \"command\": \"repair-tools\",\n" +
           "  \"dryRun\": true,\n  \"ok\": true,\n  \"rollback\": " +
           (rollback ? "true" : "false") + ",\n  \"stateDirectory\": \"" + state +
           "\",\n  \"target\": \"" + target + "\"\n}\n";
  };
  // receipt is inserted as raw JSON text: the caller passes either null or a string that already
  // has its quotes.
  auto install_plan = [&](const std::string& command, const std::string& receipt, bool restart) {
    return "{\n  \"appModified\": false,\n  \"command\": \"" + command +
           "\",\n  \"dryRun\": true,\n  \"ok\": true,\n  \"preparedReceipt\": " + receipt +
           ",\n  \"restart\": " + (restart ? "true" : "false") + ",\n  \"target\": \"" + here +
           "/apps/VELK Zedodar.app\"\n}\n";
  };
  // The common tail of the two manifest plans. Each case puts its own head in front, because only
  // prepare-update has the appModified key.
  const std::string manifest_plan =
      "  \"dryRun\": true,\n  \"manifestUrl\": \"https://h.invalid/x.json\",\n"
      "  \"networkRequested\": false,\n  \"ok\": true\n}\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"repair-tools", "--dry-run"},
       {"HLVRX_BINARY_BASE_URL"},
       repair_plan(builtin, false, "all")},
      {{"repair-tools", "--dry-run", "--tool", "deno"},
       {"HLVRX_BINARY_BASE_URL=https://tools.invalid/b"},
       repair_plan("https://tools.invalid/b", false, "deno")},
      {{"repair-tools", "--dry-run", "--binary-base-url", "http://127.0.0.1:9/t/"},
       {"HLVRX_BINARY_BASE_URL=https://tools.invalid/b"},
       repair_plan("http://127.0.0.1:9/t/", false, "all")},
      {{"repair-tools", "--rollback-tools", "--dry-run"},
       {"HLVRX_BINARY_BASE_URL=https://tools.invalid/b"},
       repair_plan("https://tools.invalid/b", true, "all")},
      {{"check-update", "--dry-run", "--update-manifest-url", "https://H.invalid/x.json?t=1"},
       {},
       "{\n  \"command\": \"check-update\",\n" + manifest_plan},
      {{"prepare-update", "--dry-run"},
       {"HLVRX_UPDATE_MANIFEST_URL=https://h.invalid/x.json?"},
       "{\n  \"appModified\": false,\n  \"command\": \"prepare-update\",\n" + manifest_plan},
      {{"install-update", "--dry-run", "--prepared-receipt", "r/../receipt.json", "--app-path",
        "apps/VELK Zedodar.app", "--restart-update"},
       {},
       install_plan("install-update", "\"r/../receipt.json\"", true)},
      {{"rollback-update", "--dry-run", "--app-path", "apps/VELK Zedodar.app"},
       {},
       install_plan("rollback-update", "null", false)},
      {{"update-status", "--dry-run", "--app-path", "apps/VELK Zedodar.app"},
       {"HOME"},
       install_plan("update-status", "null", false)},
      {{"recover-update", "--dry-run", "--app-path", "apps/VELK Zedodar.app"},
       {},
       install_plan("recover-update", "null", false)},
  };
  // Taken by value because the state folder variable is added to each case before it runs.
  for (Case c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.out);
    c.env.push_back("VELK_STATE_DIR=" + state);
    RunResult r = velk_run(c.args, cwd.path(), c.env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
  }
  // The state folder would lie inside this folder, so the empty listing proves that no dry run
  // created it.
  EXPECT_EQ(velk::testing::names_in(cwd.path()), std::vector<std::string>{});
}

TEST(VelkBinary, AddressAndAppPathFailuresOfToolAndUpdateCommands) {
  TempFolder cwd;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string code;
    std::string message;
  };
  // The message expected when HOME is removed and no --app-path is given, which leaves the command
  // without a place to look for the app.
  const std::string no_app = "현재 앱 위치를 찾을 수 없습니다.";
  const std::vector<Case> cases = {
      // Validation refuses a bad flag value; the same address from the
      // environment fails when the command runs, dry run or not.
      {{"repair-tools", "--binary-base-url", "ftp://x", "--dry-run"},
       {},
       64,
       "VELK_USAGE_ERROR",
       "도구 다운로드는 HTTPS 또는 로컬 테스트 주소만 허용됩니다."},
      {{"repair-tools", "--dry-run"},
       {"HLVRX_BINARY_BASE_URL=ftp://x"},
       1,
       "VELK_TOOL_REPAIR_FAILED",
       "도구 다운로드는 HTTPS 또는 로컬 테스트 주소만 허용됩니다."},
      {{"repair-tools", "--binary-base-url", "https://h.invalid/b?"},
       {},
       64,
       "VELK_USAGE_ERROR",
       "도구 서버 주소에 query/fragment를 사용할 수 없습니다."},
      {{"repair-tools", "--dry-run"},
       {"HLVRX_BINARY_BASE_URL=https://h.invalid/b#"},
       1,
       "VELK_TOOL_REPAIR_FAILED",
       "도구 서버 주소에 query/fragment를 사용할 수 없습니다."},
      {{"check-update", "--update-manifest-url", "ftp://x/y", "--dry-run"},
       {},
       64,
       "VELK_USAGE_ERROR",
       "업데이트 조회에는 HTTPS 주소가 필요합니다."},
      {{"check-update", "--dry-run"},
       {"HLVRX_UPDATE_MANIFEST_URL=ftp://x/y"},
       1,
       "VELK_UPDATE_CHECK_FAILED",
       "업데이트 조회에는 HTTPS 주소가 필요합니다."},
      {{"prepare-update", "--dry-run"},
       {"HLVRX_UPDATE_MANIFEST_URL=ftp://x/y"},
       1,
       "VELK_UPDATE_PREPARE_FAILED",
       "업데이트 조회에는 HTTPS 주소가 필요합니다."},
      {{"install-update", "--prepared-receipt", "r.json", "--dry-run"},
       {"HOME"},
       1,
       "VELK_APP_INSTALL_FAILED",
       no_app},
      {{"rollback-update", "--dry-run"}, {"HOME"}, 1, "VELK_APP_INSTALL_FAILED", no_app},
      {{"update-status"}, {"HOME"}, 1, "VELK_APP_INSTALL_FAILED", no_app},
      {{"recover-update", "--dry-run"}, {"HOME"}, 1, "VELK_APP_INSTALL_FAILED", no_app},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.message);
    // Added to every case so that the code and message can be read from the envelope; a plain
    // result would carry the error as a bare string.
    c.args.push_back("--json");
    c.env.push_back("VELK_STATE_DIR=" + (cwd.path() / "state").string());
    RunResult r = velk_run(c.args, cwd.path(), c.env);
    EXPECT_EQ(r.status, c.status);
    json env = json::parse(r.out);
    EXPECT_EQ(env["errorCode"], c.code);
    EXPECT_EQ(env["error"]["message"], c.message);
  }
  // The repair runs: the built-in server's name never resolves here, so the
  // manifest download fails and no generation is made.
  {
    // This run is not a dry run and may write state, so it gets its own folder. The final check
    // that cwd stayed empty is then not disturbed.
    TempFolder state;
    RunResult r = velk_run({"repair-tools", "--tool", "ffmpeg", "--json"}, cwd.path(),
                           {"HLVRX_BINARY_BASE_URL", "VELK_STATE_DIR=" + state.path().string()});
    EXPECT_EQ(r.status, 1);
    json env = json::parse(r.out);
    EXPECT_EQ(env["errorCode"], "VELK_TOOL_REPAIR_FAILED");
    // rfind with position 0 tests for a prefix. The rest of the message is the network error,
    // whose wording is left open.
    EXPECT_EQ(env["error"]["message"].get<std::string>().rfind("도구 다운로드 실패: ", 0), 0u)
        << r.out;
    // The progress text on standard error shows that the repair got as far as asking for the
    // manifest and was not refused earlier.
    EXPECT_NE(r.err.find("도구 복구: SHA256 manifest"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(state / "tool-repair" / "linux" / "active.json"));
  }
  // The empty variable is kept and refused by the address reader.
  RunResult empty =
      velk_run({"repair-tools", "--dry-run", "--json"}, cwd.path(), {"HLVRX_BINARY_BASE_URL="});
  EXPECT_EQ(empty.status, 1);
  // "NAME=" differs from a bare "NAME": the variable is set but empty, so there is no fallback to
  // the built-in address.
  EXPECT_EQ(json::parse(empty.out)["errorCode"], "VELK_TOOL_REPAIR_FAILED");
  EXPECT_EQ(velk::testing::names_in(cwd.path()), std::vector<std::string>{});
}

TEST(VelkBinary, CheckUpdateAsksTheManifestAndPrepareRefusesFirst) {
  TempFolder cwd;
  velk::testing::LoopbackServer server;
  // Atomic because the handler counts on the server's thread while the test reads the number on
  // its own.
  std::atomic<int> requests{0};
  server.routes().Get("/m.json", [&](const loopback::Request&, loopback::Response& res) {
    ++requests;
    // The version is one step above the 2.0.8 that the program reports, so this release has to
    // show up as available. The package entry sits under platform and architecture, and its
    // address is never requested.
    const json manifest = {{"version", "2.0.9"},
                           {"runtime", "strale-native"},
                           {"channel", "native-stable"},
                           {"platforms",
                            {{"linux",
                              {{"x64",
                                {{"url", server.url("/p.tar.gz")},
                                 {"sha256", std::string(64, 'a')},
                                 {"size", 1024},
                                 {"kind", "tar.gz"}}}}}}}};
    res.set_content(manifest.dump(), "application/json");
  });
  ASSERT_GT(server.start(), 0);
  // The address carries a query. The results below show it without one, yet the request still has
  // to reach the route.
  const std::string address = server.url("/m.json") + "?t=1";

  RunResult dry =
      velk_run({"check-update", "--dry-run"}, cwd.path(), {"HLVRX_UPDATE_MANIFEST_URL=" + address});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(json::parse(dry.out)["manifestUrl"], server.url("/m.json"));
  RunResult prepare = velk_run({"prepare-update", "--update-manifest-url", address, "--json"},
                               cwd.path(), {"VELK_STATE_DIR=" + (cwd.path() / "s").string()});
  EXPECT_EQ(prepare.status, 1);
  json refused = json::parse(prepare.out);
  EXPECT_EQ(refused["errorCode"], "VELK_UPDATE_PREPARE_FAILED");
  EXPECT_EQ(refused["error"]["message"], "앱 업데이트 패키지 준비는 현재 macOS에서 지원합니다.");
  // Still zero after two commands: the dry run only describes the request, and prepare-update
  // refuses the platform before it contacts the server.
  EXPECT_EQ(requests.load(), 0);

  RunResult check = velk_run({"check-update", "--update-manifest-url", address}, cwd.path());
  EXPECT_EQ(check.status, 0);
  json result = json::parse(check.out);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["release"]["status"], "available");
  EXPECT_EQ(result["release"]["updateAvailable"], true);
  EXPECT_EQ(result["release"]["latestVersion"], "2.0.9");
  EXPECT_EQ(result["release"]["manifestUrl"], server.url("/m.json"));
  // One check makes one request; a repeated download of the manifest would show here.
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(velk::testing::names_in(cwd.path()), std::vector<std::string>{});
}

TEST(VelkBinary, InstallationCommandsOfARealAppFolder) {
  TempFolder cwd;
  // The bundle folder is empty but real, so the commands get past the search for the app and reach
  // the platform check.
  const fs::path app = cwd.path() / "VELK Zedodar.app";
  fs::create_directories(app);
  velk::testing::write_file(cwd.path() / "receipt.json", "{}");
  // The receipt is passed through a link. The expected message is still the platform one, so that
  // check comes before any complaint about the receipt.
  fs::create_symlink(cwd.path() / "receipt.json", cwd.path() / "link.json");
  const std::vector<std::string> env = {"VELK_STATE_DIR=" + (cwd.path() / "state").string()};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"install-update", "--prepared-receipt", "link.json"},
        {"rollback-update", "--restart-update"},
        {"recover-update"}}) {
    SCOPED_TRACE(args.front());
    // args refers to a constant list, so the common options are appended to a copy.
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--app-path", app.string(), "--json"});
    RunResult r = velk_run(all, cwd.path(), env);
    EXPECT_EQ(r.status, 1);
    json result = json::parse(r.out);
    EXPECT_EQ(result["errorCode"], "VELK_APP_INSTALL_FAILED");
    EXPECT_EQ(result["error"]["message"], "앱 설치는 현재 macOS에서 지원합니다.");
  }
  RunResult status =
      velk_run({"update-status", "--app-path", app.string(), "--json"}, cwd.path(), env);
  // Unlike the commands that change something, the status query succeeds on this platform and
  // reports null for an app that has no recorded installation.
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(json::parse(status.out)["installation"], nullptr);
  // Only the lock file beside the bundle is made; the receipt is untouched.
  EXPECT_EQ(velk::testing::names_in(cwd.path()),
            (std::vector<std::string>{".velk-encoder-update.lock", "VELK Zedodar.app", "link.json",
                                      "receipt.json"}));
  EXPECT_EQ(read_file(cwd.path() / "receipt.json"), "{}");
}

TEST(VelkBinary, ReportWritesTheBundleAndNeverReplacesOne) {
  TempFolder cwd;
  const std::string here = fs::canonical(cwd.path()).string();
  // The dry-run flag does not stop the report command: the file is written all the same.
  RunResult r = velk_run({"report", "--report-file", "r.json", "--dry-run"}, cwd.path());
  EXPECT_EQ(r.status, 0);
  const json result = json::parse(r.out);
  EXPECT_EQ(result["command"], "report");
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["reportFile"], here + "/r.json");
  const json written = json::parse(read_file(cwd.path() / "r.json"));
  // The printed report and the file must be the same document, so a caller can use either of them.
  EXPECT_EQ(written, result["report"]);
  EXPECT_EQ(written["command"], "velk report --report-file r.json --dry-run");
  // Fields that were not given appear as empty strings and are not left out, so the shape of the
  // payload is the same in every report.
  EXPECT_EQ(written["payload"],
            json({{"attachments", {{"input", ""}, {"logs", ""}, {"output", ""}}},
                  {"command", "velk report --report-file r.json --dry-run"},
                  {"issue", ""},
                  {"kind", "bug-bundle"},
                  {"note", ""},
                  {"ok", true},
                  {"reportFile", here + "/r.json"},
                  {"reproSteps", ""},
                  {"reproductionCommand", ""}}));

  // Input and output are turned into absolute paths although neither file exists, while the logs
  // value "l" stays as typed.
  RunResult full = velk_run(
      {"report", "--report-file", "b.json", "--issue", "깨짐", "--cmd", "velk convert", "--steps",
       "1. run", "--note", "n", "--logs", "l", "--input", "missing.mov", "--output", "out/x.mp4"},
      cwd.path());
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(
      json::parse(full.out)["report"]["payload"]["attachments"],
      json({{"input", here + "/missing.mov"}, {"logs", "l"}, {"output", here + "/out/x.mp4"}}));

  // The second report to the same name has to fail and leave the first file byte for byte as it
  // was.
  const std::string before = read_file(cwd.path() / "r.json");
  RunResult again = velk_run({"report", "--report-file", "r.json", "--json"}, cwd.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(json::parse(again.out)["errorCode"], "VELK_CLI_ERROR");
  EXPECT_EQ(read_file(cwd.path() / "r.json"), before);
  // The missing folder "no" is not created for the report; the listing below confirms it.
  RunResult orphan = velk_run({"report", "--report-file", "no/r.json", "--json"}, cwd.path());
  EXPECT_EQ(orphan.status, 1);
  EXPECT_EQ(json::parse(orphan.out)["error"]["message"], "보고서 상위 폴더가 없습니다.");
  EXPECT_EQ(velk::testing::names_in(cwd.path()), (std::vector<std::string>{"b.json", "r.json"}));
}

TEST(VelkBinary, FailedCommandWithBugReportLeavesOneBundle) {
  TempFolder cwd;
  // A failed command with --bug-report leaves its bundle; a second failure
  // keeps the first file and says why it wrote none.
  RunResult r = velk_run({"convert", "--input", "a.mov", "--bug-report"}, cwd.path());
  EXPECT_EQ(r.status, 1);
  json result = json::parse(r.out);
  // The default bundle name, used because no --report-file was given. The path is canonical since
  // the program reports its working folder with links resolved.
  const fs::path bundle = fs::canonical(cwd.path()) / "hlvrx-cli-report.json";
  EXPECT_EQ(result["report"]["reportFile"], bundle.string());
  const std::string first = read_file(bundle);
  const json written = json::parse(first);
  EXPECT_EQ(written["schema"], "hlvrx-cli-bug-bundle-v1");
  EXPECT_EQ(written["payload"]["type"], "convert-failure");
  // The arguments are stored as the caller typed them, so the failed run can be repeated from the
  // bundle.
  EXPECT_EQ(written["arguments"], json({"convert", "--input", "a.mov", "--bug-report"}));

  // The second run names another input, so if it replaced the bundle the stored bytes would differ
  // from the first.
  RunResult again = velk_run({"convert", "--input", "b.mov", "--bug-report"}, cwd.path());
  EXPECT_EQ(again.status, 1);
  json second = json::parse(again.out);
  const std::string exists = velk::platform::os_error_text(EEXIST);
  // The lost report is only an extra field and a warning; the exit status stays that of the failed
  // convert.
  EXPECT_EQ(second["reportError"], exists);
  EXPECT_EQ(second["warnings"], json::array({"진단 보고서를 저장하지 못했습니다: " + exists}));
  EXPECT_EQ(read_file(bundle), first);
  EXPECT_EQ(velk::testing::names_in(cwd.path()), std::vector<std::string>{"hlvrx-cli-report.json"});
}

// No argument starts the desktop (tests/desktop/desktop_main_test.cpp).
TEST(VelkBinary, ModeWordsSelectOnlyAsTheFirstArgument) {
  // Both mode words reach the server's own option reader.
  for (const char* word : {"serve", "--serve"}) {
    // "x" without a value is something only the server's reader complains about in this way, so
    // the message proves which parser got the arguments.
    RunResult r = velk_run({word, "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Missing value for x\n");
  }
  // Only the first argument selects a mode; the same words elsewhere are
  // ordinary arguments.
  RunResult later = velk_run({"version", "serve"});
  EXPECT_EQ(later.status, 0);
  // An empty string is still an argument, so this is not the case without arguments; it is
  // answered with the help text.
  RunResult empty = velk_run({""});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, read_file(fs::path(VELK_TEST_DIR) / "cli/fixtures/cli_help.txt"));
}

TEST(VelkBinary, CapabilitiesAndPresets) {
  RunResult caps = velk_run({"capabilities"});
  EXPECT_EQ(caps.status, 0);
  ASSERT_EQ(caps.out.rfind("{\n  \"appUpdateAtomicSwap\": false,", 0), 0u) << caps.out;
  json c = json::parse(caps.out);
  EXPECT_EQ(c["commands"].size(), 17u);
  EXPECT_EQ(c["platform"], "linux");
  EXPECT_EQ(c["arch"], "x64");
  // The parsed object is sorted by key, so the first and the last entry can be compared with fixed
  // names.
  EXPECT_EQ(c.items().begin().key(), "appUpdateAtomicSwap");
  EXPECT_EQ(std::prev(c.end()).key(), "version");
  // Parsing sorts the keys again, so the printed order can be seen only in the raw text. A name
  // has to come before a longer one that begins with it, as "command" does before "commands".
  EXPECT_LT(caps.out.find("\"command\""), caps.out.find("\"commands\""));
  EXPECT_LT(caps.out.find("\"httpApi\""), caps.out.find("\"httpApiParity\""));
  EXPECT_EQ(c["bundledTools"].size(), 6u);
  EXPECT_EQ(c["presets"]["qa_hq"]["conversionType"], "video-to-seq");

  RunResult presets = velk_run({"--presets"});
  EXPECT_EQ(presets.status, 0);
  json p = json::parse(presets.out);
  EXPECT_EQ(p["action"], "list");
  // Cross-checks the two commands: the options of each listed preset have to equal the entry of
  // the same name in the capabilities.
  for (const auto& entry : p["presets"].items()) {
    SCOPED_TRACE(entry.key());
    EXPECT_EQ(entry.value()["name"], entry.key());
    EXPECT_EQ(entry.value()["conversionType"], entry.value()["options"]["conversionType"]);
    EXPECT_EQ(entry.value()["options"], c["presets"][entry.key()]);
  }
  // The loop above would pass on an empty object, so the number is fixed as well.
  EXPECT_EQ(p["presets"].size(), 3u);
}

TEST(VelkBinary, InspectReportsMediaOfAGeneratedClip) {
  VELK_REQUIRE_TOOL("ffmpeg");
  TempFolder dir;
  // Makes a one-second clip of 64x48 at 25 frames per second with a sine tone, so each media field
  // below has a known value.
  ASSERT_EQ(sh("cd " + velk::testing::quote(dir.path()) +
               " && ffmpeg -loglevel error -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
               "sine=frequency=440 -t 1 -shortest -pix_fmt yuv420p clip.mp4"),
            0);
  // other.mp4 does not exist. The result describes the first input only, and the missing second
  // one causes no failure.
  RunResult r =
      velk_run({"inspect", "--input", "clip.mp4", "--input", "other.mp4", "--json"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json env = json::parse(r.out);
  const json& media = env["data"]["media"];
  EXPECT_EQ(media["codec"], "h264");
  EXPECT_EQ(media["width"], 64);
  EXPECT_EQ(media["height"], 48);
  EXPECT_EQ(media["audio"], true);
  EXPECT_DOUBLE_EQ(media["fps"].get<double>(), 25.0);
  // The container may round to whole video or audio frames, so the duration gets a tolerance of a
  // tenth of a second.
  EXPECT_NEAR(media["duration"].get<double>(), 1.0, 0.1);
  EXPECT_EQ(env["data"]["input"], (dir.path() / "clip.mp4").string());
  EXPECT_EQ(env["data"]["exists"], true);
  EXPECT_EQ(env["data"]["file"]["isFile"], true);
  EXPECT_EQ(env["data"]["file"]["size"], fs::file_size(dir.path() / "clip.mp4"));
  // A single file that is not an image counts as a detected sequence of one, whose first and last
  // names are the same.
  EXPECT_EQ(env["data"]["sequence"],
            json({{"count", 1}, {"detected", true}, {"first", "clip.mp4"}, {"last", "clip.mp4"}}));
  EXPECT_EQ(env["data"]["binaries"].size(), 6u);
}

TEST(VelkBinary, InspectOfMissingInputFolderAndRelativeDots) {
  TempFolder dir;
  fs::create_directory(dir / "sub");
  RunResult missing = velk_run({"inspect", "--input", "sub/../nothing.mov"}, dir.path());
  ASSERT_EQ(missing.status, 0);
  json m = json::parse(missing.out);
  // The path is made absolute but keeps its "sub/..", so it is reported as the user wrote it.
  EXPECT_EQ(m["input"], (dir.path() / "sub/../nothing.mov").string());
  // A missing input is an answer, not an error: the status is 0 and the details are null.
  EXPECT_EQ(m["exists"], false);
  EXPECT_EQ(m["file"], nullptr);
  EXPECT_EQ(m["media"], nullptr);
  EXPECT_EQ(m["sequenceDetails"], nullptr);
  EXPECT_EQ(m["sequence"],
            json({{"count", 0}, {"detected", false}, {"first", nullptr}, {"last", nullptr}}));

  // A metadata error other than a missing entry fails the command.
  fs::create_symlink("loop", dir / "loop");
  // The link points to itself, so following it fails with ELOOP. That differs from a missing file
  // and has to end the command with that system error.
  RunResult loop = velk_run({"inspect", "--input", "loop", "--json"}, dir.path());
  EXPECT_EQ(loop.status, 1);
  json l = json::parse(loop.out);
  EXPECT_EQ(l["errorCode"], "VELK_CLI_ERROR");
  EXPECT_EQ(l["error"]["message"], velk::platform::os_error_text(ELOOP));

  // A folder gets a file record but no media probe and no sequence.
  RunResult folder = velk_run({"inspect", "--input", "sub"}, dir.path());
  json f = json::parse(folder.out);
  EXPECT_EQ(f["file"]["isDirectory"], true);
  EXPECT_EQ(f["file"]["isFile"], false);
  EXPECT_EQ(f["media"], nullptr);
  EXPECT_EQ(f["sequence"]["count"], 0);
}

TEST(VelkBinary, SigintDuringTheProbeCancelsAndLeavesNoChild) {
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  velk::testing::write_file(dir / "clip.mp4", "not really a clip");
  // The script writes its own process id and then replaces itself with sleep through exec, which
  // keeps the id. The number in this file is therefore that of the hanging probe.
  const fs::path pid_file = dir / "probe.pid";
  // Answers the tool search like ffprobe, then hangs on the real probe.
  fs::path fake = write_script(dir / "ffprobe",
                               "if [ \"$1\" = \"-version\" ]; then exec ffprobe -version; fi\n"
                               "echo $$ > " +
                                   velk::testing::quote(pid_file) +
                                   "\n"
                                   "exec sleep 1000\n");
  // Child is used directly instead of velk_run, because the signal has to be sent while the
  // process is still running.
  Child child({"inspect", "--input", "clip.mp4", "--json"}, dir.path(),
              {"VELK_FFPROBE=" + fake.string()});
  ASSERT_GT(child.pid(), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the probe has written its id, which shows that the program is past the tool
  // search. The deadline keeps a failed start from hanging the test.
  while (read_file(pid_file).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string pid_text = read_file(pid_file);
  ASSERT_FALSE(pid_text.empty()) << "the fake probe never started";
  const pid_t probe_pid = static_cast<pid_t>(std::stol(pid_text));
  // Gives the script time to get from writing its id to the long sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
  RunResult r = child.wait();
  // Status 1 and not 130: the program handles the signal itself and still prints a complete
  // envelope.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  json env = json::parse(r.out);
  EXPECT_EQ(env["error"]["message"], "취소됨");
  EXPECT_EQ(env["errorCode"], "VELK_CLI_ERROR");
  EXPECT_EQ(env["command"], "inspect");
  // The killed probe is gone (its whole process group was stopped).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 sends nothing and only asks whether the process exists. A killed process that
    // nobody has reaped yet still exists, so the question is repeated for about two seconds.
    gone = ::kill(probe_pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

// ---------------------------------------------------------------------------
// Printing.

TEST(CliEnvelope, FailureSuccessAndWarnings) {
  json failure = {{"command", "convert"},
                  {"error", "실패"},
                  {"errorCode", "VELK_CONVERT_FAILED"},
                  {"exitCode", 1},
                  {"ok", false}};
  json env = build_cli_envelope(failure);
  // The flat error text and its code are folded into one object, and recoverable defaults to true.
  // The code and the exit status also stay at the top level.
  EXPECT_EQ(env["error"],
            json({{"code", "VELK_CONVERT_FAILED"}, {"message", "실패"}, {"recoverable", true}}));
  EXPECT_FALSE(env.contains("data"));
  EXPECT_EQ(env["errorCode"], "VELK_CONVERT_FAILED");
  EXPECT_EQ(env["exitCode"], 1);

  // Mixes both spellings of warnings: the list comes first and the single text is appended. Only
  // value is left as data, because lines and message are dropped and the other keys have places of
  // their own.
  json warned = {{"ok", true}, {"command", "x"}, {"warning", "w2"}, {"warnings", {"w1"}},
                 {"value", 3}, {"lines", 1},     {"message", "m"}};
  json wenv = build_cli_envelope(warned);
  EXPECT_EQ(wenv["warnings"], json({"w1", "w2"}));
  EXPECT_EQ(wenv["data"], json({{"value", 3}}));
  EXPECT_EQ(wenv["error"], nullptr);
  EXPECT_EQ(wenv["schemaVersion"], "1.0");

  // A recoverable that is not a boolean is ignored in favour of true, and an error object without
  // a message is itself used as the message.
  json odd = {{"ok", false}, {"recoverable", "yes"}, {"error", {{"code", "C"}}}};
  json oenv = build_cli_envelope(odd);
  EXPECT_EQ(oenv["error"]["code"], "C");
  EXPECT_EQ(oenv["error"]["message"], json({{"code", "C"}}));
  EXPECT_EQ(oenv["error"]["recoverable"], true);
  // The flag inside the error object wins over the outer one, and a missing code becomes
  // VELK_CLI_ERROR.
  json nested = {
      {"ok", false}, {"recoverable", true}, {"error", {{"message", "m"}, {"recoverable", false}}}};
  EXPECT_EQ(build_cli_envelope(nested)["error"],
            json({{"code", "VELK_CLI_ERROR"}, {"message", "m"}, {"recoverable", false}}));

  // In plain output a help text is printed as it is, not as JSON.
  EXPECT_EQ(cli_result_text(json{{"help", "text\n"}, {"ok", true}}, false), "text\n");
  EXPECT_EQ(cli_result_text(json{{"a", json::object()}, {"b", json::array()}}, false),
            "{\n  \"a\": {},\n  \"b\": []\n}\n");
  // Byte FF is not valid UTF-8. It is replaced with EF BF BD, where the library's default way of
  // writing strings would throw.
  EXPECT_EQ(cli_result_text(json{{"p", "a\xff"}}, true).find("a\xef\xbf\xbd") != std::string::npos,
            true);
}

TEST(CliProgressPrinter, PlainAndJsonLines) {
  // Runs the same script of events through either output form and returns the printer's summary.
  // The sender is dropped before printing, since the printer reads until the channel closes.
  auto feed = [](bool jsonl, std::vector<std::string>& lines) {
    auto [tx, rx] = make_progress_channel();
    tx.send(event::Stage{"stage"});
    tx.send(event::Progress{0.1f});
    tx.send(event::Progress{1.7f});
    tx.send(event::Progress{std::numeric_limits<float>::infinity()});
    tx.send(event::Progress{0.5f});
    // 100 x 0.0115f is 1.1499999 in single precision (1.15000002 in double).
    tx.send(event::Progress{0.0115f});
    tx.send(event::Log{"line\r"});
    tx.send(event::OutputPath{"/first"});
    tx.send(event::OutputPath{"/second"});
    tx = ProgressSender();
    return print_cli_progress(rx, jsonl, [&](std::string_view l) { lines.emplace_back(l); });
  };
  std::vector<std::string> plain;
  PrinterSummary s = feed(false, plain);
  // Nine events give six plain lines: five fractions and one log. The stage and the two output
  // paths print nothing.
  ASSERT_EQ(plain.size(), 6u);
  EXPECT_EQ(plain[0], "[PROGRESS] 10.0%");
  // Plain text shows the fraction as it came, even above 1; the JSON form below limits the same
  // value to 100.
  EXPECT_EQ(plain[1], "[PROGRESS] 170.0%");
  EXPECT_EQ(plain[3], "[PROGRESS] 50.0%");
  EXPECT_EQ(plain[4], "[PROGRESS] 1.1%");
  EXPECT_EQ(plain[5], "[ENGINE] line\r");
  ASSERT_EQ(s.logs.entries.size(), 1u);
  EXPECT_EQ(s.logs.entries[0], "line\r");
  // The later path replaces the earlier one, so the summary holds where the run ended up.
  EXPECT_EQ(s.output_path, fs::path("/second"));

  std::vector<std::string> jl;
  feed(true, jl);
  // One line fewer than the plain form, because JSON has no number for infinity and that event is
  // skipped.
  ASSERT_EQ(jl.size(), 5u);
  // The progress number is the float 0.1 widened to double, which is why it prints as
  // 0.10000000149011612, while percent is rounded to one decimal.
  EXPECT_EQ(jl[0],
            "{\"event\":\"progress\",\"message\":\"[PROGRESS] 10.0%\",\"percent\":10.0,"
            "\"progress\":0.10000000149011612,\"type\":\"log\"}");
  EXPECT_EQ(jl[1],
            "{\"event\":\"progress\",\"message\":\"[PROGRESS] 100.0%\",\"percent\":100.0,"
            "\"progress\":1.0,\"type\":\"log\"}");
  EXPECT_EQ(jl[2],
            "{\"event\":\"progress\",\"message\":\"[PROGRESS] 50.0%\",\"percent\":50.0,"
            "\"progress\":0.5,\"type\":\"log\"}");
  EXPECT_EQ(json::parse(jl[3])["message"], "[PROGRESS] 1.1%");
  // The carriage return at the end of the log line is removed here, though the plain form keeps
  // it.
  EXPECT_EQ(jl[4], "{\"message\":\"line\",\"type\":\"log\"}");
}

// ---------------------------------------------------------------------------
// Command helpers.

TEST(CliHelpers, ClipTimeTextAndErrorCodes) {
  // Time is rounded to milliseconds before it is split: 59.9995 s becomes 60000 ms and so
  // "01m00s", never "00m60s". Minutes are not turned into hours, a zero millisecond part is left
  // out, and negative or NaN times count as zero.
  const std::vector<std::pair<double, std::string>> times = {
      {65.25, "01m05_250s"}, {65, "01m05s"},        {3600, "60m00s"}, {0.0004, "00m00s"},
      {59.9995, "01m00s"},   {119.5, "01m59_500s"}, {-3, "00m00s"},   {std::nan(""), "00m00s"}};
  for (const auto& [t, text] : times) {
    SCOPED_TRACE(t);
    EXPECT_EQ(cli_clip_time_text(t), text);
  }
  // An absent quality option becomes "balanced", whereas an option given as an empty string is
  // kept empty, as the third plan shows.
  EXPECT_EQ(cli_gif_plan({}, 15, true, std::nullopt),
            json({{"fps", 15}, {"loop", true}, {"quality", "balanced"}, {"width", nullptr}}));
  EXPECT_EQ(cli_gif_plan({{"gif-quality", {"small"}}}, 10, false, 320)["quality"], "small");
  EXPECT_EQ(cli_gif_plan({{"gif-quality", {""}}}, 10, false, 320)["width"], 320);
  EXPECT_EQ(cli_gif_plan({{"gif-quality", {""}}}, 10, false, 320)["quality"], "");
  EXPECT_EQ(cli_error_code("grid"), "VELK_CLI_ERROR");
  EXPECT_EQ(cli_error_code("recover-update"), "VELK_APP_INSTALL_FAILED");
  // The double dereference opens the result and then the optional inside it. For "/" the call
  // succeeds but the optional is empty, since the root has no parent folder.
  EXPECT_EQ(**cli_output_parent("/a/b.mp4"), fs::path("/a"));
  EXPECT_FALSE(cli_output_parent("/")->has_value());
}

TEST(CliInspect, MtimeAndImageNames) {
  EXPECT_EQ(inspect_mtime_text(5, 5'000'000), "1970-01-01T00:00:05.005Z");
  // 999.6 ms rounds up to 1000 ms, and the carry has to reach the seconds: 1 s becomes 2.000 s.
  EXPECT_EQ(inspect_mtime_text(1, 999'600'000), "1970-01-01T00:00:02.000Z");
  // Times before 1970 give no value, while times past the year 9999 give an empty text; callers
  // can tell the two apart.
  EXPECT_EQ(inspect_mtime_text(-1, 0), std::nullopt);
  EXPECT_EQ(inspect_mtime_text(253402300800LL, 0), "");
  // 2^62 seconds would overflow 64 bits once multiplied by 1000, so the range has to be checked
  // before converting to milliseconds.
  EXPECT_EQ(inspect_mtime_text(std::int64_t{1} << 62, 999'999'999), "");
  // The last second of the year 9999, with 999.4 ms rounding down to 999, is still inside the
  // range.
  EXPECT_EQ(inspect_mtime_text(253402300799LL, 999'400'000), "9999-12-31T23:59:59.999Z");
  // The extension is compared without regard to case and taken from the last path component, so
  // "dir.png/b.tga" counts because of ".tga".
  for (const char* yes : {"SHOT.EXR", "a.JPEG", "x.tif", "f.dpx", "dir.png/b.tga"}) {
    EXPECT_TRUE(is_image_path(yes)) << yes;
  }
  // In ".png" the dot begins a hidden file's name, so there is no extension, and "png" alone has
  // no dot at all.
  for (const char* no : {".png", "a.mov", "png", "a.png.txt", ".."}) {
    EXPECT_FALSE(is_image_path(no)) << no;
  }
}

TEST(CliInspect, SequenceSeamAndMtime) {
  TempFolder dir;
  velk::testing::write_file(dir / "shot.1002.exr", "x");
  // UTIME_OMIT leaves the access time alone. The modification time is set to 1,000,000,000 s plus
  // 5 ms, which the mtime check below expects as 2001-09-09T01:46:40.005Z.
  timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "shot.1002.exr").c_str(), times, 0), 0);
  InspectServices services;
  // Reports ten frames although only shot.1002.exr exists on disk, so the result below can have
  // come only from this service.
  services.detect_sequence = [&](const fs::path& p) -> Result<json> {
    EXPECT_EQ(p, dir / "shot.1002.exr");
    json files = json::array();
    for (int f = 1001; f <= 1010; ++f) files.push_back((dir / fmt_frame(f)).string());
    return json{{"pattern", "shot.%04d.exr"},
                {"files", files},
                {"first", 1001},
                {"last", 1010},
                {"padding", 4}};
  };
  OptionMap options = {{"input", {(dir / "shot.1002.exr").string()}}};
  auto r = inspect_inputs(options, CancelFlag(), services);
  ASSERT_TRUE(r) << r.error();
  // The summary takes its count and its first and last file names from the returned list, while
  // sequenceDetails keeps the service's own record with numeric frames.
  EXPECT_EQ((*r)["sequence"], json({{"count", 10},
                                    {"detected", true},
                                    {"first", "shot.1001.exr"},
                                    {"last", "shot.1010.exr"}}));
  EXPECT_EQ((*r)["sequenceDetails"]["padding"], 4);
  EXPECT_EQ((*r)["file"]["mtime"], "2001-09-09T01:46:40.005Z");
  EXPECT_EQ(inspect_inputs(OptionMap{}, CancelFlag(), services).error(), "--input이 필요합니다.");

  // Times std::filesystem's clock cannot hold still read.
  const fs::path f = dir / "t.txt";
  velk::testing::write_file(f, "t");
  // Ten seconds before 1970 must give null and the first second of the year 10000 an empty text,
  // matching what inspect_mtime_text returns.
  const std::vector<std::pair<time_t, json>> cases = {{-10, nullptr}, {253402300800LL, ""}};
  for (const auto& [sec, expected] : cases) {
    SCOPED_TRACE(sec);
    timespec t[2] = {{0, UTIME_OMIT}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), t, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // Some file systems clamp such times without reporting an error. Reading the time back avoids
    // testing a value that was never stored.
    if (st.st_mtim.tv_sec != sec) continue;  // the file system cannot store it
    auto answer = inspect_inputs(OptionMap{{"input", {f.string()}}}, CancelFlag(), {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["file"]["mtime"], expected);
  }
}

}  // namespace
}  // namespace velk::cli

namespace velk::cli {
namespace {

CliServices batch_services() {
  CliServices s;
  s.read_batch_report = [](std::string_view bytes) -> Result<nlohmann::json> {
    // The third argument turns exceptions off, so malformed text yields a discarded value that is
    // turned into an ordinary failure.
    auto j = nlohmann::json::parse(bytes, nullptr, false);
    if (j.is_discarded()) return fail("bad report");
    return j;
  };
  return s;
}

TEST(CliCommandFailure, BatchReportOfThePublishedFolder) {
  TempFolder dir;
  // One job has a null error and the other an error text, which is where the counts of one
  // succeeded and one failed come from.
  const std::string report = R"({"jobs":[{"source":"a","output":"o/a","error":null},)"
                             R"({"source":"b","output":"o/b","error":"취소됨"}],"cancelled":true})";
  velk::testing::write_file(dir / "batch-report.json", report);
  CliInvocation inv = *parse_cli_args({"grid", "--input", "a"});
  PrinterSummary summary;
  // The batch report is looked for in the folder that the printer last saw as the output path.
  summary.output_path = dir.path();
  nlohmann::json r = cli_command_failure_result(inv, {"부분 완료"}, summary, batch_services());
  EXPECT_EQ(r["command"], "grid");
  EXPECT_EQ(r["errorCode"], "VELK_CLI_ERROR");
  EXPECT_EQ(r["exitCode"], 1);
  EXPECT_EQ(r["outputPath"], dir.path().string());
  EXPECT_EQ(r["batchReportFile"], (dir / "batch-report.json").string());
  EXPECT_EQ(r["partialSuccess"], true);
  EXPECT_EQ(r["succeeded"], 1);
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(r["batchReport"], nlohmann::json::parse(report));
  // Neither --bug-report nor --report-file was given, so no diagnostic bundle is attached.
  EXPECT_FALSE(r.contains("report"));

  // Exactly 8 MiB is read; one byte more leaves the report keys out.
  std::string padded = report + std::string(8388608 - report.size(), ' ');
  // 8388608 is 8 x 1024 x 1024. Trailing spaces are legal in JSON, so the padding changes the size
  // of the report but not its meaning.
  velk::testing::write_file(dir / "batch-report.json", padded);
  EXPECT_TRUE(
      cli_command_failure_result(inv, {"x"}, summary, batch_services()).contains("batchReport"));
  velk::testing::write_file(dir / "batch-report.json", padded + " ");
  nlohmann::json big = cli_command_failure_result(inv, {"x"}, summary, batch_services());
  EXPECT_FALSE(big.contains("batchReport"));
  EXPECT_FALSE(big.contains("succeeded"));
  // The oversized file is not read, but its path is still reported, so the user can open it.
  EXPECT_TRUE(big.contains("batchReportFile"));

  // A lone brace is not valid JSON. The reader's failure drops the summary keys and must not hide
  // the original error.
  velk::testing::write_file(dir / "batch-report.json", "{");
  EXPECT_FALSE(
      cli_command_failure_result(inv, {"x"}, summary, batch_services()).contains("partialSuccess"));
  // An empty summary has no output path, so there is no folder in which to look for a report.
  nlohmann::json none = cli_command_failure_result(inv, {"x"}, PrinterSummary{}, batch_services());
  EXPECT_FALSE(none.contains("outputPath"));
  EXPECT_FALSE(none.contains("batchReportFile"));
}

TEST(CliCommandFailure, DiagnosticBundleRules) {
  struct Call {
    std::string file;
    std::vector<std::string> args;
    nlohmann::json payload;
  };
  std::vector<Call> calls;
  CliServices s;
  // Records every request for a bundle and writes no file. The name "deny.json" makes it fail,
  // which is how the last cases reach the error path.
  s.write_bug_bundle = [&](const std::string& file, const std::vector<std::string>& args,
                           const nlohmann::json& payload) -> Result<nlohmann::json> {
    calls.push_back({file, args, payload});
    if (file == "deny.json") return fail("보고서 상위 폴더가 없습니다.");
    return nlohmann::json{{"report", "r"}, {"reportFile", "/abs/" + file}};
  };
  PrinterSummary summary;
  append_log_ring(summary.logs, "engine line");

  // For the report command --report-file names its regular output, so a failure there does not ask
  // for a bundle by itself.
  CliInvocation report = *parse_cli_args({"report", "--report-file", "r.json"});
  EXPECT_FALSE(cli_command_failure_result(report, {"x"}, summary, s).contains("report"));
  EXPECT_TRUE(calls.empty());

  // With --bug-report the same command does ask for one, under the file name that was given.
  CliInvocation report_bug = *parse_cli_args({"report", "--report-file", "r.json", "--bug-report"});
  EXPECT_TRUE(cli_command_failure_result(report_bug, {"x"}, summary, s).contains("report"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, "r.json");

  CliInvocation conv = *parse_cli_args({"convert", "--input", "a.mov", "--bug-report"});
  nlohmann::json r = cli_command_failure_result(conv, {"변환 실패"}, summary, s);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].file, "hlvrx-cli-report.json");
  EXPECT_EQ(calls[1].args, conv.arguments);
  // p refers into the calls vector. It must not be used after the next failure result is built,
  // since adding an entry can move the elements.
  const nlohmann::json& p = calls[1].payload;
  EXPECT_EQ(p["type"], "convert-failure");
  EXPECT_EQ(p["error"], "변환 실패");
  // input is the first input as an absolute path, while inputs repeats the values as they were
  // typed.
  EXPECT_EQ(p["input"], (fs::current_path() / "a.mov").string());
  EXPECT_EQ(p["inputs"], nlohmann::json({"a.mov"}));
  // A flag without a value is stored like other options, as a list holding the text "true".
  EXPECT_EQ(p["options"]["bug-report"], nlohmann::json({"true"}));
  EXPECT_EQ(p["logs"], nlohmann::json({"engine line"}));
  EXPECT_EQ(p["logsTruncated"], false);
  EXPECT_EQ(p["outputPath"], nullptr);
  EXPECT_EQ(p["batchReport"], nullptr);
  EXPECT_EQ(r["report"],
            nlohmann::json({{"report", "r"}, {"reportFile", "/abs/hlvrx-cli-report.json"}}));
  EXPECT_EQ(r["errorCode"], "VELK_CONVERT_FAILED");

  // For a command other than report, --report-file alone is enough to request a bundle.
  CliInvocation deny = *parse_cli_args({"scenes", "--input", "a", "--report-file", "deny.json"});
  nlohmann::json d = cli_command_failure_result(deny, {"x"}, summary, s);
  EXPECT_EQ(d["reportError"], "보고서 상위 폴더가 없습니다.");
  EXPECT_EQ(d["warnings"],
            nlohmann::json({"진단 보고서를 저장하지 못했습니다: 보고서 상위 폴더가 없습니다."}));
  // A bundle that could not be written adds reportError and a warning but leaves the exit code of
  // the failure unchanged.
  EXPECT_EQ(d["exitCode"], 1);
  EXPECT_EQ(calls.back().payload["inputs"], nlohmann::json({"a"}));
  CliInvocation no_input = *parse_cli_args({"tools", "--bug-report"});
  cli_command_failure_result(no_input, {"x"}, summary, s);
  // Without an --input option both fields are null, not an empty text or an empty list.
  EXPECT_EQ(calls.back().payload["input"], nullptr);
  EXPECT_EQ(calls.back().payload["inputs"], nullptr);
}

TEST(CliExitStatus, FromTheResult) {
  using nlohmann::json;
  // An integer exitCode decides, whatever ok says; here 3 wins over a success and two lines down 0
  // wins over a failure.
  EXPECT_EQ(cli_exit_status(json{{"ok", true}, {"exitCode", 3}}), 3);
  EXPECT_EQ(cli_exit_status(json{{"ok", false}}), 1);
  EXPECT_EQ(cli_exit_status(json{{"ok", false}, {"exitCode", 0}}), 0);
  // An exitCode that is not a number is ignored and ok decides. There only the boolean false
  // counts as failure, so the text "false" gives 0.
  EXPECT_EQ(cli_exit_status(json{{"ok", false}, {"exitCode", "3"}}), 1);
  EXPECT_EQ(cli_exit_status(json{{"ok", "false"}}), 0);
  EXPECT_EQ(cli_exit_status(json::array()), 0);
  // 2^64 - 1 does not fit a signed 64-bit number, so it is treated as absent and ok decides.
  EXPECT_EQ(cli_exit_status(json{{"ok", false}, {"exitCode", 18446744073709551615ull}}), 1);
  // 4294967298 is 2^32 + 2, and its low 32 bits give 2.
  EXPECT_EQ(cli_exit_status(json{{"exitCode", 4294967298LL}}), 2);
}

TEST(CliApiEntries, ParseValidateAndRunWithoutPrinting) {
  // All services are left empty, so each call has to be settled by parsing, by validation or by a
  // command that needs none of them.
  CliServices s;
  CancelFlag cancel;
  auto bad = api_run_cli_convert({"convert"}, cancel, ProgressSender(), s);
  ASSERT_TRUE(std::holds_alternative<CliFailure>(bad));
  EXPECT_EQ(std::get<CliFailure>(bad).message, "--input이 필요합니다.");
  auto unknown = api_run_cli_download({"download", "--x"}, cancel, ProgressSender(), s);
  EXPECT_EQ(std::get<CliFailure>(unknown).message, "알 수 없는 옵션: --x");
  // The download entry also runs another command word and returns its JSON result instead of
  // printing it.
  auto version = api_run_cli_download({"version"}, cancel, ProgressSender(), s);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(version));
  EXPECT_EQ(std::get<nlohmann::json>(version)["version"], "2.0.8");
}

}  // namespace
}  // namespace velk::cli

namespace velk::cli {
namespace {

// A failed staged run's last OutputPath names a staging folder that was
// removed; the failure must not point there.
TEST(CliCommandFailure, RemovedOutputFolderIsNotReported) {
  TempFolder dir;
  CliInvocation inv = *parse_cli_args({"convert", "--input", "a"});
  PrinterSummary summary;
  // The folder is never created, which is the state after a failed run has cleaned up its staging
  // folder.
  summary.output_path = dir / ".velk-cli-AbCdEf/result";
  nlohmann::json r = cli_command_failure_result(inv, {"x"}, summary, CliServices{});
  EXPECT_FALSE(r.contains("outputPath"));
  EXPECT_FALSE(r.contains("batchReportFile"));
}

}  // namespace
}  // namespace velk::cli

namespace velk::cli {
namespace {

TEST(VelkBinary, BundledToolsComeFromResourcesBesideTheExecutable) {
  TempFolder dir;
  fs::create_directories(dir / "app/bin");
  fs::create_directories(dir / "app/Resources/bin/ffprobe");  // a folder is no tool
  // The program looks for its tools relative to its own location, so it has to be copied into a
  // made-up app folder instead of being run from the build folder.
  fs::copy_file(kVelk, dir / "app/bin/velk");
  fs::permissions(dir / "app/bin/velk", fs::perms::owner_all);
  // An empty file is enough for deno to count as available, so the capabilities report looks for
  // the file and does not start the tool.
  velk::testing::write_file(dir / "app/Resources/bin/deno", "");
  fs::create_symlink("/bin/sh", dir / "app/Resources/bin/ffmpeg");  // a link to a file counts

  auto run = [&](const fs::path& exe) {
    std::string cmd =
        velk::testing::quote(exe) + " capabilities > " + velk::testing::quote(dir / "caps.json");
    // Runs the given copy through the shell and reads the report from a file, since velk_run can
    // start only the program in the build folder.
    EXPECT_EQ(sh(cmd), 0);
    return json::parse(read_file(dir / "caps.json"))["bundledTools"];
  };
  json tools = run(dir / "app/bin/velk");
  // The expected path keeps its "..": it is formed from the executable's folder and not
  // normalised.
  const fs::path bin = dir / "app/bin/../Resources/bin";
  EXPECT_EQ(tools["deno"],
            json({{"available", true}, {"bundled", true}, {"path", (bin / "deno").string()}}));
  EXPECT_EQ(tools["ffmpeg"]["path"], (bin / "ffmpeg").string());
  // The folder named ffprobe does not count as a tool, so the record looks the same as for one
  // that is missing.
  EXPECT_EQ(tools["ffprobe"], json({{"available", false}, {"bundled", false}, {"path", nullptr}}));
  EXPECT_EQ(tools["yt-dlp"]["available"], false);
  std::vector<std::string> order;
  for (const auto& e : tools.items()) order.push_back(e.key());
  EXPECT_EQ(order, (std::vector<std::string>{"deno", "ffmpeg", "ffprobe", "ocioconvert", "oiiotool",
                                             "yt-dlp"}));

  // A link in place of the folder does not count: the development folder is used.
  fs::rename(dir / "app/Resources/bin", dir / "real-bin");
  // The tools are still reachable through this link, so ignoring them shows that the folder itself
  // is examined without following links.
  fs::create_directory_symlink(dir / "real-bin", dir / "app/Resources/bin");
  json dev = run(dir / "app/bin/velk");
  for (const auto& e : dev.items()) {
    SCOPED_TRACE(e.key());
    const json& path = e.value()["path"];
    // Which tools the development folder holds depends on the machine. A null path is accepted,
    // but any path that is given has to lie below that folder.
    if (!path.is_null()) {
      EXPECT_EQ(path.get<std::string>().rfind(VELK_DEVELOPMENT_ROOT "/artifacts/tools/", 0), 0u);
    }
  }
  // The linked folder still contains a file named deno, so this states directly that it was not
  // picked up.
  EXPECT_EQ(dev["deno"]["path"].is_null() ||
                dev["deno"]["path"] != (dir / "app/bin/../Resources/bin/deno").string(),
            true);
}

}  // namespace
}  // namespace velk::cli

namespace velk::cli {
namespace {

TEST(CliInspect, DedupeImageInputsKeepsTheFirstOfOneFile) {
  TempFolder dir;
  velk::testing::write_file(dir / "a.png", "p");
  velk::testing::write_file(dir / "a.mp4", "v");
  fs::create_symlink(dir / "a.png", dir / "link.png");
  // The list mixes an image, a link to it, a video given twice, a path through a missing folder
  // and a missing image given twice.
  const std::vector<fs::path> list = {dir / "a.png",   dir / "a.mp4",        dir / "link.png",
                                      dir / "a.mp4",   dir / "sub/../a.png", dir / "gone.png",
                                      dir / "gone.png"};
  std::set<fs::path> seen;
  std::vector<fs::path> kept;
  for (const fs::path& p : list) {
    if (dedupe_image_inputs(seen, p)) kept.push_back(p);
  }
  // link.png is dropped as the same file as a.png, while the repeated video stays because only
  // images are compared. "sub/../a.png" cannot be resolved without "sub", so it counts as a
  // separate path, and the second gone.png is dropped as a repeat of the same text.
  EXPECT_EQ(kept, (std::vector<fs::path>{dir / "a.png", dir / "a.mp4", dir / "a.mp4",
                                         dir / "sub/../a.png", dir / "gone.png"}));
}

}  // namespace
}  // namespace velk::cli

namespace velk::cli {
namespace {

TEST(VelkBinary, InspectFindsTheSequenceOfAFrame) {
  TempFolder dir;
  for (int f = 1001; f <= 1010; ++f) velk::testing::write_file(dir / fmt_frame(f), "x");
  // Has the same frame number but another name and extension, so it must not be counted in the
  // sequence.
  velk::testing::write_file(dir / "other.1001.png", "x");
  // Starts from the second frame, so the program has to search backwards to 1001 as well as
  // forwards to 1010.
  RunResult r = velk_run({"inspect", "--input", "shot.1002.exr"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["sequence"], json({{"count", 10},
                                 {"detected", true},
                                 {"first", "shot.1001.exr"},
                                 {"last", "shot.1010.exr"}}));
  ASSERT_TRUE(j["sequenceDetails"].is_object());
  // The details give frame numbers as integers, where the short summary above gives file names.
  EXPECT_EQ(j["sequenceDetails"]["first"], 1001);
  EXPECT_EQ(j["sequenceDetails"]["last"], 1010);
  EXPECT_EQ(j["sequenceDetails"]["padding"], 4);
  EXPECT_EQ(j["sequenceDetails"]["files"].size(), 10u);

  velk::testing::write_file(dir / "notes.txt", "n");
  RunResult lone = velk_run({"inspect", "--input", "notes.txt"}, dir.path());
  json l = json::parse(lone.out);
  EXPECT_EQ(
      l["sequence"],
      json({{"count", 1}, {"detected", true}, {"first", "notes.txt"}, {"last", "notes.txt"}}));
  // A text file still counts as a sequence of one in the summary, but has no frame details to
  // report.
  EXPECT_EQ(l["sequenceDetails"], nullptr);
}

}  // namespace
}  // namespace velk::cli
