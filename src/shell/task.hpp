#pragma once
// What a message handler asks the run loop to do after it returns: a list of
// items carried out in order. The empty task does nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/message.hpp"

namespace velk::shell {

namespace task_item {

// A native file dialog. `result` builds the message of the user's choice
// (nothing when cancelled; one path for a single pick or a save).
struct FileDialog {
  enum class Kind : std::uint8_t { OpenFile, OpenFiles, OpenFolder, Save };
  Kind kind = Kind::OpenFile;
  std::string title;
  // (label, extensions without dots)
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  std::string proposed_name;
  std::optional<fs::path> start_folder;
  std::function<Message(std::optional<std::vector<fs::path>>)> result;
};
struct ClipboardText {
  std::string text;
};
struct FocusNext {};
struct FocusPrevious {};
struct FocusId {
  std::string id;
};
// Scrolls each named scrollable back to its start.
struct ScrollToStart {
  std::vector<std::string> ids;
};
// Drags a file out to other programs; `result` gets the error text, if any,
// and whether another program took the file.
struct DragOut {
  fs::path path;
  std::function<Message(std::optional<std::string> error, bool handed_over)> result;
};
struct LoadBackgroundImage {
  fs::path path;
  std::function<Message(BackgroundImageLoadResult, fs::path)> result;
};
// Sends a message to the dispatcher.
struct Dispatch {
  Message message;
};

}  // namespace task_item

using TaskItem =
    std::variant<task_item::FileDialog, task_item::ClipboardText, task_item::FocusNext,
                 task_item::FocusPrevious, task_item::FocusId, task_item::ScrollToStart,
                 task_item::DragOut, task_item::LoadBackgroundImage, task_item::Dispatch>;

struct Task {
  std::vector<TaskItem> items;

  bool empty() const { return items.empty(); }
  // This task's items followed by `other`'s.
  Task& then(Task other) {
    for (TaskItem& i : other.items) items.push_back(std::move(i));
    return *this;
  }
  static Task none() { return {}; }
  static Task of(TaskItem item) {
    Task t;
    t.items.push_back(std::move(item));
    return t;
  }
};

}  // namespace velk::shell
