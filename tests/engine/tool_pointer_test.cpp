/*
 * Tests how active.json, the pointer in a repair folder, is read and turned into the path of a
 * tool executable. Apart from the checks of layout and names, the tests build a temporary state
 * folder with one generation, put some pointer in it, then compare what the reader and the path
 * lookup make of it. The reader keeps three outcomes apart: no file is a success with an empty
 * optional, a good file is a success with a value, and a refused file is an error text. The lookup
 * answers nullopt for the last, so its caller learns no cause.
 */
#include "engine/tool_pointer.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace velk::tools {
namespace {

namespace fs = std::filesystem;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
using velk::testing::write_file;
using velk::testing::write_script;

// Expected when active.json is there but is too large or is not a plain file; its content plays no
// part.
constexpr const char* kInvalid = "도구 활성화 기록이 올바르지 않습니다.";
// Expected for well-formed JSON whose values are refused: another schema number, another platform,
// or a generation or previous name that breaks the name rule.
constexpr const char* kUnsupported = "지원하지 않는 도구 활성화 기록입니다.";

// A state folder with a repair folder holding one generation with ffmpeg.
struct RepairState {
  // Has to stay the first member: members are initialised in declaration order, and both paths
  // below derive from this folder.
  TempFolder tmp;
  fs::path repair = repair_folder(tmp.path());
  fs::path generation = repair / "generation-Ab12Cd";
  // Leaves the state without a pointer, which PointerReading needs for its first check.
  RepairState() {
    fs::create_directories(generation);
    write_script(generation / "ffmpeg", "echo ffmpeg version 9\n");
  }
  void pointer(const std::string& json) const { write_file(repair / "active.json", json); }
};

TEST(ToolPointer, RepairFolderLayout) {
  EXPECT_EQ(repair_folder("/state"), fs::path("/state/tool-repair/linux"));
}

TEST(ToolPointer, SafeNames) {
  for (const char* good : {"generation-Ab12Cd", "a", "A.b_c-9", "..."}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(is_safe_repair_name(good));
  }
  // A name is joined to the repair folder, so a separator or a dot-dot could lead out of it. Three
  // dots pass above because they are an ordinary file name.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a b", "é", "../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_safe_repair_name(bad));
  }
  EXPECT_TRUE(is_safe_repair_name(std::string(128, 'a')));
  EXPECT_FALSE(is_safe_repair_name(std::string(129, 'a')));
}

TEST(ToolPointer, ActiveGenerationGivesTheToolExecutable) {
  RepairState s;
  s.pointer(R"({"schema":1,"platform":"linux","generation":"generation-Ab12Cd","previous":null})");
  EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "ffmpeg"), s.generation / "ffmpeg");
  // A tool the generation lacks, and a name outside the six, give nothing.
  EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "ffprobe"), std::nullopt);
  // The script exists before the lookup, so nullopt can come from the name alone and not from a
  // missing file.
  write_script(s.generation / "sh", "true\n");
  EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "sh"), std::nullopt);

  // The program's own lookup follows VELK_STATE_DIR on every call.
  ScopedEnv state("VELK_STATE_DIR", s.tmp.path().string());
  EXPECT_EQ(repaired_tool_path("ffmpeg"), s.generation / "ffmpeg");
  // Set while the first value is still in scope: a lookup that remembered its earlier answer would
  // fail here.
  ScopedEnv elsewhere("VELK_STATE_DIR", (s.tmp / "other").string());
  EXPECT_EQ(repaired_tool_path("ffmpeg"), std::nullopt);
}

TEST(ToolPointer, LinksAndFoldersAtTheToolNameDoNotCount) {
  RepairState s;
  s.pointer(R"({"schema":1,"platform":"linux","generation":"generation-Ab12Cd"})");
  // The link leads to a real script of the same generation, so following it would yield a usable
  // tool. The entry itself must be a plain file.
  fs::create_symlink(s.generation / "ffmpeg", s.generation / "ffprobe");
  fs::create_directory(s.generation / "oiiotool");
  fs::create_symlink(s.generation / "nowhere", s.generation / "deno");
  for (const char* name : {"ffprobe", "oiiotool", "deno"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), name), std::nullopt);
  }
}

TEST(ToolPointer, PointerReading) {
  RepairState s;
  auto read = [&] { return read_tool_pointer(s.repair); };

  auto none = read();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "ffmpeg"), std::nullopt);

  // Absent names read as null; unknown keys are ignored.
  s.pointer(R"({"platform":"linux","schema":1,"extra":[1,2]})");
  auto bare = read();
  ASSERT_TRUE(bare) << bare.error();
  ASSERT_TRUE(bare->has_value());
  EXPECT_EQ((*bare)->generation, std::nullopt);
  EXPECT_EQ((*bare)->previous, std::nullopt);
  // A pointer without a generation is valid, yet activates nothing.
  EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "ffmpeg"), std::nullopt);

  // No folder g1 or g0 exists: the reader judges the names, and looking for the folder is the work
  // of check_generation_folder.
  s.pointer(R"({"schema":1,"platform":"linux","generation":"g1","previous":"g0"})");
  auto both = read();
  ASSERT_TRUE(both && both->has_value());
  EXPECT_EQ((*both)->generation, "g1");
  EXPECT_EQ((*both)->previous, "g0");

  struct Case {
    const char* what;
    std::string json;
    std::string error;  // a whole message, or a part of the reader's message
  };
  // A repeated key is refused even when both values agree, and schema and platform are required
  // while the two names are not.
  const std::vector<Case> cases = {
      {"schema 2", R"({"schema":2,"platform":"linux"})", kUnsupported},
      {"another platform", R"({"schema":1,"platform":"win"})", kUnsupported},
      {"separator in generation", R"({"schema":1,"platform":"linux","generation":"a/b"})",
       kUnsupported},
      {"dot-dot previous", R"({"schema":1,"platform":"linux","previous":".."})", kUnsupported},
      {"missing schema", R"({"platform":"linux"})", "missing field `schema`"},
      {"missing platform", R"({"schema":1})", "missing field `platform`"},
      {"repeated key", R"({"schema":1,"schema":1,"platform":"linux"})", "duplicate field `schema`"},
      {"not JSON", "{schema", "at line 1 column"},
      {"schema as text", R"({"schema":"1","platform":"linux"})", "invalid type"},
      {"generation as number", R"({"schema":1,"platform":"linux","generation":5})", "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.pointer(c.json);
    auto r = read();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "ffmpeg"), std::nullopt);
  }
}

TEST(ToolPointer, PointerFileMustBeASmallPlainFile) {
  RepairState s;
  const std::string good = R"({"schema":1,"platform":"linux","generation":"generation-Ab12Cd"})";
  // Spaces after the closing brace keep the JSON valid, so the padding changes nothing but the
  // size: here exactly the limit, which still passes, and below one byte more, which does not.
  s.pointer(good + std::string(kToolPointerMaxBytes - good.size(), ' '));
  auto at_limit = read_tool_pointer(s.repair);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "ffmpeg"), s.generation / "ffmpeg");

  s.pointer(good + std::string(kToolPointerMaxBytes - good.size() + 1, ' '));
  auto over = read_tool_pointer(s.repair);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kInvalid);

  // The link's target holds a pointer accepted above, so the refusal must be due to the link.
  write_file(s.tmp / "real.json", good);
  // create_symlink throws if the name is taken, so the old pointer has to go first.
  fs::remove(s.repair / "active.json");
  fs::create_symlink(s.tmp / "real.json", s.repair / "active.json");
  auto link = read_tool_pointer(s.repair);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), kInvalid);
  EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "ffmpeg"), std::nullopt);

  fs::remove(s.repair / "active.json");
  fs::create_directory(s.repair / "active.json");
  auto folder = read_tool_pointer(s.repair);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), kInvalid);

  // A pipe in its place is refused rather than opened (an open would block).
  fs::remove(s.repair / "active.json");
  // Has to succeed: with nothing in place the reader would report an absent pointer, which is no
  // error.
  ASSERT_EQ(velk::testing::sh("mkfifo " + velk::testing::quote(s.repair / "active.json")), 0);
  auto fifo = read_tool_pointer(s.repair);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), kInvalid);
}

TEST(ToolPointer, GenerationFolderChecks) {
  RepairState s;
  // value_or turns an error into an empty path, so a failure shows as a mismatch.
  EXPECT_EQ(check_generation_folder(s.repair, "generation-Ab12Cd").value_or(""), s.generation);
  // Nothing exists at this path either, so getting this text and not that of ENOENT shows that the
  // name is checked before the disk.
  EXPECT_EQ(check_generation_folder(s.repair, "../x").error(), "안전하지 않은 도구 폴더입니다.");
  EXPECT_EQ(check_generation_folder(s.repair, "nope").error(), platform::os_error_text(ENOENT));
  fs::create_directory_symlink(s.generation, s.repair / "linked");
  EXPECT_EQ(check_generation_folder(s.repair, "linked").error(), "도구 폴더가 없습니다.");
  write_file(s.repair / "plain", "x");
  EXPECT_EQ(check_generation_folder(s.repair, "plain").error(), "도구 폴더가 없습니다.");

  // A pointer to a linked generation activates nothing.
  s.pointer(R"({"schema":1,"platform":"linux","generation":"linked"})");
  EXPECT_EQ(active_repair_folder(s.tmp.path()), std::nullopt);
  EXPECT_EQ(repaired_tool_path_in(s.tmp.path(), "ffmpeg"), std::nullopt);
}

}  // namespace
}  // namespace velk::tools
