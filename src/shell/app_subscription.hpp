#pragma once
// What the run loop listens to: always the window and keyboard listener, and
// a periodic Tick timer only while something is pending (none when idle).
// app_event_filter maps the few window and key events the application reacts
// to onto messages; the toolkit side translates its events into UiEvent.
//
// Threads: GUI thread; both functions only read.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/app_state.hpp"
#include "shell/message.hpp"

namespace velk::shell {

struct Subscription {
  // The window and keyboard listener is always on.
  bool listener = true;
  // The Tick timer's interval; absent while idle.
  std::optional<std::chrono::milliseconds> tick_interval;
};

inline constexpr std::chrono::milliseconds kPlaybackTick{16};
inline constexpr std::chrono::milliseconds kInlinePreviewTick{40};
inline constexpr std::chrono::milliseconds kBusyTick{80};

// The first of the busy conditions that holds (1 to 19), or 0 when idle.
int busy_condition(const AppState& s);
Subscription app_subscription(const AppState& s);

// A toolkit-neutral window or keyboard event.
struct UiEvent {
  enum class Kind : std::uint8_t {
    FileDropped,
    FocusGained,
    FocusLost,
    KeyPressed,
    KeyReleased,
    ModifiersChanged,
    Other,
  };
  // The keys with names that matter here; Character means `text` holds it.
  enum class Key : std::uint8_t {
    Character,
    Tab,
    Space,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    ArrowDown,
    OtherNamed,
  };
  Kind kind = Kind::Other;
  std::filesystem::path path;  // FileDropped
  Key key = Key::OtherNamed;   // KeyPressed, KeyReleased
  std::string text;            // the character of a Character key, UTF-8
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool logo = false;
};

// Whether a widget already took the event (a text field took the key).
enum class EventStatus : std::uint8_t { Ignored, Captured };

// The message of one event, or nothing. `window` names the window; one window exists.
std::optional<Message> app_event_filter(const UiEvent& event, EventStatus status,
                                        std::uint64_t window = 0);

}  // namespace velk::shell
