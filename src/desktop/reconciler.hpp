#pragma once
// The keyed reconciler: maps each new element tree onto one persistent tree
// of Qt widgets. Children match on (kind, key), the key defaulting to the
// position; a matched widget is touched only where a property differs from
// the live widget, under QSignalBlocker, so carets, open popups and scroll
// offsets survive a pass. GUI thread only.

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/message.hpp"
#include "shell/ui_element.hpp"
#include "views/theme.hpp"

namespace velk::desktop {

// A registered custom widget type: `create` makes the widget, `update` applies
// the node's properties on every pass. A key change makes a fresh widget.
struct CustomWidgetType {
  std::function<QWidget*(QWidget* parent)> create;
  std::function<void(QWidget*, const shell::Element&)> update;
};

class Reconciler {
 public:
  using Publish = std::function<void(shell::Message)>;

  // Widgets live under `host`; every message a widget publishes goes to `publish`.
  Reconciler(QWidget* host, Publish publish);
  ~Reconciler();
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // Applies the theme: one style sheet generated from the style records, the
  // toolkit palette from the extended palette; canvases redraw.
  void set_theme(const views::AppTheme& theme);
  // Maps the tree onto the widgets.
  void sync(const shell::Element& root);

  // The widget of a scrollable or focus target by its id; null when absent.
  QWidget* widget_by_id(std::string_view id) const;
  // The widget of the first node with `key` in pre-order; null when absent.
  QWidget* widget_by_key(std::string_view key) const;
  QWidget* root_widget() const;
  // Problems met in the trees (duplicate sibling keys), oldest first.
  const std::vector<std::string>& warnings() const { return warnings_; }
  const views::UiPalette& palette() const { return palette_; }

  static void register_custom(std::string type, CustomWidgetType t);

  struct Node;

 private:
  friend struct NodeOps;
  // The pixmap of an image, converted once per image id.
  QPixmap pixmap(const shell::ImageData& image);
  std::map<std::uint64_t, QPixmap> pixmaps_;
  QWidget* host_;
  Publish publish_;
  std::unique_ptr<Node> root_;
  views::AppTheme theme_;
  views::UiPalette palette_;
  std::map<std::string, QPointer<QWidget>, std::less<>> ids_;
  std::vector<std::string> warnings_;
  // Widgets named so far for their own style sheets.
  std::uint64_t named_nodes_ = 0;
};

// The text a text node's widget draws at its current width: one line cut
// with "…" where the node elides, else the node's text. For a pick list the
// text its closed box shows: the current entry's label, else the selected
// option's label for a key missing from the entries, else the placeholder.
// Empty for a widget of another kind.
QString drawn_text(const QWidget* w);
// The colour a text node's widget draws in; invalid for a widget of another kind.
QColor drawn_text_color(const QWidget* w);

// The style sheet of a theme, generated from the style records by role.
std::string theme_style_sheet(const views::ThemeRecord& theme);

}  // namespace velk::desktop
