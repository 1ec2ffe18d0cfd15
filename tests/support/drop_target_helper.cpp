// drop_target_helper OUT X Y W H: a window at (X, Y), W × H, that takes file
// drops as copies, for the desktop's drag-out tests on a virtual X display.
// It appends one line per happening to OUT, flushed at once so a test can
// follow along: "ready" once the window has painted, "enter" and "move" for
// each drag event over it, then for a drop "url <encoded URL>" per URL,
// "text <mime text>" when there is one, "drop" and it quits. It also quits on
// its own after two minutes, so no window outlives a stuck test.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DropTarget : public QWidget {
 public:
  explicit DropTarget(const QString& out) : out_(out) {
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("drop target"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(40, 90, 160));
    if (!ready_) {
      ready_ = true;
      write("ready");
    }
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    write("enter");
    take(e);
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    take(e);
    write("move");
  }
  void dropEvent(QDropEvent* e) override {
    for (const QUrl& u : e->mimeData()->urls()) write("url " + u.toEncoded());
    if (e->mimeData()->hasText()) write("text " + e->mimeData()->text().toUtf8());
    take(e);
    write("drop");
    // After this event returns the toolkit tells the source the drop is done.
    QTimer::singleShot(200, qApp, &QCoreApplication::quit);
  }

 private:
  static void take(QDropEvent* e) {
    if (!e->mimeData()->hasUrls()) return;
    e->setDropAction(Qt::CopyAction);
    e->accept();
  }
  void write(const QByteArray& line) {
    QFile f(out_);
    if (!f.open(QIODevice::Append)) return;
    f.write(line + "\n");
  }

  QString out_;
  bool ready_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() != 6) {
    std::fprintf(stderr, "usage: drop_target_helper OUT X Y W H\n");
    return 64;
  }
  DropTarget window(args[1]);
  window.setGeometry(args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt());
  window.show();
  QTimer::singleShot(120'000, &app, &QCoreApplication::quit);
  return QApplication::exec();
}
