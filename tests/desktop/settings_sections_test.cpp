// test-labels: gui
// The workflow settings sections on live widgets offscreen: an action pick
// list applies the same preset twice, a CRF step publishes once and a pass
// publishes nothing, a drag sends each CRF step once, a colour space the
// search hides keeps its label, the colour-space search keeps its caret and
// an open popup survives a pass, and ticking one of 150 scene boxes leaves
// the others' widgets as they were.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "desktop/fonts.hpp"
#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/offscreen_app.hpp"
#include "support/shell_fakes.hpp"
#include "views/colour_block.hpp"
#include "views/output_settings.hpp"
#include "views/presets_section.hpp"
#include "views/root.hpp"
#include "views/scene_section.hpp"
#include "views/theme.hpp"

namespace velk::desktop {
namespace {

using shell::Element;
using shell::Message;

// Font registration is handed to the shared offscreen application as a callback, because text
// widths, and so layouts and grabbed pictures, depend on the fonts in use. The registration's
// result is dropped.
QApplication& app() {
  return velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
}

// A base class is constructed before the members of the class derived from it, so inheriting from
// this puts the application in place before the harness creates its QWidget member, which Qt
// requires.
struct AppFirst {
  AppFirst() { app(); }
};

// Member order matters here: the reconciler is given the address of host and its callback appends
// to sent, so both are declared before it and outlive it. Messages are recorded and not applied; a
// test that wants the state to follow a message sets the form field itself and syncs again.
struct Harness : AppFirst {
  Harness() {
    host.resize(420, 900);
    host.show();
  }
  std::unique_ptr<shell::AppState> state =
      testing::fake_state(std::make_shared<testing::ShellCalls>());
  shell::AppState& s() { return *state; }
  QWidget host;
  std::vector<Message> sent;
  Reconciler r{&host, [this](Message m) { sent.push_back(std::move(m)); }};
};

TEST(SettingsSectionsGui, BuiltinPresetAppliedTwice) {
  Harness h;
  h.r.sync(views::presets_section(h.s()));
  auto* combo = h.r.root_widget()->findChild<QComboBox*>();
  ASSERT_NE(combo, nullptr);
  for (int i = 0; i < 2; ++i) {
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the signal is
    // emitted by hand after the index is set. The form state stays untouched, so it is the
    // following pass alone that must put the index back to -1 for the second choice to start from
    // the placeholder.
    combo->setCurrentIndex(0);  // what a user's choice does before the signal
    emit combo->activated(0);
    h.r.sync(views::presets_section(h.s()));
    EXPECT_EQ(combo->currentIndex(), -1) << "the placeholder is back after pass " << i;
  }
  ASSERT_EQ(h.sent.size(), 2u);
  for (const Message& m : h.sent) {
    // This check comes first because std::get throws when the message holds another alternative.
    ASSERT_EQ(m.index(), shell::msg::ApplyBuiltinPreset::kIndex);
    EXPECT_EQ(std::get<shell::msg::ApplyBuiltinPreset>(m).name, "simple");
  }
}

TEST(SettingsSectionsGui, CrfStepPublishesOnceAndPassesPublishNothing) {
  Harness h;
  h.s().form.crf = 18;
  h.r.sync(views::output_settings_section(h.s()));
  auto* slider = h.r.root_widget()->findChild<QSlider*>();
  ASSERT_NE(slider, nullptr);
  // Scales CRF 31 of 51 to the slider's own range, adding 25, about half of 51, to round to the
  // nearest position. With a maximum of 51 this is 1606 / 51 = 31; with 1000 it would be 31025 /
  // 51 = 608.
  const int at31 = (31 * slider->maximum() + 25) / 51;
  slider->setValue(at31);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(std::get<shell::msg::CrfChanged>(h.sent[0]).value, 31);
  // Cleared so that the final emptiness check covers the two passes alone: one where the state
  // already matches the slider and one where the pass has to move it.
  h.sent.clear();
  h.s().form.crf = 31;
  h.r.sync(views::output_settings_section(h.s()));
  h.s().form.crf = 60;  // shown at 51, moved by the pass without a message
  h.r.sync(views::output_settings_section(h.s()));
  EXPECT_EQ(slider->value(), slider->maximum());
  EXPECT_TRUE(h.sent.empty());
}

// The handle's centre of a horizontal slider, as its style places it.
QPoint handle_centre(const QSlider* slider) {
  // QSlider's initStyleOption is protected, so the fields the style needs are copied one by one.
  // Fields not set here keep their defaults, which fit a slider that is not inverted.
  QStyleOptionSlider opt;
  opt.initFrom(slider);
  opt.orientation = slider->orientation();
  opt.minimum = slider->minimum();
  opt.maximum = slider->maximum();
  opt.sliderPosition = slider->sliderPosition();
  opt.sliderValue = slider->value();
  opt.singleStep = slider->singleStep();
  opt.pageStep = slider->pageStep();
  return slider->style()
      ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider)
      .center();
}

void send_mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  // Qt separates the button that caused an event from the buttons held after it: a move has no
  // causing button but reports the left one as held, while a release names the left button and
  // holds none. sendEvent delivers at once, so messages caused by the event are recorded by the
  // time this returns.
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A drag pixel by pixel from CRF 30 to the right end: every step reached is
// sent once, each message applied and synced as the window would, and no
// pass sends anything. A 1000-position widget under 51 values sent the same
// value for several pixels in a row.
TEST(SettingsSectionsGui, CrfDragSendsEachStepOnce) {
  Harness h;
  h.s().form.crf = 30;
  h.r.sync(views::output_settings_section(h.s()));
  // The slider has its real width and handle position once the layout has run, and both are read
  // below.
  h.host.layout()->activate();
  QApplication::processEvents();
  auto* slider = h.r.root_widget()->findChild<QSlider*>();
  ASSERT_NE(slider, nullptr);
  ASSERT_GT(slider->width(), 150) << "the slider fills its row";
  const QPoint start = handle_centre(slider);
  // Pressing on the handle itself starts a drag; a press on the groove could step or jump the
  // value instead.
  send_mouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton);
  ASSERT_TRUE(slider->isSliderDown());
  std::vector<int> values;
  // The sweep goes 20 pixels past the slider's right edge so that the maximum is reached wherever
  // in the handle the drag began.
  for (int x = start.x() + 1; x <= slider->width() + 20; ++x) {
    send_mouse(slider, QEvent::MouseMove, {x, start.y()}, Qt::LeftButton);
    // The size of values doubles as the index of the next unread message. After message 0 is read
    // and applied, both sizes must be 1; a larger sent means that the pass published something or
    // that one pixel produced two messages.
    for (; values.size() < h.sent.size();) {
      values.push_back(std::get<shell::msg::CrfChanged>(h.sent[values.size()]).value);
      h.s().form.crf = static_cast<std::uint8_t>(values.back());
      h.r.sync(views::output_settings_section(h.s()));
      ASSERT_EQ(h.sent.size(), values.size()) << "a pass sent a message at x " << x;
    }
  }
  send_mouse(slider, QEvent::MouseButtonRelease, {slider->width() + 20, start.y()}, Qt::NoButton);
  std::vector<int> want;
  // CRF 30 is missing because the drag starts there; 31 to 51 gives 21 values, in rising order and
  // without repeats.
  for (int v = 31; v <= 51; ++v) want.push_back(v);
  EXPECT_EQ(values, want);
}

// A colour space the search hides stays shown as the selection, drawn with
// its option's label and no entry current; once the search shows it again it
// is the current entry. A name in no record leaves the list blank.
TEST(SettingsSectionsGui, FilteredOutSelectionKeepsItsLabel) {
  Harness h;
  h.s().form.conversion_kind = shell::ConversionKind::AcesPng;
  h.s().form.colour_spaces = {{"ACES - ACEScg", "ACES", false},
                              {"Output - sRGB", "Output", false},
                              {"Utility - Raw", "Utility", true}};
  h.s().form.input_space_text = "Utility - Raw";
  h.s().form.output_space_text = "Output - sRGB";
  // The blanks around the text must not count: one of the three records contains ACEScg, so the
  // list is expected to hold one entry, and both selected spaces are filtered out.
  h.s().form.colour_space_search_text = " ACEScg ";
  h.r.sync(views::output_settings_section(h.s()));
  h.host.layout()->activate();
  QApplication::processEvents();
  const auto combos = h.r.root_widget()->findChildren<QComboBox*>();
  ASSERT_EQ(combos.size(), 3);
  QComboBox* input = combos[1];
  QComboBox* output = combos[2];
  ASSERT_EQ(input->count(), 1);
  EXPECT_EQ(input->currentIndex(), -1);
  // The label joins family and name, and adds Data for the record whose flag is true; the output
  // record's flag is false, so its label ends at the name.
  EXPECT_EQ(drawn_text(input).toStdString(), "Utility · Utility - Raw · Data");
  EXPECT_EQ(drawn_text(output).toStdString(), "Output · Output - sRGB");
  // Kept as pixels to compare with the unfiltered drawing below, since equal label text alone
  // would not show a difference in font, colour or position.
  const QImage filtered = input->grab().toImage();
  h.s().form.colour_space_search_text.clear();
  h.r.sync(views::output_settings_section(h.s()));
  EXPECT_EQ(input->count(), 3);
  // Entry 2 is the third record, so the full list keeps the order of the records.
  EXPECT_EQ(input->currentIndex(), 2);
  EXPECT_EQ(drawn_text(input).toStdString(), "Utility · Utility - Raw · Data");
  EXPECT_EQ(input->grab().toImage(), filtered) << "drawn the same whether listed or not";
  h.s().form.input_space_text = "Nowhere";
  h.r.sync(views::output_settings_section(h.s()));
  EXPECT_EQ(input->currentIndex(), -1);
  EXPECT_EQ(drawn_text(input).toStdString(), "");
  EXPECT_TRUE(h.sent.empty());
}

TEST(SettingsSectionsGui, SearchKeepsCaretAndOpenPopupSurvives) {
  Harness h;
  h.s().form.conversion_kind = shell::ConversionKind::MovAces;
  h.s().form.colour_spaces = {{"ACES - ACEScg", "ACES", false}, {"Raw", "Utility", true}};
  h.s().form.colour_space_search_text = "aces";
  h.r.sync(views::output_settings_section(h.s()));
  QLineEdit* search = nullptr;
  for (auto* e : h.r.root_widget()->findChildren<QLineEdit*>())
    if (e->text() == "aces") search = e;
  ASSERT_NE(search, nullptr);
  // Position 2 lies inside the four-letter text, so a pass that set the text again would show up:
  // QLineEdit's setText moves the caret to the end.
  search->setCursorPosition(2);
  const auto combos = h.r.root_widget()->findChildren<QComboBox*>();
  ASSERT_EQ(combos.size(), 3);
  QComboBox* input = combos[1];
  input->showPopup();
  ASSERT_TRUE(input->view()->isVisible());
  h.s().form.output_space_text = "Raw";  // a pass that leaves the options as they are
  h.r.sync(views::output_settings_section(h.s()));
  EXPECT_EQ(search->cursorPosition(), 2);
  EXPECT_TRUE(input->view()->isVisible());
  input->hidePopup();
  EXPECT_TRUE(h.sent.empty());
}

TEST(SettingsSectionsGui, TickingOneOf150BoxesLeavesTheOthers) {
  Harness h;
  for (int i = 0; i < 150; ++i) h.s().form.scenes.push_back({i * 2.0, i * 2.0 + 1.0});
  h.s().form.scene_export_scope = "checked_scenes";
  h.r.sync(views::scene_section(h.s()));
  std::vector<QWidget*> before;
  for (int i = 0; i < 150; ++i) before.push_back(h.r.widget_by_key("scene-" + std::to_string(i)));
  auto* third = qobject_cast<QCheckBox*>(before[2]);
  ASSERT_NE(third, nullptr);
  // click toggles the box and emits its signals as a user's click does, so exactly one message is
  // expected before any pass runs.
  third->click();
  ASSERT_EQ(h.sent.size(), 1u);
  const auto& checked = std::get<shell::msg::SceneChecked>(h.sent[0]);
  EXPECT_EQ(checked.index, 2u);
  EXPECT_TRUE(checked.checked);
  h.s().form.checked_scenes.insert(2);
  h.r.sync(views::scene_section(h.s()));
  for (int i = 0; i < 150; ++i) {
    auto* box = qobject_cast<QCheckBox*>(h.r.widget_by_key("scene-" + std::to_string(i)));
    // Comparing addresses shows that the widget was kept; a rebuilt box with the same look would
    // fail. The tick at index 2 has to come through the pass without a second message, which the
    // last check counts.
    ASSERT_EQ(box, before[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(box->isChecked(), i == 2) << i;
  }
  EXPECT_EQ(h.sent.size(), 1u);
}

// Pictures for people, not a check: with VELK_SCREENS_DIR set, the window at
// 1440 x 900 in pro-dark and light for each section state worth looking at.
TEST(SettingsSectionsGui, ScreensForPeople) {
  const char* dir = std::getenv("VELK_SCREENS_DIR");
  if (dir == nullptr) GTEST_SKIP() << "VELK_SCREENS_DIR not set";
  using Setup = std::function<void(shell::AppState&)>;
  const auto kind = [](shell::ConversionKind k, Codec c) {
    // Both values are captured by copy because the returned setup runs long after this call's
    // parameters are gone.
    return [k, c](shell::AppState& s) {
      s.form.conversion_kind = k;
      s.form.codec = c;
    };
  };
  const std::vector<std::pair<std::string, Setup>> screens = {
      {"output-h264", kind(shell::ConversionKind::Video, Codec::H264)},
      {"output-prores", kind(shell::ConversionKind::Video, Codec::ProRes)},
      {"output-gif", kind(shell::ConversionKind::Clip, Codec::Gif)},
      {"output-jpg-custom",
       [](shell::AppState& s) {
         s.form.conversion_kind = shell::ConversionKind::VideoSequence;
         s.form.image_format = ImageFormat::Jpeg;
         s.form.custom_size = true;
         s.form.width_text = "1280";
       }},
      {"output-aces", kind(shell::ConversionKind::MovAces, Codec::H264)},
      {"output-exr", kind(shell::ConversionKind::ExrExtract, Codec::H264)},
      {"colour-filtered",
       [](shell::AppState& s) {
         s.form.conversion_kind = shell::ConversionKind::AcesPng;
         s.form.colour_space_search_text = "srgb";
       }},
      {"extra-one-input",
       [](shell::AppState& s) {
         s.nav.convert_settings_section = 1;
         s.form.inputs = {{"/media/shot_010.mov"}};
       }},
      {"extra-two-inputs",
       [](shell::AppState& s) {
         s.nav.convert_settings_section = 1;
         s.form.inputs = {{"/media/shot_010.mov"}, {"/media/shot_020.mov"}};
       }},
      {"extra-grid",
       [](shell::AppState& s) {
         s.nav.tab = shell::Tab::Grid;
         s.nav.grid_settings_section = 1;
       }},
      {"scenes-ticked",
       [](shell::AppState& s) {
         s.nav.convert_settings_section = 2;
         for (int i = 0; i < 12; ++i) {
           s.form.scenes.push_back({i * 4.25, i * 4.25 + 4.25});
           // Leaves out 1, 4, 7 and 10, so eight of the twelve scenes are ticked and the picture
           // shows both states.
           if (i % 3 != 1) s.form.checked_scenes.insert(static_cast<std::size_t>(i));
         }
         s.form.scene_export_scope = "checked_scenes";
       }},
      {"presets-editor",
       [](shell::AppState& s) {
         s.nav.convert_settings_section = 3;
         s.form.preset_panel_open = true;
         s.form.preset_name_text = "Review 1080";
       }},
  };
  std::filesystem::create_directories(dir);
  for (const char* theme : {"pro-dark", "light"}) {
    for (const auto& [name, setup] : screens) {
      // This test has no harness, so the application must be requested before the first QWidget is
      // made.
      app();
      // A fresh state for each picture keeps one setup's changes out of the next. The shared
      // colour spaces are filled in before setup runs, so a setup may replace them.
      auto state = testing::fake_state(std::make_shared<testing::ShellCalls>());
      state->settings.theme_name = theme;
      state->form.colour_spaces = {{"ACES - ACEScg", "ACES", false},
                                   {"ACES - ACES2065-1", "ACES", false},
                                   {"Output - sRGB", "Output", false},
                                   {"Output - Rec.709", "Output", false},
                                   {"Utility - Raw", "Utility", true}};
      setup(*state);
      QWidget host;
      host.resize(1440, 900);
      Reconciler r{&host, [](Message) {}};
      r.set_theme(views::app_theme(*state));
      host.show();
      r.sync(views::root_view(*state));
      // Layout and pending events are settled before the grab, so that the picture shows final
      // positions. File names join screen and theme, as in output-gif-light.png.
      if (host.layout()) host.layout()->activate();
      QApplication::processEvents();
      const std::string file = std::string(dir) + "/" + name + "-" + theme + ".png";
      EXPECT_TRUE(host.grab().save(QString::fromStdString(file))) << file;
    }
  }
}

}  // namespace
}  // namespace velk::desktop
