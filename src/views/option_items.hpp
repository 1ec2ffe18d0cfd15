#pragma once
// The options pick lists offer: a key the program works with and a label
// already translated into the state's UI language.

#include <string>
#include <string_view>
#include <utility>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

using shell::LabeledOption;

// One entry of a fixed option table: the key and its Korean label.
using OptionEntry = std::pair<std::string_view, std::string_view>;

namespace option_items_text {
inline constexpr std::string_view kVideoOnly = "영상만 (MP4)";
inline constexpr std::string_view kAudioOnly = "음악만 (MP3)";
inline constexpr std::string_view kVideoAndAudio = "MP4 영상+음악";
}  // namespace option_items_text

// The key unchanged; the three download selectors ("bestvideo", "bestaudio",
// "best", compared exactly) get labels of their own, any other key is its own
// label; the label is translated.
LabeledOption download_format_label(const shell::AppState& state, std::string_view key);
// The key unchanged, the Korean label translated.
LabeledOption localize_option_label(const OptionEntry& entry, const shell::AppState& state);

}  // namespace velk::views
