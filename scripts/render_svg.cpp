// Renders an SVG file to a PNG of the SVG's own size with a transparent
// background: render_svg IN.svg OUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_svg IN.svg OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "render_svg: cannot read %s\n", argv[1]);
    return 1;
  }
  QImage img(svg.defaultSize(), QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p);
  p.end();
  if (!img.save(QString::fromLocal8Bit(argv[2]), "PNG", 9)) {
    std::fprintf(stderr, "render_svg: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
