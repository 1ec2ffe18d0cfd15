#include "desktop/reconciler.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <tuple>

#include "desktop/plain_text_editor.hpp"
#include "desktop/tooltip_rest.hpp"
#include "views/styles.hpp"

namespace velk::desktop {

using shell::Element;
using shell::ElementKind;

namespace {

// The scroll bars are 10 wide, margin 0, as every screen's layout counts
// them; the platform style's are wider. One style, never freed: widgets keep
// a pointer to it until they go.
class NarrowScrollBarStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_ScrollBarExtent) return 10;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

QStyle* narrow_scroll_bar_style() {
  static QStyle* const style = new NarrowScrollBarStyle;
  return style;
}

constexpr int kSliderSteps = 1000;
constexpr float kDefaultFontSize = 16;
constexpr float kLineHeight = 1.3f;

std::map<std::string, CustomWidgetType, std::less<>>& custom_types() {
  static std::map<std::string, CustomWidgetType, std::less<>> types;
  return types;
}

QColor qcolor(shell::Rgba c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

std::string css(shell::Rgba c) {
  return fmt::format("rgba({},{},{},{})", std::lround(c.r * 255), std::lround(c.g * 255),
                     std::lround(c.b * 255), c.a);
}

// A colour as the style sheet reads back its `css` text: whole channels, and
// the printed alpha scaled to 255 and cut, so it draws the sheet's pixels.
QColor sheet_color(shell::Rgba c) {
  const double alpha = std::strtod(fmt::format("{}", c.a).c_str(), nullptr);
  return QColor(static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
                static_cast<int>(std::lround(c.b * 255)), static_cast<int>(alpha * 255.));
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

float fraction(shell::Align a) {
  return a == shell::Align::Center ? 0.5f : a == shell::Align::End ? 1.0f : 0.0f;
}

QFont font_for(const Element& e) {
  const bool mono = e.monospace;
  const int px = std::max(1, static_cast<int>(std::lround(finite_or(
                                 e.font_size.value_or(kDefaultFontSize), kDefaultFontSize))));
  const bool medium = e.weight == shell::FontWeight::Medium;
  // One font per look while the application font stands (GUI thread only):
  // equal fonts then share their data, which makes building and comparing
  // them cheap. Never destroyed, so no font outlives the toolkit's teardown
  // in a static destructor.
  static auto* base = new QFont;
  static auto* made = new std::map<std::tuple<bool, int, bool>, QFont>;
  if (const QFont app = QApplication::font(); made->empty() || app != *base) {
    *base = app;
    made->clear();
  }
  const auto key = std::tuple{mono, px, medium};
  if (const auto it = made->find(key); it != made->end()) return it->second;
  QFont f = *base;
  if (mono) f.setFamily(QStringLiteral("DejaVu Sans Mono"));
  f.setPixelSize(px);
  f.setWeight(medium ? QFont::Medium : QFont::Normal);
  made->emplace(key, f);
  return f;
}

// A text drawn as one line: its line breaks become spaces.
QString single_line(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(u'\v'), QChar(u'\f'), QChar(0x85),
                        QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
    text.replace(c, QChar(u' '));
  return text;
}

// A text's line breaks as the separators QTextLayout breaks lines at.
QString with_line_breaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QChar(QChar::LineSeparator));
  for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(QChar::ParagraphSeparator)})
    text.replace(c, QChar(QChar::LineSeparator));
  return text;
}

// Text laid out with QTextLayout: pixel sizes, line height 1.3 x the size,
// and breaks inside a word where the wrap mode allows it. An eliding text is
// one line cut with "…" at the width it is given, and asks for no minimum
// width so its layout can give it less than the whole text.
class TextView : public QWidget {
 public:
  explicit TextView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  void set(const std::string& source, const QFont& font, float line_height, shell::Wrap wrap,
           bool elide) {
    if (source == source_ && font == font_ && line_height == line_height_ && wrap == wrap_ &&
        elide == elide_)
      return;
    const QString text = QString::fromStdString(source);
    const QString shown = elide ? single_line(text) : with_line_breaks(text);
    source_ = source;
    if (shown == text_ && font == font_ && line_height == line_height_ && wrap == wrap_ &&
        elide == elide_)
      return;
    text_ = shown;
    font_ = font;
    line_height_ = line_height;
    wrap_ = wrap;
    elide_ = elide;
    // Measured as drawn, so the text fits on its lines at this width.
    QTextLayout layout(text_, font_);
    layout.setTextOption(option());
    layout.beginLayout();
    qreal widest = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(1e6);
      widest = std::max(widest, line.naturalTextWidth());
      ++lines;
    }
    layout.endLayout();
    full_width_ = static_cast<int>(std::ceil(widest)) + 1;
    unbroken_lines_ = std::max(1, lines);
    cached_.fill({-1, 1});
    painted_.reset();
    updateGeometry();
    update();
  }
  // The colour of the container the text sits in, drawn in place of the
  // widget's own text colour, and the one drawn while the widget is
  // disabled (the first when none); none keeps the widget's own.
  void set_color(std::optional<QColor> c, std::optional<QColor> disabled = std::nullopt) {
    if (c == color_ && disabled == disabled_color_) return;
    color_ = c;
    disabled_color_ = disabled;
    update();
  }
  QColor color() const {
    if (!color_) return palette().color(QPalette::WindowText);
    return !isEnabled() && disabled_color_ ? *disabled_color_ : *color_;
  }
  // What the widget draws at its current width.
  QString shown_text() const {
    return elide_ ? QFontMetrics(font_).elidedText(text_, Qt::ElideRight, width()) : text_;
  }
  int line_px() const {
    return static_cast<int>(std::ceil(font_.pixelSize() * line_height_ - 0.01f));
  }
  int lines_for(int width) const {
    // At its natural width or wider no line wraps: only the text's own
    // breaks count, as measured when it was set.
    if (one_line() || width >= full_width_) return unbroken_lines_;
    // A layout pass asks at a few widths over and over; each costs a shaping.
    for (const auto& [w, n] : cached_)
      if (w == width) return n;
    QTextLayout layout(text_, font_);
    layout.setTextOption(option());
    layout.beginLayout();
    int n = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(1, width));
      ++n;
    }
    layout.endLayout();
    cached_[next_cached_] = {width, std::max(1, n)};
    next_cached_ = (next_cached_ + 1) % cached_.size();
    return std::max(1, n);
  }
  bool hasHeightForWidth() const override { return !one_line(); }
  // Capped at the maximum width: a parent layout asks at its own width.
  int heightForWidth(int w) const override {
    return lines_for(std::min(w, maximumWidth())) * line_px();
  }
  QSize sizeHint() const override { return {full_width_, lines_for(full_width_) * line_px()}; }
  QSize minimumSizeHint() const override {
    return {elide_                       ? 0
            : wrap_ == shell::Wrap::None ? full_width_
                                         : 1,
            one_line() ? sizeHint().height() : line_px()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(color());
    // Shaped once per text and width: a repaint draws the lines it made.
    if (!painted_ || painted_width_ != width()) {
      painted_ = std::make_unique<QTextLayout>(shown_text(), font_);
      painted_width_ = width();
      QTextLayout& layout = *painted_;
      // Else the layout drops its glyphs at endLayout and shapes again on each draw.
      layout.setCacheEnabled(true);
      layout.setTextOption(option());
      layout.beginLayout();
      int y = 0;
      const int lp = line_px();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(one_line() ? 1e6 : std::max(1, width()));
        line.setPosition(QPointF(0, y + (lp - line.height()) / 2));
        y += lp;
      }
      layout.endLayout();
    }
    painted_->draw(&p, QPointF(0, 0));
  }

 private:
  bool one_line() const { return elide_ || wrap_ == shell::Wrap::None; }
  QTextOption option() const {
    QTextOption o;
    switch (one_line() ? shell::Wrap::None : wrap_) {
      case shell::Wrap::None:
        o.setWrapMode(QTextOption::NoWrap);
        break;
      case shell::Wrap::Word:
        o.setWrapMode(QTextOption::WordWrap);
        break;
      case shell::Wrap::WordOrGlyph:
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        break;
      case shell::Wrap::Glyph:
        o.setWrapMode(QTextOption::WrapAnywhere);
        break;
    }
    return o;
  }
  std::string source_;  // the text as given
  QString text_;        // the text as drawn
  QFont font_;
  float line_height_ = kLineHeight;
  shell::Wrap wrap_ = shell::Wrap::Word;
  bool elide_ = false;
  std::optional<QColor> color_, disabled_color_;
  int full_width_ = 1;
  // The number of lines at an unbounded width.
  int unbroken_lines_ = 1;
  // (width, lines) of the last widths asked, replaced in turn.
  mutable std::array<std::pair<int, int>, 4> cached_{{{-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}}};
  mutable std::size_t next_cached_ = 0;
  // The lines drawn last and the width they were made for.
  std::unique_ptr<QTextLayout> painted_;
  int painted_width_ = -1;
};

// The layout of every node with children in a box. A clipping node's layout
// places its items at no less than their minimum sizes from the top left and
// asks its parent for no minimum, so the node's box cuts what does not fit
// instead of squeezing it. Items that do not fill an axis sit where the
// node's alignment puts them on it; a wrapping node flows its items onto
// further lines at its width.
class NodeBoxLayout : public QBoxLayout {
 public:
  using QBoxLayout::QBoxLayout;
  void set_clip(bool clip) {
    if (clip == clip_) return;
    clip_ = clip;
    invalidate();
  }
  void set_wrap(bool wrap) {
    if (wrap == wrap_) return;
    wrap_ = wrap;
    invalidate();
  }
  // Fractions of the free room before the items: 0 start, 0.5 centre, 1 end.
  void set_align(float x, float y) {
    if (x == align_x_ && y == align_y_) return;
    align_x_ = x;
    align_y_ = y;
    invalidate();
  }
  void invalidate() override {
    across_hint_.reset();
    QBoxLayout::invalidate();
  }
  QSize minimumSize() const override {
    if (!clip_ && !wrap_) return QBoxLayout::minimumSize();
    const QMargins m = contentsMargins();
    QSize s(m.left() + m.right(), m.top() + m.bottom());
    if (wrap_ && !clip_) {
      int widest = 0;
      for (int i = 0; i < count(); ++i) widest = std::max(widest, itemAt(i)->minimumSize().width());
      s.rwidth() += widest;
    }
    return s;
  }
  QSize sizeHint() const override {
    if (!wrap_) return across_widest(QBoxLayout::sizeHint());
    const QMargins m = contentsMargins();
    const int inner = flow(QRect(0, 0, QWIDGETSIZE_MAX, 0), false);
    int w = 0;
    for (int i = 0; i < count(); ++i) w += itemAt(i)->sizeHint().width() + (i > 0 ? spacing() : 0);
    return {w + m.left() + m.right(), inner + m.top() + m.bottom()};
  }
  bool hasHeightForWidth() const override { return wrap_ || QBoxLayout::hasHeightForWidth(); }
  int heightForWidth(int w) const override {
    if (!wrap_) return QBoxLayout::heightForWidth(capped(w));
    const QMargins m = contentsMargins();
    return flow(QRect(0, 0, std::max(1, capped(w) - m.left() - m.right()), 0), false) + m.top() +
           m.bottom();
  }
  int minimumHeightForWidth(int w) const override {
    if (clip_) return minimumSize().height();
    return wrap_ ? heightForWidth(w) : QBoxLayout::minimumHeightForWidth(capped(w));
  }
  void setGeometry(const QRect& r) override {
    if (wrap_) {
      QLayout::setGeometry(r);
      flow(r.marginsRemoved(contentsMargins()), true);
      return;
    }
    if (!clip_) {
      QBoxLayout::setGeometry(r);
    } else {
      const QSize need = QBoxLayout::minimumSize();
      QRect full(r.topLeft(), r.size().expandedTo(need));
      if (QBoxLayout::hasHeightForWidth())
        full.setHeight(std::max(full.height(), QBoxLayout::minimumHeightForWidth(full.width())));
      QBoxLayout::setGeometry(full);
    }
    align(r.marginsRemoved(contentsMargins()));
  }

 private:
  // QBoxLayout caps its hint across at the narrowest item's maximum, as it
  // stretches every item across; this layout places items that do not fill
  // at their own lengths (align), so it asks across for its widest item.
  QSize across_widest(QSize hint) const {
    if (across_hint_) return *across_hint_;
    const bool row = direction() == LeftToRight || direction() == RightToLeft;
    const QMargins m = contentsMargins();
    int widest = 0;
    for (int i = 0; i < count(); ++i) {
      const QLayoutItem* item = itemAt(i);
      if (item->isEmpty()) continue;
      const QSize s = item->sizeHint().expandedTo(item->minimumSize());
      widest = std::max(widest, row ? s.height() : s.width());
    }
    if (row) {
      hint.setHeight(std::max(hint.height(), widest + m.top() + m.bottom()));
    } else {
      hint.setWidth(std::max(hint.width(), widest + m.left() + m.right()));
    }
    across_hint_ = hint;
    return hint;
  }
  // The hint across_widest gave since the last invalidation.
  mutable std::optional<QSize> across_hint_;
  static bool fills(const QWidget* w, Qt::Orientation o) {
    return (w->sizePolicy().expandingDirections() & o) != 0;
  }
  static int extent(const QRect& r, bool horizontal) { return horizontal ? r.width() : r.height(); }
  // The item's natural length along one axis at the given width.
  static int natural(const QWidget* w, bool horizontal, int width) {
    if (horizontal) return std::clamp(w->sizeHint().width(), w->minimumWidth(), w->maximumWidth());
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return std::clamp(h, w->minimumHeight(), w->maximumHeight());
  }
  // Moves the laid-out items to the node's alignment at their natural
  // lengths: across the layout each item that does not fill on its own,
  // along it the run of items as one when none fills.
  void align(const QRect& content) {
    const bool row = direction() == LeftToRight || direction() == RightToLeft;
    std::vector<QWidget*> ws;
    for (int i = 0; i < count(); ++i)
      if (QWidget* w = itemAt(i)->widget(); w && !w->isHidden()) ws.push_back(w);
    if (ws.empty()) return;
    const float across = row ? align_y_ : align_x_, along = row ? align_x_ : align_y_;
    for (QWidget* w : ws) {
      QRect g = w->geometry();
      const bool h = !row;  // the cross axis is horizontal in a column
      int len = extent(g, h);
      if (!fills(w, h ? Qt::Horizontal : Qt::Vertical))
        len = std::min(extent(content, h), natural(w, h, g.width()));
      const int off = static_cast<int>((extent(content, h) - len) * across);
      if (h) {
        g.setLeft(content.left() + std::max(0, off));
        g.setWidth(len);
      } else {
        g.setTop(content.top() + std::max(0, off));
        g.setHeight(len);
      }
      w->setGeometry(g);
    }
    // Along the layout the run starts at the start too: the box would share
    // the free room out around items that cannot grow.
    for (QWidget* w : ws)
      if (fills(w, row ? Qt::Horizontal : Qt::Vertical)) return;
    std::vector<int> lens;
    int total = spacing() * static_cast<int>(ws.size() - 1);
    for (QWidget* w : ws) {
      lens.push_back(natural(w, row, w->width()));
      total += lens.back();
    }
    // Squeezed: the box has shared out what room there is.
    if (total > extent(content, row)) return;
    int pos = (row ? content.left() : content.top()) +
              std::max(0, static_cast<int>((extent(content, row) - total) * along));
    for (std::size_t i = 0; i < ws.size(); ++i) {
      QRect g = ws[i]->geometry();
      if (row) {
        g.moveLeft(pos);
        g.setWidth(lens[i]);
      } else {
        g.moveTop(pos);
        g.setHeight(lens[i]);
      }
      ws[i]->setGeometry(g);
      pos += lens[i] + spacing();
    }
  }
  // Lays the items out in lines no wider than `area` (placing them when
  // `place`); returns the height the lines take.
  int flow(const QRect& area, bool place) const {
    int x = area.left(), y = area.top(), line = 0;
    const int gap = spacing();
    for (int i = 0; i < count(); ++i) {
      QLayoutItem* item = itemAt(i);
      if (item->isEmpty()) continue;
      const QSize s = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
      if (x > area.left() && x + s.width() > area.left() + area.width()) {
        x = area.left();
        y += line + gap;
        line = 0;
      }
      if (place) item->setGeometry(QRect(QPoint(x, y), s));
      x += s.width() + gap;
      line = std::max(line, s.height());
    }
    return y + line - area.top();
  }
  // A parent layout asks for the height at its own width even when the
  // node's maximum is narrower; the node is laid out at no more than that.
  int capped(int w) const {
    const QWidget* p = parentWidget();
    if (!p) return w;
    const QMargins m = p->contentsMargins();
    return std::min(w, p->maximumWidth() - m.left() - m.right());
  }
  bool clip_ = false;
  bool wrap_ = false;
  float align_x_ = 0, align_y_ = 0;
};

// A push button that draws its node's content element, when it has one, in
// place of its text; its size is then the content's plus the node's padding.
class ButtonView : public QPushButton {
 public:
  using QPushButton::QPushButton;
  QSize sizeHint() const override {
    return has_content() ? layout()->totalSizeHint() : QPushButton::sizeHint();
  }
  QSize minimumSizeHint() const override {
    return has_content() ? layout()->totalMinimumSize() : QPushButton::minimumSizeHint();
  }

 private:
  bool has_content() const { return layout() && layout()->count() > 0; }
};

// A pick list that draws the view's selected option where its key is not
// among the entries (a filtered list): no entry is current, and the label
// is drawn as a choice, not as the placeholder.
class PickListView : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void set_missing_label(const QString& label) {
    if (label == missing_label_) return;
    missing_label_ = label;
    update();
  }
  // What the closed list shows.
  QString shown_text() const {
    if (currentIndex() >= 0) return currentText();
    return missing_label_.isEmpty() ? placeholderText() : missing_label_;
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (currentIndex() >= 0 || missing_label_.isEmpty()) {
      QComboBox::paintEvent(e);
    } else {
      QStylePainter painter(this);
      painter.setPen(palette().color(QPalette::Text));
      QStyleOptionComboBox opt;
      initStyleOption(&opt);
      opt.currentText = missing_label_;
      painter.drawComplexControl(QStyle::CC_ComboBox, opt);
      painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
    draw_handle();
  }

 private:
  // The handle, a chevron in the handle colour inside the rounded box: the
  // sheet leaves the arrow's strip empty, as a drawn strip would cross the
  // box's rounded corners.
  void draw_handle() {
    if (property("role").toString().isEmpty()) return;
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QRect strip =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
    if (strip.width() < 8 || strip.height() < 6) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::PlaceholderText), 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const QPointF c = QRectF(strip).center();
    const QPointF pts[] = {c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)};
    p.drawPolyline(pts, 3);
  }

  QString missing_label_;
};

// An image scaled into its box: whole and centred (contain), or covering
// the box and cut at its edges (cover), at the node's opacity. Its natural
// size is a preference, never a minimum.
class ImageView : public QWidget {
 public:
  using QWidget::QWidget;
  void set_pixmap(const QPixmap& pm) {
    pixmap_ = pm;
    updateGeometry();
    update();
  }
  void set_look(shell::ImageFit fit, float opacity) {
    if (fit == fit_ && opacity == opacity_) return;
    fit_ = fit;
    opacity_ = opacity;
    update();
  }
  QSize sizeHint() const override { return pixmap_.isNull() ? QSize(0, 0) : pixmap_.size(); }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (pixmap_.isNull() || width() < 1 || height() < 1 || opacity_ <= 0) return;
    const QSize shown = pixmap_.size().scaled(size(), fit_ == shell::ImageFit::Cover
                                                          ? Qt::KeepAspectRatioByExpanding
                                                          : Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                       shown);
    QPainter p(this);
    p.setClipRect(rect());
    p.setOpacity(opacity_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(target, pixmap_);
  }

 private:
  QPixmap pixmap_;
  shell::ImageFit fit_ = shell::ImageFit::Contain;
  float opacity_ = 1;
};

class CanvasView : public QWidget {
 public:
  CanvasView(QWidget* parent, const views::UiPalette* palette)
      : QWidget(parent), palette_(palette) {}
  void set(const std::vector<shell::DrawCommand>& commands, float scale) {
    if (commands == commands_ && scale == scale_) return;
    commands_ = commands;
    scale_ = scale;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (width() < 1 || height() < 1) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale_, scale_);
    for (const shell::DrawCommand& c : commands_) {
      QPainterPath path;
      using S = shell::DrawCommand::Shape;
      switch (c.shape) {
        case S::Polyline:
          for (std::size_t i = 0; i < c.points.size(); ++i) {
            const QPointF q(c.points[i].x, c.points[i].y);
            i == 0 ? path.moveTo(q) : path.lineTo(q);
          }
          break;
        case S::Circle:
          path.addEllipse(QPointF(c.center.x, c.center.y), c.radius, c.radius);
          break;
        case S::Rect:
          if (c.points.size() >= 2)
            path.addRect(QRectF(QPointF(c.points[0].x, c.points[0].y),
                                QPointF(c.points[1].x, c.points[1].y)));
          break;
        case S::Text:
          if (!c.points.empty()) {
            QFont f = font();
            f.setPixelSize(std::max(1, static_cast<int>(c.font_size)));
            path.addText(QPointF(c.points[0].x, c.points[0].y), f, QString::fromStdString(c.text));
          }
          break;
      }
      if (c.fill) p.fillPath(path, resolve(*c.fill));
      if (c.stroke) {
        QPen pen(resolve(*c.stroke), c.stroke_width);
        pen.setCapStyle(c.cap == shell::DrawCommand::Cap::Butt    ? Qt::FlatCap
                        : c.cap == shell::DrawCommand::Cap::Round ? Qt::RoundCap
                                                                  : Qt::SquareCap);
        pen.setJoinStyle(Qt::MiterJoin);
        p.strokePath(path, pen);
      }
    }
  }

 private:
  QColor resolve(const shell::Paint& paint) const {
    return qcolor(paint.role ? (*palette_)[*paint.role] : paint.fixed);
  }
  const views::UiPalette* palette_;
  std::vector<shell::DrawCommand> commands_;
  float scale_ = 1;
};

class MouseAreaView : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void(int)> on_event;  // 0 press, 1 right press, 2 double click, 3 enter, 4 leave

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (on_event) on_event(e->button() == Qt::RightButton ? 1 : 0);
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    if (on_event) on_event(2);
  }
  void enterEvent(QEnterEvent*) override {
    if (on_event) on_event(3);
  }
  void leaveEvent(QEvent*) override {
    if (on_event) on_event(4);
  }
};

// A vertical scroll area: it never scrolls sideways, so its content's
// minimum width (and the scroll bar's) is its own, and a column holding it
// keeps that width before a neighbour grows; it may be as short as its
// frame, scrolling what does not fit, so a short window squeezes it before
// it outgrows the screen.
class ScrollView : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize minimumSizeHint() const override {
    QSize s(QScrollArea::minimumSizeHint().width(), 2 * frameWidth());
    if (const QWidget* content = widget()) {
      const int bar =
          verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
              ? 0
              : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
      s.setWidth(std::max(s.width(), content->minimumSizeHint().width() + bar + 2 * frameWidth()));
    }
    return s;
  }
};

class ResponsiveView : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void(QSize)> on_resize;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (on_resize) on_resize(size());
  }
};

// The fields of an element that its fixed style is made from.
struct FixedLook {
  std::optional<shell::Rgba> background;
  std::optional<shell::Rgba> text_color;
  float border_width = 0;
  shell::Rgba border_color;
  float radius = 0;
  bool has_role = false;
  // A pick list's own padding, drawn inside its box.
  shell::Padding padding;
  bool operator==(const FixedLook&) const = default;
};

}  // namespace

struct Reconciler::Node {
  ElementKind kind = ElementKind::Container;
  std::string key;
  std::string custom_type;
  QWidget* widget = nullptr;
  NodeBoxLayout* box = nullptr;  // the layout children are placed in, when any
  std::vector<std::unique_ptr<Node>> children;
  // The node's current handlers; the widget's connections call through them.
  std::optional<shell::Message> on_press, on_right_press, on_double_click, on_enter, on_leave;
  std::function<shell::Message(std::string)> on_text;
  std::function<shell::Message(bool)> on_toggle;
  std::function<shell::Message(float)> on_slide;
  std::function<Element(shell::Size)> responsive;
  std::vector<shell::LabeledOption> options;
  std::string role;
  std::string id;
  float min = 0, max = 1;
  // Sliders: the step between values (0 for a continuous slider) and the
  // positions of the widget's range, one per step.
  float step = 0;
  int positions = kSliderSteps;
  std::uint64_t image_id = 0;
  // The node's own fixed colours as style sheet declarations, and the
  // element fields they were made from.
  std::string fixed_style;
  std::optional<FixedLook> fixed_look;
  // The margins last set on `box`.
  std::optional<QMargins> margins;
  // A text with neither a role nor a colour of its own, which takes the
  // text colour of the container it sits in.
  bool inherits_color = false;
  // Whether the text's colour has been worked out since it was made; it is
  // worked out again when its flag, a role around it or the theme changes.
  bool colored = false;
  // The (minimum, maximum) sizes the node's lengths last set; -1 leaves the
  // widget's own minimum alone.
  std::optional<std::pair<int, int>> width_limits, height_limits;
  // The node's share of the room its parent's box hands out along each axis:
  // its fill portion, 1 for a plain fill, 0 for a node that takes only its
  // own size.
  int stretch_x = 0, stretch_y = 0;
  bool syncing = false;
  // Children that left the tree of a node whose key the reconciler keeps
  // children for: hidden, out of the layout, waiting for their element.
  bool keeps = false;
  std::vector<std::unique_ptr<Node>> kept;

  ~Node() {
    children.clear();
    kept.clear();
    delete widget;
  }
};

using Node = Reconciler::Node;

namespace {

// Beyond this many steps a slider moves continuously.
constexpr float kMostSliderPositions = 1e6f;

// The step a slider node moves by: the element's, or 0 (continuous) for
// none, a step that is not a positive number, or one too small for its span.
float slider_step(float min, float max, float step) {
  if (!std::isfinite(step) || !(step > 0)) return 0;
  const float steps = (max - min) / step;
  return std::isfinite(steps) && steps <= kMostSliderPositions ? step : 0;
}

// The slider positions from `min` to `max`: one per `step` (the last step
// may be short), or kSliderSteps for a continuous slider; 0 for an empty span.
int slider_positions(float min, float max, float step) {
  const float span = max - min;
  if (!(span > 0) || !std::isfinite(span)) return 0;
  if (step <= 0) return kSliderSteps;
  // A span that is a whole number of steps up to float error gets no extra
  // short step.
  return std::max(1, static_cast<int>(std::ceil(span / step - 1e-4f)));
}

// The value of a slider position: whole steps from the minimum, the last
// one ending at the maximum.
float slider_value(const Node& n, int pos) {
  if (n.positions <= 0) return n.min;
  if (n.step > 0) return std::min(n.min + static_cast<float>(pos) * n.step, n.max);
  return n.min + (n.max - n.min) * static_cast<float>(pos) / static_cast<float>(n.positions);
}

// The position nearest to `v`.
int slider_position(const Node& n, float v) {
  if (n.positions <= 0) return 0;
  const float unit = n.step > 0 ? n.step : (n.max - n.min) / static_cast<float>(n.positions);
  const float pos = std::round((finite_or(v, n.min) - n.min) / unit);
  return static_cast<int>(std::clamp(pos, 0.0f, static_cast<float>(n.positions)));
}

}  // namespace

struct NodeOps {
  Reconciler& r;

  // Hands a node's message on, unless the node sits in a kept screen that
  // is hidden now (hiding it sends a leave, say).
  void publish(const Node& n, shell::Message m) const {
    if (!r.parked(n.widget)) r.publish_(std::move(m));
  }
  void send(const Node& n, const std::optional<shell::Message>& m) const {
    if (m) publish(n, *m);
  }

  std::unique_ptr<Node> create(const Element& e, QWidget* parent) const {
    auto n = std::make_unique<Node>();
    n->kind = e.kind;
    n->key = e.key;
    n->custom_type = e.custom_type;
    n->keeps = !e.key.empty() && r.keeping_.contains(e.key);
    Node* raw = n.get();
    switch (e.kind) {
      case ElementKind::Column:
      case ElementKind::Row:
      case ElementKind::WrapRow:
      case ElementKind::Container:
      case ElementKind::Tooltip: {
        auto* w = e.kind == ElementKind::Container ? new QFrame(parent) : new QWidget(parent);
        raw->box = new NodeBoxLayout(e.kind == ElementKind::Row || e.kind == ElementKind::WrapRow
                                         ? QBoxLayout::LeftToRight
                                         : QBoxLayout::TopToBottom,
                                     w);
        raw->box->setContentsMargins(0, 0, 0, 0);
        raw->box->setSpacing(0);
        raw->widget = w;
        break;
      }
      case ElementKind::Stack: {
        auto* w = new QWidget(parent);
        auto* s = new QStackedLayout(w);
        s->setStackingMode(QStackedLayout::StackAll);
        raw->widget = w;
        break;
      }
      case ElementKind::MouseArea: {
        auto* w = new MouseAreaView(parent);
        raw->box = new NodeBoxLayout(QBoxLayout::TopToBottom, w);
        raw->box->setContentsMargins(0, 0, 0, 0);
        w->on_event = [ops = NodeOps{r}, raw](int what) {
          switch (what) {
            case 0:
              ops.send(*raw, raw->on_press);
              break;
            case 1:
              ops.send(*raw, raw->on_right_press);
              break;
            case 2:
              ops.send(*raw, raw->on_double_click);
              break;
            case 3:
              ops.send(*raw, raw->on_enter);
              break;
            default:
              ops.send(*raw, raw->on_leave);
              break;
          }
        };
        raw->widget = w;
        break;
      }
      case ElementKind::Responsive: {
        auto* w = new ResponsiveView(parent);
        raw->box = new NodeBoxLayout(QBoxLayout::TopToBottom, w);
        raw->box->setContentsMargins(0, 0, 0, 0);
        w->on_resize = [ops = NodeOps{r}, raw](QSize size) {
          if (!raw->responsive || raw->syncing) return;
          ops.sync_responsive(*raw, size);
        };
        raw->widget = w;
        break;
      }
      case ElementKind::Scrollable: {
        auto* w = new ScrollView(parent);
        w->setWidgetResizable(true);
        w->setFrameShape(QFrame::NoFrame);
        w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* inner = new QWidget;
        raw->box = new NodeBoxLayout(QBoxLayout::TopToBottom, inner);
        raw->box->setContentsMargins(0, 0, 0, 0);
        w->setWidget(inner);
        // The area draws nothing of its own: what lies under it shows through.
        inner->setAutoFillBackground(false);
        w->viewport()->setAutoFillBackground(false);
        w->setFocusPolicy(Qt::NoFocus);
        w->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
        w->verticalScrollBar()->setStyle(narrow_scroll_bar_style());
        raw->widget = w;
        break;
      }
      case ElementKind::Text:
        raw->widget = new TextView(parent);
        break;
      case ElementKind::Button: {
        auto* w = new ButtonView(parent);
        w->setFocusPolicy(Qt::NoFocus);
        QObject::connect(w, &QPushButton::clicked,
                         [ops = NodeOps{r}, raw] { ops.send(*raw, raw->on_press); });
        raw->widget = w;
        break;
      }
      case ElementKind::TextInput: {
        auto* w = new QLineEdit(parent);
        QObject::connect(w, &QLineEdit::textEdited, [ops = NodeOps{r}, raw](const QString& t) {
          if (raw->on_text) ops.publish(*raw, raw->on_text(t.toStdString()));
        });
        QObject::connect(w, &QLineEdit::returnPressed,
                         [ops = NodeOps{r}, raw] { ops.send(*raw, raw->on_press); });
        raw->widget = w;
        break;
      }
      case ElementKind::TextEditor: {
        auto* w = new PlainTextEditor(parent);
        w->set_on_edited([ops = NodeOps{r}, raw, w] {
          if (raw->on_text) ops.publish(*raw, raw->on_text(w->text().toStdString()));
        });
        raw->widget = w;
        break;
      }
      case ElementKind::CheckBox: {
        auto* w = new QCheckBox(parent);
        w->setFocusPolicy(Qt::NoFocus);
        QObject::connect(w, &QCheckBox::toggled, [ops = NodeOps{r}, raw](bool on) {
          if (raw->on_toggle) ops.publish(*raw, raw->on_toggle(on));
        });
        raw->widget = w;
        break;
      }
      case ElementKind::PickList: {
        auto* w = new PickListView(parent);
        w->setFocusPolicy(Qt::NoFocus);
        // Its size follows its entries, so a language change re-measures it.
        w->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        QObject::connect(w, &QComboBox::activated, [ops = NodeOps{r}, raw](int i) {
          if (raw->on_text && i >= 0 && static_cast<std::size_t>(i) < raw->options.size())
            ops.publish(*raw, raw->on_text(raw->options[static_cast<std::size_t>(i)].key));
        });
        raw->widget = w;
        break;
      }
      case ElementKind::Slider: {
        auto* w = new QSlider(Qt::Horizontal, parent);
        w->setFocusPolicy(Qt::NoFocus);
        w->setRange(0, kSliderSteps);
        // One message per position reached: a stepped slider has one
        // position per step, so a drag never repeats a value.
        QObject::connect(w, &QSlider::valueChanged, [ops = NodeOps{r}, raw](int v) {
          if (raw->on_slide) ops.publish(*raw, raw->on_slide(slider_value(*raw, v)));
        });
        raw->widget = w;
        break;
      }
      case ElementKind::ProgressBar: {
        auto* w = new QProgressBar(parent);
        w->setRange(0, kSliderSteps);
        w->setTextVisible(false);
        raw->widget = w;
        break;
      }
      case ElementKind::Image:
        raw->widget = new ImageView(parent);
        break;
      case ElementKind::Canvas:
        raw->widget = new CanvasView(parent, &r.palette_);
        break;
      case ElementKind::Rule: {
        auto* w = new QFrame(parent);
        raw->widget = w;
        break;
      }
      case ElementKind::Space:
        raw->widget = new QWidget(parent);
        break;
      case ElementKind::Custom:
        raw->widget = create_custom(e, parent);
        break;
    }
    if (raw->widget->focusPolicy() != Qt::NoFocus && e.kind != ElementKind::TextInput &&
        e.kind != ElementKind::TextEditor && e.kind != ElementKind::Custom)
      raw->widget->setFocusPolicy(Qt::NoFocus);
    update(*raw, e);
    return n;
  }

  QWidget* create_custom(const Element& e, QWidget* parent) const {
    const auto it = custom_types().find(e.custom_type);
    // The widget's messages pass the same hidden-screen gate as a node's.
    auto self = std::make_shared<QPointer<QWidget>>();
    CustomWidgetContext context = r.custom_context();
    context.publish = [&rec = r, self](shell::Message m) {
      if (!*self || !rec.parked(*self)) rec.publish_(std::move(m));
    };
    QWidget* w = it != custom_types().end() && it->second.create
                     ? it->second.create(parent, context)
                     : new QWidget(parent);
    *self = w;
    if (!e.focusable) w->setFocusPolicy(Qt::NoFocus);
    return w;
  }

  // The type's own update, then the widget's focus stops join the ids.
  void update_custom(QWidget* w, const Element& e) const {
    const auto it = custom_types().find(e.custom_type);
    if (it != custom_types().end() && it->second.update) it->second.update(w, e);
    if (const auto* stops = dynamic_cast<const FocusStops*>(w)) {
      for (std::string_view id : stops->focus_ids()) {
        const auto at = r.ids_.find(id);
        if (at == r.ids_.end())
          r.ids_.emplace(std::string(id), w);
        else
          at->second = w;
      }
    }
  }

  // Whether the node fills its width: its own length says so, or it shrinks
  // around content of which a part fills.
  static bool fills_width(const Element& e) {
    switch (e.width.kind) {
      case shell::Length::Kind::Fill:
      case shell::Length::Kind::FillPortion:
        return true;
      case shell::Length::Kind::Fixed:
        return false;
      case shell::Length::Kind::Shrink:
        break;
    }
    if (e.kind == ElementKind::Responsive) return true;
    return std::any_of(e.children.begin(), e.children.end(), fills_width);
  }

  // Controls that take the room they are given unless told otherwise.
  static bool grows_when_shrinking(ElementKind k) {
    switch (k) {
      case ElementKind::TextInput:
      case ElementKind::TextEditor:
      case ElementKind::Slider:
      case ElementKind::ProgressBar:
      case ElementKind::Canvas:
      case ElementKind::Custom:
        return true;
      default:
        return false;
    }
  }

  // The stretch factor of a length that fills: its portion (a whole number,
  // at least 1), or 1 for a plain fill or a node filling through its content.
  static int stretch_of(const shell::Length& l) {
    if (l.kind != shell::Length::Kind::FillPortion) return 1;
    return std::clamp(static_cast<int>(std::lround(finite_or(l.value, 1))), 1, 1 << 20);
  }

  void set_size(Node& n, const Element& e) const {
    auto policy = [](const shell::Length& l) {
      switch (l.kind) {
        case shell::Length::Kind::Fill:
        case shell::Length::Kind::FillPortion:
          return QSizePolicy::Expanding;
        case shell::Length::Kind::Fixed:
          return QSizePolicy::Fixed;
        case shell::Length::Kind::Shrink:
          break;
      }
      return QSizePolicy::Preferred;
    };
    QWidget* w = n.widget;
    // A shrinking node is never wider than its content.
    const QSizePolicy::Policy across =
        fills_width(e) ? QSizePolicy::Expanding
        : e.width.kind == shell::Length::Kind::Shrink && !grows_when_shrinking(e.kind)
            ? QSizePolicy::Maximum
            : policy(e.width);
    n.stretch_x = across == QSizePolicy::Expanding ? stretch_of(e.width) : 0;
    n.stretch_y = policy(e.height) == QSizePolicy::Expanding ? stretch_of(e.height) : 0;
    QSizePolicy sp(across, policy(e.height));
    if (w->hasHeightForWidth()) sp.setHeightForWidth(true);
    if (w->sizePolicy() != sp) w->setSizePolicy(sp);
    auto px = [](float v) { return std::max(0, static_cast<int>(std::lround(finite_or(v, 0)))); };
    auto limits = [&](const shell::Length& l,
                      std::optional<float> most) -> std::optional<std::pair<int, int>> {
      if (l.kind == shell::Length::Kind::Fixed) return std::pair{px(l.value), px(l.value)};
      if (most && !std::isnan(*most))
        return std::pair{-1, std::isinf(*most) && *most > 0 ? QWIDGETSIZE_MAX : px(*most)};
      return std::nullopt;
    };
    std::optional<std::pair<int, int>> lw = limits(e.width, e.max_width);
    std::optional<std::pair<int, int>> lh = limits(e.height, std::nullopt);
    if (e.kind == ElementKind::Rule) (e.vertical ? lw : lh) = std::pair{1, 1};
    apply_limits(n.width_limits, lw, [w](int lo, int hi) {
      if (lo >= 0) w->setMinimumWidth(lo);
      w->setMaximumWidth(hi);
    });
    apply_limits(n.height_limits, lh, [w](int lo, int hi) {
      if (lo >= 0) w->setMinimumHeight(lo);
      w->setMaximumHeight(hi);
    });
  }

  // Sets `next` through `set` when it differs from `last`; a limit that goes
  // away resets what the last one set.
  template <typename Set>
  static void apply_limits(std::optional<std::pair<int, int>>& last,
                           const std::optional<std::pair<int, int>>& next, Set set) {
    if (last == next) return;
    if (next) {
      set(next->first < 0 && last && last->first >= 0 ? 0 : next->first, next->second);
    } else {
      set(last->first >= 0 ? 0 : -1, QWIDGETSIZE_MAX);
    }
    last = next;
  }

  // The node's fixed colours, drawn over its role: the background, the text
  // colour and, when it is wider than 0, the border, with the node's radius.
  static std::string fixed_style(const Element& e) {
    std::string out;
    if (e.background) out += fmt::format("background: {}; ", css(*e.background));
    if (e.text_color) out += fmt::format("color: {}; ", css(*e.text_color));
    const float border = finite_or(e.border_width, 0);
    if (border > 0)
      out += fmt::format("border: {}px solid {}; ", std::lround(std::max(1.0f, border)),
                         css(e.border_color));
    // Without a role nothing else draws the border, and a native one would
    // cover the background.
    if (e.background && border <= 0 && e.style_role.empty()) out += "border: none; ";
    const float radius = finite_or(e.radius, 0);
    if ((e.background || border > 0) && radius > 0)
      out += fmt::format("border-radius: {}px; ", std::lround(radius));
    if (e.kind == ElementKind::PickList && e.padding != shell::Padding{}) {
      const shell::Padding& p = e.padding;
      out += fmt::format("padding: {}px {}px {}px {}px; ", std::lround(finite_or(p.top, 0)),
                         std::lround(finite_or(p.right, 0)), std::lround(finite_or(p.bottom, 0)),
                         std::lround(finite_or(p.left, 0)));
    }
    return out;
  }

  static void set_padding(Node& n, const shell::Padding& p) {
    const QMargins m(static_cast<int>(finite_or(p.left, 0)), static_cast<int>(finite_or(p.top, 0)),
                     static_cast<int>(finite_or(p.right, 0)),
                     static_cast<int>(finite_or(p.bottom, 0)));
    // Only the reconciler sets the margins, so the last ones set stand in
    // for asking the layout.
    if (n.margins == m) return;
    if (n.box->contentsMargins() != m) n.box->setContentsMargins(m);
    n.margins = m;
  }

  void set_fixed_style(Node& n, const Element& e) const {
    FixedLook look{e.background,
                   e.text_color,
                   e.border_width,
                   e.border_color,
                   e.radius,
                   !e.style_role.empty(),
                   e.kind == ElementKind::PickList ? e.padding : shell::Padding{}};
    if (n.fixed_look == look) return;
    n.fixed_look = std::move(look);
    std::string style = fixed_style(e);
    if (style == n.fixed_style) return;
    n.fixed_style = std::move(style);
    QWidget* w = n.widget;
    // An id selector keeps the colours off the node's descendants.
    if (w->objectName().isEmpty())
      w->setObjectName(QString::fromStdString(fmt::format("velk-node-{}", ++r.named_nodes_)));
    w->setAttribute(Qt::WA_StyledBackground, !n.fixed_style.empty());
    w->setStyleSheet(n.fixed_style.empty()
                         ? QString()
                         : QString::fromStdString(fmt::format(
                               "#{} {{ {}}}", w->objectName().toStdString(), n.fixed_style)));
  }

  void update(Node& n, const Element& e) const {
    QWidget* w = n.widget;
    // Only these kinds have setters that emit what their connections carry;
    // blocking the others costs a touch of every widget on every pass.
    const bool emits = e.kind == ElementKind::TextInput || e.kind == ElementKind::TextEditor ||
                       e.kind == ElementKind::CheckBox || e.kind == ElementKind::PickList ||
                       e.kind == ElementKind::Slider || e.kind == ElementKind::Custom;
    const QSignalBlocker block(emits ? w : nullptr);
    n.on_press = e.on_press;
    n.on_right_press = e.on_right_press;
    n.on_double_click = e.on_double_click;
    n.on_enter = e.on_enter;
    n.on_leave = e.on_leave;
    n.on_text = e.on_text;
    n.on_toggle = e.on_toggle;
    n.on_slide = e.on_slide;
    n.min = finite_or(e.min, 0);
    n.max = finite_or(e.max, 1);
    if (n.role != e.style_role) {
      n.role = e.style_role;
      w->setProperty("role", QString::fromStdString(e.style_role));
      w->style()->unpolish(w);
      w->style()->polish(w);
      // A button's role colours its content too.
      if (e.kind == ElementKind::Button)
        restyle_content(n);
      else
        repolish(w, false);
      // The texts inside that take their colour from around them.
      recolor_tree(n);
    }
    if (n.id != e.id) {
      if (!n.id.empty()) r.ids_.erase(n.id);
      n.id = e.id;
    }
    if (!n.id.empty()) r.ids_[n.id] = w;
    set_fixed_style(n, e);
    // A text node converts its text itself, and only when it changed.
    const QString text =
        e.kind == ElementKind::Text || e.text.empty() ? QString() : QString::fromStdString(e.text);
    switch (e.kind) {
      case ElementKind::Column:
      case ElementKind::Row:
      case ElementKind::WrapRow:
      case ElementKind::Container:
      case ElementKind::Tooltip:
      case ElementKind::MouseArea:
      case ElementKind::Scrollable: {
        set_padding(n, e.padding);
        n.box->set_clip(e.clip);
        n.box->set_wrap(e.kind == ElementKind::WrapRow);
        n.box->set_align(fraction(e.align_x), fraction(e.align_y));
        const int sp = static_cast<int>(finite_or(e.spacing, 0));
        if (n.box->spacing() != sp) n.box->setSpacing(sp);
        if (e.kind == ElementKind::Tooltip) set_rest_tooltip(w, text, e.tooltip_delay_ms);
        if (e.kind == ElementKind::MouseArea) w->setEnabled(true);
        sync_children(n, e.children);
        break;
      }
      case ElementKind::Stack:
        sync_children(n, e.children);
        break;
      case ElementKind::Responsive: {
        n.responsive = e.responsive;
        if (n.responsive) {
          n.syncing = true;
          sync_responsive(n, w->size());
          n.syncing = false;
        }
        break;
      }
      case ElementKind::Text:
        static_cast<TextView*>(w)->set(e.text, font_for(e),
                                       finite_or(e.line_height.value_or(kLineHeight), kLineHeight),
                                       e.wrap, e.elide);
        if (const bool inherits = e.style_role.empty() && !e.text_color;
            !n.colored || inherits != n.inherits_color) {
          n.inherits_color = inherits;
          n.colored = true;
          recolor(n);
        }
        break;
      case ElementKind::Button: {
        auto* b = static_cast<QPushButton*>(w);
        const QString label = e.children.empty() ? text : QString();
        if (b->text() != label) b->setText(label);
        const QFont f = font_for(e);
        if (b->font() != f) b->setFont(f);
        if (b->isEnabled() != e.on_press.has_value()) b->setEnabled(e.on_press.has_value());
        if (!e.children.empty() && !n.box) {
          n.box = new NodeBoxLayout(QBoxLayout::TopToBottom, b);
          n.box->setSpacing(0);
        }
        if (n.box) {
          set_padding(n, e.padding);
          sync_children(n, e.children);
          // Presses on the content land on the button.
          for (const auto& c : n.children)
            if (!c->widget->testAttribute(Qt::WA_TransparentForMouseEvents))
              c->widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        break;
      }
      case ElementKind::TextInput: {
        auto* le = static_cast<QLineEdit*>(w);
        if (le->text() != text) le->setText(text);
        const QString ph = QString::fromStdString(e.placeholder);
        if (le->placeholderText() != ph) le->setPlaceholderText(ph);
        if (le->isEnabled() != static_cast<bool>(e.on_text)) le->setEnabled(bool(e.on_text));
        break;
      }
      case ElementKind::TextEditor: {
        auto* te = static_cast<PlainTextEditor*>(w);
        if (te->text() != text) te->replace_changed_part(text);
        te->set_placeholder(QString::fromStdString(e.placeholder));
        if (te->read_only() == static_cast<bool>(e.on_text)) te->set_read_only(!e.on_text);
        break;
      }
      case ElementKind::CheckBox: {
        auto* cb = static_cast<QCheckBox*>(w);
        if (cb->text() != text) cb->setText(text);
        if (const QFont f = font_for(e); cb->font() != f) cb->setFont(f);
        if (cb->isChecked() != e.checked) cb->setChecked(e.checked);
        if (cb->isEnabled() != static_cast<bool>(e.on_toggle)) cb->setEnabled(bool(e.on_toggle));
        break;
      }
      case ElementKind::PickList: {
        auto* combo = static_cast<QComboBox*>(w);
        bool same = n.options.size() == e.options.size();
        for (std::size_t i = 0; same && i < e.options.size(); ++i)
          same = n.options[i].key == e.options[i].key && n.options[i].label == e.options[i].label;
        if (!same) {
          n.options = e.options;
          combo->clear();
          for (const auto& o : e.options) combo->addItem(QString::fromStdString(o.label));
        }
        int index = -1;
        for (std::size_t i = 0; e.selected && i < e.options.size(); ++i)
          if (e.options[i].key == *e.selected) index = static_cast<int>(i);
        if (combo->currentIndex() != index) combo->setCurrentIndex(index);
        static_cast<PickListView*>(combo)->set_missing_label(
            index < 0 && e.selected_option && (!e.selected || e.selected_option->key == *e.selected)
                ? QString::fromStdString(e.selected_option->label)
                : QString());
        const QString ph = QString::fromStdString(e.placeholder);
        if (combo->placeholderText() != ph) combo->setPlaceholderText(ph);
        if (combo->isEnabled() != static_cast<bool>(e.on_text)) combo->setEnabled(bool(e.on_text));
        if (const QFont f = font_for(e); combo->font() != f) combo->setFont(f);
        break;
      }
      case ElementKind::Slider: {
        auto* s = static_cast<QSlider*>(w);
        n.step = slider_step(n.min, n.max, e.step);
        n.positions = slider_positions(n.min, n.max, n.step);
        if (s->minimum() != 0 || s->maximum() != n.positions) s->setRange(0, n.positions);
        const int pos = slider_position(n, e.value);
        if (s->value() != pos) s->setValue(pos);
        if (s->isEnabled() != static_cast<bool>(e.on_slide)) s->setEnabled(bool(e.on_slide));
        break;
      }
      case ElementKind::ProgressBar: {
        auto* p = static_cast<QProgressBar*>(w);
        const float span = n.max - n.min;
        const float v = finite_or(e.value, n.min);
        const int pos = std::clamp(
            span > 0 ? static_cast<int>(std::lround((v - n.min) / span * kSliderSteps)) : 0, 0,
            kSliderSteps);
        if (p->value() != pos) p->setValue(pos);
        break;
      }
      case ElementKind::Image: {
        const std::uint64_t id = e.image && *e.image ? (*e.image)->id : 0;
        auto* view = static_cast<ImageView*>(w);
        if (id != n.image_id) {
          n.image_id = id;
          view->set_pixmap(id ? r.pixmap(**e.image) : QPixmap());
        }
        view->set_look(e.fit, std::clamp(finite_or(e.opacity, 1), 0.0f, 1.0f));
        break;
      }
      case ElementKind::Canvas:
        static_cast<CanvasView*>(w)->set(e.commands, finite_or(e.canvas_scale, 1));
        break;
      case ElementKind::Rule:
      case ElementKind::Space:
        break;
      case ElementKind::Custom:
        update_custom(w, e);
        break;
    }
    // After the kind's own update, which decides whether the widget has a
    // height for its width.
    set_size(n, e);
  }

  // The text colour of the nearest container role around `w` that has one:
  // the role's own, else, for a role that fills its box, whichever of the
  // theme's text and background colours reads better on that fill. Inside a
  // button the button's text colour holds.
  struct TextColors {
    QColor normal;
    std::optional<QColor> disabled;
  };
  std::optional<TextColors> container_text_color(const QWidget* w) const {
    for (const QWidget* p = w->parentWidget(); p && p != r.host_; p = p->parentWidget()) {
      if (qobject_cast<const QPushButton*>(p)) return button_content_color(p);
      const QString role = p->property("role").toString();
      if (role.isEmpty()) continue;
      const auto a = views::container_role(role.toStdString(), *r.theme_);
      if (!a) continue;
      if (a->text) return TextColors{qcolor(*a->text)};
      if (!a->background || a->gradient || a->background->a < 0.5f) continue;
      auto luma = [](shell::Rgba c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; };
      const float bg = luma(*a->background);
      const shell::Rgba text = r.palette_[shell::PaletteRole::Text],
                        back = r.palette_[shell::PaletteRole::Background];
      return TextColors{
          qcolor(std::abs(luma(text) - bg) >= std::abs(luma(back) - bg) ? text : back)};
    }
    return std::nullopt;
  }

  // The colours the style sheet gives a button's content, enabled and
  // disabled: its role's, else the theme's text colour.
  TextColors button_content_color(const QWidget* button) const {
    const std::string role = button->property("role").toString().toStdString();
    if (const auto active = views::button_role(role, *r.theme_, views::ButtonStatus::Active))
      return {
          sheet_color(active->text),
          sheet_color(views::button_role(role, *r.theme_, views::ButtonStatus::Disabled)->text)};
    const QColor text = sheet_color(r.palette_[shell::PaletteRole::Text]);
    return {text, text};
  }

  void recolor(Node& n) const {
    if (n.kind != ElementKind::Text) return;
    const auto c = n.inherits_color ? container_text_color(n.widget) : std::nullopt;
    static_cast<TextView*>(n.widget)->set_color(c ? std::optional(c->normal) : std::nullopt,
                                                c ? c->disabled : std::nullopt);
  }

  // Restyles what lies inside a button whose role changed. An inheriting
  // text is coloured by `recolor`, a canvas paints from the theme's palette
  // and a plain box draws nothing, so only the rest re-matches the style
  // sheet, where each polish costs a match against the whole sheet.
  void restyle_content(Node& n) const {
    for (auto& c : n.children) {
      const bool box_kind = c->kind == ElementKind::Column || c->kind == ElementKind::Row ||
                            c->kind == ElementKind::WrapRow || c->kind == ElementKind::Container ||
                            c->kind == ElementKind::Stack || c->kind == ElementKind::Space;
      const bool plain_box = box_kind && c->role.empty() && c->fixed_style.empty();
      if (c->kind == ElementKind::Canvas || (c->kind == ElementKind::Text && c->inherits_color) ||
          plain_box) {
        restyle_content(*c);
        continue;
      }
      repolish(c->widget, true);
    }
  }

  // Re-matches the widgets inside `w` (and `w` itself if `itself`) against
  // the style sheet; a canvas paints from the theme's palette and is skipped.
  static void repolish(QWidget* w, bool itself) {
    QList<QWidget*> all = w->findChildren<QWidget*>();
    if (itself) all.prepend(w);
    for (QWidget* d : all) {
      if (dynamic_cast<CanvasView*>(d)) continue;
      d->style()->unpolish(d);
      d->style()->polish(d);
    }
  }

  void recolor_tree(Node& n) const {
    recolor(n);
    for (auto& c : n.children) recolor_tree(*c);
    for (auto& c : n.kept) recolor_tree(*c);
  }

  // Builds a responsive node's content for `size` and maps it on; the
  // content is made in place, where a braced list would copy it.
  void sync_responsive(Node& n, QSize size) const {
    std::vector<Element> content;
    content.push_back(
        n.responsive({static_cast<float>(size.width()), static_cast<float>(size.height())}));
    sync_children(n, content);
  }

  bool matches(const Node& n, const Element& e) const {
    return n.kind == e.kind && (e.kind != ElementKind::Custom || n.custom_type == e.custom_type);
  }

  void sync_children(Node& parent, const std::vector<Element>& elements) const {
    QWidget* container = parent.box ? parent.box->parentWidget() : parent.widget;
    // Fast path: same length and every position matches its old node.
    bool in_place = parent.children.size() == elements.size();
    for (std::size_t i = 0; in_place && i < elements.size(); ++i) {
      const Node& n = *parent.children[i];
      in_place = matches(n, elements[i]) && n.key == elements[i].key;
    }
    if (in_place) {
      for (std::size_t i = 0; i < elements.size(); ++i) update(*parent.children[i], elements[i]);
      restretch(parent);
      return;
    }
    auto key_of = [](const std::string& key, std::size_t i) {
      return key.empty() ? fmt::format("\x01{}", i) : key;
    };
    std::map<std::pair<ElementKind, std::string>, std::unique_ptr<Node>> old;
    for (std::size_t i = 0; i < parent.children.size(); ++i) {
      auto& n = parent.children[i];
      old.emplace(std::pair{n->kind, key_of(n->key, i)}, std::move(n));
    }
    parent.children.clear();
    std::set<std::string> seen;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const Element& e = elements[i];
      const std::string k = key_of(e.key, i);
      if (!e.key.empty() && !seen.insert(e.key).second) {
        r.warnings_.push_back(
            fmt::format("duplicate sibling key \"{}\": later node dropped", e.key));
        continue;
      }
      auto it = old.find({e.kind, k});
      if (it != old.end() && matches(*it->second, e)) {
        update(*it->second, e);
        parent.children.push_back(std::move(it->second));
        old.erase(it);
      } else if (std::unique_ptr<Node> back = unpark(parent, e)) {
        update(*back, e);
        parent.children.push_back(std::move(back));
      } else {
        parent.children.push_back(create(e, container));
      }
    }
    for (auto& [kind_key, n] : old)
      if (parent.keeps && parent.box && !n->key.empty()) park(parent, std::move(n));
    old.clear();
    place(parent);
  }

  // Hides a keyed child that left its keeping parent's tree and keeps it:
  // it gives up the focus and its ids, and publishes nothing while hidden.
  void park(Node& parent, std::unique_ptr<Node> n) const {
    QWidget* w = n->widget;
    // The application's focus, and the window's focus child while it is inactive.
    for (QWidget* f : {QApplication::focusWidget(), w->window()->focusWidget()})
      if (f && (f == w || w->isAncestorOf(f))) f->clearFocus();
    std::erase_if(r.parked_, [](const QPointer<QWidget>& p) { return !p; });
    r.parked_.emplace_back(w);
    parent.box->removeWidget(w);
    w->hide();
    for (auto it = r.ids_.begin(); it != r.ids_.end();) {
      QWidget* target = it->second.data();
      it = target && (target == w || w->isAncestorOf(target)) ? r.ids_.erase(it) : std::next(it);
    }
    // One kept child per key: a newer one replaces an older of another kind.
    std::erase_if(parent.kept, [&](const auto& k) { return k->key == n->key; });
    parent.kept.push_back(std::move(n));
  }

  // The kept child that `e` names, taken back; null when none is kept. It
  // opens at the top of its scroll areas, as a freshly built one does; the
  // caller's update brings the rest in line with `e` and its ids back.
  std::unique_ptr<Node> unpark(Node& parent, const Element& e) const {
    if (e.key.empty()) return nullptr;
    const auto it = std::find_if(parent.kept.begin(), parent.kept.end(),
                                 [&](const auto& n) { return n->key == e.key && matches(*n, e); });
    if (it == parent.kept.end()) return nullptr;
    std::unique_ptr<Node> n = std::move(*it);
    parent.kept.erase(it);
    QWidget* w = n->widget;
    std::erase_if(r.parked_, [w](const QPointer<QWidget>& p) { return p == w || !p; });
    QList<QScrollArea*> areas = w->findChildren<QScrollArea*>();
    if (auto* self = qobject_cast<QScrollArea*>(w)) areas.push_back(self);
    for (QScrollArea* a : areas) {
      a->verticalScrollBar()->setValue(0);
      a->horizontalScrollBar()->setValue(0);
    }
    return n;
  }

  // Gives each child of a box its stretch factor along the box, so fill
  // portions share the room in their proportions once every child has its
  // minimum.
  static void restretch(Node& parent) {
    if (!parent.box) return;
    const bool row = parent.box->direction() == QBoxLayout::LeftToRight ||
                     parent.box->direction() == QBoxLayout::RightToLeft;
    for (std::size_t i = 0; i < parent.children.size(); ++i) {
      const Node& c = *parent.children[i];
      const int want = row ? c.stretch_x : c.stretch_y;
      const int at = static_cast<int>(i);
      if (parent.box->stretch(at) != want) parent.box->setStretch(at, want);
    }
  }

  void place(Node& parent) const {
    if (parent.box) {
      for (std::size_t i = 0; i < parent.children.size(); ++i) {
        QWidget* w = parent.children[i]->widget;
        if (parent.box->indexOf(w) != static_cast<int>(i)) {
          parent.box->removeWidget(w);
          parent.box->insertWidget(static_cast<int>(i), w);
        }
      }
      restretch(parent);
    } else if (auto* stack = qobject_cast<QStackedLayout*>(parent.widget->layout())) {
      for (auto& c : parent.children)
        if (stack->indexOf(c->widget) < 0) stack->addWidget(c->widget);
      // Later layers draw over earlier ones: the layout raises its current
      // (first) widget over the rest.
      for (auto& c : parent.children) c->widget->raise();
    }
    for (auto& c : parent.children) c->widget->show();
  }
};

Reconciler::Reconciler(QWidget* host, Publish publish) : host_(host), publish_(std::move(publish)) {
  if (!host_->layout()) {
    auto* l = new QVBoxLayout(host_);
    l->setContentsMargins(0, 0, 0, 0);
  }
  set_theme(views::app_theme_named("pro-dark"));
}

Reconciler::~Reconciler() = default;

void Reconciler::register_custom(std::string type, CustomWidgetType t) {
  custom_types()[std::move(type)] = std::move(t);
}

CustomWidgetContext Reconciler::custom_context() {
  return {[this](shell::Message m) { publish_(std::move(m)); },
          [this](const shell::ImageData& image) { return pixmap(image); }};
}

bool Reconciler::focus_id(std::string_view id) {
  QWidget* w = widget_by_id(id);
  if (w == nullptr) return false;
  if (auto* stops = dynamic_cast<FocusStops*>(w)) return stops->focus_stop(id);
  w->setFocus(Qt::OtherFocusReason);
  return true;
}

QPixmap Reconciler::pixmap(const shell::ImageData& image) {
  if (auto it = pixmaps_.find(image.id); it != pixmaps_.end()) return it->second;
  QImage img;
  if (image.rgba) {
    const std::size_t need = std::size_t{image.width} * image.height * 4;
    if (image.width > 0 && image.height > 0 && image.bytes.size() >= need)
      img =
          QImage(reinterpret_cast<const uchar*>(image.bytes.data()), static_cast<int>(image.width),
                 static_cast<int>(image.height), QImage::Format_RGBA8888)
              .copy();
  } else {
    img.loadFromData(reinterpret_cast<const uchar*>(image.bytes.data()),
                     static_cast<int>(image.bytes.size()));
  }
  QPixmap pm = QPixmap::fromImage(img);
  pixmaps_.emplace(image.id, pm);
  return pm;
}

QPalette theme_palette(const views::ThemeRecord& theme) {
  const views::UiPalette ui = views::ui_palette(theme);
  using R = shell::PaletteRole;
  QPalette qp;
  const QColor window = qcolor(ui[R::Background]), text = qcolor(ui[R::Text]),
               muted = qcolor(ui[R::Muted]), field = qcolor(ui[R::Field]),
               surface = qcolor(ui[R::Surface]), border = qcolor(ui[R::Border]),
               button = qcolor(theme.extended.secondary.base.color),
               highlight = qcolor(theme.extended.primary.base.color),
               on_highlight = qcolor(theme.extended.primary.base.text);
  for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = g == QPalette::Disabled;
    qp.setColor(g, QPalette::Window, window);
    qp.setColor(g, QPalette::WindowText, off ? muted : text);
    qp.setColor(g, QPalette::Base, field);
    qp.setColor(g, QPalette::AlternateBase, surface);
    qp.setColor(g, QPalette::Text, off ? muted : text);
    qp.setColor(g, QPalette::Button, button);
    qp.setColor(g, QPalette::ButtonText, off ? muted : text);
    qp.setColor(g, QPalette::BrightText, text);
    qp.setColor(g, QPalette::ToolTipBase, surface);
    qp.setColor(g, QPalette::ToolTipText, text);
    qp.setColor(g, QPalette::PlaceholderText, muted);
    qp.setColor(g, QPalette::Highlight, off ? qcolor(ui[R::Hover]) : highlight);
    qp.setColor(g, QPalette::HighlightedText, off ? muted : on_highlight);
    qp.setColor(g, QPalette::Link, text);
    qp.setColor(g, QPalette::LinkVisited, muted);
    // The bevel shades the platform style draws frames, grooves and
    // separators with, from the field towards the border.
    qp.setColor(g, QPalette::Light, surface);
    qp.setColor(g, QPalette::Midlight, field);
    qp.setColor(g, QPalette::Mid, border);
    qp.setColor(g, QPalette::Dark, border);
    qp.setColor(g, QPalette::Shadow, border.darker(130));
  }
  return qp;
}

void Reconciler::set_theme(const views::AppTheme& theme) {
  theme_ = theme;
  palette_ = views::ui_palette(*theme);
  // The palette after the sheet: replacing the sheet of a polished window
  // gives it back the palette it had when first polished.
  host_->setStyleSheet(QString::fromStdString(theme_style_sheet(*theme)));
  host_->setPalette(theme_palette(*theme));
  host_->setAutoFillBackground(true);
  for (CanvasView* c : host_->findChildren<CanvasView*>()) c->update();
  if (root_) NodeOps{*this}.recolor_tree(*root_);
}

void Reconciler::sync(const Element& root) {
  NodeOps ops{*this};
  if (root_ && ops.matches(*root_, root) && root_->key == root.key) {
    ops.update(*root_, root);
  } else {
    root_.reset();
    root_ = ops.create(root, host_);
    host_->layout()->addWidget(root_->widget);
    root_->widget->show();
  }
  for (auto it = ids_.begin(); it != ids_.end();) it = it->second ? std::next(it) : ids_.erase(it);
}

void Reconciler::keep_absent_children(std::string key) { keeping_.insert(std::move(key)); }

bool Reconciler::parked(const QWidget* w) const {
  for (const QPointer<QWidget>& p : parked_)
    if (p && (p == w || p->isAncestorOf(w))) return true;
  return false;
}

QWidget* Reconciler::widget_by_id(std::string_view id) const {
  const auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second.data();
}

namespace {
QWidget* find_key(const Node& n, std::string_view key) {
  if (n.key == key) return n.widget;
  for (const auto& c : n.children)
    if (QWidget* w = find_key(*c, key)) return w;
  return nullptr;
}
}  // namespace

QWidget* Reconciler::widget_by_key(std::string_view key) const {
  return root_ ? find_key(*root_, key) : nullptr;
}

QWidget* Reconciler::root_widget() const { return root_ ? root_->widget : nullptr; }

QString drawn_text(const QWidget* w) {
  if (const auto* p = dynamic_cast<const PickListView*>(w)) return p->shown_text();
  const auto* t = dynamic_cast<const TextView*>(w);
  return t ? t->shown_text() : QString();
}

QColor drawn_text_color(const QWidget* w) {
  const auto* t = dynamic_cast<const TextView*>(w);
  return t ? t->color() : QColor();
}

namespace {

std::string css_bg(const std::optional<shell::Rgba>& c) {
  return c ? css(*c) : std::string("transparent");
}
// A container's fill: its gradient as a Qt linear gradient over the widget's
// box (the angle's direction vector is (sin, -cos)), else its colour.
std::string fill_css(const views::ContainerAppearance& a) {
  if (!a.gradient) return css_bg(a.background);
  const double dx = std::sin(a.gradient->angle), dy = -std::cos(a.gradient->angle);
  std::string out = fmt::format("qlineargradient(x1:{:.3f}, y1:{:.3f}, x2:{:.3f}, y2:{:.3f}",
                                0.5 - dx / 2, 0.5 - dy / 2, 0.5 + dx / 2, 0.5 + dy / 2);
  for (const auto& [offset, color] : a.gradient->stops) {
    out += fmt::format(", stop:{} {}", offset, css(color));
  }
  return out + ")";
}
std::string border_css(const views::Border& b) {
  return fmt::format("border: {}px solid {}; border-radius: {}px;", b.width, css(b.color),
                     b.radius);
}

// The surfaces a control opens, which are windows of their own and so take
// neither the window's palette nor its role rules: a pick list's pop-up
// list, menus (an input's context menu), tooltips and the scroll bars inside
// them, on the surface colour with the theme's text; the highlighted entry
// in the primary shade with its own text colour, as the list's palette has it.
std::string popup_rules(const views::ThemeRecord& t, const views::UiPalette& p) {
  using R = shell::PaletteRole;
  const std::string surface = css(p[R::Surface]), text = css(p[R::Text]),
                    border = css(p[R::Border]), muted = css(p[R::Muted]),
                    lit = css(t.extended.primary.base.color),
                    on_lit = css(t.extended.primary.base.text);
  std::string out = fmt::format(
      "QComboBox QAbstractItemView {{ background: {0}; color: {1}; border: 1px solid {2}; "
      "selection-background-color: {3}; selection-color: {4}; outline: 0; }}\n"
      "QComboBox QAbstractItemView::item {{ min-height: 24px; padding: 0 8px; }}\n"
      "QComboBox QAbstractItemView::item:selected {{ background: {3}; color: {4}; }}\n"
      "QMenu {{ background: {0}; color: {1}; border: 1px solid {2}; padding: 4px 0; }}\n"
      "QMenu::item {{ background: transparent; padding: 5px 20px; }}\n"
      "QMenu::item:selected {{ background: {3}; color: {4}; }}\n"
      "QMenu::item:disabled {{ color: {5}; }}\n"
      "QMenu::separator {{ height: 1px; background: {2}; margin: 4px 0; }}\n"
      "QToolTip {{ background: {0}; color: {1}; border: 1px solid {2}; padding: 4px; }}\n",
      surface, text, border, lit, on_lit, muted);
  for (const char* in : {"QComboBox QAbstractItemView", "QMenu"}) {
    out += fmt::format(
        "{0} QScrollBar:vertical {{ background: {1}; width: 10px; margin: 0; border: none; }}\n"
        "{0} QScrollBar::handle:vertical {{ background: {2}; min-height: 24px; "
        "border-radius: 4px; margin: 1px; }}\n"
        "{0} QScrollBar::add-line:vertical, {0} QScrollBar::sub-line:vertical {{ height: 0; "
        "border: none; }}\n"
        "{0} QScrollBar::add-page:vertical, {0} QScrollBar::sub-page:vertical {{ background: "
        "none; }}\n",
        in, surface, muted);
  }
  return out;
}

}  // namespace

std::string theme_style_sheet(const views::ThemeRecord& t) {
  using namespace views;
  std::string out;
  std::string text_rules;
  const UiPalette p = ui_palette(t);
  using R = shell::PaletteRole;
  out += fmt::format("QWidget {{ color: {}; }}\n", css(p[R::Text]));
  out += popup_rules(t, p);
  for (const StyleRole& role : kStyleRoles) {
    const std::string sel = fmt::format("[role=\"{}\"]", role.name);
    switch (role.family) {
      case StyleFamily::Container: {
        const ContainerAppearance a = *container_role(role.name, t);
        out += fmt::format("QFrame{} {{ background: {}; {} }}\n", sel, fill_css(a),
                           border_css(a.border));
        break;
      }
      case StyleFamily::Text:
        // After the button rules, and as specific as them, so a text's role
        // holds inside a button's content.
        text_rules += fmt::format("QWidget{0}, QPushButton QWidget{0} {{ color: {1}; }}\n", sel,
                                  css(text_role(role.name, t)->color.value_or(p[R::Text])));
        break;
      case StyleFamily::Rule:
        out += fmt::format("QFrame{} {{ background: {}; border: none; }}\n", sel,
                           css(divider_style(t).color));
        break;
      case StyleFamily::Button: {
        const std::pair<ButtonStatus, const char*> states[] = {
            {ButtonStatus::Active, ""},
            {ButtonStatus::Hovered, ":hover"},
            {ButtonStatus::Pressed, ":pressed"},
            {ButtonStatus::Disabled, ":disabled"}};
        for (const auto& [status, pseudo] : states) {
          const ButtonAppearance a = *button_role(role.name, t, status);
          out += fmt::format(
              "QPushButton{}{} {{ background: {}; color: {}; {} padding: 5px 10px; }}\n", sel,
              pseudo, css_bg(a.background), css(a.text), border_css(a.border));
        }
        // A button's content takes its text colour.
        out += fmt::format("QPushButton{} QWidget {{ color: {}; }}\n", sel,
                           css(button_role(role.name, t, ButtonStatus::Active)->text));
        out += fmt::format("QPushButton{} QWidget:disabled {{ color: {}; }}\n", sel,
                           css(button_role(role.name, t, ButtonStatus::Disabled)->text));
        break;
      }
      case StyleFamily::TextInput: {
        for (const auto& [status, pseudo] :
             {std::pair{InputStatus::Active, ""}, std::pair{InputStatus::Hovered, ":hover"},
              std::pair{InputStatus::Focused, ":focus"},
              std::pair{InputStatus::Disabled, ":disabled"}}) {
          const TextInputAppearance a = text_input_style(t, status);
          out += fmt::format(
              "QLineEdit{}{} {{ background: {}; color: {}; {} selection-background-color: {}; "
              "padding: 4px 6px; }}\n",
              sel, pseudo, css(a.background), css(a.value), border_css(a.border), css(a.selection));
        }
        break;
      }
      case StyleFamily::TextEditor: {
        for (const auto& [status, pseudo] :
             {std::pair{InputStatus::Active, ""}, std::pair{InputStatus::Focused, ":focus"}}) {
          const TextEditorAppearance a = text_editor_style(t, status);
          out += fmt::format(
              "QWidget{}{} {{ background: {}; color: {}; {} selection-background-color: {}; "
              "}}\n",
              sel, pseudo, css(a.background), css(a.value), border_css(a.border), css(a.selection));
        }
        break;
      }
      case StyleFamily::PickList: {
        for (const auto& [status, pseudo] :
             {std::pair{PickListStatus::Active, ""}, std::pair{PickListStatus::Hovered, ":hover"},
              std::pair{PickListStatus::Opened, ":on"}}) {
          const PickListAppearance a = pick_list_style(t, status);
          out +=
              fmt::format("QComboBox{}{} {{ background: {}; color: {}; {} padding: 4px 8px; }}\n",
                          sel, pseudo, css(a.background), css(a.text), border_css(a.border));
        }
        out += fmt::format(
            "QComboBox{0}::drop-down {{ border: none; background: transparent; width: 16px; "
            "subcontrol-origin: padding; subcontrol-position: center right; }}\n"
            "QComboBox{0}::down-arrow {{ image: none; width: 0; height: 0; }}\n",
            sel);
        break;
      }
    }
  }
  return out + text_rules;
}

}  // namespace velk::desktop
