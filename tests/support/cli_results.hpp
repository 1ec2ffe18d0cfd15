#pragma once
// What the command-line tests read of a parsed command and its result, and
// the folder helpers they share.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/cli_args.hpp"

namespace velk::testing {

namespace fs = std::filesystem;

inline cli::CliInvocation parsed(const std::vector<std::string>& args) {
  auto inv = cli::parse_cli_args(args);
  EXPECT_TRUE(inv) << (inv ? "" : inv.error());
  return inv ? *inv : cli::CliInvocation{};
}

// Runs with the current folder changed, restoring it afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

inline nlohmann::json result_json(const cli::CliCommandResult& r) {
  if (const auto* f = std::get_if<cli::CliFailure>(&r)) {
    ADD_FAILURE() << f->message;
    return nlohmann::json();
  }
  return std::get<nlohmann::json>(r);
}

inline std::string failure_text(const cli::CliCommandResult& r) {
  if (const auto* f = std::get_if<cli::CliFailure>(&r)) return f->message;
  ADD_FAILURE() << "unexpected success: " << std::get<nlohmann::json>(r).dump();
  return {};
}

}  // namespace velk::testing
