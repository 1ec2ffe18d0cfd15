/*
 * Checks searching the library and history lists and importing finished outputs into them. The
 * import tests share a fixture with a temporary state folder and a store loaded from it: a test
 * creates output files, imports them, then compares the lists in memory and, in some cases, the
 * saved state. An import is all or nothing, so a refused one must leave the lists as they were.
 * Newly imported entries go to the front of both lists.
 */
#include "records/library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace velk::library {
namespace {

using state::LibraryItem;
using velk::testing::read_file;
using velk::testing::TempFolder;
using velk::testing::write_file;

// Every item gets the creation time 1, so items differ by path, kind and source alone.
LibraryItem item(const std::string& path, const std::string& kind,
                 std::optional<fs::path> source = std::nullopt) {
  return LibraryItem{path, std::move(source), 1, kind};
}

// Two overloads, since a search returns pointers and the store holds values. Both keep the order,
// which the tests compare as well.
std::vector<std::string> paths_of(const std::vector<const LibraryItem*>& items) {
  std::vector<std::string> out;
  for (const auto* i : items) out.push_back(i->path.string());
  return out;
}

std::vector<std::string> paths_of(const std::vector<LibraryItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path.string());
  return out;
}

TEST(SearchLibrary, QueryAndFilters) {
  state::StateStore s;
  // The kinds are in mixed case on purpose: the GIF filter has to find both "gif" and "GiF", and
  // Video has to find "MKV".
  s.state.library = {item("/Out/Clip.GIF", "gif"), item("/out/movie.mkv", "MKV"),
                     item("/out/still.jpeg", "jpeg", fs::path("/src/find-me.mov")),
                     item("/out/Ärger", "directory"), item("/out/x.Gif", "GiF")};
  s.state.history = {item("/hist/only.mp4", "mp4")};

  // The history flag chooses which list is searched; the two are not merged. An unknown filter
  // hides nothing: "gif" in lower case lists all five items, unlike "GIF". Matching ignores case
  // beyond ASCII too, so "äR" finds "Ärger".
  struct Case {
    const char* query;
    const char* filter;
    bool history;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"",
       "All",
       false,
       {"/Out/Clip.GIF", "/out/movie.mkv", "/out/still.jpeg", "/out/Ärger", "/out/x.Gif"}},
      {"", "All", true, {"/hist/only.mp4"}},
      {"CLIP", "All", false, {"/Out/Clip.GIF"}},
      {"äR", "All", false, {"/out/Ärger"}},
      {"find-me", "All", false, {}},  // the source is not searched
      {"jpeg", "All", false, {"/out/still.jpeg"}},
      {"directory", "All", false, {}},  // nor the kind
      {"", "GIF", false, {"/Out/Clip.GIF", "/out/x.Gif"}},
      {"", "Video", false, {"/out/movie.mkv"}},
      {"", "Image", false, {"/out/still.jpeg"}},
      {"",
       "gif",
       false,
       {"/Out/Clip.GIF", "/out/movie.mkv", "/out/still.jpeg", "/out/Ärger", "/out/x.Gif"}},
      {"out ", "All", false, {}},  // not trimmed
      {"x", "GIF", false, {"/out/x.Gif"}},
      {"only", "Video", true, {"/hist/only.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.filter);
    EXPECT_EQ(paths_of(search_library(s, c.query, c.filter, c.history)), c.want);
  }
  // The results point into the store's own list and are not copies, so a change to that list can
  // leave them dangling.
  EXPECT_EQ(search_library(s, "", "All", false).front(), &s.state.library.front());
}

class Import : public ::testing::Test {
 protected:
  // Loading from an empty folder succeeds, so the tests start without a state.json until something
  // saves one.
  void SetUp() override {
    fs::create_directories(tmp_ / "state");
    auto s = state::load_state(tmp_ / "state");
    ASSERT_TRUE(s) << s.error();
    store_ = std::move(*s);
  }
  fs::path make_file(const fs::path& p, const std::string& bytes = "data") {
    fs::create_directories(p.parent_path());
    write_file(p, bytes);
    return p;
  }
  // Builds the report text by hand; an empty second value means success. Job i gets the source
  // /src/i.mov, so a test can tell which job an item came from. Paths are escaped, but error texts
  // go in as they are and must hold no quotes or backslashes.
  static std::string report(const std::vector<std::pair<fs::path, std::string>>& jobs) {
    std::string out = "{\"jobs\":[";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (i) out += ",";
      out += "{\"source\":\"/src/" + std::to_string(i) +
             ".mov\",\"output\":" + nlohmann::json(jobs[i].first.string()).dump() +
             ",\"error\":" + (jobs[i].second.empty() ? "null" : "\"" + jobs[i].second + "\"") + "}";
    }
    return out + "],\"cancelled\":false}";
  }
  // Checks that an import fails with `message` and changes neither the
  // store nor the file.
  void expect_refused(const fs::path& output, const std::string& message) {
    // Full copies, so the import cannot change what it is compared with. Callers save or import
    // first, so that state.json exists to be read.
    const state::State before = store_.state;
    const std::string file = read_file(tmp_ / "state" / "state.json");
    auto r = import_batch_results(store_, output, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
    EXPECT_EQ(store_.state, before);
    EXPECT_EQ(read_file(tmp_ / "state" / "state.json"), file);
  }
  TempFolder tmp_;
  state::StateStore store_;
};

TEST_F(Import, SingleFile) {
  // The upper-case extension shows that the kind is stored in lower case and without the dot.
  const fs::path out = make_file(tmp_ / "out" / "Clip.MP4");
  // Read before the import and again after it, so the creation time is checked between two bounds
  // instead of against an exact second.
  const std::uint64_t start = platform::unix_seconds_now();
  auto r = import_batch_results(store_, out, fs::path("/src/clip.mov"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1u);
  ASSERT_EQ(store_.state.library.size(), 1u);
  const LibraryItem& got = store_.state.library[0];
  EXPECT_EQ(got.path, out);
  EXPECT_EQ(got.source, fs::path("/src/clip.mov"));
  EXPECT_EQ(got.kind, "mp4");
  EXPECT_GE(got.created_at, start);
  EXPECT_LE(got.created_at, platform::unix_seconds_now());
  EXPECT_EQ(store_.state.history, store_.state.library);

  // Loading the folder again shows that the import saved the state and did not just change it in
  // memory.
  auto loaded = state::load_state(tmp_ / "state");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->state, store_.state);

  const fs::path bare = make_file(tmp_ / "out" / "README");
  ASSERT_TRUE(import_batch_results(store_, bare, std::nullopt));
  EXPECT_EQ(store_.state.library[0].kind, "");
}

TEST_F(Import, MissingOutput) {
  ASSERT_TRUE(state::save_state(store_));
  expect_refused(tmp_ / "nothing.mp4", "결과 파일이 없습니다.");
  // A link without a target gets the same message as a path that does not exist.
  fs::create_symlink(tmp_ / "nowhere", tmp_ / "dangling.mp4");
  expect_refused(tmp_ / "dangling.mp4", "결과 파일이 없습니다.");
}

// Two of the entries qualify. The others fail for different reasons: c.png is no accepted medium,
// noext and .mp4 have no extension, since a leading dot starts a name, z.w\xffv has a broken one,
// sub.mp4 is a folder and link.mov a link.
TEST_F(Import, FolderWithoutReportTakesMediaInNameOrder) {
  const fs::path folder = tmp_ / "work";
  make_file(folder / "b.MP4");
  make_file(folder / "a.mov");
  make_file(folder / "c.png");
  make_file(folder / "noext");
  make_file(folder / ".mp4");
  make_file(folder / std::string("z.w\xffv"));
  fs::create_directories(folder / "sub.mp4");
  fs::create_symlink(folder / "a.mov", folder / "link.mov");
  auto r = import_batch_results(store_, folder, fs::path("/src/in.mov"));
  ASSERT_TRUE(r) << r.error();
  // The folder itself is an item too: 1 + 2 files.
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(paths_of(store_.state.library),
            (std::vector<std::string>{folder.string(), (folder / "a.mov").string(),
                                      (folder / "b.MP4").string()}));
  EXPECT_EQ(store_.state.library[0].kind, "directory");
  EXPECT_EQ(store_.state.library[1].kind, "mov");
  EXPECT_EQ(store_.state.library[2].kind, "mp4");
  EXPECT_EQ(store_.state.library[2].source, fs::path("/src/in.mov"));
  EXPECT_EQ(store_.state.history, store_.state.library);

  // A media name that is not valid UTF-8 is taken, but the state cannot hold
  // it: the save fails and the import leaves nothing behind.
  make_file(folder / std::string("bad\xff.wav"));
  expect_refused(folder, "path contains invalid UTF-8 characters");
}

// The report replaces the folder listing. Its order is kept, so 002_b comes before 001_a, and the
// failed job is skipped although its path lies elsewhere.
TEST_F(Import, FolderWithReportTakesSuccessfulOutputsInReportOrder) {
  const fs::path folder = tmp_ / "batch";
  const fs::path second = make_file(folder / "002_b.mp4");
  const fs::path first = make_file(folder / "001_a.mp4");
  make_file(folder / "003_c.mp4");  // listed files do not count when a report exists
  write_file(folder / "batch-report.json",
             report({{second, ""}, {tmp_ / "elsewhere" / "x.mp4", "실패"}, {first, ""}}));
  auto r = import_batch_results(store_, folder, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(paths_of(store_.state.library),
            (std::vector<std::string>{folder.string(), second.string(), first.string()}));
  // Sources come from the report by job: the failed job was number 1, so the second file imported
  // has /src/2.mov. The folder keeps the source passed by the caller, here none.
  EXPECT_EQ(store_.state.library[1].source, fs::path("/src/0.mov"));
  EXPECT_EQ(store_.state.library[2].source, fs::path("/src/2.mov"));
  EXPECT_EQ(store_.state.library[0].source, std::nullopt);
}

// An output must be a regular entry directly in the folder. A subfolder, the folder itself and
// links are refused, even a link to a good file in the same folder. The valid first job in several
// rows shows that nothing is taken when a later one fails.
TEST_F(Import, ReportRefusals) {
  ASSERT_TRUE(state::save_state(store_));
  const fs::path folder = tmp_ / "batch";
  const fs::path good = make_file(folder / "001_a.mp4");
  const fs::path nested = make_file(folder / "sub" / "002_b.mp4");
  const fs::path outside = make_file(tmp_ / "other" / "003_c.mp4");
  fs::create_symlink(good, folder / "004_link.mp4");
  fs::create_symlink(outside, folder / "005_out.mp4");
  const fs::path report_path = folder / "batch-report.json";

  struct Case {
    std::string report;
    std::string message;
  };
  const std::vector<Case> cases = {
      {report({{good, ""}, {nested, ""}}), "일괄 결과가 작업 폴더 밖을 가리킵니다."},
      {report({{good, ""}, {outside, ""}}), "일괄 결과가 작업 폴더 밖을 가리킵니다."},
      {report({{folder / "004_link.mp4", ""}}), "일괄 결과가 작업 폴더 밖을 가리킵니다."},
      {report({{folder / "005_out.mp4", ""}}), "일괄 결과가 작업 폴더 밖을 가리킵니다."},
      {report({{folder, ""}}), "일괄 결과가 작업 폴더 밖을 가리킵니다."},
      {report({{folder / "gone.mp4", ""}}),
       "완료 결과 확인 실패: " + platform::os_error_text(ENOENT)},
      {R"({"jobs":[]})", "일괄 결과 보고서 오류: missing field `cancelled` at line 1 column 11"},
      {"{\"jobs\":[],\"cancelled\":false}" + std::string(kMaxReportBytes, ' '),
       "일괄 결과 보고서 크기 제한 초과"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(report_path, c.report);
    expect_refused(folder, c.message);
  }
}

TEST_F(Import, ReportLimits) {
  const fs::path folder = tmp_ / "batch";
  const fs::path good = make_file(folder / "001_a.mp4");
  const fs::path report_path = folder / "batch-report.json";

  std::string exact = report({{good, ""}});
  // Pads the report to exactly kMaxReportBytes. Trailing newlines are valid JSON, so the size
  // alone decides: this length passes, and one byte more is refused.
  exact += std::string(kMaxReportBytes - exact.size(), '\n');
  write_file(report_path, exact);
  auto r = import_batch_results(store_, folder, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 2u);
  write_file(report_path, exact + "\n");
  expect_refused(folder, "일괄 결과 보고서 크기 제한 초과");

  // Failed jobs are skipped unchecked, so their paths may be anything.
  std::vector<std::pair<fs::path, std::string>> jobs(kMaxReportJobs, {"/nowhere/x", "e"});
  // Exactly kMaxReportJobs entries, none of them successful, so just the folder is imported and
  // the count is 1.
  write_file(report_path, report(jobs));
  r = import_batch_results(store_, folder, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1u);

  jobs.push_back({"/nowhere/x", "e"});
  write_file(report_path, report(jobs));
  expect_refused(folder, "일괄 결과 항목 제한 초과");
}

TEST_F(Import, ListingExaminesTheFirst4096NamesInByteOrder) {
  const fs::path folder = tmp_ / "many";
  fs::create_directories(folder);
  // 4097 entries are all read; after sorting, the last name is beyond the 4096 examined.
  for (int i = static_cast<int>(kMaxListedEntries) - 1; i >= 0; --i) {
    // Created from the highest number down, so creation order differs from name order. Four digits
    // make byte order equal to number order: clip_4096.mp4 sorts last and is left out, which gives
    // 1 folder + 4096 files.
    write_file(folder / fmt::format("clip_{:04}.mp4", i), "");
  }
  auto r = import_batch_results(store_, folder, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1 + kMaxExaminedEntries);
  EXPECT_EQ(store_.state.library[1].path, folder / "clip_0000.mp4");
  EXPECT_EQ(store_.state.library.back().path, folder / "clip_4095.mp4");
}

TEST_F(Import, ExistingPathMovesToTheFrontAndHistoryIsCapped) {
  const fs::path a = make_file(tmp_ / "a.mp4");
  const fs::path b = make_file(tmp_ / "b.gif");
  for (int i = 0; i < 1000; ++i)
    store_.state.history.push_back(item("/old/" + std::to_string(i), "mp4"));
  // The second entry names a.mp4 through an extra "." step. Importing the plain path must
  // recognise it as the same file and replace it.
  store_.state.library = {item("/keep.mp4", "mp4"), item((tmp_ / "." / "a.mp4").string(), "mp4")};
  ASSERT_TRUE(import_batch_results(store_, a, std::nullopt));
  ASSERT_TRUE(import_batch_results(store_, b, std::nullopt));
  ASSERT_TRUE(import_batch_results(store_, a, std::nullopt));
  EXPECT_EQ(paths_of(store_.state.library),
            (std::vector<std::string>{a.string(), b.string(), "/keep.mp4"}));
  // The history keeps repeats, unlike the library. Three imports go in front of 1000 old entries,
  // and the cap drops the last three, so the list ends at /old/996.
  ASSERT_EQ(store_.state.history.size(), 1000u);
  EXPECT_EQ(store_.state.history[0].path, a);
  EXPECT_EQ(store_.state.history[1].path, b);
  EXPECT_EQ(store_.state.history[2].path, a);
  EXPECT_EQ(store_.state.history[3].path, "/old/0");
  EXPECT_EQ(store_.state.history[999].path, "/old/996");
}

TEST_F(Import, UndoAfterClearKeepsTheImportedResult) {
  store_.state.library = {item("/a", "mp4"), item("/b", "mp4"), item("/c", "mp4")};
  ASSERT_TRUE(state::clear_library(store_));
  const fs::path fresh = make_file(tmp_ / "fresh.mov");
  ASSERT_TRUE(import_batch_results(store_, fresh, std::nullopt));
  // The import leaves the undo list of the clear alone. Undo then puts the three old items back in
  // front of the new one and does not discard it.
  EXPECT_EQ(store_.state.library_undo->size(), 3u);
  ASSERT_TRUE(state::undo_library_change(store_));
  EXPECT_EQ(paths_of(store_.state.library),
            (std::vector<std::string>{"/a", "/b", "/c", fresh.string()}));
}

TEST_F(Import, FailedSaveRestoresBothLists) {
  store_.state.library = {item("/a", "mp4")};
  store_.state.history = {item("/h", "mp4")};
  const state::State before = store_.state;
  const fs::path out = make_file(tmp_ / "x.mp4");
  // Without its folder the state cannot be saved. By then the import may have changed both lists
  // in memory, and they have to be put back.
  fs::remove_all(tmp_ / "state");
  auto r = import_batch_results(store_, out, std::nullopt);
  ASSERT_FALSE(r);
  // Just this fragment is checked, since the rest depends on the system's error text and the
  // temporary path.
  EXPECT_NE(r.error().find(" at path \""), std::string::npos) << r.error();
  EXPECT_EQ(store_.state, before);
}

}  // namespace
}  // namespace velk::library
