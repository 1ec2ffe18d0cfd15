// test-labels: gui
// The desktop start without any display: our one "Error: " line and status 1,
// checked before the window toolkit loads (not its abort and advice). A stop
// signal closes the running window and the program ends by itself. The
// program's own services: every member is there, and the one the desktop
// fills, the logo, is made.

#include "desktop/desktop_main.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_processes.hpp"
#include "support/offscreen_app.hpp"
#include "support/test_support.hpp"

namespace velk::desktop {
namespace {

TEST(DesktopStart, WithoutADisplayPrintsOurOneLineErrorAndExitsWithOne) {
  // Unset and empty display variables alike; no platform named for Qt.
  for (const char* display : {"-u DISPLAY -u WAYLAND_DISPLAY", "DISPLAY= WAYLAND_DISPLAY="}) {
    testing::TempFolder dir;
    const std::string velk = std::string(VELK_BINARY_DIR) + "/velk";
    const int rc =
        testing::sh("env -u QT_QPA_PLATFORM " + std::string(display) +
                    " VELK_STATE_DIR=" + testing::quote(dir.path()) + " " + testing::quote(velk) +
                    " >" + testing::quote(dir / "out") + " 2>" + testing::quote(dir / "err"));
    EXPECT_EQ(rc, 1) << display;
    EXPECT_EQ(testing::read_file(dir / "err"),
              "Error: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
              "set); see velk --help for the command line, or velk serve for the local API\n")
        << display;
    EXPECT_EQ(testing::read_file(dir / "out"), "") << display;
  }
}

// The wait status of `pid`, which is killed (and the test failed) when it has not ended
// within a minute.
int wait_for_end(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the program did not end after the stop signal";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return status;
}

// Ctrl-C and SIGTERM close the window as the user would and the program exits
// with status 0 (not killed by the signal), whether the signal comes as soon
// as its handler is in place (before the window's event loop runs) or once
// the window is up and idle.
TEST(DesktopStart, AStopSignalClosesTheWindowAndTheProgramEndsCleanly) {
  const std::string velk = std::string(VELK_BINARY_DIR) + "/velk";
  for (const bool idle : {false, true}) {
    for (const int sig : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(idle ? "idle, " : "at once, ") + ::strsignal(sig));
      testing::TempFolder dir;
      const std::string err = (dir / "stderr").string();
      testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
      testing::ScopedEnv state("VELK_STATE_DIR", (dir / "state").string());
      testing::ScopedEnv display("DISPLAY", std::nullopt);
      testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
      const pid_t pid = testing::spawn_logged({velk}, dir.path());
      ASSERT_GE(pid, 0);
      bool handled = false;
      for (int i = 0; i < 6000 && !handled; ++i) {
        handled = testing::catches(pid, sig);
        if (!handled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(handled) << testing::read_file(err);
      if (idle) {
        // Up and waiting: its main thread asleep in the event loop's poll.
        const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
        for (int i = 0; i < 6000 && testing::read_file(wchan).find("poll") == std::string::npos;
             ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      ::kill(pid, sig);
      const int status = wait_for_end(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                                 << testing::read_file(err);
      EXPECT_EQ(testing::read_file(err).find("Sanitizer"), std::string::npos)
          << testing::read_file(err);
    }
  }
}

TEST(ProgramServices, EveryMemberIsThereAndTheLogoIsDecoded) {
  velk::testing::offscreen_app();
  const auto services = program_services();
  const shell::ShellServices& s = *services;
  const shell::EngineFacade& e = s.engine;
  // Every member of the services and of their engine operations: a member a
  // default leaves out is an empty function, and fails here rather than doing
  // nothing in the running program.
  const std::pair<const char*, bool> members[] = {
      {"resolve_tools", bool(s.resolve_tools)},
      {"state_dir", bool(s.state_dir)},
      {"load_state", bool(s.load_state)},
      {"save_state", bool(s.save_state)},
      {"find_ocio_config", bool(s.find_ocio_config)},
      {"read_ocio_colorspaces", bool(s.read_ocio_colorspaces)},
      {"getenv", bool(s.getenv)},
      {"now", bool(s.now)},
      {"wall_now", bool(s.wall_now)},
      {"load_prepared_update", bool(s.load_prepared_update)},
      {"current_app_bundle", bool(s.current_app_bundle)},
      {"read_update_intent", bool(s.read_update_intent)},
      {"verify_restarted_app", bool(s.verify_restarted_app)},
      {"load_background_image", bool(s.load_background_image)},
      {"build_studio_logo", bool(s.build_studio_logo)},
      {"reference_preview_new", bool(s.reference_preview_new)},
      {"refresh_reference_link", bool(s.refresh_reference_link)},
      {"set_reference_link", bool(s.set_reference_link)},
      {"start_preview_fetches", bool(s.start_preview_fetches)},
      {"cancel_preview_fetches", bool(s.cancel_preview_fetches)},
      {"drive_background_cache", bool(s.drive_background_cache)},
      {"drop_preview_worker", bool(s.drop_preview_worker)},
      {"switch_workflow_mode", bool(s.switch_workflow_mode)},
      {"refresh_input_previews", bool(s.refresh_input_previews)},
      {"start_library_thumbnails", bool(s.start_library_thumbnails)},
      {"start_input_thumbnails", bool(s.start_input_thumbnails)},
      {"start_range_thumbnails", bool(s.start_range_thumbnails)},
      {"stop_library_preview", bool(s.stop_library_preview)},
      {"update_inline_preview", bool(s.update_inline_preview)},
      {"sync_background_source_cache", bool(s.sync_background_source_cache)},
      {"poll_workspace_previews", bool(s.poll_workspace_previews)},
      {"workspace_preview_busy", bool(s.workspace_preview_busy)},
      {"poll_dense_preview", bool(s.poll_dense_preview)},
      {"start_scrub_thumbnail_job", bool(s.start_scrub_thumbnail_job)},
      {"start_preview_playback", bool(s.start_preview_playback)},
      {"stop_background_jobs", bool(s.stop_background_jobs)},
      {"save_settings", bool(s.save_settings)},
      {"update_manifest_url", bool(s.update_manifest_url)},
      {"check_for_update", bool(s.check_for_update)},
      {"prune_update_cache", bool(s.prune_update_cache)},
      {"install_update", bool(s.install_update)},
      {"rollback_update", bool(s.rollback_update)},
      {"check_media_tools", bool(s.check_media_tools)},
      {"tool_server_url", bool(s.tool_server_url)},
      {"repair_tools", bool(s.repair_tools)},
      {"rollback_tools", bool(s.rollback_tools)},
      {"send_error_report", bool(s.send_error_report)},
      {"engine.render_grid", bool(e.render_grid)},
      {"engine.run_desktop_batch", bool(e.run_desktop_batch)},
      {"engine.probe_media", bool(e.probe_media)},
      {"engine.extract_video_frames", bool(e.extract_video_frames)},
      {"engine.run_batch_frames_gui", bool(e.run_batch_frames_gui)},
      {"engine.collect_sequences", bool(e.collect_sequences)},
      {"engine.convert_sequence_to_video", bool(e.convert_sequence_to_video)},
      {"engine.convert_sequences_to_videos", bool(e.convert_sequences_to_videos)},
      {"engine.convert_video_to_aces", bool(e.convert_video_to_aces)},
      {"engine.run_batch_aces_gui", bool(e.run_batch_aces_gui)},
      {"engine.convert_aces_to_preview", bool(e.convert_aces_to_preview)},
      {"engine.extract_exr_layers", bool(e.extract_exr_layers)},
      {"engine.run_video_conversion", bool(e.run_video_conversion)},
      {"engine.extract_thumbnail", bool(e.extract_thumbnail)},
      {"engine.grab_preview_frame", bool(e.grab_preview_frame)},
      {"engine.load_scrub_tile", bool(e.load_scrub_tile)},
      {"engine.fetch_reference_for_edit", bool(e.fetch_reference_for_edit)},
      {"engine.export_reference_segment", bool(e.export_reference_segment)},
      {"engine.download_reference_video", bool(e.download_reference_video)},
      {"engine.build_edit_assets", bool(e.build_edit_assets)},
      {"engine.analyze_scenes_cached", bool(e.analyze_scenes_cached)},
      {"engine.export_scene_clips", bool(e.export_scene_clips)},
      {"engine.build_scrub_atlas", bool(e.build_scrub_atlas)},
      {"engine.import_batch_results", bool(e.import_batch_results)},
      {"engine.copy_gif_to_clipboard", bool(e.copy_gif_to_clipboard)},
      {"engine.open_in_explorer", bool(e.open_in_explorer)},
      {"engine.reveal_in_explorer", bool(e.reveal_in_explorer)},
      {"engine.list_media_folder", bool(e.list_media_folder)},
  };
  std::vector<std::string> missing;
  for (const auto& [name, present] : members)
    if (!present) missing.emplace_back(name);
  EXPECT_EQ(missing, std::vector<std::string>{});
  const shell::StudioLogo logo = s.build_studio_logo();
  ASSERT_TRUE(logo.light && logo.dark);
  EXPECT_GT(logo.light->width, 0u);
  EXPECT_GT(logo.dark->width, 0u);
}

}  // namespace
}  // namespace velk::desktop
