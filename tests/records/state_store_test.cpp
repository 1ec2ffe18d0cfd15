/*
 * Checks the state's JSON text, the choice of folder that holds it, and the load, edit and save
 * cycle around state.json. The text checks call state_to_json and read_state directly and touch no
 * disk, while the folder checks override environment variables, because state_dir() works from
 * those. The remaining checks load a StateStore from a temporary folder, change its `state` in
 * memory, save it, then load again and compare. An edit made directly on `state` reaches the disk
 * only with the next save, whereas the library and preset operations save on their own. Refused
 * loads and saves are also checked for what they leave behind in the folder.
 */
#include "records/state_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace velk::state {
namespace {

using velk::testing::expect_reader_message;
using velk::testing::names_in;
using velk::testing::read_file;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
using velk::testing::write_file;

// The exact bytes of a default state: two-space indent, fields in record order, no newline after
// the last brace. Saved files are compared with it too, so a new setting or a changed default must
// be entered here and in the size check of DefaultStateIsByteExact.
constexpr char kDefaultStateText[] =
    "{\n"
    "  \"schema\": 1,\n"
    "  \"library\": [],\n"
    "  \"history\": [],\n"
    "  \"presets\": [],\n"
    "  \"settings\": {\n"
    "    \"language\": \"ko\",\n"
    "    \"theme\": \"pro-dark\",\n"
    "    \"background_image\": null,\n"
    "    \"crf\": 18,\n"
    "    \"output_dir\": null,\n"
    "    \"ocio_config\": null,\n"
    "    \"workers\": 2,\n"
    "    \"retries\": 1,\n"
    "    \"auto_copy_gif\": true,\n"
    "    \"error_reporting_enabled\": false\n"
    "  },\n"
    "  \"library_undo\": null\n"
    "}";

// The source is left empty and the kind is "mp4" whatever the extension, so two items built with
// the default time differ only in their path.
LibraryItem item(const std::string& path, std::uint64_t at = 100) {
  return LibraryItem{path, std::nullopt, at, "mp4"};
}

// Keeps the order and the spelling of the paths, so "/b" and "/b/" compare as different here even
// though the store treats them as one entry.
std::vector<std::string> paths_of(const std::vector<LibraryItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path.string());
  return out;
}

// ---- records and their JSON form ------------------------------------------

TEST(StateJson, DefaultStateIsByteExact) {
  auto text = state_to_json(default_state());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kDefaultStateText);
  EXPECT_EQ(text->size(), 354u);
  // The text has 19 lines but 18 newlines, since none follows the closing brace.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 18);
}

TEST(StateJson, FullStateRoundTripsAndKeepsFieldOrder) {
  State s;
  // One item has a source and the other has none, so both forms of the optional field go through
  // the round trip, along with a non-ASCII path.
  s.library = {LibraryItem{"/out/a.mp4", fs::path("/in/a.mov"), 1700000000, "mp4"},
               LibraryItem{"/out/폴더", std::nullopt, 1700000001, "directory"}};
  s.history = s.library;
  // The keys are given as z before a and y before b, the reverse of the order in which they must
  // be written.
  s.presets = {
      Preset{"빠른 GIF", nlohmann::json::parse(R"({"z":1,"a":{"y":[true,null],"b":"x"}})")}};
  s.settings.language = "en";
  // The quotes inside the path have to be escaped on writing, or the text could not be read back.
  s.settings.background_image = "/pics/bg \"1\".png";
  // 255 is the largest value a u8 holds; ReaderRefusals shows 256 being turned down.
  s.settings.crf = 255;
  s.settings.workers = 0;
  // The largest unsigned 64-bit value would be changed by a pass through a signed integer or a
  // double, so equality after reading rules both out.
  s.settings.retries = UINT64_MAX;
  s.settings.auto_copy_gif = false;
  // An empty snapshot is not the same as no snapshot: it is written as [] and must come back as an
  // empty list, where a missing one is written as null.
  s.library_undo = std::vector<LibraryItem>{};
  auto text = state_to_json(s);
  ASSERT_TRUE(text) << text.error();
  auto back = read_state(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);

  // Options come out with keys in byte order at every level; records in field order.
  EXPECT_NE(
      text->find("\"options\": {\n        \"a\": {\n          \"b\": \"x\",\n          \"y\": ["),
      std::string::npos)
      << *text;
  // find() returns the first match, which lies in the first library record, as the library is
  // written before the history.
  EXPECT_LT(text->find("\"path\""), text->find("\"source\""));
  EXPECT_LT(text->find("\"created_at\""), text->find("\"kind\""));
  EXPECT_NE(text->find("\"library_undo\": []"), std::string::npos);
}

TEST(StateJson, InvalidUtf8PathFailsTheWrite) {
  // The byte 0xff can't occur anywhere in UTF-8. A path on disk may still contain it, so the whole
  // write fails instead of storing a changed path.
  const std::string bad = "/out/bad\xff.mp4";
  State s;
  s.library = {item(bad)};
  auto r = state_to_json(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");

  State t;
  // 0xc3 opens a two-byte sequence that the end of the string cuts short.
  t.settings.output_dir = fs::path("/x\xc3");
  EXPECT_EQ(state_to_json(t).error(), "path contains invalid UTF-8 characters");
  State u;
  // These three bytes would encode the surrogate U+D800, which UTF-8 forbids. They sit in the
  // source of a snapshot entry, so the check has to reach optional paths and the undo list as
  // well.
  u.library_undo = std::vector<LibraryItem>{LibraryItem{"/ok", fs::path("\xed\xa0\x80"), 1, ""}};
  EXPECT_EQ(state_to_json(u).error(), "path contains invalid UTF-8 characters");
}

TEST(StateJson, ReaderAcceptsDefaultsArraysAndUnknownKeys) {
  auto r = read_state("{}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, default_state());

  // Defaults apply field by field: naming one setting leaves the others at their default values.
  r = read_state(R"({"settings":{"crf":20}})");
  ASSERT_TRUE(r) << r.error();
  Settings want;
  want.crf = 20;
  EXPECT_EQ(r->settings, want);

  // A record may also be an array whose positions follow the field order. Here only the schema is
  // given, and 1 is its default, so the result equals the default state.
  r = read_state("[1]");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, default_state());

  // The positions are schema, library, history, presets and settings, with library_undo left off
  // the end. Schema 2 passes here because read_state only parses; load_state is the one that
  // refuses other versions.
  r = read_state(R"([2,[["/a",null,5,"gif"]],[],[["p",{"k":1}]],["en"]])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->schema, 2u);
  EXPECT_EQ(r->library, (std::vector<LibraryItem>{LibraryItem{"/a", std::nullopt, 5, "gif"}}));
  EXPECT_EQ(r->presets.at(0).options, nlohmann::json::parse(R"({"k":1})"));
  EXPECT_EQ(r->settings.language, "en");
  EXPECT_EQ(r->settings.theme, "pro-dark");

  // The first item has no source key and the second has a null one; both must read as no source.
  r = read_state(R"({"library":[{"path":"/a","created_at":1,"kind":""},)"
                 R"({"path":"/b","source":null,"created_at":2,"kind":"mp4"}]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->library.at(0).source, std::nullopt);
  EXPECT_EQ(r->library.at(1).source, std::nullopt);

  // Unknown keys at every level are skipped, whatever they hold, and gone after a write.
  r = read_state(R"({"zzz":[{"a":[1,2]},{}],"settings":{"old":{"x":[]},"crf":3},)"
                 R"("library":[{"path":"/a","extra":[[]],"created_at":1,"kind":"mov"}],)"
                 R"("schema":1})");
  ASSERT_TRUE(r) << r.error();
  auto text = state_to_json(*r);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("zzz"), std::string::npos);
  EXPECT_EQ(text->find("old"), std::string::npos);
  EXPECT_EQ(text->find("extra"), std::string::npos);

  // Preset options read in any key order are written back in byte order at every level.
  r = read_state(R"({"presets":[{"options":{"z":{"y":1,"b":2},"a":[{"k":0,"c":0}]},"name":"p"}]})");
  ASSERT_TRUE(r) << r.error();
  text = state_to_json(*r);
  ASSERT_TRUE(text);
  // Cutting the text at the options keeps the searches below from matching keys written earlier.
  // The objects checked include one inside an array, which must be sorted too.
  const std::string options_text = text->substr(text->find("\"options\""));
  EXPECT_LT(options_text.find("\"a\""), options_text.find("\"z\""));
  EXPECT_LT(options_text.find("\"c\""), options_text.find("\"k\""));
  EXPECT_LT(options_text.find("\"b\""), options_text.find("\"y\""));
}

TEST(StateJson, ReaderRefusals) {
  struct Case {
    const char* text;
    const char* message;  // whole message, or the start of it when it ends in "..."
  };
  // Columns count from 1 and point at the last character read. In the first case the second key,
  // two spaces plus eight characters, ends at column 10. In the second, the item's closing brace
  // is character 40, the first point at which `kind` is known to be missing. Where the position is
  // not of interest the message ends in "...".
  const Case cases[] = {
      {"{\n  \"schema\": 1,\n  \"schema\": 1\n}", "duplicate field `schema` at line 3 column 10"},
      {R"({"library":[{"path":"/a","created_at":1}]})", "missing field `kind` at line 1 column 40"},
      {R"({"library":[{"created_at":1,"kind":""}]})", "missing field `path`..."},
      {R"({"presets":[{"name":"x"}]})", "missing field `options`..."},
      {R"({"library":[["/a"]]})",
       "invalid length 1, expected struct LibraryItem with 4 elements at line 1 column 18"},
      {R"({"library":[["/a",5,"k"]]})", "invalid type: integer `5`..."},
      {R"({"library":[["/a",null,5]]})", "invalid length 3, expected struct LibraryItem with 4..."},
      {R"({"presets":[["x"]]})", "invalid length 1, expected struct Preset with 2 elements..."},
      {R"({"settings":null})", "invalid type: null, expected struct Settings..."},
      {R"("x")", "invalid type: string \"x\", expected struct State..."},
      {R"({"library":[5]})", "invalid type: integer `5`, expected struct LibraryItem..."},
      {R"({"settings":{"crf":256}})", "invalid value: integer `256`, expected u8..."},
      {R"({"settings":{"workers":-1}})", "invalid value: integer `-1`..."},
      {R"({"library":[{"path":"/a","created_at":1.5,"kind":""}]})", "invalid type: floating..."},
      {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32..."},
      {R"({"settings":{"auto_copy_gif":1}})", "invalid type: integer `1`, expected a boolean..."},
      {R"({"library":{}})", "invalid type: map..."},
      {R"({"library":[],"library_undo":5})", "invalid type: integer `5`..."},
      {R"([1,[],[],[],{},null,7])", "invalid length 7, expected struct State with 6 elements..."},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"schema\":1", "EOF while parsing an object..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_state(c.text);
    // A text that is wrongly accepted ends the whole test here, since there is no error to
    // compare; the trace above tells which text it was.
    ASSERT_FALSE(r);
    expect_reader_message(r.error(), c.message);
  }
}

// ---- the state folder ---------------------------------------------------------

TEST(StateDir, EnvironmentOrder) {
  // The folder name appended to a data folder found through LOCALAPPDATA, XDG_DATA_HOME or HOME.
  // The blocks below remove the winning variable step by step, so each check shows which one comes
  // next.
  const std::string name = "VELK Zedodar Strale";
  {
    // An explicit folder wins over LOCALAPPDATA and is used as given, without the name appended.
    ScopedEnv a("VELK_STATE_DIR", "/tmp/some state");
    ScopedEnv b("LOCALAPPDATA", "/local");
    EXPECT_EQ(state_dir(), fs::path("/tmp/some state"));
  }
  {
    // Set but empty still counts as set: the result is an empty path, not a fall through to the
    // next variable.
    ScopedEnv a("VELK_STATE_DIR", "");
    EXPECT_EQ(state_dir(), fs::path(""));
  }
  // Declared outside the blocks so that the variable stays unset for the rest of the test;
  // otherwise it would win over all that follows.
  ScopedEnv a("VELK_STATE_DIR", std::nullopt);
  {
    ScopedEnv b("LOCALAPPDATA", "/local");
    ScopedEnv c("XDG_DATA_HOME", "/xdg");
    ScopedEnv d("HOME", "/home/u");
    EXPECT_EQ(state_dir(), fs::path("/local") / name);
  }
  ScopedEnv b("LOCALAPPDATA", std::nullopt);
  {
    ScopedEnv c("XDG_DATA_HOME", "/xdg");
    ScopedEnv d("HOME", "/home/u");
    EXPECT_EQ(state_dir(), fs::path("/xdg") / name);
  }
  // XDG_DATA_HOME counts only when it holds an absolute path, so an empty or relative value falls
  // through to HOME.
  for (const char* ignored : {"", "relative/data"}) {
    ScopedEnv c("XDG_DATA_HOME", ignored);
    ScopedEnv d("HOME", "/home/u");
    EXPECT_EQ(state_dir(), fs::path("/home/u/.local/share") / name);
  }
  ScopedEnv c("XDG_DATA_HOME", std::nullopt);
  ScopedEnv d("HOME", std::nullopt);
  // With no variable left, the effective user id in the name keeps two users of one temporary
  // folder apart.
  EXPECT_EQ(state_dir(), fs::temp_directory_path() / ("velk-" + std::to_string(::geteuid())));
}

// With HOME unset the state folder once was one shared name in the shared
// temporary folder: any user could make it first and plant tools that the
// next user's run started. It is per user, made 0700, and used only when it
// is a real folder of this user that nobody else can reach.
TEST(StateDir, TheSharedTemporaryFallbackIsPrivate) {
  TempFolder tmp;
  // Points the system's temporary folder into the test's own one, so the fallback folder can be
  // made, damaged and removed without touching the real one.
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScopedEnv state("VELK_STATE_DIR", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const fs::path mine = tmp / ("velk-" + std::to_string(::geteuid()));
  // The steps below prepare `mine` and then load state_dir(), so they mean something only if the
  // two are the same path.
  ASSERT_EQ(state_dir(), mine);
  ::umask(022);
  // Under umask 022 a folder made with mode 0777 would come out as 0755. Finding 0700 below
  // therefore shows that the mode was asked for and not left to the mask.
  ASSERT_TRUE(load_state(state_dir()));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder would not pass for a folder.
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 also covers the setuid, setgid and sticky bits, none of which may be set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  const std::string refused = "안전하지 않은 폴더입니다: " + mine.string();
  // The link's target is itself a 0700 folder of this user, so in that case only the link can be
  // the reason for the refusal.
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  struct Case {
    const char* name;
    // Runs on a folder that has just been put into an acceptable state, so the refusal can only
    // come from what this step changes.
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"open to others", [&] { ::chmod(mine.c_str(), 0777); }},
      {"readable by the group", [&] { ::chmod(mine.c_str(), 0750); }},
      {"a link to a private folder",
       [&] {
         fs::remove_all(mine);
         fs::create_directory_symlink(elsewhere, mine);
       }},
      {"a file",
       [&] {
         fs::remove_all(mine);
         write_file(mine, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link and not its target, so this reset works after any of the cases and
    // leaves `elsewhere` in place.
    fs::remove_all(mine);
    fs::create_directory(mine);
    ::chmod(mine.c_str(), 0700);
    c.plant();
    auto s = load_state(state_dir());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), refused);
  }
  // Another user's folder, where this one may give a folder away.
  if (::geteuid() == 0) {
    fs::remove_all(mine);
    fs::create_directory(mine);
    ::chmod(mine.c_str(), 0700);
    // The mode is still 0700, so the owner alone must cause the refusal. Giving a folder away
    // normally takes root, hence the condition around this block.
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    auto s = load_state(state_dir());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), refused);
  }
}

// ---- loading and saving -------------------------------------------------------

class StateFolder : public ::testing::Test {
 protected:
  // A child of the temporary folder that does not exist at first, so tests can see whether loading
  // creates it.
  fs::path dir() const { return tmp_ / "state"; }
  fs::path file() const { return dir() / "state.json"; }
  StateStore load_ok() {
    auto s = load_state(dir());
    EXPECT_TRUE(s) << s.error();
    // ASSERT macros can't be used in a function that returns a value, so a failed load is recorded
    // above and the test goes on with an empty store.
    return s ? std::move(*s) : StateStore{};
  }
  // Writes `bytes` as state.json and checks that loading fails with `message`
  // and leaves the file as it was.
  void expect_refused(const std::string& bytes, const std::string& message) {
    fs::create_directories(dir());
    write_file(file(), bytes);
    auto s = load_state(dir());
    // ASSERT leaves only this helper, not the calling test, so later calls still run after a
    // failure here.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), message);
    EXPECT_EQ(read_file(file()), bytes);
    // Expects state.json to be the only entry, so a backup or temporary file left by the load
    // would show up. Callers must not put other files in the folder first.
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"state.json"});
  }
  TempFolder tmp_;
};

TEST_F(StateFolder, AbsentFileLoadsDefaultsAndCreatesOnlyTheFolder) {
  ScopedEnv env("VELK_STATE_DIR", dir().string());
  auto s = load_state(state_dir());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->folder, dir());
  EXPECT_EQ(s->state, default_state());
  EXPECT_TRUE(fs::is_directory(dir()));
  // Loading makes the folder but does not write the defaults; the file first appears with the save
  // below.
  EXPECT_TRUE(fs::is_empty(dir()));

  ASSERT_TRUE(save_state(*s));
  EXPECT_EQ(read_file(file()), kDefaultStateText);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"state.json"});
}

TEST_F(StateFolder, LoadChangeSaveLoad) {
  StateStore s = load_ok();
  s.state.settings.theme = "light";
  s.state.library = {item("/out/a.mp4"), item("/out/b.gif")};
  // save_preset writes the whole state, so the theme and library edits above reach the disk
  // without a save_state call.
  ASSERT_TRUE(save_preset(s, "  내 설정 ", nlohmann::json{{"crf", 20}}));
  StateStore again = load_ok();
  EXPECT_EQ(again.state, s.state);
  // Only the outer spaces are trimmed; the one inside the name stays.
  EXPECT_EQ(again.state.presets.at(0).name, "내 설정");
  again.state.settings.crf = 30;
  ASSERT_TRUE(save_state(again));
  EXPECT_EQ(load_ok().state.settings.crf, 30);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"state.json"});
}

TEST_F(StateFolder, BadFilesAreRefusedAndLeftUntouched) {
  // This is valid JSON that read_state would accept, so the message comes without the parse error
  // prefix used by the cases below.
  expect_refused("{\"schema\": 2}", "지원하지 않는 설정 버전입니다. 원본을 유지합니다.");
  expect_refused("{\"schema\": 1, \"library\": [",
                 "설정 파일 파싱 실패 (원본 유지): EOF while parsing a list at line 1 column 26");
  expect_refused("{\"schema\": 1, \"schema\": 1}",
                 "설정 파일 파싱 실패 (원본 유지): duplicate field `schema` at line 1 column 22");
  expect_refused("{\"settings\": {\"crf\": \"18\"}}",
                 "설정 파일 파싱 실패 (원본 유지): invalid type: string \"18\", expected u8 at "
                 "line 1 column 25");
  // The length is given explicitly because the leading zero byte would otherwise end the string at
  // once; two control bytes and seven letters make 9.
  expect_refused(std::string("\0\x01garbage", 9),
                 "설정 파일 파싱 실패 (원본 유지): expected value at line 1 column 1");
  // An empty file is a parse error, unlike an absent one, which loads as defaults. Nothing was
  // read, hence column 0.
  expect_refused("",
                 "설정 파일 파싱 실패 (원본 유지): EOF while parsing a value at line 1 column 0");
}

TEST_F(StateFolder, SizeLimitOnBothSides) {
  fs::create_directories(dir());
  // Spaces after a JSON value are allowed, so two braces padded with limit minus 2 spaces make a
  // valid file of exactly the largest size.
  std::string exact = "{}" + std::string(kMaxStateBytes - 2, ' ');
  ASSERT_EQ(exact.size(), 16777216u);
  write_file(file(), exact);
  auto s = load_state(dir());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->state, default_state());

  // One byte more is refused for its size, although the text would still parse.
  expect_refused(exact + " ", "설정 파일이 너무 큽니다.");
}

TEST_F(StateFolder, SaveRefusesTextThatCouldNotBeLoadedAgain) {
  StateStore s = load_ok();
  s.state.presets = {Preset{"p", ""}};
  // The base size already counts the two quotes of the empty options string, so each 'x' adds
  // exactly one byte and limit minus base of them lands on the limit.
  const std::size_t base = state_to_json(s.state)->size();
  s.state.presets[0].options = std::string(kMaxStateBytes - base, 'x');
  ASSERT_EQ(state_to_json(s.state)->size(), kMaxStateBytes);
  ASSERT_TRUE(save_state(s));
  EXPECT_EQ(fs::file_size(file()), kMaxStateBytes);
  EXPECT_EQ(load_ok().state, s.state);

  const std::string before = read_file(file());
  // One more 'x' gives limit plus 1. Loading would refuse such a file, so the save must fail and
  // keep the earlier one.
  s.state.presets[0].options = std::string(kMaxStateBytes - base + 1, 'x');
  auto r = save_state(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "설정 파일이 너무 커서 저장하지 않았습니다. 원본을 유지합니다.");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"state.json"});
}

TEST_F(StateFolder, InvalidPathSaveTouchesNothing) {
  StateStore s = load_ok();
  // Puts a good file in place first, so that the failed save has something it could damage.
  ASSERT_TRUE(save_state(s));
  s.state.library = {item("/x\xfe")};
  auto r = save_state(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(file()), kDefaultStateText);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"state.json"});
}

TEST_F(StateFolder, CrashBetweenWriteAndRenameKeepsTheOldFile) {
  StateStore s = load_ok();
  s.state.library = {item("/out/old.mp4")};
  ASSERT_TRUE(save_state(s));
  const std::string old_text = read_file(file());

  // What a save killed after writing its temporary file leaves behind.
  const fs::path crashed = dir() / ".tmpQx7Za1";
  write_file(crashed, old_text.substr(0, old_text.size() / 2));
  // Both temporary names are ".tmp" plus six characters, so age is what tells this abandoned file
  // from the one that may be in use.
  fs::last_write_time(crashed, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // A temporary file of a save that may still be running in another process.
  const fs::path live = dir() / ".tmpLive00";
  write_file(live, "{");
  // Not a temporary file of ours.
  const fs::path other = dir() / ".tmpQx7Za1.json";
  write_file(other, "x");
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(1));

  StateStore reloaded = load_ok();
  EXPECT_EQ(reloaded.state, s.state);
  EXPECT_EQ(read_file(file()), old_text);

  reloaded.state.library.push_back(item("/out/new.mp4"));
  ASSERT_TRUE(save_state(reloaded));
  // The hour-old file is gone. The fresh one stays because its save may still need it, and the one
  // ending in .json stays although it is just as old, because its name doesn't fit.
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{".tmpLive00", ".tmpQx7Za1.json", "state.json"}));
  EXPECT_EQ(load_ok().state, reloaded.state);
}

TEST_F(StateFolder, LinkedStateFile) {
  fs::create_directories(dir());
  // A link to a valid file is followed; saving replaces the link, not its target.
  const fs::path elsewhere = tmp_ / "elsewhere.json";
  write_file(elsewhere, R"({"settings":{"crf":25}})");
  fs::create_symlink(elsewhere, file());
  StateStore s = load_ok();
  EXPECT_EQ(s.state.settings.crf, 25);
  ASSERT_TRUE(save_state(s));
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(elsewhere), R"({"settings":{"crf":25}})");

  // A link to a folder cannot be read: the system's text, the link untouched.
  fs::remove(file());
  fs::create_directory(tmp_ / "a folder");
  fs::create_symlink(tmp_ / "a folder", file());
  auto r = load_state(dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(EISDIR));
  EXPECT_TRUE(fs::is_symlink(file()));

  // A dangling link counts as no file at all.
  fs::remove(file());
  fs::create_symlink(tmp_ / "nowhere", file());
  EXPECT_EQ(load_ok().state, default_state());
  EXPECT_TRUE(fs::is_symlink(file()));
}

TEST_F(StateFolder, FolderThatCannotBeCreated) {
  // A plain file in the parent's place makes creation fail even for root, which a folder without
  // write permission would not.
  write_file(tmp_ / "plain", "x");
  auto r = load_state(tmp_ / "plain" / "state");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(ENOTDIR));
}

// ---- library and preset operations ---------------------------------------------

TEST_F(StateFolder, ClearAndUndo) {
  StateStore s = load_ok();
  s.state.library = {item("/a"), item("/b"), item("/c")};
  s.state.history = {item("/h")};
  // Moves the library into the undo snapshot and saves; the history is left alone.
  ASSERT_TRUE(clear_library(s));
  EXPECT_TRUE(s.state.library.empty());
  EXPECT_EQ(paths_of(*s.state.library_undo), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(s.state.history.size(), 1u);
  EXPECT_EQ(load_ok().state, s.state);

  ASSERT_TRUE(undo_library_change(s));
  EXPECT_EQ(paths_of(s.state.library), (std::vector<std::string>{"/a", "/b", "/c"}));
  // Undo uses up the snapshot, so a second undo has nothing to restore.
  EXPECT_FALSE(s.state.library_undo);

  // With the file removed, only a real save can make the final load match the state again.
  fs::remove(file());
  ASSERT_TRUE(undo_library_change(s));  // nothing to undo, still saved
  EXPECT_EQ(paths_of(s.state.library), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(load_ok().state, s.state);
}

TEST_F(StateFolder, UndoKeepsEntriesAddedSinceTheSnapshot) {
  StateStore s = load_ok();
  s.state.library = {item("/a"), item("/b"), item("/c")};
  ASSERT_TRUE(clear_library(s));
  // Undo puts the snapshot first, then adds current entries it doesn't hold: /a, /b, /c and then
  // /new. The current "/b/" is dropped in favour of the snapshot's spelling.
  s.state.library = {item("/new"), item("/b/")};  // "/b/" is the same entry as "/b"
  ASSERT_TRUE(undo_library_change(s));
  EXPECT_EQ(paths_of(s.state.library), (std::vector<std::string>{"/a", "/b", "/c", "/new"}));

  // Clearing an empty library replaces an older snapshot with an empty one.
  s.state.library_undo = std::vector<LibraryItem>{item("/old")};
  s.state.library.clear();
  ASSERT_TRUE(clear_library(s));
  // The snapshot is present but empty, so the undo below must not bring "/old" back.
  EXPECT_EQ(s.state.library_undo, std::vector<LibraryItem>{});
  ASSERT_TRUE(undo_library_change(s));
  EXPECT_TRUE(s.state.library.empty());
}

TEST_F(StateFolder, RemoveLibraryItem) {
  StateStore s = load_ok();
  // The last path differs from "/shared" only by a doubled slash, a "." part and a trailing slash,
  // so one removal takes out both. Undo then restores each at its old position with its own
  // spelling.
  s.state.library = {item("/a"), item("/shared"), item("/b"), item("//shared/./")};
  ASSERT_TRUE(remove_library_item(s, "/shared"));
  EXPECT_EQ(paths_of(s.state.library), (std::vector<std::string>{"/a", "/b"}));
  ASSERT_TRUE(undo_library_change(s));
  EXPECT_EQ(paths_of(s.state.library),
            (std::vector<std::string>{"/a", "/shared", "/b", "//shared/./"}));

  fs::remove(file());
  // A path that matches nothing still takes a fresh snapshot of all four entries and saves, which
  // brings the deleted file back.
  ASSERT_TRUE(remove_library_item(s, "/nothing"));
  EXPECT_EQ(s.state.library_undo->size(), 4u);
  EXPECT_EQ(s.state.library.size(), 4u);
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(StateFolder, SavePreset) {
  StateStore s = load_ok();
  // U+3000, the ideographic space, is trimmed like the ASCII space and tab.
  ASSERT_TRUE(save_preset(s, "\u3000 A \t", nlohmann::json{{"v", 1}}));
  ASSERT_TRUE(save_preset(s, "B", nlohmann::json{{"v", 2}}));
  // Reusing a name drops the old preset and appends the new one, so A, B becomes B, A. Names are
  // case-sensitive, so the "a" that follows is a separate preset.
  ASSERT_TRUE(save_preset(s, "A", nlohmann::json{{"v", 3}}));
  ASSERT_TRUE(save_preset(s, "a", nlohmann::json{{"v", 4}}));
  ASSERT_EQ(s.state.presets.size(), 3u);
  EXPECT_EQ(s.state.presets[0].name, "B");
  EXPECT_EQ(s.state.presets[1].name, "A");
  EXPECT_EQ(s.state.presets[1].options["v"], 3);
  EXPECT_EQ(s.state.presets[2].name, "a");
  EXPECT_EQ(load_ok().state.presets, s.state.presets);

  const std::string before = read_file(file());
  // A name that is empty after trimming is refused before the list or the file is changed.
  auto r = save_preset(s, " \n ", nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "프리셋 이름을 입력해주세요.");
  EXPECT_EQ(s.state.presets.size(), 3u);
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(StateFolder, FailedSaveAfterTheFolderWasDeleted) {
  StateStore s = load_ok();
  s.state.library = {item("/a")};
  ASSERT_TRUE(save_preset(s, "keep", nlohmann::json::object()));
  // Only loading creates the folder. A save does not bring it back, so those below must fail.
  fs::remove_all(dir());

  auto r = save_preset(s, "new", nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" at path \""), std::string::npos) << r.error();
  // The path in the message begins like a temporary file's, which shows that the save stopped
  // there, before state.json was involved.
  EXPECT_NE(r.error().find((dir() / ".tmp").string()), std::string::npos) << r.error();
  // A failed save_preset leaves the list in memory as it was, without "new".
  ASSERT_EQ(s.state.presets.size(), 1u);
  EXPECT_EQ(s.state.presets[0].name, "keep");

  // clear_library differs here: it reports the failed save but keeps its change in memory, with
  // the library empty and the old entry in the snapshot.
  EXPECT_FALSE(clear_library(s));
  EXPECT_TRUE(s.state.library.empty());
  EXPECT_EQ(s.state.library_undo->size(), 1u);
  EXPECT_FALSE(fs::exists(dir()));
}

TEST(StateMessages, Prefixes) {
  // The prefix is the one load_state puts before parser errors, as spelled out in
  // BadFilesAreRefusedAndLeftUntouched, so the two must change together.
  EXPECT_EQ(state_parse_error_message("e"), "설정 파일 파싱 실패 (원본 유지): e");
  EXPECT_EQ(batch_report_error_message("e"), "일괄 결과 보고서 오류: e");
  EXPECT_EQ(result_check_error_message("e"), "완료 결과 확인 실패: e");
}

}  // namespace
}  // namespace velk::state
