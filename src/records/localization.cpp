/*
 * Translates Korean interface texts and maps language and theme names to their enum values. The
 * embedded JSON and row tables are merged into one map per language, and each map becomes a
 * Translator that tries an exact match first and then its templates. A text without a translation
 * comes back unchanged, so a gap in the tables shows as Korean. The tables are parsed once, on the
 * first request for another language, and malformed ones end the process.
 */
#include "records/localization.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

namespace velk {

namespace {

// The embedded tables: a JSON object of Korean -> translation per language,
// and tab-separated rows Korean, English, Japanese, Chinese.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverlength-strings"
constexpr std::string_view kSourceTable =
#include "localization_source.inc"
    ;
constexpr std::string_view kRowTable =
#include "localization_rows.inc"
    ;
#pragma GCC diagnostic pop

// A code's position is its UiLanguage value, and positions 1 to 3 are also the columns of the row
// table. Reordering the list would mix up languages without any error.
constexpr std::array<std::string_view, 4> kLanguageCodes = {"ko", "en", "ja", "zh"};
// Indexed by the ThemeChoice value, so the order has to follow that enum.
constexpr std::array<std::string_view, 3> kThemeNames = {"light", "dark", "pro-dark"};

// Rows end at real line breaks, so a cell writes one as a backslash and an n. Any other backslash,
// one at the very end included, is kept as it is.
std::string unescape_newlines(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += cell[i];
    }
  }
  return out;
}

// Gives one part more than there are separators, empty parts included, so empty text gives one
// empty part. The parts are views and need `text` to stay alive.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The texts that stood for the placeholders of `pieces` in `text`, or nothing
// when the template does not match. Each piece is found at its first
// occurrence; a later occurrence is never tried.
std::optional<std::vector<std::string_view>> match_template(const std::vector<std::string>& pieces,
                                                            std::string_view text) {
  if (!text.starts_with(pieces.front())) return std::nullopt;
  std::string_view rest = text.substr(pieces.front().size());
  std::vector<std::string_view> captures;
  // With the pieces "Saved ", " of " and "", the text "Saved 3 of 10" leaves "3 of 10" after the
  // prefix. " of " is found at 1, which captures "3", and the empty last piece captures "10".
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) {
      // Two placeholders with nothing between them cannot be told apart.
      if (i + 1 != pieces.size()) return std::nullopt;
      captures.push_back(rest);
      rest = {};
      continue;
    }
    const std::size_t at = rest.find(piece);
    if (at == std::string_view::npos) return std::nullopt;
    captures.push_back(rest.substr(0, at));
    rest = rest.substr(at + piece.size());
  }
  // The template has to cover the whole text, so anything left after its last piece means no
  // match.
  if (!rest.empty()) return std::nullopt;
  return captures;
}

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// The slot for Korean stays empty, since that is the language translated from.
struct Localizer {
  std::array<std::optional<Translator>, 4> by_language;  // indexed by UiLanguage
};

Localizer make_localizer() {
  TranslationTables tables = build_translation_tables();
  Localizer out;
  // Starts at 1 to pass over Korean. A language missing from the tables leaves its slot empty, and
  // localize then returns the text as it came.
  for (std::size_t i = 1; i < kLanguageCodes.size(); ++i) {
    auto it = tables.languages.find(std::string(kLanguageCodes[i]));
    if (it != tables.languages.end()) out.by_language[i].emplace(std::move(it->second));
  }
  return out;
}

}  // namespace

std::optional<UiLanguage> parse_ui_language(std::string_view code) {
  for (std::size_t i = 0; i < kLanguageCodes.size(); ++i) {
    if (kLanguageCodes[i] == code) return static_cast<UiLanguage>(i);
  }
  return std::nullopt;
}

std::string_view ui_language_code(UiLanguage language) {
  return kLanguageCodes[static_cast<std::size_t>(language)];
}

// Several names lead to one theme, but theme_choice_name knows a single name for each, so an alias
// such as "windows" is not kept when the choice is written back.
std::optional<ThemeChoice> parse_theme_choice(std::string_view name) {
  if (name == "light" || name == "windows") return ThemeChoice::Light;
  if (name == "dark" || name == "system" || name == "auto") return ThemeChoice::Dark;
  if (name == "pro-dark" || name == "macos" || name == "default") return ThemeChoice::ProDark;
  return std::nullopt;
}

std::string_view theme_choice_name(ThemeChoice theme) {
  return kThemeNames[static_cast<std::size_t>(theme)];
}

Result<TranslationTables> parse_translation_tables(std::string_view source_json,
                                                   std::string_view rows) {
  TranslationTables tables;
  // The last argument turns exceptions off; a syntax error gives a discarded value, which is
  // tested next.
  const nlohmann::json source = nlohmann::json::parse(source_json, nullptr, false);
  if (source.is_discarded() || !source.is_object()) {
    return fail(std::string(localization_text::kBadSourceTable));
  }
  for (const auto& [code, entries] : source.items()) {
    if (!entries.is_object()) return fail(std::string(localization_text::kBadSourceTable));
    TranslationMap& map = tables.languages[code];
    for (const auto& [korean, translation] : entries.items()) {
      if (!translation.is_string()) return fail(std::string(localization_text::kBadSourceTable));
      map[korean] = translation.get<std::string>();
    }
  }
  // The rows are read after the JSON, so a row replaces a JSON translation of the same Korean
  // text.
  for (std::string_view line : split_at(rows, '\n')) {
    // Removed before the test for emptiness, so a blank line ending in CR LF is skipped as well.
    // The final line break leaves an empty last part that is skipped the same way.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const std::vector<std::string_view> cells = split_at(line, '\t');
    if (cells.size() != 4) {
      return fail(std::string(localization_text::kBadRowPrefix) + std::string(line));
    }
    // Unescaped only after the splitting, so a line break inside a cell cannot cut its row in two.
    const std::string korean = unescape_newlines(cells[0]);
    for (std::size_t i = 1; i < 4; ++i) {
      tables.languages[std::string(kLanguageCodes[i])][korean] = unescape_newlines(cells[i]);
    }
  }
  return tables;
}

TranslationTables build_translation_tables() {
  auto tables = parse_translation_tables(kSourceTable, kRowTable);
  if (!tables) stop(tables.error());
  return std::move(*tables);
}

// Returns the fixed text around the placeholders and drops their names: "{n} files" gives "" and "
// files". There is one piece more than there are placeholders. Text without a placeholder, or with
// an unclosed brace, gives nothing.
std::optional<std::vector<std::string>> split_template(std::string_view text) {
  std::vector<std::string> pieces;
  std::string_view rest = text;
  while (true) {
    const std::size_t open = rest.find('{');
    if (open == std::string_view::npos) break;
    pieces.emplace_back(rest.substr(0, open));
    const std::size_t close = rest.find('}', open);
    if (close == std::string_view::npos) return std::nullopt;
    rest = rest.substr(close + 1);
  }
  pieces.emplace_back(rest);
  if (pieces.size() < 2) return std::nullopt;
  return pieces;
}

Translator::Translator(TranslationMap table) : table_(std::move(table)) {
  for (const auto& [key, value] : table_) {
    // Keys that cannot be split stay in table_ and still match exactly. The templates keep the
    // order of the table, and translate takes the first that matches.
    if (key.find('{') == std::string::npos) continue;
    auto pieces = split_template(key);
    if (!pieces) continue;
    templates_.push_back(Template{std::move(*pieces), value, split_template(value)});
  }
}

std::string Translator::translate(std::string_view text) const {
  if (auto it = table_.find(text); it != table_.end()) return it->second;
  for (const Template& t : templates_) {
    const auto captures = match_template(t.pieces, text);
    if (!captures) continue;
    // A translation without usable placeholders is returned whole, and the captured texts are
    // dropped.
    if (!t.value_pieces) return t.value;
    const std::vector<std::string>& out_pieces = *t.value_pieces;
    std::string out = out_pieces.front();
    // Captures are filled in by position, whatever the names in the braces. For the key "Saved
    // {n}" with the value "{n} saved", the text "Saved 3" becomes "" + "3" + " saved". The smaller
    // count keeps both indexes in range when key and value differ in their number of placeholders.
    const std::size_t steps = std::min(captures->size(), out_pieces.size() - 1);
    for (std::size_t i = 0; i < steps; ++i) {
      out += (*captures)[i];
      out += out_pieces[i + 1];
    }
    return out;
  }
  return std::string(text);
}

std::string localize(UiLanguage language, std::string_view text) {
  // Returns before the static below is reached, so asking for Korean does not parse the tables.
  if (language == UiLanguage::Ko) return std::string(text);
  // Built on first use; the initialisation of a function-local static is
  // thread-safe, so concurrent first calls build once and all see the result.
  static const Localizer localizer = make_localizer();
  const auto& translator = localizer.by_language[static_cast<std::size_t>(language)];
  if (!translator) return std::string(text);
  return translator->translate(text);
}

}  // namespace velk
