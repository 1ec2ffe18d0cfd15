#pragma once
// The interface fonts: Pretendard Regular and Medium, embedded in the
// program, and Noto Sans CJK (the collection, for face "Noto Sans CJK KR"),
// the installed file found through fontconfig. GUI thread, after the
// QApplication exists.

#include <QStringList>
#include <optional>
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
  // The families that registered, in the order Pretendard Regular, Medium,
  // Noto Sans CJK.
  QStringList families;
  // One log line per font that did not register.
  std::vector<std::string> problems;
};

// Registers the embedded fonts and the installed CJK collection and makes
// the interface families the application font. A font that does not register
// leaves the system font in its place and gives one problem line. The
// collection (some 20 MB) is read on a thread of its own when the toolkit's
// font database does not list it already, so the first frame does not wait
// for it.
FontRegistration register_embedded_fonts();

// The file of the installed family `family` as fontconfig knows it, or
// nothing when no installed font has that family.
std::optional<std::string> installed_font_file(const std::string& family);

}  // namespace velk::desktop
