// test-labels: gui
// The Library card offscreen: the invisible trigger still toggles; a left
// press on another card closes the open menu and still reaches that card;
// the list opens below the trigger, and above it near the window's bottom;
// keys reach the open menu first (arrows, Enter, Escape), other keys go on;
// the highlight survives reopening; a missing file's card stays silent; hover
// enter and leave, and no leave while the pointer is over the card; a drag
// of 4 px publishes once with the press point, also with a trace file in a
// missing folder.

#include "desktop/library_card_widget.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QTest>
#include <cstdlib>

#include "desktop/fonts.hpp"
#include "support/offscreen_app.hpp"

namespace velk::desktop {
namespace {

using shell::Element;
using shell::Message;
namespace msg = shell::msg;
namespace fs = std::filesystem;

QApplication& app() {
  return velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
}

views::LibraryCard card_model(const fs::path& path, bool open, bool present = true) {
  views::LibraryCard c;
  c.path = path;
  c.width = 250;
  c.height = 156.25f;
  c.title = path.filename().string();
  c.tooltip = c.title + "\n";
  c.type_badge = "MOV";
  c.glyph = "▧";
  c.placeholder = "불러오는 중…";
  c.present = present;
  c.draggable = present;
  c.menu.path = path;
  c.menu.items = {{"경로 복사", "경로 복사"}, {"라이브러리에서 제거", "라이브러리에서 제거"}};
  if (present) c.menu.items.insert(c.menu.items.begin(), shell::LabeledOption{"열기", "열기"});
  c.menu.open = open;
  c.on_enter = msg::LibraryPreviewToggled{path, 1};
  c.on_leave = msg::LibraryPreviewToggled{path, 0};
  if (present) {
    c.on_double_click = msg::OpenOutputFolder{path};
    c.on_right_press = msg::LibraryMenuToggled{path};
  }
  return c;
}

struct AppFirst {
  AppFirst() {
    app();
    register_library_card_widget();
  }
};

// Cards in a column under a plain reconciler, a spacer of `gap` above the
// last one; every published message is kept.
struct Harness : AppFirst {
  QWidget host;
  std::vector<Message> sent;
  Reconciler r{&host, [this](Message m) { sent.push_back(std::move(m)); }};
  explicit Harness(int height = 700) {
    host.resize(400, height);
    host.show();
  }
  void show(const std::vector<views::LibraryCard>& cards, float gap = 0) {
    std::vector<Element> column;
    for (const views::LibraryCard& c : cards) {
      if (&c == &cards.back() && gap > 0)
        column.push_back(shell::space(shell::Length::fixed(1), shell::Length::fixed(gap)));
      Element e = shell::custom(std::string(views::kLibraryCardWidgetType), c.path.string(), {});
      e.width = shell::Length::fixed(c.width);
      e.height = shell::Length::fixed(c.height);
      e.custom_model = std::make_shared<const views::LibraryCard>(c);
      e.focusable = false;
      column.push_back(std::move(e));
    }
    column.push_back(shell::space(shell::Length::fill(), shell::Length::fill()));
    r.sync(shell::column(std::move(column)));
    host.layout()->activate();
    QApplication::processEvents();
  }
  LibraryCardWidget* card(const fs::path& p) const {
    return dynamic_cast<LibraryCardWidget*>(r.widget_by_key(p.string()));
  }
  // The published messages' indexes, hover changes (which every synthetic
  // pointer event causes) left out.
  std::vector<std::size_t> indexes() const {
    std::vector<std::size_t> out;
    for (const Message& m : sent)
      if (m.index() != msg::LibraryPreviewToggled::kIndex) out.push_back(m.index());
    return out;
  }
  // The hover values published, in order.
  std::vector<int> hovers() const {
    std::vector<int> out;
    for (const Message& m : sent)
      if (const auto* h = std::get_if<msg::LibraryPreviewToggled>(&m)) out.push_back(h->value);
    return out;
  }
};

const fs::path kA = "/m/a.mov";
const fs::path kB = "/m/b.mov";

TEST(LibraryCardWidget, TheInvisibleTriggerTogglesAndAPressOnAnotherCardClosesAndReachesIt) {
  Harness h;
  h.show({card_model(kA, false), card_model(kB, false)});
  LibraryCardWidget* a = h.card(kA);
  LibraryCardWidget* b = h.card(kB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->size(), QSize(250, 156));
  EXPECT_EQ(a->menu_list(), nullptr);
  QTest::mouseClick(a->menu_trigger(), Qt::LeftButton, Qt::NoModifier, QPoint(15, 14));
  ASSERT_EQ(h.indexes(), std::vector<std::size_t>{msg::LibraryMenuToggled::kIndex});
  EXPECT_EQ(std::get<msg::LibraryMenuToggled>(h.sent.back()).path, kA);

  h.sent.clear();
  h.show({card_model(kA, true), card_model(kB, false)});
  ASSERT_NE(a->menu_list(), nullptr);
  EXPECT_TRUE(a->menu_list()->isVisible());
  // The trigger of the open menu toggles; it is no outside press.
  QTest::mousePress(a->menu_trigger(), Qt::LeftButton, Qt::NoModifier, QPoint(15, 14));
  QTest::mouseRelease(a->menu_trigger(), Qt::LeftButton, Qt::NoModifier, QPoint(15, 14));
  EXPECT_EQ(h.indexes(), std::vector<std::size_t>{msg::LibraryMenuToggled::kIndex});
  h.sent.clear();
  // A left press on the other card: one close, and that card is armed.
  QTest::mousePress(b, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  EXPECT_EQ(h.indexes(), std::vector<std::size_t>{msg::LibraryMenuClosed::kIndex});
  EXPECT_TRUE(b->drag_state().armed);
  QTest::mouseRelease(b, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  h.sent.clear();
  // A right press outside closes nothing; on the card it opens that card's menu.
  QTest::mousePress(b, Qt::RightButton, Qt::NoModifier, QPoint(40, 40));
  EXPECT_EQ(h.indexes(), std::vector<std::size_t>{msg::LibraryMenuToggled::kIndex});
  h.show({card_model(kA, false), card_model(kB, false)});
  EXPECT_EQ(a->menu_list(), nullptr);
}

// The list is the window's child: it once stayed painted over the next
// screen after "Send to Convert", where nothing reached it any more.
TEST(LibraryCardWidget, TheOpenListGoesWhenAScreenChangeHidesTheCardAndComesBackWithIt) {
  Harness h;
  h.r.keep_absent_children("slot");
  auto page = [](const std::vector<views::LibraryCard>& cards) {
    std::vector<Element> column;
    for (const views::LibraryCard& c : cards) {
      Element e = shell::custom(std::string(views::kLibraryCardWidgetType), c.path.string(), {});
      e.width = shell::Length::fixed(c.width);
      e.height = shell::Length::fixed(c.height);
      e.custom_model = std::make_shared<const views::LibraryCard>(c);
      column.push_back(std::move(e));
    }
    Element library = shell::column(std::move(column));
    library.key = "library";
    return library;
  };
  auto show = [&](Element screen) {
    Element slot = shell::column({std::move(screen)});
    slot.key = "slot";
    h.r.sync(shell::column({std::move(slot)}));
    h.host.layout()->activate();
    QApplication::processEvents();
  };
  show(page({card_model(kA, true)}));
  LibraryCardWidget* a = h.card(kA);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->menu_list(), nullptr);
  EXPECT_TRUE(a->menu_list()->isVisible());
  Element convert = shell::column({shell::text_element("Convert")});
  convert.key = "convert";
  show(convert);
  QApplication::processEvents();
  EXPECT_EQ(a->menu_list(), nullptr);
  // Back on the screen while the menu is still open there: the list shows again.
  show(page({card_model(kA, true)}));
  ASSERT_NE(a->menu_list(), nullptr);
  EXPECT_TRUE(a->menu_list()->isVisible());
}

TEST(LibraryCardWidget, TheListOpensBelowTheTriggerAndAboveItNearTheBottom) {
  Harness h(700);
  h.show({card_model(kA, true)});
  LibraryCardWidget* a = h.card(kA);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->menu_list(), nullptr);
  const QPoint trigger = a->menu_trigger()->mapTo(&h.host, QPoint(0, 0));
  QRect list = a->menu_list()->geometry();
  EXPECT_EQ(list.top(), trigger.y() + 28);
  EXPECT_EQ(list.right() + 1, trigger.x() + 30) << "right edges line up";
  EXPECT_EQ(list.width(), 220);

  // Five entries (185 px) have no room below a trigger at 224 in a 400 high window.
  Harness low(400);
  views::LibraryCard tall = card_model(kB, true);
  tall.menu.items.push_back({"폴더에서 보기", "폴더에서 보기"});
  tall.menu.items.push_back({"Convert로 가져오기", "Convert로 가져오기"});
  low.show({card_model(kA, false), tall}, 60);
  LibraryCardWidget* b = low.card(kB);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->menu_list(), nullptr);
  const QPoint low_trigger = b->menu_trigger()->mapTo(&low.host, QPoint(0, 0));
  list = b->menu_list()->geometry();
  EXPECT_EQ(list.bottom() + 1, low_trigger.y()) << "above: no room below";
}

// A focus widget that counts the key presses reaching it.
class KeySink : public QWidget {
 public:
  explicit KeySink(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  int keys = 0;

 protected:
  void keyPressEvent(QKeyEvent*) override { ++keys; }
};

TEST(LibraryCardWidget, KeysReachTheOpenMenuFirstAndTheHighlightSurvivesReopening) {
  Harness h;
  auto* sink = new KeySink(&h.host);
  sink->setGeometry(300, 600, 20, 20);
  sink->show();
  h.show({card_model(kA, true)});
  sink->setFocus();
  QApplication::processEvents();
  LibraryCardWidget* a = h.card(kA);
  ASSERT_NE(a, nullptr);
  // Enter without a highlight: captured, silent.
  QTest::keyClick(sink, Qt::Key_Return);
  EXPECT_TRUE(h.indexes().empty());
  EXPECT_EQ(sink->keys, 0);
  QTest::keyClick(sink, Qt::Key_Up);  // none -> the last
  EXPECT_EQ(a->menu_state().highlight, std::optional<std::size_t>(2));
  QTest::keyClick(sink, Qt::Key_Down);  // wraps to the first
  EXPECT_EQ(a->menu_state().highlight, std::optional<std::size_t>(0));
  QTest::keyClick(sink, Qt::Key_Down);
  QTest::keyClick(sink, Qt::Key_A);  // not the menu's: goes on
  EXPECT_EQ(sink->keys, 1);
  QTest::keyClick(sink, Qt::Key_Return);
  ASSERT_EQ(h.indexes(), std::vector<std::size_t>{msg::LibraryMenuAction::kIndex});
  EXPECT_EQ(std::get<msg::LibraryMenuAction>(h.sent.back()).action, "경로 복사");
  EXPECT_EQ(std::get<msg::LibraryMenuAction>(h.sent.back()).path, kA);
  h.sent.clear();
  QTest::keyClick(sink, Qt::Key_Escape);
  EXPECT_EQ(h.indexes(), std::vector<std::size_t>{msg::LibraryMenuClosed::kIndex});
  EXPECT_EQ(sink->keys, 1);

  // Closed: keys are not the menu's; reopened: the highlight is kept.
  h.sent.clear();
  h.show({card_model(kA, false)});
  QTest::keyClick(sink, Qt::Key_Down);
  EXPECT_EQ(sink->keys, 2);
  EXPECT_TRUE(h.indexes().empty());
  h.show({card_model(kA, true)});
  EXPECT_EQ(a->menu_state().highlight, std::optional<std::size_t>(1));
  // An entry pressed with the pointer is chosen.
  QTest::mouseClick(a->menu_list(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 5));
  ASSERT_EQ(h.indexes(), std::vector<std::size_t>{msg::LibraryMenuAction::kIndex});
  EXPECT_EQ(std::get<msg::LibraryMenuAction>(h.sent.back()).action, "열기");
}

TEST(LibraryCardWidget, AMissingFilesCardStaysSilentAndHoverEndsOnlyOutsideTheCard) {
  Harness h;
  h.show({card_model(kA, false, false)});
  LibraryCardWidget* a = h.card(kA);
  ASSERT_NE(a, nullptr);
  QTest::mouseDClick(a, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
  QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
  QTest::mouseMove(a, QPoint(90, 90));
  QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, QPoint(90, 90));
  QTest::mousePress(a, Qt::RightButton, Qt::NoModifier, QPoint(60, 60));
  EXPECT_TRUE(h.indexes().empty());

  // Hover: enter, a leave while the pointer is still over the card (the
  // tooltip's window), then the real leave.
  h.sent.clear();
  h.show({card_model(kB, false)});
  LibraryCardWidget* b = h.card(kB);
  ASSERT_NE(b, nullptr);
  QCursor::setPos(b->mapToGlobal(QPoint(100, 100)));
  QEnterEvent enter(QPointF(100, 100), QPointF(100, 100), b->mapToGlobal(QPointF(100, 100)));
  QApplication::sendEvent(b, &enter);
  ASSERT_EQ(h.hovers(), std::vector<int>{1});
  EXPECT_EQ(std::get<msg::LibraryPreviewToggled>(h.sent[0]).path, kB);
  if (!b->rect().contains(b->mapFromGlobal(QCursor::pos())))
    GTEST_SKIP() << "the platform keeps no cursor position";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  EXPECT_EQ(h.hovers(), std::vector<int>{1}) << "no leave while over the card";
  QCursor::setPos(b->mapToGlobal(QPoint(100, 400)));
  QMouseEvent move(QEvent::MouseMove, QPointF(100, 400), b->mapToGlobal(QPointF(100, 400)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&h.host, &move);
  EXPECT_EQ(h.hovers(), (std::vector<int>{1, 0}));
}

TEST(LibraryCardWidget, ADragOfFourPixelsPublishesOnceWithThePressPointEvenWithABadTraceFile) {
  for (const char* trace : {"", "/nonexistent-velk-dir/trace.jsonl"}) {
    SCOPED_TRACE(trace);
    if (*trace != '\0')
      setenv(views::kTraceDragVariable, trace, 1);
    else
      unsetenv(views::kTraceDragVariable);
    Harness h;
    h.show({card_model(kA, false)});
    LibraryCardWidget* a = h.card(kA);
    ASSERT_NE(a, nullptr);
    const QPoint origin = a->mapTo(&h.host, QPoint(0, 0));
    QTest::mouseMove(a, QPoint(50, 50));
    QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::mouseMove(a, QPoint(52, 52));
    EXPECT_TRUE(h.indexes().empty()) << "2.8 px";
    QTest::mouseMove(a, QPoint(54, 50));
    QTest::mouseMove(a, QPoint(70, 50));
    ASSERT_EQ(h.indexes(), std::vector<std::size_t>{msg::LibraryDragStarted::kIndex});
    const auto& d = std::get<msg::LibraryDragStarted>(h.sent.back());
    EXPECT_EQ(d.path, kA);
    EXPECT_FLOAT_EQ(d.press_x, static_cast<float>(origin.x() + 50));
    EXPECT_FLOAT_EQ(d.press_y, static_cast<float>(origin.y() + 50));
    QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, QPoint(70, 50));
    EXPECT_FALSE(fs::exists("/nonexistent-velk-dir"));
  }
  unsetenv(views::kTraceDragVariable);
}

}  // namespace
}  // namespace velk::desktop
