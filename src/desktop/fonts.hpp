#pragma once
// The interface fonts compiled in as Qt resources: Pretendard Regular and
// Medium and Noto Sans CJK (the collection, for face "Noto Sans CJK KR").
// GUI thread, after the QApplication exists.

#include <QStringList>
#include <string>
#include <vector>

namespace velk::desktop {

// The families the interface asks for, in fallback order, at 16 pixels.
inline const QStringList& interface_families() {
  static const QStringList families = {QStringLiteral("Pretendard"),
                                       QStringLiteral("Noto Sans CJK KR")};
  return families;
}
inline constexpr int kInterfacePixelSize = 16;

struct FontRegistration {
  // The families that registered, in the order of the embedded files.
  QStringList families;
  // One log line per font that did not register.
  std::vector<std::string> problems;
};

// Registers every embedded font and makes the interface families the
// application font. A font that does not register leaves the system font in
// its place and gives one problem line.
FontRegistration register_embedded_fonts();

// The resource paths of the embedded fonts.
const std::vector<QString>& embedded_font_resources();

}  // namespace velk::desktop
