#pragma once
// The keyed reconciler: maps each new element tree onto one persistent tree
// of Qt widgets. Children match on (kind, key), the key defaulting to the
// position; a matched widget is touched only where a property differs from
// the live widget, under QSignalBlocker, so carets, open popups and scroll
// offsets survive a pass. GUI thread only.

#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/message.hpp"
#include "shell/ui_element.hpp"
#include "views/theme.hpp"

namespace velk::desktop {

// What a custom widget is given to reach the application. `publish` hands a
// message to the reconciler's owner like any control's (the runner queues one
// published during a view pass and handles it after the pass); the widget may
// be gone when it returns, as the pass it starts can replace it. `pixmap` is
// the image's pixmap, converted once per image id. Both stay valid for the
// widget's life.
struct CustomWidgetContext {
  std::function<void(shell::Message)> publish;
  std::function<QPixmap(const shell::ImageData&)> pixmap;
};

// A registered custom widget type: `create` makes the widget, `update` applies
// the node's properties on every pass. A key change makes a fresh widget.
struct CustomWidgetType {
  std::function<QWidget*(QWidget* parent, const CustomWidgetContext& context)> create;
  std::function<void(QWidget*, const shell::Element&)> update;
};

// A custom widget that holds several keyboard focus stops, each with an id.
// The reconciler finds the widget by any of its ids; focus next/previous
// steps through the stops before leaving the widget.
class FocusStops {
 public:
  // The ids of the stops, in focus order.
  virtual std::vector<std::string_view> focus_ids() const = 0;
  // Takes the keyboard focus at stop `id`; false when the widget offers no
  // such stop now (it is disabled, say).
  virtual bool focus_stop(std::string_view id) = 0;
  // Moves to the next (previous) stop inside; from no stop to the first
  // (last). False, with no stop kept, when the step leaves the widget.
  virtual bool step_focus(bool next) = 0;
  // Focus arrives from outside: takes the first (`forward`) or last stop
  // unless one is held; false when the widget offers none.
  virtual bool enter_focus(bool forward) = 0;

 protected:
  ~FocusStops() = default;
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

  // Children of a node keyed `key` outlive their absence from the tree, as
  // the pages of a stacked widget do: a keyed child that drops out is hidden
  // with its widgets, and a later element of the same kind and key takes
  // them back, reconciled against it and scrolled to its top. While hidden,
  // its widgets hold no focus, leave the ids registry and publish nothing.
  // Set before the first sync.
  void keep_absent_children(std::string key);

  // The widget of a scrollable or focus target by its id (a focus stop's id
  // names its widget); null when absent.
  QWidget* widget_by_id(std::string_view id) const;
  // Gives the keyboard focus to the target `id`, at that stop of a widget
  // with several; false when no widget takes it.
  bool focus_id(std::string_view id);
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
  // The link of a custom widget to this reconciler.
  CustomWidgetContext custom_context();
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
  // The keys whose nodes keep their absent children, and the hidden kept
  // children's widgets.
  std::set<std::string, std::less<>> keeping_;
  std::vector<QPointer<QWidget>> parked_;
  // Whether `w` lies in a hidden kept child.
  bool parked(const QWidget* w) const;
};

// The text a text node's widget draws at its current width: one line cut
// with "…" where the node elides, else the node's text. For a pick list the
// text its closed box shows: the current entry's label, else the selected
// option's label for a key missing from the entries, else the placeholder.
// Empty for a widget of another kind.
QString drawn_text(const QWidget* w);
// The colour a text node's widget draws in; invalid for a widget of another kind.
QColor drawn_text_color(const QWidget* w);

// The style sheet of a theme, generated from the style records by role, with
// the looks of the surfaces controls open: pick-list pop-ups, menus, tooltips
// and the scroll bars inside them.
std::string theme_style_sheet(const views::ThemeRecord& theme);
// The toolkit palette of a theme, every colour group filled: the window's,
// and the application's, so dialogs and other windows drawn outside the
// reconciler follow the theme.
QPalette theme_palette(const views::ThemeRecord& theme);

}  // namespace velk::desktop
