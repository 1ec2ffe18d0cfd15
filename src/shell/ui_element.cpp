#include "shell/ui_element.hpp"

namespace velk::shell {

Element column(std::vector<Element> children, float spacing) {
  Element e;
  e.kind = ElementKind::Column;
  e.children = std::move(children);
  e.spacing = spacing;
  return e;
}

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

namespace {
const Element* find_first(const Element& e, const std::function<bool(const Element&)>& pred) {
  if (pred(e)) return &e;
  for (const Element& c : e.children)
    if (const Element* hit = find_first(c, pred)) return hit;
  return nullptr;
}
void collect(const Element& e, const std::function<bool(const Element&)>& pred,
             std::vector<const Element*>& out) {
  if (pred(e)) out.push_back(&e);
  for (const Element& c : e.children) collect(c, pred, out);
}
}  // namespace

const Element* find_by_key(const Element& root, std::string_view key) {
  return find_first(root, [&](const Element& e) { return e.key == key; });
}

const Element* find_by_id(const Element& root, std::string_view id) {
  return find_first(root, [&](const Element& e) { return e.id == id; });
}

const Element* find_text(const Element& root, std::string_view text) {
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
  for (const Element* e : find_all(root, [](const Element& n) { return !n.text.empty(); }))
    out.push_back(e->text);
  return out;
}

}  // namespace velk::shell
