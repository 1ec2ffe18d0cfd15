/*
 * Builds the Element values that describe a screen and searches the resulting trees. Each builder
 * sets the kind, moves its arguments into the matching fields and leaves the others at their
 * defaults; child elements are held by value, so a parent owns its whole subtree. The searches
 * walk that tree depth first, a parent before its children and the children in order, and return
 * pointers into it. Those pointers hold only as long as the tree lives and its child lists are not
 * changed.
 */
#include "shell/ui_element.hpp"

namespace velk::shell {

Element column(std::vector<Element> children, float spacing) {
  Element e;
  e.kind = ElementKind::Column;
  e.children = std::move(children);
  e.spacing = spacing;
  return e;
}

// Built from column, so a field set there carries over to rows as well; just the kind differs.
Element row(std::vector<Element> children, float spacing) {
  Element e = column(std::move(children), spacing);
  e.kind = ElementKind::Row;
  return e;
}

Element text_element(std::string text) {
  Element e;
  e.kind = ElementKind::Text;
  e.text = std::move(text);
  return e;
}

// The common start of most builders below. Spacing keeps its default here, which is why wrap_row
// sets it afterwards.
Element node(ElementKind kind, std::vector<Element> children) {
  Element e;
  e.kind = kind;
  e.children = std::move(children);
  return e;
}

Element wrap_row(std::vector<Element> children, float spacing) {
  Element e = node(ElementKind::WrapRow, std::move(children));
  e.spacing = spacing;
  return e;
}

Element container(Element content, std::string style_role) {
  Element e = node(ElementKind::Container);
  e.children.push_back(std::move(content));
  e.style_role = std::move(style_role);
  return e;
}

// Without a value in on_press the button carries no message to send.
Element button(std::string label, std::optional<Message> on_press, std::string style_role) {
  Element e = node(ElementKind::Button);
  e.text = std::move(label);
  e.on_press = std::move(on_press);
  e.style_role = std::move(style_role);
  return e;
}

// The value goes into text, where find_text and collect_texts see it; the placeholder has its own
// field and is not found by them.
Element text_input(std::string value, std::string placeholder,
                   std::function<Message(std::string)> on_text) {
  Element e = node(ElementKind::TextInput);
  e.text = std::move(value);
  e.placeholder = std::move(placeholder);
  e.on_text = std::move(on_text);
  return e;
}

Element text_editor(std::string value, std::function<Message(std::string)> on_text) {
  Element e = node(ElementKind::TextEditor);
  e.text = std::move(value);
  e.on_text = std::move(on_text);
  return e;
}

Element check_box(std::string label, bool checked, std::function<Message(bool)> on_toggle) {
  Element e = node(ElementKind::CheckBox);
  e.text = std::move(label);
  e.checked = checked;
  e.on_toggle = std::move(on_toggle);
  return e;
}

// The callback is stored in on_text, the same field the text inputs use, so code that reads
// on_text must expect a pick list too. Nothing here checks that the selected value is among the
// options.
Element pick_list(std::vector<LabeledOption> options, std::optional<std::string> selected,
                  std::string placeholder, std::function<Message(std::string)> on_select) {
  Element e = node(ElementKind::PickList);
  e.options = std::move(options);
  e.selected = std::move(selected);
  e.placeholder = std::move(placeholder);
  e.on_text = std::move(on_select);
  return e;
}

// Range and value are stored as given, without clamping: a value of 120 in a range of 0 to 100
// stays 120. The same holds for progress_bar.
Element slider(float min, float max, float value, std::function<Message(float)> on_slide) {
  Element e = node(ElementKind::Slider);
  e.min = min;
  e.max = max;
  e.value = value;
  e.on_slide = std::move(on_slide);
  return e;
}

Element progress_bar(float min, float max, float value) {
  Element e = node(ElementKind::ProgressBar);
  e.min = min;
  e.max = max;
  e.value = value;
  return e;
}

// The id is the name by which task_item::ScrollToStart addresses a scrollable, so it has to match
// the one used there.
Element scrollable(std::string id, Element content) {
  Element e = node(ElementKind::Scrollable);
  e.id = std::move(id);
  e.children.push_back(std::move(content));
  return e;
}

Element image(ImageHandle handle, ImageFit fit, float opacity) {
  Element e = node(ElementKind::Image);
  e.image = std::move(handle);
  e.fit = fit;
  e.opacity = opacity;
  return e;
}

// The size comes from the caller alone; it is not derived from the draw commands.
Element canvas(std::vector<DrawCommand> commands, Length width, Length height) {
  Element e = node(ElementKind::Canvas);
  e.commands = std::move(commands);
  e.width = width;
  e.height = height;
  return e;
}

Element stack(std::vector<Element> layers) { return node(ElementKind::Stack, std::move(layers)); }

// The tip shares the text field with labels and contents, so text searches find it, and they meet
// it before the texts of the wrapped content.
Element tooltip(Element content, std::string tip, int delay_ms) {
  Element e = node(ElementKind::Tooltip);
  e.children.push_back(std::move(content));
  e.text = std::move(tip);
  e.tooltip_delay_ms = delay_ms;
  return e;
}

Element mouse_area(Element content) {
  Element e = node(ElementKind::MouseArea);
  e.children.push_back(std::move(content));
  return e;
}

// The content exists only once build is called with a size. Until then the element has no
// children, so the searches below do not see what it will contain.
Element responsive(std::function<Element(Size)> build) {
  Element e = node(ElementKind::Responsive);
  e.responsive = std::move(build);
  e.width = Length::fill();
  e.height = Length::fill();
  return e;
}

Element space(Length width, Length height) {
  Element e = node(ElementKind::Space);
  e.width = width;
  e.height = height;
  return e;
}

Element rule(bool vertical) {
  Element e = node(ElementKind::Rule);
  e.vertical = vertical;
  e.style_role = "divider";
  return e;
}

Element custom(std::string type, std::string key,
               std::vector<std::pair<std::string, std::string>> props) {
  Element e = node(ElementKind::Custom);
  e.custom_type = std::move(type);
  e.key = std::move(key);
  e.props = std::move(props);
  return e;
}

namespace {
// With a root A that holds B and D, and C inside B, the order is A, B, C, D. The walk stops at the
// first match, which may be the root itself, and gives null when nothing matches.
const Element* find_first(const Element& e, const std::function<bool(const Element&)>& pred) {
  if (pred(e)) return &e;
  for (const Element& c : e.children)
    if (const Element* hit = find_first(c, pred)) return hit;
  return nullptr;
}
// Unlike find_first, this goes on below a match, so nested matches are all collected, outer ones
// first.
void collect(const Element& e, const std::function<bool(const Element&)>& pred,
             std::vector<const Element*>& out) {
  if (pred(e)) out.push_back(&e);
  for (const Element& c : e.children) collect(c, pred, out);
}
}  // namespace

// An empty key is not excluded: it matches the first element whose key is empty. The same goes for
// find_by_id.
const Element* find_by_key(const Element& root, std::string_view key) {
  return find_first(root, [&](const Element& e) { return e.key == key; });
}

const Element* find_by_id(const Element& root, std::string_view id) {
  return find_first(root, [&](const Element& e) { return e.id == id; });
}

const Element* find_text(const Element& root, std::string_view text) {
  // The whole text must be equal, not a part of it, and an empty search text finds nothing.
  return find_first(root, [&](const Element& e) { return !e.text.empty() && e.text == text; });
}

std::vector<const Element*> find_all(const Element& root,
                                     const std::function<bool(const Element&)>& pred) {
  std::vector<const Element*> out;
  collect(root, pred, out);
  return out;
}

std::vector<std::string> collect_texts(const Element& root) {
  std::vector<std::string> out;
  // Texts come in tree order and repeats are kept. Placeholders and pick list options are not
  // included, since they are stored in other fields.
  for (const Element* e : find_all(root, [](const Element& n) { return !n.text.empty(); }))
    out.push_back(e->text);
  return out;
}

}  // namespace velk::shell
