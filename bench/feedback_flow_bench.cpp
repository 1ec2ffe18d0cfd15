// Times two GUI-thread steps of the Feedback and Logs screens on fake
// services: PreviewFeedback with a full log (the report prepared, cleaned
// and saved under a temporary state folder; goal <= 20 ms), and
// diagnostics_json with 100 log lines and 500 inputs (goal <= 2 ms).
//
// Usage: feedback_flow_bench [rounds]   (default 15; the median round counts)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/diagnostics_actions.hpp"
#include "shell/feedback_flow.hpp"
#include "shell/shell_services.hpp"
#include "updates/error_report.hpp"

namespace {

using namespace velk::shell;
using Clock = std::chrono::steady_clock;

// Boots the app on services whose tool, state, OCIO and environment look-ups give fixed answers,
// then fills the booted state by hand with the log, inputs and tool health that the timed steps
// read.
std::unique_ptr<AppState> bench_state(const fs::path& folder) {
  ShellServices s = default_services();
  s.resolve_tools = [] {
    return velk::Result<velk::tools::ToolPaths>(velk::tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  // Boot gets an error instead of a store; the one the benchmark uses is assigned after boot.
  s.load_state = [](const fs::path&) -> velk::Result<velk::state::StateStore> {
    return velk::fail("no store");
  };
  s.find_ocio_config = [] { return fs::path("/ocio/config.ocio"); };
  s.read_ocio_colorspaces = [](const fs::path&) {
    return velk::Result<std::vector<velk::OcioColorSpace>>(std::vector<velk::OcioColorSpace>{});
  };
  // Only HOME has a value; every other variable reads as unset.
  s.getenv = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return std::string("/home/bench-user");
    return std::nullopt;
  };
  // The services become const and shared here, so every override has to be in place before this
  // call.
  auto state = app_boot(std::make_shared<const ShellServices>(std::move(s))).state;
  // Roots the store in the caller's folder, which keeps the preview's save out of a real state
  // folder.
  state->settings.state_store = velk::state::StateStore{folder, velk::state::default_state()};
  for (int i = 0; i < 100; ++i)
    state->status.log_lines.push_back("작업 " + std::to_string(i) + " · clip_" + std::to_string(i) +
                                      ".mov 변환 진행 중 frame=" + std::to_string(i * 25));
  // main checks for this same count of 500 in the diagnostics document, so change both together.
  for (int i = 0; i < 500; ++i)
    state->form.inputs.push_back(
        InputItem{fs::path("/media/project/shots/clip_" + std::to_string(i) + ".mov")});
  for (int i = 0; i < 6; ++i) {
    velk::tools::Health h;
    h.name = "tool" + std::to_string(i);
    h.path = fs::path("/usr/bin/tool" + std::to_string(i));
    h.status = "ok";
    state->tools.tool_health.push_back(h);
  }
  state->feedback.feedback_description = "미리보기가 멈춥니다";
  state->status.progress_fraction = 0.42f;
  return state;
}

// Sorts its own copy, so the caller keeps round order. It needs at least one sample: 15 rounds
// pick index 7, the eighth smallest, and an even count picks the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A zero, negative or non-numeric argument becomes 1, so the medians have a sample to read.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  auto made = velk::file_ops::TempDir::create(fs::temp_directory_path(), "velk-bench-");
  if (!made) return 1;
  // Declared before the state, so it is destroyed after the state whose store points into this
  // folder.
  velk::file_ops::TempDir tmp = std::move(*made);
  auto state = bench_state(tmp.path());
  AppState& s = *state;
  std::vector<double> preview_ms, build_ms, diagnostics_ms;
  for (int r = 0; r < rounds; ++r) {
    // The report without its save (the save flushes the file to disk).
    auto t = Clock::now();
    {
      // Copying the log and gathering the private texts count towards the build figure, and so
      // does freeing them, because the block closes before the clock is read.
      const std::vector<std::string> secrets = feedback_private_texts(s);
      const std::vector<std::string> log(s.status.log_lines.begin(), s.status.log_lines.end());
      auto report = velk::updates::build_error_report("Convert", s.status.status_text, log,
                                                      s.feedback.feedback_description, "",
                                                      s.tools.tool_health, secrets);
      (void)velk::updates::error_report_json(report).dump(2);
    }
    build_ms.push_back(ms_since(t));
    t = Clock::now();
    (void)app_update(s, msg::PreviewFeedback{});
    preview_ms.push_back(ms_since(t));
    // The result of app_update is discarded, so the draft in the state is what shows that the
    // preview worked.
    if (!s.feedback.feedback_draft) {
      std::fprintf(stderr, "preview failed: %s\n", s.feedback.feedback_status.c_str());
      return 1;
    }
    t = Clock::now();
    const nlohmann::json doc = diagnostics_json(s);
    // Read while doc is still alive, so freeing the document is not counted.
    diagnostics_ms.push_back(ms_since(t));
    if (doc.at("inputs").size() != 500) return 1;
  }
  std::printf("PreviewFeedback (saved)      %8.3f ms   goal <= 20 ms\n", median(preview_ms));
  // Measured in a separate build just before each preview, not carved out of the preview's own
  // time.
  std::printf("  of which the report built  %8.3f ms\n", median(build_ms));
  std::printf("diagnostics_json 100 / 500   %8.3f ms   goal <= 2 ms\n", median(diagnostics_ms));
  // The goals are only printed; a missed one does not change the exit code.
  return 0;
}
