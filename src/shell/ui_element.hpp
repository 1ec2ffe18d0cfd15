#pragma once
// The element tree that view functions return: plain values, rebuilt on
// every update and mapped onto toolkit widgets by the desktop's reconciler,
// which matches children by (kind, key), the key defaulting to the position.
// Interactive nodes carry the message they publish, or a constructor that
// builds it from the widget's new value. Toolkit-free so views are tested as
// tables over the tree.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/message.hpp"

namespace velk::shell {

enum class ElementKind : std::uint8_t {
  Column,
  Row,
  Container,
  Scrollable,  // vertical; `id` names it for scroll moves
  Text,
  Button,
  TextInput,
  TextEditor,
  CheckBox,
  PickList,
  Image,
  Space,
  WrapRow,  // a row that wraps its children onto further lines
  Slider,
  ProgressBar,
  Canvas,      // draws `commands`
  Stack,       // children are layers, the first at the bottom
  Tooltip,     // children[0] with `text` shown after `tooltip_delay_ms`
  MouseArea,   // children[0] with the pointer messages below
  Responsive,  // `responsive` builds the content from the size given to it
  Rule,        // a divider; horizontal unless `vertical`
  Custom,      // a registered widget `custom_type`, reset when its key changes
};
inline constexpr std::size_t kElementKindCount = 22;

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

// Where a text may break: nowhere, between words, between words and inside a
// word that is wider than the line, or anywhere.
enum class Wrap : std::uint8_t { None, Word, WordOrGlyph, Glyph };
enum class FontWeight : std::uint8_t { Normal, Medium };
enum class ImageFit : std::uint8_t { Contain, Cover };

// The ten colours of the application palette, in its order. Canvas commands
// name a role so a theme change recolours them without a new tree.
enum class PaletteRole : std::uint8_t {
  Background,
  Sunken,
  Surface,
  Field,
  Border,
  Text,
  Muted,
  Hover,
  Accent,
  OnAccent,
};
inline constexpr std::size_t kPaletteRoleCount = 10;

// A colour as four channels from 0 to 1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  static Rgba grey(int v) { return {v / 255.0f, v / 255.0f, v / 255.0f, 1}; }
  static Rgba rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1}; }
  bool operator==(const Rgba&) const = default;
};

// A canvas colour: a palette role of the current theme, or a fixed colour.
struct Paint {
  std::optional<PaletteRole> role;
  Rgba fixed;
  static Paint of(PaletteRole r) { return {r, {}}; }
  static Paint of(Rgba c) { return {std::nullopt, c}; }
  bool operator==(const Paint&) const = default;
};

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The points of a canvas command. Up to two live inside the list itself
// (rectangles, lines and text anchors, nearly every command), so building a
// picture of thousands of commands allocates nothing per command; longer
// polylines go to the heap.
class PointList {
 public:
  using value_type = Point;
  using iterator = Point*;
  using const_iterator = const Point*;

  PointList() = default;
  PointList(std::initializer_list<Point> points) { assign(points.begin(), points.size()); }
  PointList(const PointList& o) { assign(o.data(), o.size_); }
  PointList(PointList&& o) noexcept { take(o); }
  PointList& operator=(const PointList& o) {
    if (this != &o) assign(o.data(), o.size_);
    return *this;
  }
  PointList& operator=(PointList&& o) noexcept {
    if (this != &o) take(o);
    return *this;
  }
  PointList& operator=(std::initializer_list<Point> points) {
    assign(points.begin(), points.size());
    return *this;
  }
  ~PointList() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Point* data() const { return heap_ ? heap_.get() : inline_; }
  Point* data() { return heap_ ? heap_.get() : inline_; }
  const Point& operator[](std::size_t i) const { return data()[i]; }
  Point& operator[](std::size_t i) { return data()[i]; }
  const Point* begin() const { return data(); }
  const Point* end() const { return data() + size_; }
  Point* begin() { return data(); }
  Point* end() { return data() + size_; }
  bool operator==(const PointList& o) const {
    if (size_ != o.size_) return false;
    for (std::size_t i = 0; i < size_; ++i)
      if (!((*this)[i] == o[i])) return false;
    return true;
  }

 private:
  static constexpr std::size_t kInline = 2;
  void assign(const Point* from, std::size_t n) {
    if (n > kInline) {
      auto fresh = std::make_unique<Point[]>(n);
      std::copy(from, from + n, fresh.get());
      heap_ = std::move(fresh);
    } else {
      std::copy(from, from + n, inline_);
      heap_.reset();
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  void take(PointList& o) {
    std::copy(o.inline_, o.inline_ + kInline, inline_);
    heap_ = std::move(o.heap_);
    size_ = o.size_;
    o.size_ = 0;
  }
  Point inline_[kInline] = {};
  std::uint32_t size_ = 0;
  std::unique_ptr<Point[]> heap_;
};

// One canvas drawing step in the canvas's own units (scaled by `Element::canvas_scale`).
// Lines are open polylines through `points`; circles have `center` and
// `radius`; rectangles span `points[0]` to `points[1]`; text draws `text` at
// `points[0]`. A fill is drawn before the stroke. A rectangle with `image`
// shows that image stretched into it.
struct DrawCommand {
  enum class Shape : std::uint8_t { Polyline, Circle, Rect, Text };
  enum class Cap : std::uint8_t { Butt, Round, Square };
  // Ordered for size (no padding between fields): pictures hold thousands.
  PointList points;
  std::string text;
  std::optional<ImageHandle> image;
  std::optional<Paint> fill;
  std::optional<Paint> stroke;
  Point center;
  float radius = 0;
  float stroke_width = 1;
  float font_size = 12;
  Shape shape = Shape::Polyline;
  Cap cap = Cap::Butt;
  bool operator==(const DrawCommand&) const = default;
};

// A pick-list entry: the key a choice publishes and the label shown. Two
// options are equal when their keys are.
struct LabeledOption {
  std::string key;
  std::string label;
  bool operator==(const LabeledOption& o) const { return key == o.key; }
};

struct Size {
  float width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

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
  // Fixed colours drawn over the role's, for what sits on media or a canvas:
  // the background, the text colour, and a border when `border_width` > 0.
  std::optional<Rgba> background;
  std::optional<Rgba> text_color;
  float border_width = 0;
  Rgba border_color;
  float radius = 0;
  // Text nodes, button labels, input values, placeholders. A button whose
  // `children` holds one element draws it as its content in place of `text`.
  std::string text;
  std::optional<float> font_size;
  std::optional<float> line_height;  // relative to the font size
  FontWeight weight = FontWeight::Normal;
  bool monospace = false;
  Wrap wrap = Wrap::Word;
  // Texts: one line, cut with "…" where it meets the width it is given (the
  // view has already drawn its line breaks as spaces); `wrap` is then ignored.
  bool elide = false;
  // Containers: children drawn only inside the container's own box.
  bool clip = false;
  // The widest the node grows when its width fills.
  std::optional<float> max_width;
  std::string placeholder;
  bool checked = false;
  // Check boxes: the label beside the box is `text`.
  // Pick lists: the entries and the selected key (none shows the placeholder).
  std::vector<LabeledOption> options;
  std::optional<std::string> selected;
  // Pick lists: the selected entry with its label, set beside `selected` by
  // views whose selection may be missing from `options` (a filtered list);
  // such a key is drawn with this label and no entry highlighted.
  std::optional<LabeledOption> selected_option;
  // Sliders and progress bars.
  float value = 0;
  float min = 0;
  float max = 1;
  float step = 0;
  // Images; opacity 0..1.
  std::optional<ImageHandle> image;
  ImageFit fit = ImageFit::Contain;
  float opacity = 1;
  // Canvases: the steps, and the factor from command units to pixels.
  std::vector<DrawCommand> commands;
  float canvas_scale = 1;
  // Rules.
  bool vertical = false;
  // Tooltips.
  int tooltip_delay_ms = 0;
  // Custom widgets: the registered type and its properties.
  std::string custom_type;
  std::vector<std::pair<std::string, std::string>> props;
  // Custom widgets: the view's model, of the type the registered widget reads.
  std::shared_ptr<const void> custom_model;
  // Text inputs, editors and custom widgets take keyboard focus; set this on
  // a custom widget that must not.
  bool focusable = true;
  std::vector<Element> children;
  // Published on press (on a text input: Enter); absent means the control is
  // drawn disabled (a text input stays editable).
  std::optional<Message> on_press;
  // Builds the message of a new text value (text inputs, pick lists).
  std::function<Message(std::string)> on_text;
  // Builds the message of a new toggle value (check boxes).
  std::function<Message(bool)> on_toggle;
  // Builds the message of a new slider value.
  std::function<Message(float)> on_slide;
  // Mouse areas.
  std::optional<Message> on_right_press;
  std::optional<Message> on_double_click;
  std::optional<Message> on_enter;
  std::optional<Message> on_leave;
  // Responsive nodes: the content for the size the node is given.
  std::function<Element(Size)> responsive;
};

Element column(std::vector<Element> children, float spacing = 0);
Element row(std::vector<Element> children, float spacing = 0);
Element text_element(std::string text);

// Builders of the other kinds; each sets what the kind needs and leaves the
// rest at its default.
Element node(ElementKind kind, std::vector<Element> children = {});
Element wrap_row(std::vector<Element> children, float spacing = 0);
Element container(Element content, std::string style_role = {});
// A button publishing `on_press`; without one it is drawn disabled.
Element button(std::string label, std::optional<Message> on_press, std::string style_role = {});
Element text_input(std::string value, std::string placeholder,
                   std::function<Message(std::string)> on_text);
Element text_editor(std::string value, std::function<Message(std::string)> on_text);
Element check_box(std::string label, bool checked, std::function<Message(bool)> on_toggle);
// A pick list showing `selected` (the placeholder when it names no option).
Element pick_list(std::vector<LabeledOption> options, std::optional<std::string> selected,
                  std::string placeholder, std::function<Message(std::string)> on_select);
Element slider(float min, float max, float value, std::function<Message(float)> on_slide);
Element progress_bar(float min, float max, float value);
Element scrollable(std::string id, Element content);
Element image(ImageHandle handle, ImageFit fit = ImageFit::Contain, float opacity = 1);
Element canvas(std::vector<DrawCommand> commands, Length width, Length height);
Element stack(std::vector<Element> layers);
Element tooltip(Element content, std::string tip, int delay_ms);
Element mouse_area(Element content);
Element responsive(std::function<Element(Size)> build);
Element space(Length width, Length height);
Element rule(bool vertical = false);
Element custom(std::string type, std::string key,
               std::vector<std::pair<std::string, std::string>> props);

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
