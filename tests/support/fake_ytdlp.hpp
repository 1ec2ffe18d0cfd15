#pragma once
// The fake yt-dlp of support/fake_tools/fake_ytdlp.sh wired in through
// VELK_YT-DLP for the life of one object, with the calls it logged.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace velk::testing {

class FakeYtDlp {
 public:
  // Copies the fake into `work` and points VELK_YT-DLP and its log there.
  explicit FakeYtDlp(const fs::path& work)
      : script_(work / "yt-dlp"), log_(work / "yt-dlp-calls.log") {
    fs::copy_file(fs::path(VELK_TEST_DIR) / "support/fake_tools/fake_ytdlp.sh", script_);
    set("VELK_YT-DLP", script_.string());
    set("FAKE_YTDLP_LOG", log_.string());
  }

  // Sets one of the fake's variables (see the script) until the object dies.
  void set(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  const fs::path& script() const { return script_; }

  // The runs the fake saw, each as its argument list, leaving out the tool
  // search's --version and --help probes.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> calls;
    for (const std::string& line : read_lines(log_)) {
      if (line == "=== call")
        calls.emplace_back();
      else if (!calls.empty())
        calls.back().push_back(line);
    }
    std::vector<std::vector<std::string>> out;
    for (auto& c : calls) {
      if (c.empty() || (c[0] != "--version" && c[0] != "--help")) out.push_back(std::move(c));
    }
    return out;
  }

 private:
  fs::path script_;
  fs::path log_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace velk::testing
