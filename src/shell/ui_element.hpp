#pragma once
// The element tree that view functions return: plain values, rebuilt on
// every update and mapped onto toolkit widgets by the desktop's reconciler,
// which matches children by (kind, key), the key defaulting to the position.
// Interactive nodes carry the message they publish, or a constructor that
// builds it from the widget's new value. Toolkit-free so views are tested as
// tables over the tree.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/message.hpp"

namespace velk::shell {

enum class ElementKind : std::uint8_t {
  Column,
  Row,
  Container,
  Scrollable,
  Text,
  Button,
  TextInput,
  TextEditor,
  CheckBox,
  PickList,
  Image,
  Space,
};

// How much room a node takes along one axis.
struct Length {
  enum class Kind : std::uint8_t { Shrink, Fill, FillPortion, Fixed };
  Kind kind = Kind::Shrink;
  float value = 0;  // the portion, or logical pixels for Fixed

  static Length shrink() { return {}; }
  static Length fill() { return {Kind::Fill, 1}; }
  static Length portion(float p) { return {Kind::FillPortion, p}; }
  static Length fixed(float px) { return {Kind::Fixed, px}; }
  bool operator==(const Length&) const = default;
};

struct Padding {
  float top = 0, right = 0, bottom = 0, left = 0;
  static Padding all(float p) { return {p, p, p, p}; }
  bool operator==(const Padding&) const = default;
};

enum class Align : std::uint8_t { Start, Center, End };

struct Element {
  ElementKind kind = ElementKind::Container;
  // Identity among siblings for the reconciler; empty means by position.
  std::string key;
  // Widget identifier for focus moves and scroll snapping ("workflow-settings").
  std::string id;
  Length width;
  Length height;
  Padding padding;
  float spacing = 0;
  Align align_x = Align::Start;
  Align align_y = Align::Start;
  // The style function's role ("card", "muted_text", "accent_button", ...).
  std::string style_role;
  // Text nodes, button labels, input values, placeholders.
  std::string text;
  std::optional<float> font_size;
  std::optional<float> line_height;  // relative to the font size
  bool checked = false;
  std::optional<ImageHandle> image;
  std::vector<Element> children;
  // Published on press; absent means the control is drawn disabled.
  std::optional<Message> on_press;
  // Builds the message of a new text value (text inputs, pick lists).
  std::function<Message(std::string)> on_text;
  // Builds the message of a new toggle value (check boxes).
  std::function<Message(bool)> on_toggle;
};

Element column(std::vector<Element> children, float spacing = 0);
Element row(std::vector<Element> children, float spacing = 0);
Element text_element(std::string text);

// Queries for tests and for views that look at their own output.
// Depth-first, pre-order.
const Element* find_by_key(const Element& root, std::string_view key);
const Element* find_by_id(const Element& root, std::string_view id);
const Element* find_text(const Element& root, std::string_view text);
std::vector<const Element*> find_all(const Element& root,
                                     const std::function<bool(const Element&)>& pred);
// Every text of the tree in pre-order.
std::vector<std::string> collect_texts(const Element& root);

}  // namespace velk::shell
