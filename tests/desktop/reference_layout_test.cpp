// test-labels: gui
// The sources column and the Reference screen on live widgets offscreen: a
// window resize sweep re-arranges only where a layout rule flips (counted),
// the clip editor's OUT field keeps its widget and caret and the
// "reference-settings" body its scroll offset; a link typed through passes
// of the debounced look-up keeps its caret, and a trailing blank the shell
// trims is taken back without moving the caret elsewhere.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <set>
#include <string>

#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"
#include "support/offscreen_app.hpp"
#include "support/shell_fakes.hpp"
#include "views/root.hpp"

namespace velk::desktop {
namespace {

using shell::Message;
namespace fs = std::filesystem;

const std::string kLink = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

struct AppFirst {
  AppFirst() { velk::testing::offscreen_app(); }
};

struct Harness : AppFirst {
  Harness() {
    s().tools.tool_paths = tools::ToolPaths{"/usr/bin/ffmpeg", "/usr/bin/ffprobe"};
    s().form.explicit_output_dir = fs::temp_directory_path();
    host.resize(1040, 700);
    host.show();
  }
  std::unique_ptr<shell::AppState> state =
      testing::fake_state(std::make_shared<testing::ShellCalls>());
  shell::AppState& s() { return *state; }
  QWidget host;
  std::vector<Message> sent;
  Reconciler r{&host, [this](Message m) { sent.push_back(std::move(m)); }};

  void pass() {
    r.sync(views::root_view(s()));
    QApplication::processEvents();
  }
  void resize(int w, int h) {
    host.resize(w, h);
    QApplication::processEvents();
    pass();
  }
  // The clip editor's OUT field: the line edit showing the OUT text.
  QLineEdit* out_field() {
    QLineEdit* found = nullptr;
    for (auto* e : host.findChildren<QLineEdit*>())
      if (e->text().toStdString() == s().form.trim_end_text) found = e;
    return found;
  }
  void edit_source(double duration) {
    MediaInfo media;
    media.path = "/cache/proxy.mp4";
    media.duration = duration;
    media.fps = 24;
    s().preview.reference_editor_media = media;
    s().form.trim_start_text = "1.000000";
    s().form.trim_end_text = "9.500000";
  }
};

TEST(ReferenceLayoutGui, ReferenceSweepKeepsCaretAndSettingsOffset) {
  Harness h;
  h.s().nav.tab = shell::Tab::Reference;
  h.s().nav.active_mode = shell::WorkflowMode::Reference;
  h.s().nav.reference_panel_section = 1;
  h.s().form.reference_link_text = kLink;
  h.s().preview.reference_preview.link_text = kLink;
  h.s().form.reference_output_mode = 1;
  h.edit_source(600);
  for (int i = 0; i < 80; ++i) h.s().form.scenes.push_back({i * 5.0, i * 5.0 + 5.0});
  h.s().form.scene_export_scope = "checked_scenes";
  h.pass();

  QLineEdit* out = h.out_field();
  ASSERT_NE(out, nullptr);
  out->setCursorPosition(3);
  auto* settings = qobject_cast<QScrollArea*>(h.r.widget_by_id("reference-settings"));
  ASSERT_NE(settings, nullptr);
  ASSERT_GT(settings->verticalScrollBar()->maximum(), 120);
  settings->verticalScrollBar()->setValue(120);

  // 1040 x 700 to 1440 x 900: the editor's area grows from about 508 x 668
  // to 908 x 868, so only the key hint's rule (780 high) flips, once.
  int flips = 0;
  bool hint = h.r.widget_by_key("editor-hint") != nullptr;
  EXPECT_FALSE(hint);
  for (int step = 0; step <= 20; ++step) {
    h.resize(1040 + 20 * step, 700 + 10 * step);
    const bool now = h.r.widget_by_key("editor-hint") != nullptr;
    flips += now != hint;
    hint = now;
    ASSERT_EQ(h.out_field(), out) << "step " << step;
    EXPECT_EQ(out->cursorPosition(), 3) << "step " << step;
    EXPECT_EQ(settings->verticalScrollBar()->value(), 120) << "step " << step;
    EXPECT_EQ(h.r.widget_by_id("reference-settings"), settings) << "step " << step;
  }
  EXPECT_EQ(flips, 1);
  EXPECT_TRUE(hint);
  EXPECT_TRUE(h.sent.empty());
  for (const std::string& w : h.r.warnings()) ADD_FAILURE() << w;
}

TEST(ReferenceLayoutGui, SourcesColumnRebuildsOnlyWhenCompactFlips) {
  Harness h;
  h.s().form.inputs = {{"/media/a.mov"}, {"/media/b.mov"}};
  h.s().form.conversion_kind = shell::ConversionKind::Clip;
  h.edit_source(12);
  h.pass();
  int flips = 0;
  bool compact = h.r.widget_by_id("workflow-editor") != nullptr;
  std::set<QLineEdit*> fields;
  QLineEdit* last = nullptr;
  for (int step = 0; step <= 20; ++step) {
    h.resize(1040 + 20 * step, 560 + 30 * step);
    const bool now = h.r.widget_by_id("workflow-editor") != nullptr;
    QLineEdit* out = h.out_field();
    ASSERT_NE(out, nullptr) << "step " << step;
    if (now == compact && last != nullptr) {
      EXPECT_EQ(out, last) << "rebuilt without a flip at step " << step;
      EXPECT_EQ(out->cursorPosition(), 2) << "step " << step;
    }
    flips += now != compact;
    compact = now;
    fields.insert(out);
    out->setCursorPosition(2);
    last = out;
  }
  EXPECT_GE(flips, 1) << "the sweep should cross the 480 rule";
  EXPECT_FALSE(compact);
  EXPECT_EQ(fields.size(), static_cast<std::size_t>(flips) + 1);
  for (const std::string& w : h.r.warnings()) ADD_FAILURE() << w;
}

TEST(ReferenceLayoutGui, TypedLinkKeepsItsCaretThroughDebouncedPasses) {
  Harness h;
  h.s().nav.tab = shell::Tab::Reference;
  h.s().nav.active_mode = shell::WorkflowMode::Reference;
  h.pass();
  auto* link = qobject_cast<QLineEdit*>(h.r.widget_by_key("reference-link"));
  ASSERT_NE(link, nullptr);
  link->setFocus();
  auto apply_and_pass = [&](int i) {
    for (Message& m : h.sent) shell::app_update(h.s(), std::move(m));
    h.sent.clear();
    // The look-up waits, then fetches, then settles, pass after pass.
    h.s().preview.reference_preview.debounce_pending = i % 3 == 0;
    h.s().preview.reference_preview.metadata_fetch_running = i % 3 == 1;
    h.pass();
  };
  const std::string typed = "https://youtu.be/dQw4w9WgXcQ";
  for (std::size_t i = 0; i < typed.size(); ++i) {
    QTest::keyClicks(link, QString(QChar(typed[i])));
    apply_and_pass(static_cast<int>(i));
    ASSERT_EQ(link->cursorPosition(), static_cast<int>(i + 1)) << i;
  }
  EXPECT_EQ(h.s().form.reference_link_text, typed);
  EXPECT_EQ(h.r.widget_by_key("reference-link"), link);

  // An edit in the middle keeps the caret after the typed character.
  link->setCursorPosition(8);
  QTest::keyClicks(link, "w");
  apply_and_pass(1);
  EXPECT_EQ(h.s().form.reference_link_text, "https://wyoutu.be/dQw4w9WgXcQ");
  EXPECT_EQ(link->cursorPosition(), 9);

  // A trailing blank is trimmed by the shell and taken back from the field.
  link->end(false);
  QTest::keyClicks(link, " ");
  apply_and_pass(2);
  EXPECT_EQ(link->text().toStdString(), h.s().form.reference_link_text);
  EXPECT_EQ(link->cursorPosition(), link->text().size());
}

}  // namespace
}  // namespace velk::desktop
