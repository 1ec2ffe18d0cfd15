/*
 * Builds two short labels from the app state, one for the output format and one for the output
 * size. Neither function changes the state. Each handles the Grid tab first and returns there, so
 * the conversion kind left in the form has no effect on Grid output. Typed sizes are passed
 * through as text, without parsing or range checks.
 */
#include "views/output_summary.hpp"

#include "shell/app_update.hpp"
#include "shell/form_rules.hpp"

namespace velk::views {

namespace t = output_summary_text;

std::string output_format_label(const shell::AppState& s) {
  if (s.nav.tab == shell::Tab::Grid) return std::string(t::kGridFormat);
  // Image kinds return inside the switch, so a codec still set in the form is not shown for them.
  // The video kinds break out to the codec label at the end.
  switch (s.form.conversion_kind) {
    case shell::ConversionKind::VideoSequence:
    case shell::ConversionKind::ExrExtract:
      switch (s.form.image_format) {
        case ImageFormat::Jpeg:
          return "JPG";
        case ImageFormat::Exr:
          return "EXR";
        // This break leaves only the inner switch and lands on the PNG return below it.
        case ImageFormat::Png:
          break;
      }
      return std::string(t::kPng);
    case shell::ConversionKind::MovAces:
      return std::string(t::kAcesFormat);
    case shell::ConversionKind::AcesPng:
      return std::string(t::kPng);
    case shell::ConversionKind::Video:
    case shell::ConversionKind::Clip:
    case shell::ConversionKind::SequenceVideo:
      break;
  }
  return std::string(shell::codec_text(s.form.codec));
}

std::string output_size_summary(const shell::AppState& s) {
  const shell::FormRecord& f = s.form;
  const UiLanguage lang = s.settings.language;
  if (s.nav.tab == shell::Tab::Grid) {
    std::string sizing;
    // A sizing text that matches neither constant falls to the source label. With the total
    // sizing, 1920 by 1080 and 3 columns by 2 rows give "1920×1080 · 3×2".
    if (f.grid_sizing_text == shell::grid_sizing_text::kCellSize)
      sizing = localize(lang, shell::grid_sizing_text::kCellSize) + " · " + f.cell_width_text +
               "×" + f.cell_height_text;
    else if (f.grid_sizing_text == shell::grid_sizing_text::kTotal)
      sizing = f.width_text + "×" + f.height_text;
    else
      sizing = localize(lang, shell::grid_sizing_text::kSource);
    return sizing + " · " + f.columns_text + "×" + f.rows_text;
  }
  if (!f.width_text.empty() && !f.height_text.empty()) return f.width_text + "×" + f.height_text;
  if (!f.width_text.empty()) return localize(lang, std::string(t::kWidthPrefix) + f.width_text);
  if (!f.height_text.empty()) return localize(lang, std::string(t::kHeightPrefix) + f.height_text);
  return localize(lang, t::kOriginal);
}

}  // namespace velk::views
