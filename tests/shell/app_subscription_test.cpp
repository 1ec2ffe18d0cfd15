// When the tick timer runs and how fast, and which window and key events
// become messages.

#include "shell/app_subscription.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "support/shell_fakes.hpp"

namespace velk::shell {
namespace {

using namespace std::chrono_literals;
using velk::testing::fake_state;
using velk::testing::ShellCalls;

// Each case takes a fresh state, applies one setter and asks for the subscription without ticking,
// so the interval depends on the state alone. The expected values are 16, 40 or 80 ms, or no timer
// at all, and the event listener must be present in every case.
TEST(Subscription, IntervalByState) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> set;
    std::optional<std::chrono::milliseconds> interval;
  };
  const Case cases[] = {
      {"idle", [](AppState&) {}, std::nullopt},
      {"idle with an open library card and no preview",
       [](AppState& s) { s.library.library_menu_item = fs::path("/a.gif"); }, std::nullopt},
      {"conversion alone", [](AppState& s) { s.jobs.job.running = true; }, 80ms},
      {"conversion with an inline preview at full rate",
       [](AppState& s) {
         // A job alone asks for 80 ms and a shown preview for 40 ms; together they must give the
         // faster one.
         s.jobs.job.running = true;
         s.preview.library_preview.shown = fs::path("/a.mp4");
       },
       40ms},
      {"inline preview slow",
       [](AppState& s) {
         // Same state as above plus the slow flag, which takes the preview back to 80 ms.
         s.jobs.job.running = true;
         s.preview.library_preview.shown = fs::path("/a.mp4");
         s.preview.library_preview.slow = true;
       },
       80ms},
      {"playing", [](AppState& s) { s.preview.playing = true; }, 16ms},
      {"repair alone does not tick", [](AppState& s) { s.jobs.tool_repair_running = true; },
       std::nullopt},
      {"update lock alone does not tick", [](AppState& s) { s.jobs.app_update_lock = true; },
       std::nullopt},
      {"reference editor on its tab",
       [](AppState& s) {
         // The tab and the loaded media are both needed; the next case has only the media and gets
         // no timer.
         s.nav.tab = Tab::Reference;
         s.preview.reference_editor_media = MediaInfo{};
       },
       80ms},
      {"reference editor on another tab",
       [](AppState& s) { s.preview.reference_editor_media = MediaInfo{}; }, std::nullopt},
      {"pending thumbnails", [](AppState& s) { s.jobs.input_thumbs_pending = 1; }, 80ms},
      {"install intent", [](AppState& s) { s.update.install_intent_pending = true; }, 80ms},
      {"metadata fetch",
       [](AppState& s) { s.preview.reference_preview.metadata_fetch_running = true; }, 80ms},
  };
  for (const Case& c : cases) {
    auto calls = std::make_shared<ShellCalls>();
    auto s = fake_state(calls);
    c.set(*s);
    Subscription sub = app_subscription(*s);
    EXPECT_TRUE(sub.listener);
    EXPECT_EQ(sub.tick_interval, c.interval) << c.what;
  }
}

TEST(Subscription, ATypedLinkKeepsTheTimerUntilItsLookUpCanStart) {
  // The real link preview: an accepted link waits out its typing pause, which
  // only ticks can end.
  auto calls = std::make_shared<ShellCalls>();
  // Only the three services of the link preview are replaced by real ones; all others stay fake.
  // They must be in place before the boot, which receives the services as const.
  ShellServices services = velk::testing::fake_services(calls);
  const ShellServices real = default_services();
  services.reference_preview_new = real.reference_preview_new;
  services.set_reference_link = real.set_reference_link;
  services.cancel_preview_fetches = real.cancel_preview_fetches;
  auto s = app_boot(std::make_shared<const ShellServices>(std::move(services))).state;
  s->nav.tab = Tab::Reference;
  (void)app_update(*s, msg::ReferenceLinkEdited{"https://www.youtube.com/watch?v=abcdefghijk"});
  // The link has been accepted but its look-up has not begun, so the timer is the only thing that
  // can move it on. Replacing the text with one that is refused must also drop that wait.
  EXPECT_EQ(app_subscription(*s).tick_interval, 80ms);
  (void)app_update(*s, msg::ReferenceLinkEdited{"not a link"});
  EXPECT_EQ(app_subscription(*s).tick_interval, std::nullopt) << "a refused link waits for nothing";
}

// Builds a key press and leaves the modifier flags at their defaults; the table adds modifiers
// through its own helper. The text matters for Character keys, which are told apart by it.
UiEvent key(UiEvent::Key k, std::string text = {}) {
  UiEvent e;
  e.kind = UiEvent::Kind::KeyPressed;
  e.key = k;
  e.text = std::move(text);
  return e;
}

TEST(EventFilter, Table) {
  using K = UiEvent::Key;
  // Takes the event by value and returns the changed copy, so a row can be written as one
  // expression.
  auto with = [](UiEvent e, bool shift, bool ctrl, bool alt) {
    e.shift = shift;
    e.ctrl = ctrl;
    e.alt = alt;
    return e;
  };
  UiEvent drop;
  drop.kind = UiEvent::Kind::FileDropped;
  drop.path = "/media/clip.mov";
  UiEvent focus_lost;
  focus_lost.kind = UiEvent::Kind::FocusLost;
  // Starts from the same "i" press as the first row and changes only the kind, so the kind alone
  // must be what refuses it.
  UiEvent release = key(K::Character, "i");
  release.kind = UiEvent::Kind::KeyReleased;
  struct Case {
    const char* what;
    UiEvent event;
    EventStatus status;
    // The expected position of the message in the Message variant, or nullopt when the event
    // yields none. Inserting or moving a message shifts these numbers.
    std::optional<std::size_t> variant;
  };
  const EventStatus kFree = EventStatus::Ignored;
  const EventStatus kTaken = EventStatus::Captured;
  const Case cases[] = {
      {"i", key(K::Character, "i"), kFree, 26},
      {"I folds to i", key(K::Character, "I"), kFree, 26},
      {"i captured by a text field", key(K::Character, "i"), kTaken, std::nullopt},
      {"o", key(K::Character, "o"), kFree, 27},
      {"Ctrl+O", with(key(K::Character, "O"), false, true, false), kFree, 49},
      {"Ctrl+Shift+O", with(key(K::Character, "O"), true, true, false), kFree, 49},
      {"Ctrl+I", with(key(K::Character, "i"), false, true, false), kFree, std::nullopt},
      {"Alt+O", with(key(K::Character, "o"), false, false, true), kFree, std::nullopt},
      {"x", key(K::Character, "x"), kFree, std::nullopt},
      {"Tab", key(K::Tab), kFree, 15},
      {"Space", key(K::Space), kFree, 24},
      {"Left", key(K::ArrowLeft), kFree, 25},
      {"Right", key(K::ArrowRight), kFree, 25},
      {"Down", key(K::ArrowDown), kFree, std::nullopt},
      {"key release", release, kFree, std::nullopt},
      {"drop while captured", drop, kTaken, 2},
      {"focus lost while captured", focus_lost, kTaken, 97},
  };
  for (const Case& c : cases) {
    auto m = app_event_filter(c.event, c.status);
    EXPECT_EQ(m ? std::optional<std::size_t>(m->index()) : std::nullopt, c.variant) << c.what;
  }
  // The table compares only message numbers, so the contents are checked here. Left and Right, for
  // example, share number 25 and differ only in the sign of step.
  auto back = app_event_filter(with(key(K::Tab), true, false, false), kFree);
  EXPECT_TRUE(std::get<msg::FocusMove>(*back).backwards) << "Shift+Tab moves back";
  EXPECT_EQ(std::get<msg::StepFrame>(*app_event_filter(key(K::ArrowLeft), kFree)).step, -1);
  EXPECT_EQ(std::get<msg::FileDropped>(*app_event_filter(drop, kTaken)).path, drop.path);
  EXPECT_FALSE(std::get<msg::WindowFocusChanged>(*app_event_filter(focus_lost, kFree)).focused);
}

}  // namespace
}  // namespace velk::shell
