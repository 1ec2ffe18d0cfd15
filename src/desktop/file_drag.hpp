#pragma once
// Dragging a Library result out of the window into another program, on Qt:
// the checks of views/drag_out (file, left button still held by
// QGuiApplication::mouseButtons, file again, canonical path), then a QDrag
// offering the one file URL for copying. QDrag::exec runs a nested event
// loop, so the caller posts this to the GUI thread and never runs it inside
// a message drain; the drag's source is the main window, since a card may be
// rebuilt away while the loop runs.
//
// Threads: GUI thread only. One drag at a time: a request while one runs
// answers false at once.

#include <QMimeData>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "base/result.hpp"

namespace velk::desktop {

// The drag's data: exactly one file URL of `canonical`.
std::unique_ptr<QMimeData> file_drag_mime(const std::filesystem::path& canonical);

// Runs the drag-out of `path` from `source`: a failure text, or true when
// the target took a copy (false: cancelled, refused, not a copy, the button
// already up, or another drag running).
Result<bool> run_file_drag(QWidget* source, const std::filesystem::path& path);

// Whether a drop may be taken: only drags from other programs (a drag that
// started in this process has a source object).
bool drop_from_outside(const QObject* drag_source);

}  // namespace velk::desktop
