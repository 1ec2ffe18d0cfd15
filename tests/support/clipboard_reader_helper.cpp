// clipboard_reader_helper OUT: reads the system clipboard as another program
// pastes from it, for the desktop's clipboard tests on a virtual X display.
// It writes to OUT one line "uri <encoded URL>" per URL of text/uri-list,
// "gif <byte count> <first six bytes>" when image/gif is offered, then
// "done", and quits.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) return 2;
  QFile out(QString::fromLocal8Bit(argv[1]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
  QTimer::singleShot(0, &app, [&] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data != nullptr) {
      for (const QUrl& u : data->urls()) out.write("uri " + u.toEncoded() + "\n");
      if (data->hasFormat(QStringLiteral("image/gif"))) {
        const QByteArray gif = data->data(QStringLiteral("image/gif"));
        out.write("gif " + QByteArray::number(gif.size()) + " " + gif.left(6) + "\n");
      }
    }
    out.write("done\n");
    out.flush();
    app.quit();
  });
  return app.exec();
}
