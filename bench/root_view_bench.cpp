// The root view with the reconciler, offscreen at 1440 x 900: a busy tick
// (the sidebar's busy card with a running job, clock moved 80 ms a pass), a
// new log line at the 100-line cap on the Logs screen, and a keystroke into a
// 5,000-character feedback message (one word, and prose in two scripts), typed
// into the editor and, apart, set in the state. Each pass is view plus
// reconcile, in the interface's own fonts. Beside the keystroke, Qt's layout
// of the message's paragraph alone, at the editor's font and width (what a
// key costs an editor that lays out whole paragraphs; ours lays out only the
// lines around the change), and of one visual line of it.

#include <QApplication>
#include <QKeyEvent>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>

#include "bench_support.hpp"
#include "desktop/fonts.hpp"
#include "desktop/plain_text_editor.hpp"
#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/shell_services.hpp"
#include "views/root.hpp"
#include "views/theme.hpp"

namespace {

namespace shell = velk::shell;

double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// A state on services with no outside effect and a clock the bench moves.
std::unique_ptr<shell::AppState> bench_state(std::shared_ptr<shell::Clock::time_point> now) {
  shell::ShellServices s = shell::default_services();
  s.resolve_tools = [] {
    return velk::Result<velk::tools::ToolPaths>(velk::tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  s.state_dir = [] { return shell::fs::path("/nonexistent-velk-state"); };
  s.load_state = [](const shell::fs::path&) -> velk::Result<velk::state::StateStore> {
    return velk::fail("no store");
  };
  s.find_ocio_config = [] { return shell::fs::path("/ocio/default.ocio"); };
  s.read_ocio_colorspaces = [](const shell::fs::path&) {
    return velk::Result<std::vector<velk::OcioColorSpace>>(std::vector<velk::OcioColorSpace>{});
  };
  s.getenv = [](const char*) { return std::optional<std::string>{}; };
  s.now = [now] { return *now; };
  return shell::app_boot(std::make_shared<const shell::ShellServices>(std::move(s))).state;
}

// Lays out `text` in lines of `width` at the editor's font, wrapped as the
// editor wraps; the text's length in each line.
std::vector<int> lay_out(const QString& text, const QFont& font, qreal width, int most_lines) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<int> lengths;
  for (QTextLine line = layout.createLine();
       line.isValid() && static_cast<int>(lengths.size()) < most_lines;
       line = layout.createLine()) {
    line.setLineWidth(width);
    lengths.push_back(line.textLength());
  }
  layout.endLayout();
  return lengths;
}

// The message editor under `root`.
velk::desktop::PlainTextEditor* editor_in(QWidget& root) {
  for (QWidget* w : root.findChildren<QWidget*>())
    if (auto* e = dynamic_cast<velk::desktop::PlainTextEditor*>(w)) return e;
  return nullptr;
}

// Runs `rounds` passes of change + view + reconcile; the times in ms.
std::vector<double> passes(velk::desktop::Reconciler& r, shell::AppState& s, int rounds,
                           const std::function<void(int)>& change) {
  std::vector<double> out;
  for (int i = 0; i < rounds; ++i) {
    change(i);
    const auto t0 = velk::bench::Clock::now();
    r.sync(velk::views::root_view(s));
    out.push_back(velk::bench::seconds_since(t0) * 1e3);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  (void)velk::desktop::register_embedded_fonts();
  QWidget host;
  host.resize(1440, 900);
  velk::desktop::Reconciler r(&host, [](shell::Message) {});
  r.set_theme(velk::views::app_theme_named("pro-dark"));
  host.show();

  auto now = std::make_shared<shell::Clock::time_point>(shell::Clock::now());
  auto state = bench_state(now);
  shell::AppState& s = *state;
  s.jobs.job.running = true;
  shell::busy_indicator_start(s.status, "인코딩 중", *now);
  shell::busy_set_progress(s.status, 0.42f);
  r.sync(velk::views::root_view(s));
  QApplication::processEvents();
  const auto busy = passes(r, s, 500, [&](int i) {
    *now += std::chrono::milliseconds(80);
    shell::busy_set_progress(s.status, 0.42f + static_cast<float>(i % 50) / 100.0f);
  });

  s.jobs.job.running = false;
  s.nav.tab = shell::Tab::Logs;
  for (int i = 0; i < 100; ++i) s.status.log_lines.push_back("line " + std::to_string(i));
  r.sync(velk::views::root_view(s));
  QApplication::processEvents();
  const auto logs = passes(r, s, 200, [&](int i) {
    s.status.log_lines.pop_front();
    s.status.log_lines.push_back("new line " + std::to_string(i) + " /media/shots/clip_0420.mov");
  });

  // A key typed at the end of a 5,000-character message: the editor takes
  // the key event and edits its own document, the pass (view + reconcile)
  // finds the text the editor already shows, then the repaint that follows.
  // Apart, the same key set in the state, which the editor takes as the
  // stretch that differs.
  struct KeyTimes {
    std::vector<double> key, edit, pass, paint, set, paragraph, line;
  };
  auto keystrokes = [&](std::string message) {
    KeyTimes k;
    s.nav.tab = shell::Tab::Feedback;
    s.feedback.feedback_description = std::move(message);
    r.sync(velk::views::root_view(s));
    QApplication::processEvents();
    velk::desktop::PlainTextEditor* editor = editor_in(host);
    if (!editor) return k;
    editor->set_caret(static_cast<int>(editor->text().size()));
    for (int i = 0; i < 200; ++i) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
      auto t0 = velk::bench::Clock::now();
      QApplication::sendEvent(editor, &press);
      k.edit.push_back(velk::bench::seconds_since(t0) * 1e3);
      s.feedback.feedback_description += 'k';
      t0 = velk::bench::Clock::now();
      r.sync(velk::views::root_view(s));
      k.pass.push_back(velk::bench::seconds_since(t0) * 1e3);
      k.key.push_back(k.edit.back() + k.pass.back());
      t0 = velk::bench::Clock::now();
      editor->repaint();
      k.paint.push_back(velk::bench::seconds_since(t0) * 1e3);
    }
    k.set = passes(r, s, 200, [&](int) { s.feedback.feedback_description += 'k'; });
    const QString text = editor->text();
    const qreal width = editor->wrap_width();
    std::vector<int> lengths;
    for (int i = 0; i < 50; ++i) {
      const auto t0 = velk::bench::Clock::now();
      lengths = lay_out(text, editor->font(), width, std::numeric_limits<int>::max());
      k.paragraph.push_back(velk::bench::seconds_since(t0) * 1e3);
    }
    // A middle line from its start, with what follows it, as one line.
    int start = 0;
    for (std::size_t i = 0; i < lengths.size() / 2; ++i) start += lengths[i];
    const QString from_line = text.mid(start, 2 * lengths[lengths.size() / 2]);
    for (int i = 0; i < 50; ++i) {
      const auto t0 = velk::bench::Clock::now();
      (void)lay_out(from_line, editor->font(), width, 1);
      k.line.push_back(velk::bench::seconds_since(t0) * 1e3);
    }
    return k;
  };
  const KeyTimes word = keystrokes(std::string(5000, 'm'));
  QString prose;
  while (prose.size() < 5000)
    prose += QStringLiteral(
        "The second shot looks darker after the conversion. 두 번째 샷이 변환 후 더 어둡게 "
        "보입니다. ");
  prose.truncate(5000);
  const KeyTimes sentences = keystrokes(prose.toStdString());

  std::printf("busy tick: median %.3f ms, p99 %.3f ms (target 1 / 3)\n", pct(busy, 0.5),
              pct(busy, 0.99));
  std::printf("new log line at the 100 cap: median %.3f ms (target 2)\n", pct(logs, 0.5));
  for (const auto& [name, k] : {std::pair{"one word", &word}, std::pair{"prose", &sentences}}) {
    if (k->key.empty()) continue;
    std::printf("keystroke into a 5,000-character message (%s): median %.3f ms (target 2)\n", name,
                pct(k->key, 0.5));
    std::printf(
        "  the editor's own edit %.3f ms, then view + reconcile %.3f ms; the repaint "
        "after it %.3f ms; the key set in the state instead %.3f ms\n",
        pct(k->edit, 0.5), pct(k->pass, 0.5), pct(k->paint, 0.5), pct(k->set, 0.5));
    std::printf("  Qt laying out the paragraph alone %.3f ms; one of its visual lines %.3f ms\n",
                pct(k->paragraph, 0.5), pct(k->line, 0.5));
  }
  return 0;
}
