#pragma once
// Queries over the settings sections' trees: the text input of a labelled
// form row, the pick list after a caption, the message number a control
// publishes, and a check that texts have rows in every translation table.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "records/localization.hpp"
#include "shell/ui_element.hpp"
#include "support/view_fixture.hpp"

namespace velk::testing {

// The input of the form row labelled `label` (a column of the label text and
// the input), or null.
inline const shell::Element* row_input(const shell::Element& root, std::string_view label) {
  for (const shell::Element* c : all_of(root, shell::ElementKind::Column))
    if (c->children.size() == 2 && c->children[0].kind == shell::ElementKind::Text &&
        c->children[0].text == label && c->children[1].kind == shell::ElementKind::TextInput)
      return &c->children[1];
  return nullptr;
}

// Every pick list, pre-order.
inline std::vector<const shell::Element*> pick_lists(const shell::Element& root) {
  return all_of(root, shell::ElementKind::PickList);
}

// The message number a button publishes; -1 when disabled, -2 when absent.
inline int press_index(const shell::Element* b) {
  if (b == nullptr) return -2;
  return b->on_press ? static_cast<int>(b->on_press->index()) : -1;
}

// The option labels of a pick list.
inline std::vector<std::string> labels_of(const shell::Element& list) {
  std::vector<std::string> out;
  for (const shell::LabeledOption& o : list.options) out.push_back(o.label);
  return out;
}

// Each text has a non-empty row in the en, ja and zh tables.
inline void expect_translated(const std::vector<std::string_view>& texts) {
  static const TranslationTables tables = build_translation_tables();
  for (const char* code : {"en", "ja", "zh"}) {
    const TranslationMap& map = tables.languages.at(code);
    for (std::string_view text : texts) {
      auto it = map.find(text);
      EXPECT_TRUE(it != map.end() && !it->second.empty()) << code << ": " << text;
    }
  }
}

}  // namespace velk::testing
