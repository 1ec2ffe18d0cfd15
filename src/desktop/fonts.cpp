/*
 * Registers the font files linked into the program, looks up the installed CJK font through
 * fontconfig, and then sets the application font. Failures are collected as text lines and do not
 * stop the later steps, so the application font is set in each case. The CJK file may still be
 * loading on a pool thread when the function returns.
 */
#include "desktop/fonts.hpp"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

// The Pretendard files, embedded at build time (cmake/desktop_resources.cmake).
extern "C" const char velk_font_pretendard_regular_otf_start[];
// Only the addresses of these symbols matter: end minus start is the file's length in bytes.
extern "C" const char velk_font_pretendard_regular_otf_end[];
extern "C" const char velk_font_pretendard_medium_otf_start[];
extern "C" const char velk_font_pretendard_medium_otf_end[];

namespace velk::desktop {

namespace {

constexpr const char* kCjkFamily = "Noto Sans CJK KR";

struct EmbeddedFont {
  const char* name;
  const char* start;
  const char* end;
};

// Two weights can report the same family name, so a name already listed is skipped.
void add_families(int id, QStringList& families) {
  for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
    if (!families.contains(family)) families.push_back(family);
  }
}

}  // namespace

// Asks fontconfig for the fonts of the family, with only the file property filled in. The smart
// pointers release the fontconfig objects on each return path.
std::optional<std::string> installed_font_file(const std::string& family) {
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(),
                                                                  &FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
      FcObjectSetBuild(FC_FILE, nullptr), &FcObjectSetDestroy);
  if (!pattern || !objects) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> found(
      FcFontList(nullptr, pattern.get(), objects.get()), &FcFontSetDestroy);
  if (!found) return std::nullopt;
  // The regular face's file first where the family has several.
  std::optional<std::string> any;
  for (int i = 0; i < found->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(found->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    // The text belongs to the font set, so it is copied before the set is destroyed.
    std::string path(reinterpret_cast<const char*>(file));
    // A path such as "NotoSansCJK-Regular.ttc" ends the search at once. Otherwise the first path
    // found is the answer, whatever its weight.
    if (path.find("Regular") != std::string::npos) return path;
    if (!any) any = std::move(path);
  }
  return any;
}

FontRegistration register_embedded_fonts() {
  FontRegistration out;
  const EmbeddedFont embedded[] = {
      {"Pretendard-Regular.otf", velk_font_pretendard_regular_otf_start,
       velk_font_pretendard_regular_otf_end},
      {"Pretendard-Medium.otf", velk_font_pretendard_medium_otf_start,
       velk_font_pretendard_medium_otf_end},
  };
  for (const EmbeddedFont& font : embedded) {
    // The bytes stay in the program's image: the database keeps them without a copy.
    const int id = QFontDatabase::addApplicationFontFromData(
        QByteArray::fromRawData(font.start, static_cast<qsizetype>(font.end - font.start)));
    // Qt reports failure as -1, which is no id to ask families of.
    if (id < 0) {
      out.problems.push_back(
          fmt::format("font {} did not register; the system font stands in for it", font.name));
      continue;
    }
    add_families(id, out.families);
  }
  const QString cjk = QString::fromLatin1(kCjkFamily);
  if (const std::optional<std::string> file = installed_font_file(kCjkFamily); !file) {
    out.problems.push_back(fmt::format(
        "font {} is not installed (Debian package fonts-noto-cjk); the system font stands in for "
        "it",
        kCjkFamily));
  } else {
    if (!QFontDatabase::hasFamily(cjk)) {
      // A font database that does not read fontconfig's list: the file is
      // read beside the first frame (the database's functions are thread-safe).
      (void)QtConcurrent::run([path = QString::fromStdString(*file)] {
        (void)QFontDatabase::addApplicationFont(path);
      });
    }
    // Listed once the file is known, which can be before the background read has finished.
    if (!out.families.contains(cjk)) out.families.push_back(cjk);
  }
  // Starting from the current application font keeps its other attributes. Families that are
  // missing stay in the list, and Qt passes on to the next.
  QFont font = QApplication::font();
  font.setFamilies(interface_families());
  font.setPixelSize(kInterfacePixelSize);
  QApplication::setFont(font);
  return out;
}

}  // namespace velk::desktop
