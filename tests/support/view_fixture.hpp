#pragma once
// View tests: a booted state on fake services whose clock and saved-workspace
// look-up flag the test sets, and small queries over element trees.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_boot.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"
#include "support/shell_fakes.hpp"

namespace velk::testing {

struct ViewFixture {
  // The clock the views read; a fixed, far-from-zero instant unless moved.
  std::shared_ptr<shell::Clock::time_point> now = std::make_shared<shell::Clock::time_point>(
      shell::Clock::time_point{} + std::chrono::hours(1000));
  // What workspace_preview_busy answers.
  std::shared_ptr<bool> workspace_lookup = std::make_shared<bool>(false);
  std::unique_ptr<shell::AppState> state;

  ViewFixture() {
    shell::ShellServices svc = fake_services(std::make_shared<ShellCalls>());
    svc.now = [n = now] { return *n; };
    svc.workspace_preview_busy = [b = workspace_lookup](const shell::AppState&) { return *b; };
    state = shell::app_boot(std::make_shared<const shell::ShellServices>(std::move(svc))).state;
  }
  shell::AppState& s() { return *state; }
  // The indicator started `seconds` before now.
  void started_ago(double seconds) {
    state->status.job_started_at = *now - std::chrono::duration_cast<shell::Clock::duration>(
                                              std::chrono::duration<double>(seconds));
  }
};

// Every node of a kind, pre-order.
inline std::vector<const shell::Element*> all_of(const shell::Element& root,
                                                 shell::ElementKind kind) {
  return shell::find_all(root, [kind](const shell::Element& e) { return e.kind == kind; });
}

// The first node of a kind whose text is `text`, or null.
inline const shell::Element* find_kind_text(const shell::Element& root, shell::ElementKind kind,
                                            std::string_view text) {
  for (const shell::Element* e : all_of(root, kind))
    if (e->text == text) return e;
  return nullptr;
}

// The first button labelled `label`, or null.
inline const shell::Element* find_button(const shell::Element& root, std::string_view label) {
  return find_kind_text(root, shell::ElementKind::Button, label);
}

}  // namespace velk::testing
