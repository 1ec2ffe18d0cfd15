/*
 * Turns the form's colour settings into elements without changing any state. colour_block sorts
 * pointers to the form's records, filters them by the search text into one option list, and gives
 * that list to both the input and the output picker. The selected entry of each picker is looked
 * up in the unfiltered list instead. User actions come back as messages.
 */
#include "views/colour_block.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "views/message_closures.hpp"
#include "views/section_controls.hpp"

namespace velk::views {

namespace t = colour_block_text;
namespace msg = shell::msg;

namespace {

// The option of the first sorted record named `name`, looked up in the full
// list so a filtered-out selection stays shown.
std::optional<shell::LabeledOption> selection(std::span<const OcioColorSpace* const> sorted,
                                              std::string_view name) {
  // The first match wins, so when two families hold the same name, the family that sorts first
  // supplies the label: with ("A", "x") and ("B", "x") the shown text is "A · x".
  for (const OcioColorSpace* space : sorted)
    if (space->name == name) return colorspace_option(*space);
  // A name absent from the records gives no selection, although the pair line in colour_block
  // still prints it.
  return std::nullopt;
}

// M is the message a choice sends. It must be brace-constructible from the key string, and its
// kIndex tells the picker which message it stands for. `selected` need not occur in `options`,
// because the search may have hidden it.
template <class M>
Element space_list(const AppState& s, const std::vector<shell::LabeledOption>& options,
                   std::optional<shell::LabeledOption> selected) {
  return section_pick_list(s, M::kIndex, options, std::move(selected), "",
                           [](std::string key) { return Message{M{std::move(key)}}; });
}

}  // namespace

std::vector<shell::LabeledOption> color_purpose_options(const shell::AppState& s) {
  std::vector<shell::LabeledOption> out;
  // The order of kColorPurposes matters: colour_block indexes this result with the numeric value
  // of the form's purpose, so reordering the keys would show the wrong one as selected.
  for (std::string_view key : closures_text::kColorPurposes)
    out.push_back({std::string(key), tr(s, key)});
  return out;
}

// The result borrows from `spaces`; the records must stay alive and in place as long as the
// pointers are used.
std::vector<const OcioColorSpace*> sorted_colorspaces(std::span<const OcioColorSpace> spaces) {
  std::vector<const OcioColorSpace*> out;
  out.reserve(spaces.size());
  for (const OcioColorSpace& space : spaces) out.push_back(&space);
  // std::string compares bytes as unsigned char, so a prefix sorts first.
  std::stable_sort(out.begin(), out.end(), [](const OcioColorSpace* a, const OcioColorSpace* b) {
    // The name counts only when the families are equal. "ACES" sorts before "Utility", but a
    // family spelled "aces" comes after both, since lower-case letters have higher byte values.
    if (const int by_family = a->family.compare(b->family)) return by_family < 0;
    return a->name < b->name;
  });
  return out;
}

std::string normalized_colorspace_query(std::string_view query) {
  // Needed before colour_space_matches, which lower-cases only its own side. "  ACEScg " becomes
  // "acescg", and a query of nothing but white space becomes empty and so matches all records.
  return text::to_lower(text::trim(query));
}

shell::LabeledOption colorspace_option(const OcioColorSpace& space) {
  // Family "Utility" and name "Raw" give "Utility · Raw", or "Utility · Raw · Data" for a data
  // space. An empty family still leaves the separator in front.
  std::string label = space.family + " · " + space.name;
  if (space.is_data) label += t::kDataSuffix;
  // The " · " makes every label non-ASCII; only invalid bytes need a new copy.
  if (!text::is_valid_utf8(label)) label = text::lossy_utf8(label);
  return {space.name, std::move(label)};
}

std::vector<shell::LabeledOption> colorspace_options(std::span<const OcioColorSpace* const> sorted,
                                                     std::string_view normalized_query) {
  std::vector<shell::LabeledOption> out;
  for (const OcioColorSpace* space : sorted)
    if (colour_space_matches(normalized_query, *space)) out.push_back(colorspace_option(*space));
  return out;
}

std::vector<Element> colour_block(const shell::AppState& s) {
  const shell::FormRecord& f = s.form;
  const std::vector<const OcioColorSpace*> sorted = sorted_colorspaces(f.colour_spaces);
  const std::vector<shell::LabeledOption> options =
      colorspace_options(sorted, normalized_colorspace_query(f.colour_space_search_text));

  std::vector<shell::LabeledOption> purposes = color_purpose_options(s);
  // The clamp below subtracts one from the list size, so the purpose list must never be empty or
  // the subtraction would wrap around.
  const auto purpose = static_cast<std::size_t>(f.color_purpose);
  // Custom (5) and any value past it select "직접 선택".
  shell::LabeledOption chosen = purposes[std::min<std::size_t>(purpose, purposes.size() - 1)];
  // `chosen` is its own copy, taken before the list is moved into the picker here; taking it
  // afterwards would read from a moved-from vector.
  Element purpose_list =
      section_pick_list(s, msg::ColorPurposeSelected::kIndex, std::move(purposes),
                        std::move(chosen), "", [](std::string key) {
                          return color_purpose_selected({std::move(key), {}});
                        });
  purpose_list.width = shell::Length::shrink();

  Element pair = shell::text_element(f.input_space_text + " → " + f.output_space_text);
  pair.font_size = 14;
  std::vector<Element> config_buttons;
  config_buttons.push_back(
      segment_button(s, t::kPickConfig, gated(s, msg::PickOcioConfig{}), 13, false));
  config_buttons.push_back(
      segment_button(s, t::kDefaultConfig, gated(s, msg::ResetOcioConfig{}), 13, false));
  // Stays an empty function when the dispatcher would drop the search message, following the same
  // gate rule as the buttons.
  std::function<Message(std::string)> on_search;
  if (admitted(s, msg::ColorSpaceSearchChanged::kIndex))
    on_search = [](std::string v) { return Message{msg::ColorSpaceSearchChanged{std::move(v)}}; };

  std::vector<Element> block;
  block.push_back(section_caption(s, t::kPurpose, 13));
  block.push_back(std::move(purpose_list));
  block.push_back(std::move(pair));
  block.push_back(shell::row(std::move(config_buttons), 12));
  block.push_back(muted_text(f.ocio_config_path ? f.ocio_config_path->string() : "", 11));
  block.push_back(
      form_row(s.settings.language, t::kSearch, f.colour_space_search_text, std::move(on_search)));
  block.push_back(section_caption(s, t::kInputSpace, 13));
  block.push_back(
      space_list<msg::InputSpaceSelected>(s, options, selection(sorted, f.input_space_text)));
  block.push_back(section_caption(s, t::kOutputSpace, 13));
  block.push_back(
      space_list<msg::OutputSpaceSelected>(s, options, selection(sorted, f.output_space_text)));

  // The whole block counts as one element, and the note and the error follow as siblings, so the
  // caller receives between one and three elements.
  std::vector<Element> out;
  out.push_back(shell::column(std::move(block), 12));
  if (f.conversion_kind == shell::ConversionKind::MovAces && f.color_purpose == Purpose::Auto)
    out.push_back(section_caption(s, t::kRec709Note, 12));
  if (f.ocio_error) {
    Element error = shell::text_element(*f.ocio_error);
    error.font_size = 12;
    out.push_back(std::move(error));
  }
  return out;
}

bool colour_space_matches(std::string_view query, const OcioColorSpace& space) {
  if (query.empty()) return true;
  // Family and name are joined by a single space, not by the label's " · ", so a query may span
  // both: "utility raw" finds family "Utility" with name "Raw".
  std::string haystack;
  haystack.reserve(space.family.size() + 1 + space.name.size());
  haystack.append(space.family).append(" ").append(space.name);
  return text::to_lower(haystack).find(query) != std::string::npos;
}

}  // namespace velk::views
