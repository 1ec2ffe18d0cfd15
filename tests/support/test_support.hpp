#pragma once
// Helpers shared by the test programs: temporary folders, environment
// overrides, file bytes, fixture commands and tool requirements.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace velk::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "velk-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The lines of a text file, without their line ends (a recorded argument
// list: one argument a line).
inline std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes an executable sh script (a fake tool).
inline fs::path write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  return p;
}

// Runs a fixture command through /bin/sh (test set-up only); its exit status.
inline int sh(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

inline std::string quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline bool have_tool(const std::string& name) {
  return sh("command -v " + name + " >/dev/null 2>&1") == 0;
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// The colour configuration shipped in the source tree.
inline const fs::path kAcesConfig =
    fs::path(VELK_DEVELOPMENT_ROOT) / "resources/aces_1.2/config.ocio";

// Where `command -v` finds `name` (the path a tool search would hand the
// runner); an empty path when it is not on PATH. Writes no file.
inline fs::path which(const std::string& name) {
  std::string out;
  if (FILE* p = ::popen(("command -v " + name + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The names in `folder`, sorted. A folder that cannot be read throws, so a
// missing folder fails the test.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// As names_in, but a missing or unreadable folder has no names.
inline std::vector<std::string> names_if_present(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry below `root`, as relative texts, to show that nothing was made.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A fake tool that writes its arguments to `args_file`, one a line, and then
// runs the shell lines `then`.
inline fs::path write_recording_script(const fs::path& p, const fs::path& args_file,
                                       const std::string& then = "") {
  return write_script(p, "printf '%s\\n' \"$@\" > " + quote(args_file) + "\n" + then);
}

// A wrapper around `real_ffmpeg`, written as `folder`/"fake-ffmpeg", that
// counts its calls in `folder`/"calls" and on call `n` first runs the shell
// lines `body` (which may exit).
inline fs::path ffmpeg_failing_at(const fs::path& folder, const fs::path& real_ffmpeg, int n,
                                  const std::string& body) {
  const fs::path counter = folder / "calls";
  return write_script(folder / "fake-ffmpeg",
                      "c=$(cat " + quote(counter) + " 2>/dev/null || echo 0)\nc=$((c+1))\n" +
                          "echo $c > " + quote(counter) + "\nif [ $c -eq " + std::to_string(n) +
                          " ]; then " + body + "; fi\nexec " + quote(real_ffmpeg) + " \"$@\"\n");
}

// How often the ffmpeg_failing_at wrapper in `folder` was called.
inline int ffmpeg_calls(const fs::path& folder) {
  std::string text = read_file(folder / "calls");
  return text.empty() ? 0 : std::stoi(text);
}

// Makes `out`: three one-second 64x48 shots (pattern, red, blue) at 25 fps in
// H.264, so hard cuts at 1 and 2 s. The ffmpeg exit status.
inline int make_three_shot_clip(const fs::path& out) {
  return sh(
      "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25:d=1 "
      "-f lavfi -i color=c=red:size=64x48:rate=25:d=1 "
      "-f lavfi -i color=c=blue:size=64x48:rate=25:d=1 "
      "-filter_complex '[0:v][1:v][2:v]concat=n=3:v=1:a=0' -c:v libx264 "
      "-pix_fmt yuv420p " +
      quote(out));
}

// The per-channel averages `oiiotool --printstats` reports for `image`
// (0-255 for 8-bit files), its output kept in `log`; empty when it fails.
inline std::vector<double> oiiotool_averages(const fs::path& image, const fs::path& log) {
  if (sh("oiiotool " + quote(image) + " --printstats >" + quote(log) + " 2>&1") != 0) return {};
  const std::string out = read_file(log);
  const auto at = out.find("Stats Avg:");
  if (at == std::string::npos) return {};
  std::istringstream in(out.substr(at + 10, out.find('\n', at) - at - 10));
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// Checks a reader's error message against `want`: a `want` ending in "..."
// is a prefix of a message that also gives its place (" at line "); any other
// `want` is the whole message.
inline void expect_reader_message(const std::string& got, std::string want) {
  if (want.ends_with("...")) {
    want.resize(want.size() - 3);
    EXPECT_TRUE(got.starts_with(want)) << got;
    EXPECT_NE(got.find(" at line "), std::string::npos) << got;
  } else {
    EXPECT_EQ(got, want);
  }
}

}  // namespace velk::testing

// Skips the test when an external tool is missing; under CI, where every
// tool is installed, a missing tool is a failure.
#define VELK_REQUIRE_TOOL(name)                                          \
  do {                                                                   \
    if (!::velk::testing::have_tool(name)) {                             \
      if (::velk::testing::in_ci()) FAIL() << "missing tool " << (name); \
      GTEST_SKIP() << "missing tool " << (name);                         \
    }                                                                    \
  } while (0)
