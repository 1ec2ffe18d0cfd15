#include "desktop/file_drag.hpp"

#include <QDrag>
#include <QGuiApplication>
#include <QUrl>

#include "views/drag_out.hpp"

namespace velk::desktop {

namespace fs = std::filesystem;

namespace {
bool g_dragging = false;  // GUI thread only
}  // namespace

std::unique_ptr<QMimeData> file_drag_mime(const fs::path& canonical) {
  // Percent-encoded from the path's bytes, so a name that is not UTF-8 reaches
  // the target as it is on disk.
  const QByteArray bytes = QByteArray::fromStdString(canonical.native());
  auto mime = std::make_unique<QMimeData>();
  mime->setUrls({QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"))});
  return mime;
}

Result<bool> run_file_drag(QWidget* source, const fs::path& path) {
  if (g_dragging) return false;
  g_dragging = true;
  Result<bool> result = views::drag_out_files(
      path, [] { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); },
      [source](const fs::path& canonical) {
        // Qt deletes the drag once it is over; on X11 only after the target
        // has fetched the data, which may be after exec returned.
        auto* drag = new QDrag(source);
        drag->setMimeData(file_drag_mime(canonical).release());
        return drag->exec(Qt::CopyAction) == Qt::CopyAction;
      });
  g_dragging = false;
  return result;
}

bool drop_from_outside(const QObject* drag_source) { return drag_source == nullptr; }

}  // namespace velk::desktop
