// The build's one-way dependency check: a scratch copy of the tree with one
// wrong include must fail to configure, naming the file, the include and both
// folders on one line; the tree as it stands must pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velk::testing;

// Taken as the parent of VELK_TEST_DIR, so "/w/tests" gives "/w". parent_path() drops only the
// last component, so a trailing slash on the macro would leave the tests folder itself.
const fs::path kSourceRoot = fs::path(VELK_TEST_DIR).parent_path();

// Copies what the configure step reads before it looks for libraries.
fs::path scratch_tree(const fs::path& into) {
  // copy_file does not create missing folders, so the target has to exist before the first copy.
  // The two recursive copies then make "cmake" and "src" below it themselves.
  fs::create_directories(into);
  fs::copy_file(kSourceRoot / "CMakeLists.txt", into / "CMakeLists.txt");
  fs::copy(kSourceRoot / "cmake", into / "cmake", fs::copy_options::recursive);
  fs::copy(kSourceRoot / "src", into / "src", fs::copy_options::recursive);
  return into;
}

// Reads the whole file and writes it back with the line added. The file must exist and end in a
// newline, or the new include would join its last line and no longer be a directive of its own.
void append_line(const fs::path& file, const std::string& line) {
  write_file(file, read_file(file) + line + "\n");
}

struct Captured {
  int status;
  std::string output;
};

// The order of the redirections matters: stdout goes to the log first, then stderr follows it
// there. Swapped, stderr would miss the log, and CMake writes its errors to stderr. Runs that
// overlap need separate logs.
Captured run_captured(const std::string& command, const fs::path& log) {
  const int status = sh(command + " >" + quote(log) + " 2>&1");
  return {status, read_file(log)};
}

TEST(Layering, TheTreeAsItStandsPasses) {
  TempFolder tmp;
  // CMake takes -D definitions for a script only when they come before -P.
  const Captured r = run_captured("cmake -DVELK_LAYERS_SOURCE_DIR=" + quote(kSourceRoot) + " -P " +
                                      quote(kSourceRoot / "cmake" / "layers.cmake"),
                                  tmp.path() / "log");
  EXPECT_EQ(r.status, 0) << r.output;
  // Silence is part of the check, so even a status message from the script on the real tree fails
  // here.
  EXPECT_EQ(r.output, "");
}

TEST(Layering, AWrongWayIncludeFailsTheConfigureStepWithOneLine) {
  struct Case {
    const char* what;
    fs::path file;  // relative to the tree; created when missing
    std::string include;
    std::string line;
  };
  // An include may not point to a higher rank (engine 2 to cli 6), and within one rank only listed
  // pairs may. Qt, a header without a folder and a folder outside the table have messages of their
  // own.
  const std::vector<Case> cases = {
      {"engine includes the command line", "src/engine/pipeline.cpp", "#include \"cli/cli.hpp\"",
       "layering: src/engine/pipeline.cpp includes \"cli/cli.hpp\": engine (rank 2) may not "
       "include cli (rank 6)"},
      {"a header reaches up", "src/records/preset.hpp", "#include \"engine/ocio.hpp\"",
       "layering: src/records/preset.hpp includes \"engine/ocio.hpp\": records (rank 1) may not "
       "include engine (rank 2)"},
      {"Qt outside desktop", "src/engine/grid.cpp", "#include <QWidget>",
       "layering: src/engine/grid.cpp includes <QWidget>: engine may not include Qt (only "
       "desktop may)"},
      {"Qt in the entry point", "src/main.cpp", "#include <QtWidgets/QApplication>",
       "layering: src/main.cpp includes <QtWidgets/QApplication>: main may not include Qt "
       "(only desktop may)"},
      {"same rank, pair not listed", "src/downloads/links.hpp", "#include \"updates/check.hpp\"",
       "layering: src/downloads/links.hpp includes \"updates/check.hpp\": downloads may not "
       "include updates (same rank 5, pair not listed)"},
      {"no folder named", "src/cli/cli.cpp", "#include \"pipeline.hpp\"",
       "layering: src/cli/cli.cpp includes \"pipeline.hpp\": cli must include project headers "
       "as \"folder/name.hpp\""},
      {"a folder that is no layer", "src/misc/thing.cpp", "#include \"base/text.hpp\"",
       "layering: src/misc/ is not a layer (add it to the table in cmake/layers.cmake)"},
  };
  // Each case is its own scratch tree; the configure runs go side by side.
  TempFolder tmp;
  // Declared after tmp, so it is destroyed first. A future from std::async waits for its thread in
  // its destructor, so no configure run outlives tmp even when the test ends early.
  std::vector<std::future<Captured>> runs;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const fs::path tree = scratch_tree(tmp.path() / ("tree" + std::to_string(n)));
    fs::create_directories((tree / c.file).parent_path());
    // append_line reads the file before writing, so a case that names a new file, such as
    // src/misc/thing.cpp, needs one to start from.
    if (!fs::exists(tree / c.file)) write_file(tree / c.file, "#pragma once\n");
    append_line(tree / c.file, c.include);
    const std::string command =
        "cmake -S " + quote(tree) + " -B " + quote(tree / "build") + " -G Ninja";
    const fs::path log = tmp.path() / ("log" + std::to_string(n));
    // launch::async starts the run now; the default policy could put it off until get() and run
    // the cases one by one. command and log are captured by value because both end with this loop
    // pass.
    runs.push_back(
        std::async(std::launch::async, [command, log] { return run_captured(command, log); }));
  }
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    const Captured r = runs[n].get();
    EXPECT_NE(r.status, 0);
    // The message is the only complaint, whole on a line of its own.
    std::size_t exact = 0, complaints = 0;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("layering:") != std::string::npos) ++complaints;
      // Leading spaces are dropped because CMake indents message text. A message wrapped over two
      // lines still fails to match. The npos test keeps substr() from throwing on a blank line.
      if (line.find_first_not_of(' ') != std::string::npos &&
          line.substr(line.find_first_not_of(' ')) == c.line) {
        ++exact;
      }
    }
    EXPECT_EQ(exact, 1u) << r.output;
    EXPECT_EQ(complaints, 1u) << r.output;
    // CMake writes build.ninja when it generates, after configuring, so its absence shows that the
    // run stopped before that.
    EXPECT_FALSE(fs::exists(tmp.path() / ("tree" + std::to_string(n)) / "build" / "build.ninja"));
  }
}

}  // namespace
