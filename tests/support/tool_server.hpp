#pragma once
// A loopback tool server for repairs: the six media tools as stand-in scripts
// (each prints "<name> version 7"; ffmpeg also lists https and tls among its
// protocols) and their SHA256 list under /tools/linux/, with VELK_<TOOL>
// overrides cleared and the repair's base address pointed at it for the life
// of the object. `stall` holds every answer back until cleared or stopped.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "engine/tool_names.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"
#include "updates/tool_repair.hpp"

namespace velk::testing {

// The stand-in for one tool.
inline std::string fake_tool_script(std::string_view name) {
  std::string body = "#!/bin/sh\n";
  if (name == "ffmpeg") {
    body +=
        "if [ \"$2\" = \"-protocols\" ]; then\n"
        "  printf 'Supported file protocols:\\nInput:\\n  file\\n  https\\n  tls\\nOutput:\\n  "
        "file\\n'\n  exit 0\nfi\n";
  }
  return body + "echo '" + std::string(name) + " version 7'\n";
}

struct FakeToolServer {
  std::map<std::string, std::string> files;
  std::string sums;
  std::atomic<bool> stall{false};
  std::atomic<int> requests{0};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  // Stopped before the members its handler reads are gone.
  LoopbackServer server;

  FakeToolServer() {
    for (std::string_view name : tools::kMediaToolNames) {
      env.push_back(std::make_unique<ScopedEnv>(tools::tool_override_variable(name), std::nullopt));
      files[std::string(name)] = fake_tool_script(name);
      sums += sha256::hex(files[std::string(name)]) + "  " + std::string(name) + "\n";
    }
    server.routes().Get(R"(/tools/linux/(.+))",
                        [this](const loopback::Request& req, loopback::Response& res) {
                          ++requests;
                          while (stall.load() && !server.stopping())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          const std::string file = req.matches[1];
                          if (file == "SHA256SUMS.txt") return res.set_content(sums, "text/plain");
                          auto it = files.find(file);
                          if (it == files.end()) {
                            res.status = 404;
                            return;
                          }
                          res.set_content(it->second, "application/octet-stream");
                        });
    started = server.start() > 0;
    if (started)
      env.push_back(
          std::make_unique<ScopedEnv>(updates::kBinaryBaseUrlVariable, server.url("/tools/")));
  }
  bool started = false;
};

}  // namespace velk::testing
