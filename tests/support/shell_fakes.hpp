#pragma once
// Desktop-core tests: a state booted on fake services that count the calls of
// the routines the tick and the handlers make, with no tool, file or thread.

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app_boot.hpp"
#include "shell/app_state.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"

namespace velk::testing {

struct ShellCalls {
  std::map<std::string, int> count;
  std::vector<shell::WorkflowMode> switches;
  std::vector<bool> inline_allowed;
};

// Services with no outside effect; every routine of the tick and the
// handlers counts its calls in `calls`. switch_workflow_mode keeps each
// mode's status text in its workspace, as the real mode switch does.
inline shell::ShellServices fake_services(std::shared_ptr<ShellCalls> calls) {
  using namespace velk::shell;
  ShellServices s = default_services();
  auto counter = [calls](const char* name) { return [calls, name] { ++calls->count[name]; }; };
  s.resolve_tools = [] {
    return Result<tools::ToolPaths>(tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  s.state_dir = [] { return fs::path("/nonexistent-velk-state"); };
  s.load_state = [](const fs::path&) -> Result<state::StateStore> { return fail("no store"); };
  s.find_ocio_config = [] { return fs::path("/ocio/default.ocio"); };
  s.read_ocio_colorspaces = [](const fs::path&) {
    return Result<std::vector<OcioColorSpace>>(
        std::vector<OcioColorSpace>{{"ACES - ACEScg", "ACES", false}});
  };
  s.getenv = [](const char*) { return std::optional<std::string>{}; };
  s.switch_workflow_mode = [calls](AppState& st, WorkflowMode mode) {
    calls->switches.push_back(mode);
    st.nav.workspaces[st.nav.active_mode].status_text = st.status.status_text;
    st.nav.active_mode = mode;
    st.status.status_text = st.nav.workspaces[mode].status_text;
  };
  auto on_state = [counter](const char* name) { return [c = counter(name)](AppState&) { c(); }; };
  s.refresh_input_previews = on_state("refresh_input_previews");
  s.start_library_thumbnails = on_state("start_library_thumbnails");
  s.start_input_thumbnails = on_state("start_input_thumbnails");
  s.start_range_thumbnails = on_state("start_range_thumbnails");
  s.stop_library_preview = on_state("stop_library_preview");
  s.drop_preview_worker = on_state("drop_preview_worker");
  s.sync_background_source_cache = on_state("sync_background_source_cache");
  s.drive_background_cache = on_state("drive_background_cache");
  s.poll_workspace_previews = on_state("poll_workspace_previews");
  s.start_scrub_thumbnail_job = on_state("start_scrub_thumbnail_job");
  s.update_inline_preview = [calls](AppState&, const MediaInfo*, bool allowed) {
    ++calls->count["update_inline_preview"];
    calls->inline_allowed.push_back(allowed);
  };
  // The link preview stays offline: edits are counted, nothing is fetched.
  s.reference_preview_new = [] { return ReferencePreview{}; };
  s.set_reference_link = [calls](ReferencePreview&, const std::string&) {
    ++calls->count["set_reference_link"];
  };
  s.refresh_reference_link = [](ReferencePreview&) {};
  s.cancel_preview_fetches = [](ReferencePreview&) {};
  s.start_preview_fetches = [calls](ReferencePreview&) {
    ++calls->count["start_preview_fetches"];
    return false;
  };
  s.poll_dense_preview = [calls](AppState&) {
    ++calls->count["poll_dense_preview"];
    return std::optional<Result<void>>{};
  };
  s.verify_restarted_app = [calls] {
    ++calls->count["verify_restarted_app"];
    return ok();
  };
  // The update and tools threads end at once, touching no network and no tool.
  s.check_for_update = [](std::string_view, const CancelFlag&) -> Result<updates::UpdateStatus> {
    return fail("fake update check");
  };
  s.prune_update_cache = [](const fs::path&, const CancelFlag&) -> Result<updates::CleanupReport> {
    return fail("fake cache cleaning");
  };
  s.check_media_tools = [](const CancelFlag&) -> Result<std::vector<tools::Health>> {
    return fail("fake tool check");
  };
  s.repair_tools = [](const fs::path&, std::string_view, std::string_view, const CancelFlag&,
                      const ProgressSender&) -> Result<updates::RepairReceipt> {
    return fail("fake tool repair");
  };
  s.rollback_tools = [](const fs::path&, const CancelFlag&) -> Result<updates::RepairReceipt> {
    return fail("fake tool rollback");
  };
  return s;
}

// A booted state on fake services.
inline std::unique_ptr<shell::AppState> fake_state(std::shared_ptr<ShellCalls> calls) {
  return shell::app_boot(std::make_shared<const shell::ShellServices>(fake_services(calls))).state;
}

// A booted state on fake services whose mode switch is the real one (the
// counting fakes of everything else kept).
inline std::unique_ptr<shell::AppState> fake_state_real_switch(std::shared_ptr<ShellCalls> calls) {
  shell::ShellServices services = fake_services(std::move(calls));
  services.switch_workflow_mode = shell::default_services().switch_workflow_mode;
  return shell::app_boot(std::make_shared<const shell::ShellServices>(std::move(services))).state;
}

// Writes a tiny colour configuration with one entry per (name, is data).
inline void write_ocio_config(const std::filesystem::path& file,
                              const std::vector<std::pair<std::string, bool>>& spaces) {
  std::ofstream out(file, std::ios::binary);
  out << "ocio_profile_version: 2\ncolorspaces:\n";
  for (const auto& [name, data] : spaces)
    out << "  - !<ColorSpace>\n    name: " << name
        << "\n    family: Test\n    isdata: " << (data ? "true" : "false") << "\n";
}

// Ticks the state until `done` holds; false after 60 s, a bound far above a
// loaded machine and far below a hang.
inline bool tick_until(shell::AppState& s, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    (void)shell::app_update(s, shell::msg::Tick{});
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits until `done` holds, at most 30 s.
inline bool wait_for(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace velk::testing
