#include "desktop/fonts.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

namespace velk::desktop {

const std::vector<QString>& embedded_font_resources() {
  static const std::vector<QString> paths = {
      QStringLiteral(":/velk/fonts/Pretendard-Regular.otf"),
      QStringLiteral(":/velk/fonts/Pretendard-Medium.otf"),
      QStringLiteral(":/velk/fonts/NotoSansCJK-Regular.ttc"),
  };
  return paths;
}

FontRegistration register_embedded_fonts() {
  FontRegistration out;
  for (const QString& path : embedded_font_resources()) {
    // The resource is compiled in: adding it by path maps it without a copy.
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      out.problems.push_back(fmt::format(
          "font {} did not register; the system font stands in for it", path.toStdString()));
      continue;
    }
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      if (!out.families.contains(family)) out.families.push_back(family);
    }
  }
  QFont font = QApplication::font();
  font.setFamilies(interface_families());
  font.setPixelSize(kInterfacePixelSize);
  QApplication::setFont(font);
  return out;
}

}  // namespace velk::desktop
