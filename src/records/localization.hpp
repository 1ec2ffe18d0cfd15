#pragma once
// The desktop's texts in its four languages. Texts are written in Korean, the
// source language; English, Japanese and Chinese come from two translation
// tables compiled into the program. Texts that carry values are translated
// through templates ("{}개 씬" -> "{} scenes") so that a text built at run
// time is translated as a whole. Also the names of the appearance settings:
// the UI language code and the theme name.
//
// The tables are built once, on the first translation into a language other
// than Korean, and only read afterwards: every function here may be called
// from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velk {

// ---------------------------------------------------------------------------
// Message texts of this module, copied once. A bad embedded table stops the
// program with one of them.
namespace localization_text {
inline constexpr std::string_view kBadSourceTable = "embedded source translations";
inline constexpr std::string_view kBadRowPrefix = "translation row: ";  // + the row
}  // namespace localization_text

// The UI language; the code is "ko", "en", "ja" or "zh". Korean is the source.
enum class UiLanguage : std::uint8_t { Ko, En, Ja, Zh };
// The theme; the names "light", "dark" and "pro-dark" are also the canonical
// texts of the stored theme setting.
enum class ThemeChoice : std::uint8_t { Light, Dark, ProDark };

// "ko", "en", "ja" or "zh" exactly; nothing for any other text.
std::optional<UiLanguage> parse_ui_language(std::string_view code);
std::string_view ui_language_code(UiLanguage language);

// The theme of a stored name, exact and case-sensitive: "light" and "windows"
// give Light; "dark", "system" and "auto" give Dark; "pro-dark", "macos" and
// "default" give ProDark; nothing for any other text (callers use ProDark).
std::optional<ThemeChoice> parse_theme_choice(std::string_view name);
std::string_view theme_choice_name(ThemeChoice theme);

// One language's table: Korean source text -> translation, in the byte order
// of the keys (the order in which templates are tried).
using TranslationMap = std::map<std::string, std::string, std::less<>>;

// The tables of "en", "ja" and "zh".
struct TranslationTables {
  std::map<std::string, TranslationMap> languages;  // by language code
};

// Builds the tables from a JSON object {"en": {ko: text}, "ja": ..., "zh": ...}
// (strings only) and tab-separated rows "ko<TAB>en<TAB>ja<TAB>zh" (empty lines
// skipped, a carriage return before the line feed dropped, backslash-n in a
// cell standing for a newline). A row overrides the JSON table and an earlier
// row. Failures: "embedded source translations" for a JSON table that does
// not parse or has the wrong shape; "translation row: <row>" for a row without
// exactly four cells.
Result<TranslationTables> parse_translation_tables(std::string_view source_json,
                                                   std::string_view rows);

// The program's own tables. A bad embedded table stops the program with its
// message. localize builds them once; this builds a fresh copy on each call.
TranslationTables build_translation_tables();

// The literal pieces of a template: the texts around its placeholders (each
// a "{" up to the next "}", whatever stands between). Nothing when the text
// has no "{" or a "{" has no "}" after it; otherwise at least two pieces.
std::optional<std::vector<std::string>> split_template(std::string_view text);

// Translation through one language's table: an exact entry, else the first
// template (in key order) that matches, with the texts that stood for its
// placeholders put into the translation's placeholders in order; else the
// text unchanged. Templates are split once, at construction.
class Translator {
 public:
  explicit Translator(TranslationMap table);
  std::string translate(std::string_view text) const;

 private:
  struct Template {
    std::vector<std::string> pieces;  // of the key
    std::string value;
    std::optional<std::vector<std::string>> value_pieces;
  };
  TranslationMap table_;
  std::vector<Template> templates_;  // in key order
};

// The Korean `text` in `language`: unchanged for Ko, else as Translator
// translates it with the program's table of that language.
std::string localize(UiLanguage language, std::string_view text);

}  // namespace velk
