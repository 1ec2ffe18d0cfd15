#pragma once
// Small value types of the desktop core that the state, the messages and the
// views share: the screens, the workflow modes, the conversion kinds and the
// toolkit-neutral image handle.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velk::shell {

// The eight screens, in the sidebar's order.
enum class Tab : std::uint8_t {
  Convert = 0,
  Grid = 1,
  Reference = 2,
  Library = 3,
  Logs = 4,
  CliGuide = 5,
  Settings = 6,
  Feedback = 7,
};
inline constexpr std::size_t kTabCount = 8;

// The sidebar labels, by tab value.
inline constexpr std::array<std::string_view, kTabCount> kTabLabels = {
    "Convert", "Grid Maker", "레퍼런스", "Library", "Logs", "CLI Guide", "Settings", "피드백"};

// A byte read from outside (a message payload) as a tab; nothing when out of range.
inline bool tab_from_byte(std::uint8_t byte, Tab& out) {
  if (byte >= kTabCount) return false;
  out = static_cast<Tab>(byte);
  return true;
}

// The three workflow modes; the numbers are those of the first three tabs.
enum class WorkflowMode : std::uint8_t { Convert = 0, Grid = 1, Reference = 2 };
inline constexpr std::size_t kWorkflowModeCount = 3;
// A mode byte that names no mode (the job mode while no job is bound to one).
inline constexpr std::uint8_t kNoMode = 255;

inline constexpr std::string_view mode_label(WorkflowMode mode) {
  return kTabLabels[static_cast<std::size_t>(mode)];
}
// The workflow mode of a tab, when the tab is a workflow tab.
inline bool workflow_mode_of(Tab tab, WorkflowMode& out) {
  if (static_cast<std::uint8_t>(tab) >= kWorkflowModeCount) return false;
  out = static_cast<WorkflowMode>(tab);
  return true;
}

// The desktop form's conversion kind (written into the options as `operation`).
enum class ConversionKind : std::uint8_t {
  Video = 0,
  VideoSequence = 1,
  Clip = 2,
  SequenceVideo = 3,
  MovAces = 4,
  AcesPng = 5,
  ExrExtract = 6,
};
inline constexpr std::size_t kConversionKindCount = 7;
inline constexpr std::array<std::string_view, kConversionKindCount> kConversionKindNames = {
    "Video", "VideoSequence", "Clip", "SequenceVideo", "MovAces", "AcesPng", "ExrExtract"};
inline constexpr std::string_view conversion_kind_name(ConversionKind kind) {
  return kConversionKindNames[static_cast<std::size_t>(kind)];
}

// An image as it crosses from the core to the toolkit: encoded bytes (PNG,
// JPEG) or RGBA pixels, with a process-wide id so the toolkit converts each
// image once. Copies share the pixels.
struct ImageData {
  std::uint64_t id = 0;
  std::uint32_t width = 0;   // 0 for encoded bytes
  std::uint32_t height = 0;  // 0 for encoded bytes
  bool rgba = false;         // true: `bytes` holds width * height * 4 bytes
  std::string bytes;
};
using ImageHandle = std::shared_ptr<const ImageData>;

// A new handle with a fresh id.
inline ImageHandle make_image(std::string bytes, bool rgba = false, std::uint32_t width = 0,
                              std::uint32_t height = 0) {
  static std::atomic<std::uint64_t> next_id{1};
  auto data = std::make_shared<ImageData>();
  data->id = next_id.fetch_add(1, std::memory_order_relaxed);
  data->width = width;
  data->height = height;
  data->rgba = rgba;
  data->bytes = std::move(bytes);
  return data;
}

}  // namespace velk::shell
