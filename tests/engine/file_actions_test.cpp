/*
 * Runs media folder listing, directory entry de-duplication, the GIF clipboard checks and the open
 * and reveal actions against real files in temporary folders. The first three groups build their
 * input, call one function and compare its answer or error text. The FileManager tests write fake
 * launcher scripts into a private folder, point PATH at it, run the action, then read back the
 * arguments that the scripts recorded. Scripts and records outlive a single call within a test, so
 * loops delete or overwrite them where the next pass needs a different setup.
 */
#include "engine/file_actions.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/platform.hpp"
#include "engine/process.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;
using testing::write_script;

// Keeps the input order, so comparing the result checks sorting as well as membership.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(ListMediaFolder, ImagesInPathOrder) {
  TempFolder dir;
  // The names pin down byte order: "10.png" comes before "2.png" because '1' sorts below '2', and
  // "B.EXR" before "a.PNG" because upper-case letters have lower codes. The extension test ignores
  // case. A bare ".png" has no extension under std::filesystem, so it is left out along with the
  // webp, tga and bmp files.
  for (const char* name :
       {"2.png", "10.png", "1.png", "B.EXR", "a.PNG", "c.jpeg", "d.tif", "e.tiff", "f.dpx", "g.jpg",
        "h.webp", "i.tga", "j.bmp", "notes.txt", ".png", "noext"}) {
    write_file(dir / name, "x");
  }
  // A folder and a link with image names are both missing from the expected list, so the extension
  // alone doesn't qualify an entry.
  fs::create_directory(dir / "folder.png");
  fs::create_symlink(dir / "1.png", dir / "link.png");
  auto listed = list_media_folder(dir.path());
  ASSERT_TRUE(listed) << listed.error();
  // The answer has two layers: the outer one carries an error, the inner optional says whether
  // this is an image folder at all. That is why the list is reached with a double dereference.
  ASSERT_TRUE(listed->has_value());
  EXPECT_EQ(names_of(**listed),
            (std::vector<std::string>{"1.png", "10.png", "2.png", "B.EXR", "a.PNG", "c.jpeg",
                                      "d.tif", "e.tiff", "f.dpx", "g.jpg"}));
  // names_of drops the folder part, so this checks that full paths are returned.
  EXPECT_EQ((**listed)[0], dir / "1.png");
}

TEST(ListMediaFolder, NoImageFolderGivesNothing) {
  struct Case {
    const char* label;
    std::vector<const char*> files;
  };
  // One video or GIF anywhere makes the whole answer empty, even with three good frames beside it.
  // Having no image at all gives the same empty answer, and neither counts as an error.
  const Case cases[] = {
      {"a video among frames", {"f1.png", "f2.png", "clip.mp4", "f3.png"}},
      {"an upper-case video", {"a.png", "b.MOV"}},
      {"a gif", {"a.png", "anim.gif"}},
      {"only text", {"a.txt", "b.txt"}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    for (const char* f : c.files) write_file(dir / f, "x");
    auto listed = list_media_folder(dir.path());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_FALSE(listed->has_value());
  }
  // An unreadable folder takes the error layer instead of the empty optional, so callers can tell
  // the two apart.
  auto missing = list_media_folder("/nonexistent-velk-folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), platform::os_error_text(ENOENT));
}

TEST(ListMediaFolder, EntryLimit) {
  TempFolder dir;
  write_file(dir / "frame.png", "x");
  // Starting at 1 leaves room for frame.png, so the folder ends up with exactly the limit: a limit
  // of 4 would give frame.png, 1, 2 and 3. The limit itself is still accepted.
  for (std::size_t i = 1; i < kMediaFolderEntryLimit; ++i) {
    // The unnamed stream creates an empty file and closes it at the end of the statement, so no
    // descriptors pile up over the loop.
    std::ofstream(dir / std::to_string(i));
  }
  auto listed = list_media_folder(dir.path());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE(listed->has_value());
  EXPECT_EQ((*listed)->size(), 1u);
  // The entry that tips the count over is a folder, which shows that the limit covers entries of
  // every kind and not just images.
  fs::create_directory(dir / "one more");
  listed = list_media_folder(dir.path());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), file_actions_text::kLargeFolder);
}

using Item = state::LibraryItem;

TEST(DedupeDirectoryEntries, FoldersOfListedFilesAreHidden) {
  // A directory row is dropped when a non-directory row has that directory as its parent and the
  // same source and created_at. Row 1 has parent "/out/batch", source "/in/a.mov" and time 100,
  // all equal to row 0, so row 0 goes. Paths are compared in normal form: "/out//other/./b.png"
  // has the parent "/out/other", which matches "/out/other/". Two absent sources count as equal,
  // as rows 2 and 3 show.
  const std::vector<Item> items = {
      {"/out/batch", "/in/a.mov", 100, "directory"},       // 0: its file below matches: dropped
      {"/out/batch/a.mp4", "/in/a.mov", 100, "mp4"},       // 1
      {"/out/other/", std::nullopt, 200, "directory"},     // 2: trailing "/" still matches: dropped
      {"/out//other/./b.png", std::nullopt, 200, "png"},   // 3
      {"/out/later", "/in/c.mov", 300, "directory"},       // 4: created_at differs: kept
      {"/out/later/c.mp4", "/in/c.mov", 301, "mp4"},       // 5
      {"/out/src", "/in/d.mov", 400, "directory"},         // 6: source differs: kept
      {"/out/src/d.mp4", "/in/e.mov", 400, "mp4"},         // 7
      {"/out/nosrc", std::nullopt, 500, "directory"},      // 8: absent vs present source: kept
      {"/out/nosrc/e.mp4", "/in/e.mov", 500, "mp4"},       // 9
      {"/out/sub", std::nullopt, 600, "directory"},        // 10: only a folder inside: kept
      {"/out/sub/inner", std::nullopt, 600, "directory"},  // 11
      {"/", std::nullopt, 700, "png"},                     // 12: no parent, no key
      {"rel", std::nullopt, 800, "directory"},             // 13
      {"rel/f.png", std::nullopt, 800, "png"},             // 14: relative paths match too
  };
  std::vector<const Item*> refs;
  for (const Item& i : items) refs.push_back(&i);
  std::vector<const Item*> kept = dedupe_directory_entries(refs);
  std::vector<std::size_t> kept_at;
  // Subtracting the start of the array turns each pointer back into a row number. This is valid
  // because the function hands back the pointers it was given, which all point into items.
  for (const Item* k : kept) kept_at.push_back(static_cast<std::size_t>(k - items.data()));
  EXPECT_EQ(kept_at, (std::vector<std::size_t>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}));
}

TEST(CopyGifToClipboard, ChecksThenRefusesOnThisPlatform) {
  TempFolder dir;
  // The upper-case extension passes the name check, so this file gets as far as the content check
  // and fails there on its PNG signature.
  write_file(dir / "clip.GIF", "\x89PNG\r\n\x1a\n....");
  // Four bytes end before the six-byte signature is complete, so a short read has to count as
  // invalid too.
  write_file(dir / "short.gif", "GIF8");
  write_file(dir / "a.gif", "GIF89a\x01\x00");
  write_file(dir / "b.gif", "GIF87a");
  write_file(dir / "clip.mp4", "GIF89a");
  fs::create_directory(dir / "folder.gif");
  { std::ofstream big(dir / "big.gif"); }
  // Growing the file by resizing avoids writing the data. It holds zeros and no GIF signature, yet
  // the expected error is about size, so the size is checked before the content.
  fs::resize_file(dir / "big.gif", kGifClipboardLimit + 1);
  // The expected errors fix the order of the checks: extension, existence, file type and size,
  // signature, and last the platform refusal. "noext" doesn't exist either, but gets the extension
  // error because that check comes first. Even the two valid GIFs end in an error here.
  const std::pair<const char*, std::string> cases[] = {
      {"clip.mp4", std::string(file_actions_text::kGifOnly)},
      {"noext", std::string(file_actions_text::kGifOnly)},
      {"missing.gif", platform::os_error_text(ENOENT)},
      {"folder.gif", std::string(file_actions_text::kGifMissingOrTooLarge)},
      {"big.gif", std::string(file_actions_text::kGifMissingOrTooLarge)},
      {"clip.GIF", std::string(file_actions_text::kGifInvalid)},
      {"short.gif", std::string(file_actions_text::kGifInvalid)},
      {"a.gif", std::string(file_actions_text::kGifClipboardUnsupported)},
      {"b.gif", std::string(file_actions_text::kGifClipboardUnsupported)},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    auto r = copy_gif_to_clipboard(dir / name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), expected);
  }
}

// Fake launchers on PATH that record their argument vector (NUL-separated)
// in a file named after them.
class FileManager : public ::testing::Test {
 protected:
  // The scripts go into bin_ and the records into the folder above it, so a script and its record
  // can share a name.
  void SetUp() override { fs::create_directory(bin_); }

  // The record is written under a temporary name and then renamed, so a test that sees the file
  // sees all of it. /bin/mv is spelled out because PATH holds nothing but the fake folder when the
  // script runs. Calling this again for the same name replaces the script, which is how tests
  // change the exit code.
  void fake(const std::string& name, int exit_code = 0) {
    fs::path rec = records_ / name;
    write_script(bin_ / name, "printf '%s\\0' \"$@\" > " + quote(rec) + ".tmp\n/bin/mv " +
                                  quote(rec) + ".tmp " + quote(rec) + "\nexit " +
                                  std::to_string(exit_code) + "\n");
  }

  // The recorded arguments, waiting up to 10 s for them.
  std::optional<std::vector<std::string>> recorded(
      const std::string& name, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + wait;
    // The file is looked for before the deadline is checked, so a wait of 1 ms still finds a
    // record that already exists. An empty result after the wait is how tests show that a launcher
    // wasn't started.
    while (!fs::exists(records_ / name)) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string bytes = read_file(records_ / name);
    std::vector<std::string> args;
    // Each NUL closes one argument: for "open\0/x\0" the first ends at index 4, start moves to 5,
    // and the next is "/x". Spaces and newlines inside an argument survive.
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') {
        args.push_back(bytes.substr(start, i - start));
        start = i + 1;
      }
    }
    return args;
  }

  // A new folder `name` in the scratch folder, holding "clip.mp4".
  fs::path folder_with_clip(const std::string& name) {
    const fs::path folder = dir_ / name;
    fs::create_directory(folder);
    write_file(folder / "clip.mp4", "x");
    return folder;
  }

  // The two paths below are initialised from dir_, so it has to be declared before them.
  TempFolder dir_;
  fs::path bin_ = dir_ / "bin";
  fs::path records_ = dir_.path();
};

TEST_F(FileManager, OpenPassesTheCanonicalFolderAsOneArgument) {
  fake("xdg-open");
  ScopedEnv path("PATH", bin_.string());
  // The leading dash, spaces, both kinds of quote and a byte that isn't valid UTF-8 would each
  // show up as a changed or split argument if the path went through a shell or a text conversion.
  fs::path odd = dir_ / "-x folder 'single' \"double\" \xff";
  fs::create_directory(odd);
  fs::create_symlink(odd, dir_ / "link");
  for (const fs::path& p : {odd, dir_ / "link"}) {
    // Without this, the second pass could read the record of the first. On the first pass there is
    // nothing to remove, which isn't an error.
    fs::remove(records_ / "xdg-open");
    ASSERT_TRUE(open_in_explorer(p));
    auto args = recorded("xdg-open");
    ASSERT_TRUE(args);
    // The link pass expects the target's path as well, so links are resolved before the launch.
    EXPECT_EQ(*args, std::vector<std::string>{fs::canonical(odd).string()});
  }
  // A relative name that looks like an option still arrives as the absolute folder.
  fs::path here = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the assertions,
  // which may leave the test early.
  fs::current_path(dir_.path());
  fs::remove(records_ / "xdg-open");
  auto r = open_in_explorer(odd.filename());
  fs::current_path(here);
  ASSERT_TRUE(r) << r.error();
  auto args = recorded("xdg-open");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{fs::canonical(odd).string()});
}

TEST_F(FileManager, OpenFailuresStartNothing) {
  fake("xdg-open");
  ScopedEnv path("PATH", bin_.string());
  auto r = open_in_explorer(dir_ / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(ENOENT));

  // The folder exists this time and the launcher doesn't, so the same error text now comes from
  // finding no program to start.
  fs::remove(bin_ / "xdg-open");
  r = open_in_explorer(dir_.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(ENOENT));
  // One check covers both calls, since a launch by either would have left the record.
  EXPECT_FALSE(recorded("xdg-open", std::chrono::milliseconds(200)));
}

TEST_F(FileManager, RevealAsksTheFileManagerToShowTheItem) {
  fake("gdbus");
  fake("xdg-open");
  ScopedEnv path("PATH", bin_.string());
  fs::path file = dir_ / "-a b'c\".mp4";
  write_file(file, "x");
  ASSERT_TRUE(reveal_in_explorer(file));
  auto args = recorded("gdbus");
  ASSERT_TRUE(args);
  std::string uri = "file://";
  // relative_path drops the root, so every component, the first included, gets its own leading
  // slash.
  for (const auto& c : fs::absolute(file).relative_path()) {
    uri += "/";
    // The bytes are read as unsigned because isalnum is undefined for negative values and a
    // sign-extended value would print more than two hex digits. The file name here becomes
    // "-a%20b%27c%22.mp4". A buffer of four holds the percent sign, two digits and the terminator.
    for (unsigned char ch : c.string()) {
      if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
        uri += static_cast<char>(ch);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", ch);
        uri += hex;
      }
    }
  }
  // gdbus parses the last two arguments as an array of strings and a string. The apostrophe in the
  // name is encoded as %27, so it can't end the quoted URI early.
  EXPECT_EQ(*args, (std::vector<std::string>{
                       "call", "--session", "--dest", "org.freedesktop.FileManager1",
                       "--object-path", "/org/freedesktop/FileManager1", "--method",
                       "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", "''"}));
  // A successful ShowItems call must not open the folder as well.
  EXPECT_FALSE(recorded("xdg-open", std::chrono::milliseconds(300)));
}

TEST_F(FileManager, RevealFallsBackToOpeningTheFolder) {
  fs::path folder = dir_ / "two words";
  fs::create_directory(folder);
  write_file(folder / "clip.mp4", "x");
  for (bool with_failing_gdbus : {true, false}) {
    SCOPED_TRACE(with_failing_gdbus ? "the call fails" : "no gdbus");
    // Clears the script of the first pass; otherwise the "no gdbus" pass would still find the
    // failing one.
    fs::remove(bin_ / "gdbus");
    fs::remove(records_ / "xdg-open");
    if (with_failing_gdbus) fake("gdbus", 1);
    fake("xdg-open");
    ScopedEnv path("PATH", bin_.string());
    ASSERT_TRUE(reveal_in_explorer(folder / "clip.mp4"));
    auto args = recorded("xdg-open");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, std::vector<std::string>{fs::canonical(folder).string()});
  }
}

// With no opener to fall back to, the call's outcome is the answer: a failed
// ShowItems used to be reported as success with nothing shown.
TEST_F(FileManager, RevealWithoutAnOpenerReportsTheCallsOutcome) {
  write_file(dir_ / "clip.mp4", "x");
  ScopedEnv path("PATH", bin_.string());
  fake("gdbus", 1);
  auto r = reveal_in_explorer(dir_ / "clip.mp4");
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.error().rfind(process_text::kToolFailedPrefix, 0), 0u) << r.error();
  // A tiny wait is enough: the failure was reported from the exit status, and the script writes
  // its record before it exits.
  ASSERT_TRUE(recorded("gdbus", std::chrono::milliseconds(1)));

  fake("gdbus", 0);
  r = reveal_in_explorer(dir_ / "clip.mp4");
  EXPECT_TRUE(r) << r.error();
}

// With gio but no file manager, "gio open" exits 2: open and reveal once
// reported success with nothing shown. The opener's status is waited for.
TEST_F(FileManager, AnOpenerThatFailsIsReported) {
  const fs::path folder = folder_with_clip("shown");
  // gio is the sole opener on PATH, so the actions have to use it, with "open" as its first
  // argument.
  fake("gio", 2);
  ScopedEnv path("PATH", bin_.string());
  const std::string failed = std::string(process_text::kToolFailedPrefix) + "exit code: 2): gio";
  // The pass without gdbus comes first because the script stays in bin_ once written. Both passes
  // expect the opener's error, even when ShowItems failed before it.
  for (bool with_failing_gdbus : {false, true}) {
    SCOPED_TRACE(with_failing_gdbus ? "ShowItems fails first" : "no gdbus");
    if (with_failing_gdbus) fake("gdbus", 1);
    auto opened = open_in_explorer(folder);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), failed);
    auto revealed = reveal_in_explorer(folder / "clip.mp4");
    ASSERT_FALSE(revealed);
    EXPECT_EQ(revealed.error(), failed);
    EXPECT_EQ(recorded("gio"), (std::vector<std::string>{"open", fs::canonical(folder).string()}));
  }
}

// A real opener may start the file manager and exit, leaving it running: the
// action returns after a brief wait for the opener, the file manager lives on and can still print
// once the opener has gone, and the opener itself is waited for.
TEST_F(FileManager, OpenerMayLeaveTheFileManagerRunning) {
  const fs::path folder = folder_with_clip("-a b 'c' \"d\"");
  fake("gdbus", 1);
  ScopedEnv path("PATH", bin_.string());
  // A process that has exited but not been waited for keeps its /proc entry, so the entry
  // disappears only once the opener has been reaped.
  auto exists = [](int pid) { return fs::exists("/proc/" + std::to_string(pid)); };
  // Lambdas without captures convert to one function pointer type, so both actions fit the table.
  // Reveal gets the clip inside the folder and, with gdbus failing, ends up opening that same
  // folder.
  const std::pair<const char*, Result<void> (*)(const fs::path&)> cases[] = {
      {"open", [](const fs::path& f) { return open_in_explorer(f); }},
      {"reveal", [](const fs::path& f) { return reveal_in_explorer(f / "clip.mp4"); }},
  };
  for (const auto& [label, action] : cases) {
    SCOPED_TRACE(label);
    fs::path record = records_ / label;
    // The helper script gets a normal PATH back because the test's own holds just the fakes. With
    // exec it takes over the launched process, so its process id is the one the action started.
    write_script(bin_ / "xdg-open",
                 "PATH=/usr/bin:/bin exec " +
                     quote(fs::path(VELK_TEST_DIR) / "support" / "fake_tools" / "opener.sh") + " " +
                     quote(record) + " \"$@\"\n");
    // Returning at all shows it: the opener stays until it is told to go.
    auto r = action(folder);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(recorded(std::string(label) + ".pids"));
    // The first number is the opener and the second the file manager. If reading fails, the latter
    // is 0 and the assertion below stops the test before a wrong process is checked.
    int opener = 0, file_manager = 0;
    std::istringstream(read_file(record.string() + ".pids")) >> opener >> file_manager;
    ASSERT_GT(file_manager, 0);
    EXPECT_EQ(recorded(std::string(label) + ".args"),
              std::vector<std::string>{fs::canonical(folder).string()});
    // The opener is still running although the action has returned, so the wait for it is bounded.
    EXPECT_TRUE(exists(opener));
    write_file(record.string() + ".go", "");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reaping happens in the background after the ".go" file appears, so it is given up to 5
    // seconds.
    while (exists(opener) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(exists(opener)) << "opener left as a zombie";
    EXPECT_TRUE(exists(file_manager)) << "the file manager went with its opener";
    ASSERT_TRUE(recorded(std::string(label) + ".late"));
    EXPECT_EQ(read_file(record.string() + ".late"), "0\n");
  }
}

TEST_F(FileManager, RevealOfAMissingPathStartsNothing) {
  fake("gdbus");
  fake("xdg-open");
  ScopedEnv path("PATH", bin_.string());
  // The link itself exists but its target doesn't, and that counts as not found, just like a
  // missing name.
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  for (const char* name : {"missing.mp4", "dangling"}) {
    auto r = reveal_in_explorer(dir_ / name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), file_actions_text::kPathNotFound);
  }
  // The 200 ms wait gives both launchers time to appear, so the second check needs hardly any of
  // its own.
  EXPECT_FALSE(recorded("gdbus", std::chrono::milliseconds(200)));
  EXPECT_FALSE(recorded("xdg-open", std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace velk
