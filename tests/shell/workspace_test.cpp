// Workspaces: each workflow mode keeps its form across switches, first
// visits get their mode's defaults, a switch stops the per-selection workers,
// and a restore re-checks the colour spaces when the configuration changed.

#include "shell/workspace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "records/preset.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/form_edits.hpp"
#include "shell/status_line.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state_real_switch;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;

// Switches through the same message a click on the tab sends, so the tests cover the whole path
// and not just the mode switch. The message holds the tab as a plain byte.
void show(AppState& s, Tab tab) { app_update(s, msg::TabSelected{static_cast<std::uint8_t>(tab)}); }

TEST(Workspace, EachModeKeepsItsFormAcrossARoundTrip) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  // Each value differs from what a first visit to another mode gives, so one that leaked across a
  // switch would be noticed.
  s->form.inputs = {{"/in/a.mov"}, {"/in/b.mov"}};
  s->form.conversion_kind = ConversionKind::MovAces;
  s->form.crf = 30;
  s->form.fps_text = "25";
  s->form.output_target = fs::path("/out/a.mp4");
  s->form.output_target_chosen = true;
  s->status.status_text = "convert status";

  show(*s, Tab::Reference);
  // First visit of Reference: GIF, 480, Clip, IN/OUT "0.000", no inputs.
  EXPECT_EQ(s->nav.active_mode, WorkflowMode::Reference);
  EXPECT_EQ(s->form.codec, Codec::Gif);
  EXPECT_EQ(s->form.width_text, "480");
  EXPECT_EQ(s->form.conversion_kind, ConversionKind::Clip);
  EXPECT_EQ(s->form.trim_start_text, "0.000");
  EXPECT_EQ(s->form.trim_end_text, "0.000");
  EXPECT_EQ(s->form.scene_export_scope, "selected_range");
  EXPECT_TRUE(s->form.inputs.empty());
  EXPECT_FALSE(s->form.output_target);
  EXPECT_EQ(s->form.crf, 18) << "the start-up options, not the Convert form";
  EXPECT_EQ(s->status.status_text, "영상 파일을 선택해주세요.") << "not the Convert status";
  // Marks the Reference form, to be looked for in Grid, where it must be absent, and again on the
  // return to Reference.
  s->form.reference_link_text = "https://example.invalid/v";
  s->status.status_text = "reference status";

  show(*s, Tab::Grid);
  EXPECT_EQ(s->form.grid_sizing_text, "전체 해상도 지정");
  EXPECT_EQ(s->form.width_text, "1920");
  EXPECT_EQ(s->form.height_text, "1080");
  EXPECT_EQ(s->form.conversion_kind, ConversionKind::Video);
  // Grid starts from its own defaults and does not inherit the form that was on screen before it.
  EXPECT_TRUE(s->form.reference_link_text.empty());
  s->form.inputs = {{"/g/1.png"}};
  s->form.columns_text = "3";

  show(*s, Tab::Convert);
  EXPECT_EQ(s->form.inputs.size(), 2u);
  EXPECT_EQ(s->form.conversion_kind, ConversionKind::MovAces);
  EXPECT_EQ(s->form.crf, 30);
  EXPECT_EQ(s->form.fps_text, "25");
  EXPECT_EQ(s->form.output_target, fs::path("/out/a.mp4"));
  EXPECT_TRUE(s->form.output_target_chosen);
  EXPECT_EQ(s->status.status_text, "convert status");
  // The map holds the modes that are not on screen. Convert's entry was taken out when it was
  // restored, which leaves Reference and Grid.
  EXPECT_EQ(s->nav.workspaces.size(), 2u);
  EXPECT_FALSE(s->nav.workspaces.contains(WorkflowMode::Convert));

  show(*s, Tab::Reference);
  EXPECT_EQ(s->form.reference_link_text, "https://example.invalid/v");
  EXPECT_EQ(s->status.status_text, "reference status");
  show(*s, Tab::Grid);
  EXPECT_EQ(s->form.columns_text, "3");
  ASSERT_EQ(s->form.inputs.size(), 1u);
  EXPECT_EQ(s->form.inputs[0].path, "/g/1.png");
}

TEST(Workspace, ThePlayersMoveAndEverythingElseIsCopied) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  s->preview.reference_preview.link_text = "loaded";
  // Capturing moves the preview out of the AppState, so it is not a plain read: whoever calls it
  // has to restore a workspace afterwards.
  Workspace ws = capture_workspace(*s);
  EXPECT_EQ(ws.reference_preview.link_text, "loaded");
  EXPECT_TRUE(s->preview.reference_preview.link_text.empty()) << "AppState gets a fresh one";
  // The options are computed from the form after the capture and still match, so the form itself
  // was copied and left in place.
  EXPECT_EQ(ws.options, options_from_form(*s));
}

TEST(Workspace, TheActiveModeChangesNothing) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  std::atomic<bool> release{false};
  // This worker ignores the cancel flag and ends on release alone, so a switch that tried to join
  // it would hang here.
  s->jobs.probe.thread.emplace([&release] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const std::uint64_t probe_id = s->jobs.probe.id;
  const std::uint64_t scrub_id = s->jobs.scrub_request_id;
  // A fresh state is in Convert, so this asks for the mode that is already active. The value 3 on
  // the next line is turned away in the same manner.
  EXPECT_TRUE(switch_workflow_mode(*s, WorkflowMode::Convert).empty());
  EXPECT_TRUE(switch_workflow_mode(*s, static_cast<WorkflowMode>(3)).empty());
  EXPECT_TRUE(s->jobs.probe.thread.has_value()) << "no join";
  EXPECT_FALSE(s->jobs.probe.cancel.is_set());
  EXPECT_EQ(s->jobs.probe.id, probe_id);
  EXPECT_EQ(s->jobs.scrub_request_id, scrub_id);
  EXPECT_TRUE(s->nav.workspaces.empty());
  // Has to come before the join, which would otherwise wait without end.
  release = true;
  s->jobs.probe.join();
}

TEST(Workspace, ASwitchCancelsAndJoinsTheThreeWorkers) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  std::atomic<int> started{0};
  std::atomic<int> cancelled{0};
  // A worker that runs until its flag is set, or gives up after a minute.
  auto worker = [&started, &cancelled](CancelFlag flag) {
    return std::thread([flag, &started, &cancelled] {
      ++started;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!flag.is_set() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Counts just the workers that saw their flag. One that ran out its minute is left out, so a
      // missed cancel fails the comparison instead of hanging the test.
      if (flag.is_set()) ++cancelled;
    });
  };
  s->jobs.probe.thread = worker(s->jobs.probe.cancel);
  s->jobs.scrub.thread = worker(s->jobs.scrub.cancel);
  s->jobs.range.thread = worker(s->jobs.range.cancel);
  // The threads were put in by hand, so the running marks a normal start would set are set here
  // too.
  s->jobs.scrub.running = s->jobs.range.running = s->jobs.probe.running = true;
  while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::uint64_t probe_id = s->jobs.probe.id;
  const std::uint64_t scrub_id = s->jobs.scrub_request_id;

  reset_mode_transients(*s);
  EXPECT_TRUE(s->jobs.probe.running) << "the probe flag is left alone";
  // The id moves on so that a result the old probe had already sent is recognised as stale. The
  // scrub requests have a counter of their own, which moves for the same reason.
  EXPECT_EQ(s->jobs.probe.id, probe_id + 1);
  EXPECT_EQ(s->jobs.scrub_request_id, scrub_id + 1);
  EXPECT_FALSE(s->jobs.scrub.running);
  EXPECT_FALSE(s->jobs.range.running);

  // Read without waiting, which works because the reset joined all three threads before it
  // returned.
  EXPECT_EQ(cancelled, 3);

  // The same through a switch: each worker ends by its flag, not by giving up.
  started = 0;
  cancelled = 0;
  // New flags, so that one set by the reset above cannot end the new workers at once.
  s->jobs.probe.cancel = CancelFlag{};
  s->jobs.scrub.cancel = CancelFlag{};
  s->jobs.range.cancel = CancelFlag{};
  s->jobs.probe.thread = worker(s->jobs.probe.cancel);
  s->jobs.scrub.thread = worker(s->jobs.scrub.cancel);
  s->jobs.range.thread = worker(s->jobs.range.cancel);
  while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  switch_workflow_mode(*s, WorkflowMode::Grid);
  EXPECT_EQ(cancelled, 3);
  EXPECT_FALSE(s->jobs.probe.thread);
  EXPECT_FALSE(s->jobs.scrub.thread);
  EXPECT_FALSE(s->jobs.range.thread);
  // One step for the direct reset and one for the switch, so the switch resets exactly once.
  EXPECT_EQ(s->jobs.probe.id, probe_id + 2);
}

TEST(Workspace, ARestoreRechecksTheSpacesWhenTheConfigurationChanged) {
  TempFolder dir;
  // The two space names the workspaces use exist in a.ocio but not in b.ocio, which makes a change
  // from a to b lose them.
  velk::testing::write_ocio_config(dir / "a.ocio",
                                   {{"ACES - ACEScg", false}, {"Output - sRGB", false}});
  velk::testing::write_ocio_config(dir / "b.ocio", {{"Raw", true}, {"Linear", false}});
  struct Case {
    const char* what;
    ConversionKind kind;
    fs::path stored;   // the workspace's configuration
    fs::path current;  // the configuration set meanwhile
    bool error;
  };
  // The last case compares equal although the text differs, because paths are compared by their
  // elements and a doubled separator adds none. Its spaces are not in b.ocio either, so the
  // missing error shows that no check was made for an unchanged configuration.
  const Case cases[] = {
      {"MovAces under a config without its spaces", ConversionKind::MovAces, dir / "a.ocio",
       dir / "b.ocio", true},
      {"ExrExtract likewise", ConversionKind::ExrExtract, dir / "a.ocio", dir / "b.ocio", true},
      {"Video needs no spaces", ConversionKind::Video, dir / "a.ocio", dir / "b.ocio", false},
      {"the same path spelt a//b", ConversionKind::MovAces, dir.path().string() + "//b.ocio",
       dir / "b.ocio", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
    Workspace ws = new_workspace(s->form.options_snapshot, WorkflowMode::Convert);
    ws.kind = c.kind;
    ws.options.config = c.stored;
    ws.options.input_space = "ACES - ACEScg";
    ws.options.output_space = "Output - sRGB";
    // Acts as if the user had loaded another configuration while this workspace was put away: the
    // path and its list of spaces change together, as a real load would leave them.
    s->form.ocio_config_path = c.current;
    s->form.colour_spaces = read_ocio_colorspaces(c.current).value();
    // Cleared first, so an error found after the restore must come from the restore.
    s->form.ocio_error.reset();
    restore_workspace(*s, std::move(ws));
    if (c.error)
      EXPECT_EQ(s->form.ocio_error, std::string(workspace_text::kReselectSpaces));
    else
      EXPECT_FALSE(s->form.ocio_error);
    EXPECT_EQ(s->form.ocio_config_path, c.current) << "the configuration stays the global one";
  }
}

TEST(Workspace, AGridJobStatusIsShownWhenGridIsShownAgain) {
  auto s = fake_state_real_switch(std::make_shared<ShellCalls>());
  show(*s, Tab::Grid);
  // Records which mode owns the job. Statuses of the job go to that mode, whichever one is on
  // screen.
  s->nav.job_mode = static_cast<std::uint8_t>(WorkflowMode::Grid);
  s->jobs.job.running = true;
  show(*s, Tab::Convert);
  set_status(*s, "convert side");
  // Convert is on screen, so the text is kept with Grid's workspace and the visible status stays
  // as it was.
  set_job_status(*s, "그리드 2/5");
  EXPECT_EQ(s->status.status_text, "convert side");
  // The job ends before the return to Grid, so the text shown there is the stored one and not a
  // new report.
  s->jobs.job.running = false;
  show(*s, Tab::Grid);
  EXPECT_EQ(s->status.status_text, "그리드 2/5");
  // The job's text must not have reached Convert's workspace either.
  show(*s, Tab::Convert);
  EXPECT_EQ(s->status.status_text, "convert side");
}

}  // namespace
}  // namespace velk::shell
