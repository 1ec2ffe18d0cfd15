// Tool search, health probe, records and resolution, driven by fake sh tools.
#include "engine/tool_health.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace velk::tools {
namespace {

namespace fs = std::filesystem;
using velk::testing::quote;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
using velk::testing::write_file;
using velk::testing::write_script;

// Checks how media tools are searched for, probed, written as JSON and resolved to a path, with
// small sh scripts in place of the tools. Control follows one path: tool_candidates lists places
// in order, probe_tool_candidates tries them until one answers and fills a Health record, and
// tool_path_from_health turns that record into a path or a message. The ToolSearch fixture sets up
// the environment, and tests lay further scoped variables over it. The texts below must match the
// messages of the tested code exactly.
constexpr const char* kGivenMissing = "지정한 실행 파일이 없습니다.";
constexpr const char* kNotFound = "실행 파일을 찾을 수 없습니다.";
constexpr const char* kUnknownTool = "알 수 없는 미디어 도구입니다.";

// Closes the bracket that the prefix opens. Status "exit code: 3" with "boom\n" ends in "exit
// code: 3): boom\n"; the tool's final newline is kept.
std::string tool_failed(const std::string& status, const std::string& stderr_text) {
  return std::string(process_text::kToolFailedPrefix) + status + "): " + stderr_text;
}

// A clean search: no overrides, no repaired tools, PATH = <tmp>/bin ahead of
// the system folders (the fake sh tools need their commands). The real tools
// of this machine are still found there; tests that need "nothing anywhere"
// probe their own candidate lists.
class ToolSearch : public ::testing::Test {
 protected:
  // Declared first because the members below build their values from it. Members are destroyed in
  // reverse order, so the variables are released before the folder.
  TempFolder tmp;
  fs::path bin = tmp / "bin";
  // This folder is not created here, so there is no repaired tool unless a test writes one.
  ScopedEnv state{"VELK_STATE_DIR", (tmp / "state").string()};
  // The fake folder comes first so that a fake wins over an installed tool of the same name.
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  // Filled in SetUp and held for the whole test, so that overrides set on the machine cannot leak
  // in.
  std::vector<std::unique_ptr<ScopedEnv>> overrides;
  // Never set; the cancellation test uses flags of its own.
  CancelFlag cancel;

  void SetUp() override {
    fs::create_directories(bin);
    for (std::string_view name : kMediaToolNames) {
      overrides.push_back(std::make_unique<ScopedEnv>(tool_override_variable(name), std::nullopt));
    }
    // The loop unsets the spelling with a hyphen, VELK_YT-DLP, so the one with an underscore has
    // to be unset separately.
    overrides.push_back(std::make_unique<ScopedEnv>("VELK_YT_DLP", std::nullopt));
  }

  // Creates the parent folders and returns the script's path, so a call can stand directly where a
  // candidate's path is needed.
  fs::path fake(const fs::path& where, const std::string& body) {
    fs::create_directories(where.parent_path());
    return write_script(where, body);
  }

  // With ffmpeg and ffprobe overridden by fakes of these bodies, the pair and a lone
  // resolution give the overrides.
  void expect_pair_of_overrides(const std::string& ffmpeg_body, const std::string& ffprobe_body) {
    const fs::path ff = fake(tmp / "o/ffmpeg", ffmpeg_body);
    const fs::path fp = fake(tmp / "o/ffprobe", ffprobe_body);
    // Both overrides last until the end of this function and so cover the pair as well as the lone
    // resolution.
    ScopedEnv a("VELK_FFMPEG", ff.string());
    ScopedEnv b("VELK_FFPROBE", fp.string());
    auto pair = resolve_ffmpeg_pair();
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(pair->ffmpeg, ff);
    EXPECT_EQ(pair->ffprobe, fp);
    // A failed resolution becomes an empty path, which cannot equal the fake's path, so the
    // comparison also catches the failure.
    EXPECT_EQ(resolve_tool("ffmpeg").value_or(""), ff);
  }
};

std::vector<std::string> origins_of(const std::vector<ToolCandidate>& list) {
  std::vector<std::string> out;
  for (const ToolCandidate& c : list) out.push_back(c.origin);
  return out;
}

// ---------------------------------------------------------------------------
// Candidates

TEST_F(ToolSearch, CandidateOrderAndPlaces) {
  // An active repaired generation holding ffmpeg.
  const fs::path repair = tmp / "state/tool-repair/linux";
  // The folder name must match the generation named in active.json, since the repaired candidate's
  // path is built from it.
  fake(repair / "generation-Ab12Cd/ffmpeg", "echo repaired\n");
  write_file(repair / "active.json",
             R"({"schema":1,"platform":"linux","generation":"generation-Ab12Cd","previous":null})");
  // Nothing exists at this path, nor under /p1 and /p2. Listing candidates does not look at the
  // disk; that is left to the probe.
  ScopedEnv over("VELK_FFMPEG", "/opt/custom/ffmpeg");
  ScopedEnv search("PATH", "/p1:/p2");

  const auto list = tool_candidates("ffmpeg");
  // The order is the order of trial: an override beats a repaired copy, which beats the bundled
  // ones, and the search path comes before the fixed system folders.
  EXPECT_EQ(origins_of(list),
            (std::vector<std::string>{"override", "repaired", "bundled", "bundled", "development",
                                      "PATH", "PATH", "system", "system", "system", "legacy"}));
  // One override, one repaired, two bundled, one development, two from PATH, three system and one
  // legacy place. It is fatal so that the loop below cannot index past the end.
  ASSERT_EQ(list.size(), 11u);
  const fs::path self_dir = platform::executable_path().parent_path();
  const fs::path root = VELK_DEVELOPMENT_ROOT;
  // Paths compare by their parts without resolving "..", so the expected ones are spelled just as
  // the search builds them.
  const std::vector<fs::path> want = {"/opt/custom/ffmpeg",
                                      repair / "generation-Ab12Cd/ffmpeg",
                                      self_dir / "../Resources/bin/ffmpeg",
                                      self_dir / "Resources/bin/ffmpeg",
                                      root / "artifacts/tools/ffmpeg",
                                      "/p1/ffmpeg",
                                      "/p2/ffmpeg",
                                      "/opt/homebrew/bin/ffmpeg",
                                      "/usr/local/bin/ffmpeg",
                                      "/usr/bin/ffmpeg",
                                      root / "../bin/linux/ffmpeg"};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].path, want[i]);
  }
}

TEST_F(ToolSearch, OverrideVariables) {
  {
    // The hyphen stays in the variable's name; an underscore spelling is not read.
    ScopedEnv hyphen("VELK_YT-DLP", "/x/yt");
    ScopedEnv underscore("VELK_YT_DLP", "/y/yt");
    const auto list = tool_candidates("yt-dlp");
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].path, fs::path("/x/yt"));
    EXPECT_EQ(list[0].origin, "override");
    // Looks through the whole list, so the underscore value may not turn up at a later place
    // either.
    for (const ToolCandidate& c : list) EXPECT_NE(c.path, fs::path("/y/yt"));
  }
  {
    // The variables of the block above are gone here, so the underscore spelling stands alone and
    // still gives no override.
    ScopedEnv underscore("VELK_YT_DLP", "/y/yt");
    EXPECT_NE(tool_candidates("yt-dlp")[0].origin, "override");
  }
  {
    // Set but empty still counts, as an empty path.
    ScopedEnv empty("VELK_FFMPEG", "");
    const auto list = tool_candidates("ffmpeg");
    EXPECT_EQ(list[0].origin, "override");
    EXPECT_EQ(list[0].path, fs::path());
  }
  {
    // Bytes that are not UTF-8 are a path like any other.
    ScopedEnv raw("VELK_FFMPEG", "/tmp/\xff\xfe/ffmpeg");
    // Compares the raw bytes, since a conversion to text could change them.
    EXPECT_EQ(tool_candidates("ffmpeg")[0].path.native(), "/tmp/\xff\xfe/ffmpeg");
  }
  // Unset: no override candidate at all.
  EXPECT_NE(tool_candidates("ffmpeg")[0].origin, "override");
  {
    // A name with "=" must not read the value of a shorter variable.
    ScopedEnv other("VELK_A", "B=/elsewhere/tool");
    for (const ToolCandidate& c : tool_candidates("a=b")) EXPECT_NE(c.origin, "override");
  }
}

TEST_F(ToolSearch, OverrideOutsideUtf8RunsButCannotBeWritten) {
  // The folder name holds a byte that is not valid UTF-8. The tool must still be found and run;
  // only writing the record as JSON fails, because JSON text has to be UTF-8.
  const fs::path tool = fake(tmp / "\xff-dir" / "ffmpeg", "echo ffmpeg version raw\n");
  ScopedEnv raw("VELK_FFMPEG", tool.string());
  auto h = check_media_tool("ffmpeg", cancel);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->status, "ok");
  EXPECT_EQ(h->origin, "override");
  EXPECT_EQ(h->path, tool);
  EXPECT_EQ(health_to_json(*h).error(), "path contains invalid UTF-8 characters");
}

TEST_F(ToolSearch, SearchPathSplittingAndDuplicates) {
  // Empty entries are kept at each position: two separators in a row give one in the middle, a
  // final separator one at the end, and an empty text a single empty entry.
  EXPECT_EQ(split_search_path("a::b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_search_path(""), (std::vector<std::string>{""}));
  EXPECT_EQ(split_search_path("/a:"), (std::vector<std::string>{"/a", ""}));

  // Keeps only what came from PATH, so that the other places do not disturb the comparison.
  auto path_entries = [](const std::vector<ToolCandidate>& list) {
    std::vector<fs::path> out;
    for (const ToolCandidate& c : list) {
      if (c.origin == "PATH") out.push_back(c.path);
    }
    return out;
  };
  {
    // An empty entry is the bare executable name, between its neighbours.
    ScopedEnv search("PATH", "/a::/b");
    EXPECT_EQ(path_entries(tool_candidates("ffprobe")),
              (std::vector<fs::path>{"/a/ffprobe", "ffprobe", "/b/ffprobe"}));
  }
  {
    // Repeated and trailing separators and "." compare equal; ".." and case do not.
    ScopedEnv search("PATH", "/x/bin:/x//bin/:/x/./bin:/x/Bin:/x/bin/../bin");
    // Five entries leave three. The second and third are other spellings of /x/bin and are dropped
    // in favour of the first. /x/bin/../bin leads to the same folder but stays, because ".." is
    // not resolved.
    EXPECT_EQ(path_entries(tool_candidates("ffprobe")),
              (std::vector<fs::path>{"/x/bin/ffprobe", "/x/Bin/ffprobe", "/x/bin/../bin/ffprobe"}));
  }
  {
    // A PATH entry equal to an earlier place keeps the earlier origin.
    const fs::path bundled = platform::executable_path().parent_path() / "Resources" / "bin";
    // The trailing slash makes this another spelling of the bundled folder, so the duplicate must
    // be found by comparing parts and not text.
    ScopedEnv search("PATH", bundled.string() + "/:/usr/bin");
    const auto list = tool_candidates("ffprobe");
    // The bundled folder's entry is dropped; /usr/bin comes as PATH, not system.
    EXPECT_EQ(path_entries(list), std::vector<fs::path>{"/usr/bin/ffprobe"});
    // Counts each place over the whole list: a duplicate must be gone entirely and not merely
    // carry another origin.
    int bundled_count = 0, system_usr_bin = 0;
    for (const ToolCandidate& c : list) {
      if (paths::equal_components(c.path, bundled / "ffprobe")) {
        ++bundled_count;
        EXPECT_EQ(c.origin, "bundled");
      }
      if (c.path == fs::path("/usr/bin/ffprobe")) {
        ++system_usr_bin;
        EXPECT_EQ(c.origin, "PATH");
      }
    }
    EXPECT_EQ(bundled_count, 1);
    EXPECT_EQ(system_usr_bin, 1);
  }
  {
    // Unset differs from empty: splitting an empty text would still give one entry, while an unset
    // PATH must add none.
    ScopedEnv unset("PATH", std::nullopt);
    EXPECT_TRUE(path_entries(tool_candidates("ffprobe")).empty());
  }
}

// ---------------------------------------------------------------------------
// Probe

TEST_F(ToolSearch, NothingAnywhereIsMissing) {
  // An absent file, a link that leads nowhere and a folder: none is a regular file, so nothing is
  // run and no attempt is recorded.
  const std::vector<ToolCandidate> list = {{tmp / "none/ffmpeg", "PATH"},
                                           {tmp / "dangling", "system"},
                                           {bin, "development"}};  // a folder
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  auto h = probe_tool_candidates("ffmpeg", list, cancel);
  ASSERT_TRUE(h) << h.error();
  auto j = health_to_json(*h);
  ASSERT_TRUE(j) << j.error();
  // Missing values are written as null and not left out. The version argument is there although no
  // tool was run.
  EXPECT_EQ(j->dump(),
            R"({"name":"ffmpeg","available":false,"status":"missing","path":null,"origin":null,)"
            R"("architectures":[],"version":"","probeSummary":"","versionArgs":["-version"],)"
            R"("error":"실행 파일을 찾을 수 없습니다.","attempts":[],"failedCandidates":0,)"
            R"("warnings":[]})");
}

TEST_F(ToolSearch, MissingOverrideThenPathCandidate) {
  fake(bin / "deno", "echo 'deno 9.9.9 (fake)'\n");
  // The override points at nothing, so the search records that and goes on to the fake in PATH.
  ScopedEnv over("VELK_DENO", (tmp / "no-such-deno").string());
  auto h = check_media_tool("deno", cancel);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->status, "ok");
  EXPECT_TRUE(h->available);
  EXPECT_EQ(h->origin, "PATH");
  EXPECT_EQ(h->path, bin / "deno");
  EXPECT_EQ(h->version, "deno 9.9.9 (fake)");
  // The record's own error is empty once a candidate answers; the earlier failure stays only in
  // the attempts.
  EXPECT_EQ(h->error, std::nullopt);
  // The missing override counts as failed although it could not be run.
  EXPECT_EQ(h->failed_candidates, 1u);
  ASSERT_EQ(h->attempts.size(), 2u);
  EXPECT_EQ(h->attempts[0].path, tmp / "no-such-deno");
  EXPECT_EQ(h->attempts[0].origin, "override");
  EXPECT_EQ(h->attempts[0].error, kGivenMissing);
  EXPECT_EQ(h->attempts[1].origin, "PATH");
  EXPECT_EQ(h->attempts[1].error, std::nullopt);
  EXPECT_EQ(h->version_args, std::vector<std::string>{"--version"});
}

TEST_F(ToolSearch, BrokenOverrideReportedWithItsError) {
  // Writes to stderr and exits with 3, so both the exit code and the text must appear in the
  // message.
  const fs::path broken = fake(tmp / "broken/oiiotool", "echo boom >&2\nexit 3\n");
  fake(bin / "oiiotool", "echo 9.8.7\n");
  ScopedEnv over("VELK_OIIOTOOL", broken.string());

  // With a working copy on PATH the record is ok, the override's failure kept.
  auto h = check_media_tool("oiiotool", cancel);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->status, "ok");
  EXPECT_EQ(h->origin, "PATH");
  EXPECT_EQ(h->version, "9.8.7");
  EXPECT_EQ(h->failed_candidates, 1u);
  ASSERT_EQ(h->attempts.size(), 2u);
  EXPECT_EQ(h->attempts[0].error, tool_failed("exit code: 3", "boom\n"));

  // Alone it is an error record naming the override and its failure.
  auto alone = probe_tool_candidates("oiiotool", {{broken, "override"}}, cancel);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_FALSE(alone->available);
  EXPECT_EQ(alone->status, "error");
  EXPECT_EQ(alone->path, broken);
  EXPECT_EQ(alone->origin, "override");
  EXPECT_EQ(alone->error, tool_failed("exit code: 3", "boom\n"));
  EXPECT_EQ(alone->version, "");
}

TEST_F(ToolSearch, TwoFailingCandidatesReportFirstPathAndLastError) {
  // The first failing file is an ARM64 ELF header: not runnable here, but its
  // architecture is reported; the second is a script that fails.
  std::string arm =
      "\x7f"
      "ELF";
  // Pads the text with zeros to the length of a header, after which the fields are set by
  // position. The first bytes are written as two literals because "E" is a hex digit and would
  // otherwise be read as part of the escape before it.
  arm.resize(64, '\0');
  arm[4] = 2;
  arm[5] = 1;
  // The cast is needed because 183 does not fit into a signed char.
  arm[18] = static_cast<char>(183);
  fs::create_directories(tmp / "arm");
  write_file(tmp / "arm/ffprobe", arm);
  // Made executable so that the run fails over the file's format and not its permissions.
  fs::permissions(tmp / "arm/ffprobe", fs::perms::owner_all);
  const fs::path second = fake(tmp / "second/ffprobe", "echo nope >&2\nexit 1\n");

  auto h =
      probe_tool_candidates("ffprobe", {{tmp / "arm/ffprobe", "PATH"}, {second, "system"}}, cancel);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->status, "error");
  // A failed record mixes its sources: path, origin and architecture come from the first failing
  // candidate, the error text from the last.
  EXPECT_EQ(h->path, tmp / "arm/ffprobe");
  EXPECT_EQ(h->origin, "PATH");
  EXPECT_EQ(h->architectures, std::vector<std::string>{"arm64"});
  EXPECT_EQ(h->error, tool_failed("exit code: 1", "nope\n"));
  EXPECT_EQ(h->failed_candidates, 2u);
  ASSERT_EQ(h->attempts.size(), 2u);
  EXPECT_TRUE(h->attempts[0].error.has_value());  // not runnable on this machine

  // When a later candidate answers, its own (empty: a script) architectures count.
  const fs::path good = fake(tmp / "good/ffprobe", "echo ffprobe version 1\n");
  auto later =
      probe_tool_candidates("ffprobe", {{tmp / "arm/ffprobe", "PATH"}, {good, "system"}}, cancel);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->status, "ok");
  EXPECT_EQ(later->path, good);
  EXPECT_EQ(later->origin, "system");
  EXPECT_TRUE(later->architectures.empty());
}

TEST_F(ToolSearch, LinksFoldersAndUnrunnableFiles) {
  const fs::path real = fake(tmp / "real/ffmpeg", "echo ffmpeg version linked\n");
  fs::create_symlink(real, tmp / "link-ffmpeg");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling-ffmpeg");
  fs::create_directories(tmp / "folder-ffmpeg");
  // The script would print "never", but without execute permission it cannot run.
  write_file(tmp / "plain-ffmpeg", "#!/bin/sh\necho never\n");
  fs::permissions(tmp / "plain-ffmpeg", fs::perms::owner_read | fs::perms::owner_write);

  // A link to a regular file is a regular file; the path stays the link's.
  auto linked = probe_tool_candidates("ffmpeg", {{tmp / "link-ffmpeg", "PATH"}}, cancel);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->status, "ok");
  EXPECT_EQ(linked->path, tmp / "link-ffmpeg");
  EXPECT_EQ(linked->version, "ffmpeg version linked");

  // Folders and dangling links are skipped silently, or recorded when given.
  auto skipped = probe_tool_candidates(
      "ffmpeg", {{tmp / "folder-ffmpeg", "PATH"}, {tmp / "dangling-ffmpeg", "bundled"}}, cancel);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->status, "missing");
  EXPECT_TRUE(skipped->attempts.empty());
  // These are the same kinds of path as above. Only the origin "override" differs, and it makes
  // each one a recorded failure.
  auto given = probe_tool_candidates(
      "ffmpeg", {{tmp / "folder-ffmpeg", "override"}, {tmp / "dangling-ffmpeg", "override"}},
      cancel);
  ASSERT_TRUE(given) << given.error();
  // Stays "missing" and not "error", because no candidate was a file that could be tried.
  EXPECT_EQ(given->status, "missing");
  EXPECT_EQ(given->path, std::nullopt);  // only an explicit path is reported when missing
  EXPECT_EQ(given->failed_candidates, 2u);
  ASSERT_EQ(given->attempts.size(), 2u);
  EXPECT_EQ(given->attempts[1].error, kGivenMissing);
  EXPECT_EQ(given->error, kNotFound);

  // A regular file without execute permission is run and fails with the system's text.
  auto plain = probe_tool_candidates("ffmpeg", {{tmp / "plain-ffmpeg", "PATH"}}, cancel);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->status, "error");
  EXPECT_EQ(plain->error, platform::os_error_text(EACCES));
}

TEST_F(ToolSearch, EmptyOverrideIsAMissingOverride) {
  ScopedEnv empty("VELK_FFMPEG", "");
  auto h = check_media_tool("ffmpeg", cancel);
  ASSERT_TRUE(h) << h.error();
  // Looks only at the first attempt, since whether a later candidate answers depends on the
  // machine.
  ASSERT_FALSE(h->attempts.empty());
  EXPECT_EQ(h->attempts[0].origin, "override");
  EXPECT_EQ(h->attempts[0].error, kGivenMissing);
  // The empty path was made absolute: the current folder with a separator.
  auto cwd = platform::current_dir();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(h->attempts[0].path, *cwd / "");
}

TEST_F(ToolSearch, ExplicitPaths) {
  // A relative path is made absolute against the current folder before it is reported.
  auto missing = check_explicit_tool("ffmpeg", "relative/ffmpeg", cancel);
  ASSERT_TRUE(missing) << missing.error();
  auto cwd = platform::current_dir();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(missing->status, "missing");
  EXPECT_EQ(missing->path, *cwd / "relative/ffmpeg");
  EXPECT_EQ(missing->origin, "explicit");
  // The record carries the general message, while its single attempt says that the given file is
  // missing.
  EXPECT_EQ(missing->error, kNotFound);
  EXPECT_EQ(missing->failed_candidates, 1u);
  ASSERT_EQ(missing->attempts.size(), 1u);
  EXPECT_EQ(missing->attempts[0].error, kGivenMissing);

  const fs::path tool = fake(tmp / "x/ffprobe", "echo ffprobe version explicit\n");
  auto found = check_explicit_tool("ffprobe", tool, cancel);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->status, "ok");
  EXPECT_EQ(found->origin, "explicit");
  EXPECT_EQ(found->version, "ffprobe version explicit");

  // /bin/sh exists and would run, but the name is checked against the known tools first. The next
  // line shows that case counts.
  EXPECT_EQ(check_explicit_tool("sh", "/bin/sh", cancel).error(), kUnknownTool);
  EXPECT_EQ(check_media_tool("FFMPEG", cancel).error(), kUnknownTool);
}

TEST_F(ToolSearch, VersionLineRules) {
  // Version and summary are separate because one tool has a summary but no version.
  struct Case {
    const char* what;
    const char* name;
    std::string body;
    std::string version;
    std::string summary;
  };
  // Each of these letters takes three bytes in UTF-8, so the line is 15000 bytes long. The
  // expected cut after 1024 letters is 3072 bytes, which shows that the limit counts characters
  // and never splits one.
  const std::string long_line = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "가";
    return s;
  }();
  std::string cut;
  for (int i = 0; i < 1024; ++i) cut += "가";
  // The text goes through a file, so the script stays short and has only to print it.
  write_file(tmp / "long.txt", long_line + "\n");
  // Two literals again, since "1" is a hex digit and would join the escape before it.
  write_file(tmp / "bad-utf8.txt",
             "v\xff"
             "1\n");
  // The version is the first line that is not blank, trimmed at both ends, from stdout or else
  // from stderr. For "\n   \nsecond line  \nthird" that is "second line". A tool that prints
  // nothing but exits with 0 is still ok, with an empty version. The ocioconvert fake fails unless
  // its first argument is --help, so that row also checks the argument.
  const std::vector<Case> cases = {
      {"plain", "ffmpeg", "echo 'ffmpeg version 5'\n", "ffmpeg version 5", "ffmpeg version 5"},
      {"stderr when stdout blank", "ffmpeg", "printf ' \\t\\n'\necho 'on stderr' >&2\n",
       "on stderr", "on stderr"},
      {"blank first line", "ffmpeg", "printf '\\n   \\nsecond line  \\nthird\\n'\n", "second line",
       "second line"},
      {"CRLF and Unicode space", "ffmpeg",
       "printf '\\r\\n\\342\\200\\203v2\\342\\200\\203\\r\\n'\n", "v2", "v2"},
      {"no output at all", "ffmpeg", "exit 0\n", "", ""},
      {"5000 characters cut at 1024", "ffmpeg", "cat " + quote(tmp / "long.txt") + "\n", cut, cut},
      {"invalid UTF-8 replaced", "ffmpeg", "cat " + quote(tmp / "bad-utf8.txt") + "\n",
       "v\xEF\xBF\xBD"
       "1",
       "v\xEF\xBF\xBD"
       "1"},
      {"ocioconvert keeps no version", "ocioconvert",
       "[ \"$1\" = --help ] || exit 1\necho\necho 'ocioconvert -- apply colorspace transform'\n",
       "", "ocioconvert -- apply colorspace transform"},
  };
  // Gives each fake a folder of its own, so its file can keep the tool's real name.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tool = fake(tmp / ("v" + std::to_string(n++)) / c.name, c.body);
    auto h = probe_tool_candidates(c.name, {{tool, "PATH"}}, cancel);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->status, "ok");
    EXPECT_EQ(h->version, c.version);
    EXPECT_EQ(h->probe_summary, c.summary);
  }
}

TEST_F(ToolSearch, VersionCommandsAndFloods) {
  EXPECT_EQ(version_command("ffmpeg").argument, "-version");
  EXPECT_EQ(version_command("ffprobe").argument, "-version");
  EXPECT_EQ(version_command("oiiotool").argument, "--version");
  EXPECT_EQ(version_command("ocioconvert").argument, "--help");
  EXPECT_EQ(version_command("yt-dlp").time_limit, std::chrono::seconds(20));
  EXPECT_EQ(version_command("deno").time_limit, std::chrono::seconds(10));

  // The argument each tool gets is the one of the table.
  const fs::path echo_args = fake(tmp / "args/yt-dlp", "echo \"args:$*\"\n");
  auto args = probe_tool_candidates("yt-dlp", {{echo_args, "PATH"}}, cancel);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->version, "args:--version");

  // Output past 256 KiB fails the run instead of filling memory.
  const fs::path flood = fake(tmp / "flood/deno", "head -c 300000 /dev/zero | tr '\\0' x\n");
  auto h = probe_tool_candidates("deno", {{flood, "PATH"}}, cancel);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->status, "error");
  EXPECT_EQ(h->error, process_text::kOutputTooLarge);
}

TEST_F(ToolSearch, AttemptsCappedAtThirtyTwoRuns) {
  std::vector<ToolCandidate> list;
  // One missing override and 34 failing scripts make 35 candidates. The list of attempts stops at
  // 32, but the count of failures still covers all 35.
  list.push_back({tmp / "gone", "override"});
  for (int i = 0; i < 34; ++i) {
    list.push_back({fake(tmp / ("c" + std::to_string(i)) / "ffmpeg", "exit 1\n"), "PATH"});
  }
  auto h = probe_tool_candidates("ffmpeg", list, cancel);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->status, "error");
  EXPECT_EQ(h->attempts.size(), 32u);
  EXPECT_EQ(h->failed_candidates, 35u);
  EXPECT_EQ(h->attempts[0].error, kGivenMissing);
  // The override takes index 0, so script c0 is at index 1 and the last recorded one, at index 31,
  // is c30.
  EXPECT_EQ(h->attempts[31].path, tmp / "c30/ffmpeg");
}

TEST_F(ToolSearch, Cancellation) {
  // The script creates this file first, so its absence proves that the tool was never started.
  const fs::path marker = tmp / "ran";
  // With exec the shell becomes the sleep, so ending the process ends the sleep too and no child
  // is left running.
  const fs::path tool = fake(tmp / "slow/ffmpeg", "touch " + quote(marker) + "\nexec sleep 30\n");

  CancelFlag before;
  // Set before the call, so the probe must return without running anything.
  before.set();
  EXPECT_EQ(probe_tool_candidates("ffmpeg", {{tool, "PATH"}}, before).error(),
            process_text::kCancelled);
  EXPECT_FALSE(fs::exists(marker));

  CancelFlag during;
  std::thread setter([&] {
    // Gives the tool time to start, so that the flag interrupts a running process.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    during.set();
  });
  const auto start = std::chrono::steady_clock::now();
  auto h = probe_tool_candidates("ffmpeg", {{tool, "PATH"}}, during);
  // Joined before the checks, since destroying a thread that was not joined ends the whole
  // program.
  setter.join();
  EXPECT_FALSE(h);
  EXPECT_EQ(h.error(), process_text::kCancelled);
  // Far below the 30 seconds of the sleep, so waiting for the tool to end by itself would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---------------------------------------------------------------------------
// All tools, capabilities, repaired folders

// A fake ffmpeg answering -version, and -protocols with `listing`.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& listing, int protocols_exit = 0) {
  fs::create_directories(dir);
  // Kept in a file so that its line breaks need no quoting inside the script.
  write_file(dir / "protocols.txt", listing);
  // Looks at the second argument, where the capability check puts -protocols. A version call has
  // no such argument and falls through to the last line, so one fake serves both the probe and the
  // check.
  return write_script(dir / "ffmpeg", "if [ \"$2\" = -protocols ]; then cat " +
                                          quote(dir / "protocols.txt") + "; exit " +
                                          std::to_string(protocols_exit) +
                                          "; fi\necho 'ffmpeg version fake'\n");
}

TEST_F(ToolSearch, FfmpegProtocolCheck) {
  struct Case {
    const char* what;
    std::string listing;
    bool limited;
  };
  // A full result needs both https and tls as whole words in the first input section. Each limited
  // row breaks one part of that, for example by listing tls only under the outputs or in a second
  // input section.
  const std::vector<Case> cases = {
      {"both in input",
       "Supported file protocols:\nInput:\n  file\n  https\n  tls\nOutput:\n  file\n", false},
      {"https without tls", "Input:\n  https\n  file\nOutput:\n  tls\n", true},
      {"only in output", "Input:\n  file\nOutput:\n  https\n  tls\n", true},
      {"no input section", "https tls\n", true},
      {"second input section ignored", "Input:\n  https\nInput:\n  tls\n", true},
      {"words, not substrings", "Input:\n  httpsx\n  tlsv2\n", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tool = fake_ffmpeg(tmp / ("p" + std::to_string(n++)), c.listing);
    auto h = probe_tool_candidates("ffmpeg", {{tool, "override"}}, cancel);
    // The && keeps the record from being read when the probe failed.
    ASSERT_TRUE(h && h->available);
    // Changes the record in place. Missing protocols are not an error of the call: the tool stays
    // available and only its status and warnings change.
    ASSERT_TRUE(check_ffmpeg_capabilities(*h, cancel));
    EXPECT_TRUE(h->available);
    EXPECT_EQ(h->status, c.limited ? "limited" : "ok");
    EXPECT_EQ(h->warnings.size(), c.limited ? 1u : 0u);
    if (c.limited) {
      EXPECT_EQ(h->warnings[0], "HTTPS/TLS 미지원 · 레퍼런스 구간 다운로드가 느려질 수 있습니다.");
    }
  }
}

TEST_F(ToolSearch, AllToolsInOrderThroughOverrides) {
  std::vector<std::unique_ptr<ScopedEnv>> env;
  // The listing has https but no tls, so ffmpeg comes out as limited.
  const fs::path ff = fake_ffmpeg(tmp / "all", "Input:\n  https\n");
  env.push_back(std::make_unique<ScopedEnv>("VELK_FFMPEG", ff.string()));
  for (std::string_view name : kMediaToolNames) {
    // Already set above to the fake that also answers the protocol call.
    if (name == "ffmpeg") continue;
    const fs::path p =
        fake(tmp / "all" / std::string(name), "echo '" + std::string(name) + " 1'\n");
    env.push_back(std::make_unique<ScopedEnv>(tool_override_variable(name), p.string()));
  }
  auto all = check_all_media_tools(cancel);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(kMediaToolNames[i]);
    EXPECT_EQ((*all)[i].name, kMediaToolNames[i]);
    EXPECT_EQ((*all)[i].origin, "override");
    EXPECT_TRUE((*all)[i].available);
  }
  // The records follow the order of the name table, so index 0 is ffmpeg, 1 ffprobe and 3
  // ocioconvert, which has a summary but no version.
  EXPECT_EQ((*all)[0].status, "limited");
  EXPECT_EQ((*all)[1].status, "ok");
  EXPECT_EQ((*all)[3].version, "");
  EXPECT_EQ((*all)[3].probe_summary, "ocioconvert 1");

  // A failing protocol run ends the whole check with its message.
  const fs::path bad = fake_ffmpeg(tmp / "bad", "", 7);
  // Lies over the working override set above; the other five tools still have good fakes, so
  // ffmpeg alone causes the failure.
  ScopedEnv broken("VELK_FFMPEG", bad.string());
  auto failed = check_all_media_tools(cancel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), tool_failed("exit code: 7", ""));
}

TEST_F(ToolSearch, RepairedFolderCheck) {
  const fs::path folder = tmp / "generation";
  for (std::string_view name : kMediaToolNames) {
    // These fakes print the same line for any argument, so a protocol check of ffmpeg would find
    // no input section and mark it limited.
    fake(folder / std::string(name), "echo '" + std::string(name) + " repaired'\n");
  }
  auto all = check_repaired_tools(folder, cancel);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 6u);
  for (const Health& h : *all) {
    EXPECT_EQ(h.origin, "explicit");
    EXPECT_EQ(h.status, "ok");  // no protocol check here
  }

  // The other five still work. One unusable tool fails the whole folder, and the message names
  // that tool.
  fs::remove(folder / "yt-dlp");
  EXPECT_EQ(check_repaired_tools(folder, cancel).error(),
            "복구한 yt-dlp를 실행할 수 없습니다: 실행 파일을 찾을 수 없습니다.");
  // The file is back but fails when run, so the same opening words now carry the tool's own
  // failure.
  write_script(folder / "yt-dlp", "echo bad >&2\nexit 2\n");
  EXPECT_EQ(check_repaired_tools(folder, cancel).error(),
            "복구한 yt-dlp를 실행할 수 없습니다: " + tool_failed("exit code: 2", "bad\n"));
}

// ---------------------------------------------------------------------------
// JSON form

Health sample_health() {
  // Fills each field except the error, so the error is written as null while the rest show real
  // values. The one failed attempt agrees with the failure count of 1.
  Health h;
  h.name = "ffmpeg";
  h.available = true;
  h.status = "limited";
  h.path = "/usr/bin/ffmpeg";
  h.origin = "PATH";
  h.architectures = {"x86_64"};
  h.version = "ffmpeg version 5.1";
  h.probe_summary = "ffmpeg version 5.1";
  h.version_args = {"-version"};
  h.attempts = {{"/opt/ffmpeg", "override", "지정한 실행 파일이 없습니다."},
                {"/usr/bin/ffmpeg", "PATH", std::nullopt}};
  h.failed_candidates = 1;
  h.warnings = {"w"};
  return h;
}

void expect_same(const Health& a, const Health& b) {
  // Compares what is written, so a difference in any written field shows in the text.
  auto ja = health_to_json(a), jb = health_to_json(b);
  ASSERT_TRUE(ja && jb);
  EXPECT_EQ(ja->dump(), jb->dump());
}

TEST(ToolHealthJson, WrittenInFieldOrderWithNulls) {
  auto j = health_to_json(sample_health());
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(
      j->dump(),
      R"({"name":"ffmpeg","available":true,"status":"limited","path":"/usr/bin/ffmpeg",)"
      R"("origin":"PATH","architectures":["x86_64"],"version":"ffmpeg version 5.1",)"
      R"("probeSummary":"ffmpeg version 5.1","versionArgs":["-version"],"error":null,)"
      R"("attempts":[{"path":"/opt/ffmpeg","origin":"override","error":"지정한 실행 파일이 없습니다."},)"
      R"({"path":"/usr/bin/ffmpeg","origin":"PATH","error":null}],"failedCandidates":1,)"
      R"("warnings":["w"]})");

  Health bad = sample_health();
  bad.path = fs::path("/tmp/\xff/ffmpeg");
  EXPECT_EQ(health_to_json(bad).error(), "path contains invalid UTF-8 characters");
  // Starts again from a good record, so only the attempt's path is invalid. Here the bad byte
  // begins a two-byte character that never gets its second byte.
  bad = sample_health();
  bad.attempts[0].path = fs::path("/tmp/\xc3/ffmpeg");
  EXPECT_EQ(health_to_json(bad).error(), "path contains invalid UTF-8 characters");
  // One record that cannot be written fails the whole list, even after a good one.
  EXPECT_EQ(health_list_to_json({sample_health(), bad}).error(),
            "path contains invalid UTF-8 characters");
}

TEST(ToolHealthJson, ReadBack) {
  auto written = health_to_json(sample_health());
  ASSERT_TRUE(written);
  auto back = read_health_text(written->dump());
  ASSERT_TRUE(back) << back.error();
  expect_same(*back, sample_health());

  // Array form, in field order.
  const std::string array_form =
      R"(["ffmpeg",true,"limited","/usr/bin/ffmpeg","PATH",["x86_64"],"ffmpeg version 5.1",)"
      R"("ffmpeg version 5.1",["-version"],null,[["/opt/ffmpeg","override",)"
      R"("지정한 실행 파일이 없습니다."],{"origin":"PATH","path":"/usr/bin/ffmpeg"}],1,["w"]])";
  // The same record as values by position. Its second attempt is an object inside the array, with
  // its keys in another order and no error, so both forms can be mixed.
  auto from_array = read_health_text(array_form);
  ASSERT_TRUE(from_array) << from_array.error();
  expect_same(*from_array, sample_health());

  // Any key order, unknown keys ignored, optional keys missing, no warnings.
  auto lenient = read_health_text(
      R"({"warnings_extra":1,"failedCandidates":0,"attempts":[],"versionArgs":["--help"],)"
      R"("probeSummary":"x","version":"","architectures":[],"status":"missing",)"
      R"("available":false,"name":"ocioconvert"})");
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->path, std::nullopt);
  EXPECT_EQ(lenient->origin, std::nullopt);
  EXPECT_EQ(lenient->error, std::nullopt);
  EXPECT_TRUE(lenient->warnings.empty());
  EXPECT_EQ(lenient->probe_summary, "x");
  // A 12-element array has no warnings.
  auto short_array =
      read_health_text(R"(["deno",false,"missing",null,null,[],"","",["--version"],"e",[],0])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(short_array->error, "e");

  struct Case {
    const char* what;
    std::string json;
    std::string error;
  };
  // Each row breaks one rule. The first has a name, so the next required field is the one
  // reported. The repeated name is reported although other fields are missing too.
  const std::vector<Case> cases = {
      {"required key missing", R"({"name":"ffmpeg"})", "missing field `available`"},
      {"wrong type", R"({"name":5})", "invalid type"},
      {"negative count",
       R"({"name":"a","available":true,"status":"ok","architectures":[],"version":"",)"
       R"("probeSummary":"","versionArgs":[],"attempts":[],"failedCandidates":-1})",
       "invalid value"},
      {"attempt without origin",
       R"({"name":"a","available":true,"status":"ok","architectures":[],"version":"",)"
       R"("probeSummary":"","versionArgs":[],"attempts":[{"path":"/x"}],"failedCandidates":0})",
       "missing field `origin`"},
      {"attempt path null",
       R"({"name":"a","available":true,"status":"ok","architectures":[],"version":"",)"
       R"("probeSummary":"","versionArgs":[],"attempts":[{"path":null,"origin":"PATH"}],)"
       R"("failedCandidates":0})",
       "invalid type"},
      {"repeated key", R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {"array too short", R"(["ffmpeg",true])", "invalid length 2"},
      {"not a record", R"("ffmpeg")", "expected struct Health"},
      {"not JSON", "{", "EOF while parsing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_health_text(c.json);
    ASSERT_FALSE(r);
    // Searches for a part of the message, because the place in the text is added after it; the
    // next line checks that this place is given.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

// ---------------------------------------------------------------------------
// Resolution

TEST(ToolResolution, MessagesFromRecords) {
  // A default record is not available, so a message is built from it: the tool, the variable to
  // set, then the record's error.
  Health missing;
  missing.name = "ffmpeg";
  missing.error = "실행 파일을 찾을 수 없습니다.";
  EXPECT_EQ(tool_path_from_health("ffmpeg", missing).error(),
            "ffmpeg를 실행할 수 없습니다. VELK_FFMPEG에 실행 파일 경로를 지정해주세요. "
            "실행 파일을 찾을 수 없습니다.");
  Health timed_out;
  // This record has no name, so the tool in the message comes from the argument. The variable
  // keeps the hyphen of yt-dlp.
  timed_out.error = std::string(process_text::kTimedOut);
  EXPECT_EQ(tool_path_from_health("yt-dlp", timed_out).error(),
            "yt-dlp를 실행할 수 없습니다. VELK_YT-DLP에 실행 파일 경로를 지정해주세요. "
            "도구 응답 시간 제한 초과");
  Health no_error;
  // Without an error text the message simply ends after the advice, with its final space kept.
  EXPECT_EQ(tool_path_from_health("deno", no_error).error(),
            "deno를 실행할 수 없습니다. VELK_DENO에 실행 파일 경로를 지정해주세요. ");
  Health pathless;
  // Being available is not enough: without a path there is nothing to return, and this case has a
  // message of its own.
  pathless.available = true;
  EXPECT_EQ(tool_path_from_health("ffprobe", pathless).error(), "도구 경로가 없습니다.");
  pathless.path = "/x/ffprobe";
  EXPECT_EQ(tool_path_from_health("ffprobe", pathless).value_or(""), fs::path("/x/ffprobe"));
}

TEST_F(ToolSearch, ResolveThroughTheProbe) {
  expect_pair_of_overrides("echo ffmpeg version o\n", "echo ffprobe version o\n");
  // A shell of this name is on the search path, but resolution takes only the known tool names.
  EXPECT_EQ(resolve_tool("sh").error(), kUnknownTool);
  EXPECT_EQ(resolve_tool("").error(), kUnknownTool);
}

// The pair is probed on two threads at once, with the outcome of probing in turn.
TEST(ToolResolution, PairOutcomeAsIfProbedInTurn) {
  struct Case {
    const char* label;
    bool ffmpeg_ok;
    bool ffprobe_ok;
  };
  // All four outcomes. When both fail, ffmpeg's message must win whichever thread ends first.
  for (const Case c : {Case{"both", true, true}, Case{"ffmpeg fails", false, true},
                       Case{"ffprobe fails", true, false}, Case{"both fail", false, false}}) {
    SCOPED_TRACE(c.label);
    // Atomic because the callback runs on two threads at once.
    std::atomic<int> calls{0};
    // Takes the place of the real resolution. It only reads the shared case and raises the
    // counter, so two calls at once cannot disturb each other.
    auto pair = resolve_ffmpeg_pair_with([&](std::string_view name) -> Result<fs::path> {
      ++calls;
      const bool ok = name == "ffmpeg" ? c.ffmpeg_ok : c.ffprobe_ok;
      if (!ok) return fail(std::string(name) + " message");
      return fs::path("/t") / std::string(name);
    });
    if (c.ffmpeg_ok && c.ffprobe_ok) {
      ASSERT_TRUE(pair) << pair.error();
      EXPECT_EQ(pair->ffmpeg, fs::path("/t/ffmpeg"));
      EXPECT_EQ(pair->ffprobe, fs::path("/t/ffprobe"));
    } else {
      ASSERT_FALSE(pair);
      EXPECT_EQ(pair.error(), c.ffmpeg_ok ? "ffprobe message" : "ffmpeg message");
    }
    // Both probes have ended by the return, whichever failed.
    EXPECT_EQ(calls.load(), 2);
  }
}

// Each fake answers its version command only once the other one has started, so the pair
// resolves to the two overrides only when they are probed at the same time; probed in
// turn, ffmpeg gives up and the search falls through to another candidate.
TEST_F(ToolSearch, PairProbesBothToolsAtOnce) {
  // The folder in which the two scripts leave their start marks for each other.
  const fs::path meet = tmp / "meet";
  fs::create_directories(meet);
  auto rendezvous = [&](const char* self, const char* other) {
    // Each script leaves its own mark first and then waits for the other's; waiting first would
    // block both. The wait is at most 50 rounds of 0.1 seconds, about five seconds, and then the
    // script fails instead of hanging. The quoted folder and the name after it join into one shell
    // word.
    return fmt::format(
        "touch {meet}/{self}\n"
        "i=0\n"
        "while [ ! -e {meet}/{other} ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done\n"
        "[ -e {meet}/{other} ] || exit 1\n"
        "echo {self} version meet\n",
        fmt::arg("meet", quote(meet.string())), fmt::arg("self", self), fmt::arg("other", other));
  };
  // The roles are swapped between the two scripts. The marks stay on disk, so the lone ffmpeg
  // resolution that follows the pair finds the other mark and answers at once.
  expect_pair_of_overrides(rendezvous("ffmpeg", "ffprobe"), rendezvous("ffprobe", "ffmpeg"));
}

}  // namespace
}  // namespace velk::tools
