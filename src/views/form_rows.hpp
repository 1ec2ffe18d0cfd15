#pragma once
// The labelled text-input rows of the settings panels: `form_row` (label 12,
// roomy field) and `compact_form_row` (label 11, default padding). The label
// is a Korean source text translated here; the value is shown as stored.

#include <functional>
#include <string>
#include <string_view>

#include "records/localization.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

// A column (spacing 7) of the label and a fill-width text input (size 13,
// padding 10). Each edit publishes on_input(new text); an empty on_input (a
// message the dispatcher would drop now) leaves the field read-only.
shell::Element form_row(UiLanguage language, std::string_view label, std::string value,
                        std::function<shell::Message(std::string)> on_input);

// A column (spacing 4) of the label and a fill-width text input (size 13,
// padding 5), editable only when `enabled` holds and on_input is set.
shell::Element compact_form_row(UiLanguage language, std::string_view label, std::string value,
                                std::function<shell::Message(std::string)> on_input, bool enabled);

}  // namespace velk::views
