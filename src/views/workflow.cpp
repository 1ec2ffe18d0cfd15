/*
 * Builds the Convert and Grid screens as an element tree: workflow_view stacks the header, the
 * kind cards (left out on the Grid tab), the main row and the action panel. The builders keep
 * nothing between calls; what a press does is a message stored on its button, and an empty message
 * disables the button. primary_action alone decides the main button's label, message and enabled
 * flag, and primary_button draws the result. The grid preview and the sources editor are laid out
 * later through callbacks that hold a pointer to the state, so the AppState must outlive the
 * tree's layout.
 */
#include "views/workflow.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>
#include <vector>

#include "engine/scene_export.hpp"
#include "shell/form_rules.hpp"
#include "shell/output_paths.hpp"
#include "views/busy.hpp"
#include "views/grid_preview.hpp"
#include "views/icons.hpp"
#include "views/output_summary.hpp"
#include "views/workflow_panel.hpp"

namespace velk::views {

namespace {

namespace t = workflow_text;
namespace m = shell::msg;
using shell::AppState;
using shell::Element;
using shell::Length;

const shell::Rgba kCanvasBackground = shell::Rgba::grey(12);

std::string tr(const AppState& s, std::string_view source) {
  return localize(s.settings.language, source);
}

Element sized(std::string text, float size, shell::FontWeight weight = shell::FontWeight::Normal) {
  Element e = shell::text_element(std::move(text));
  e.font_size = size;
  e.line_height = 1.3f;
  e.weight = weight;
  return e;
}

Element muted(std::string text, float size) {
  Element e = sized(std::move(text), size);
  e.style_role = "muted_text";
  return e;
}

// A text drawn on one line: line breaks and other control characters become
// spaces (truncation later makes the UTF-8 valid).
std::string one_line(std::string_view text) {
  std::string out(text);
  // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character are negative
  // there and would pass the test below 0x20. 0xED, which starts many Hangul syllables, would read
  // as -19 and become a space.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

// A button with the toolkit's default padding and a label of `size`.
Element small_button(std::string label, std::optional<shell::Message> on_press, float size = 12,
                     std::string style = "segment") {
  Element b = shell::button(std::move(label), std::move(on_press), std::move(style));
  b.font_size = size;
  b.padding = {5, 10, 5, 10};
  return b;
}

// Takes the spare width of a row, which pushes the children after it to the right edge.
Element fill_space() { return shell::space(Length::fill(), Length::shrink()); }

// A height of 0 leaves the row as tall as its children; the header and the primary button's
// content rely on that.
Element centred_row(std::vector<Element> children, float spacing, float height) {
  Element r = shell::row(std::move(children), spacing);
  r.align_y = shell::Align::Center;
  r.width = Length::fill();
  if (height > 0) r.height = Length::fixed(height);
  return r;
}

// True for exactly one input of kind Video or Clip on the Convert tab. It both selects
// StartClipEncode in primary_action and lets destination_text show a chosen output file, so the
// two stay in step.
bool is_single_clip(const AppState& s) {
  const auto kind = s.form.conversion_kind;
  return s.nav.tab == shell::Tab::Convert && s.form.inputs.size() == 1 &&
         (kind == shell::ConversionKind::Video || kind == shell::ConversionKind::Clip);
}

// No selected media and a selection that cannot be resolved both count as 0, which primary_action
// turns into a disabled export button.
std::size_t scene_count(const AppState& s) {
  const MediaInfo* media = shell::selected_media(s);
  if (media == nullptr) return 0;
  auto scenes = select_export_scenes(workflow_parts().reference_selection_json(s), media->duration);
  return scenes ? scenes->size() : 0;
}

// ---------------------------------------------------------------------------
// Header and kind cards.

Element header(const AppState& s) {
  // The first button sends the same message with or without inputs and only its label changes. Add
  // and Clear need inputs; Clear is sent as a pick of no files, so it has no message of its own.
  const bool grid = s.nav.tab == shell::Tab::Grid;
  const bool has_inputs = !s.form.inputs.empty();
  Element title = sized(tr(s, shell::kTabLabels[grid ? 1 : 0]), 24, shell::FontWeight::Medium);
  Element description = muted(tr(s, grid ? t::kGridDescription : t::kConvertDescription), 12);
  Element titles = shell::column({std::move(title), std::move(description)}, 5);
  return centred_row(
      {std::move(titles), fill_space(),
       small_button(tr(s, has_inputs ? t::kReplaceFiles : t::kChooseFiles),
                    when_enabled(s, m::OpenMediaDialog{})),
       small_button(tr(s, t::kAddFiles),
                    has_inputs ? when_enabled(s, m::PickInputFiles{}) : std::nullopt),
       small_button(tr(s, t::kClear),
                    has_inputs
                        ? when_enabled(s, m::MediaPicked{std::vector<std::filesystem::path>{}})
                        : std::nullopt)},
      8, 0);
}

// `kind` is both the index into kKindCards and the numeric value of the ConversionKind, compared
// here and sent as the payload. The table and the enum must therefore keep the same order, or a
// card would select a different kind from the one it names.
Element kind_card(const AppState& s, std::size_t kind) {
  const bool selected = static_cast<std::size_t>(s.form.conversion_kind) == kind;
  Element title = sized(tr(s, kKindCards[kind].title), 13, shell::FontWeight::Medium);
  Element subtitle = muted(tr(s, kKindCards[kind].subtitle), 11);
  // Four cards share a row: at the smallest window a long translation is
  // cut with "…" at the card's width.
  for (Element* e : {&title, &subtitle}) {
    e->width = Length::fill();
    e->wrap = shell::Wrap::None;
    e->elide = true;
  }
  // The button gets an empty label because its two text lines are added as a child column.
  Element card =
      shell::button("", when_enabled(s, m::ConversionKindSelected{static_cast<std::uint8_t>(kind)}),
                    selected ? "segment_selected" : "segment");
  card.children.push_back(shell::column({std::move(title), std::move(subtitle)}, 4));
  card.width = Length::fill();
  card.height = Length::fixed(60);
  card.padding = {10, 12, 10, 12};
  return card;
}

// Without inputs the card is disabled and the default kind is not asked for. Otherwise a press
// selects that kind with the same message as an ordinary kind card.
Element recommendation_card(const AppState& s) {
  std::optional<shell::Message> on;
  if (!s.form.inputs.empty()) {
    const auto kind = workflow_parts().image_input_default_kind(s);
    on = when_enabled(s, m::ConversionKindSelected{static_cast<std::uint8_t>(kind)});
  }
  Element card = shell::button("", std::move(on), "segment");
  card.children.push_back(sized(tr(s, t::kRecommend), 12));
  card.width = Length::fill();
  card.height = Length::fixed(60);
  card.padding = shell::Padding::all(12);
  return card;
}

// Lays the cards out four to a row and puts the recommendation card after the last one in a row
// that is not full. Seven kinds would give a row of four and a row of three plus the
// recommendation; a multiple of four would leave no place for it.
Element kind_cards(const AppState& s) {
  std::vector<Element> rows;
  for (std::size_t first = 0; first < kKindCards.size(); first += 4) {
    std::vector<Element> cells;
    for (std::size_t k = first; k < first + 4 && k < kKindCards.size(); ++k)
      cells.push_back(kind_card(s, k));
    if (cells.size() < 4) cells.push_back(recommendation_card(s));
    Element r = shell::row(std::move(cells), 6);
    r.width = Length::fill();
    rows.push_back(std::move(r));
  }
  return shell::column(std::move(rows), 6);
}

// ---------------------------------------------------------------------------
// Main row.

Element drop_zone(const AppState& s) {
  // This only draws the target and its button; the sole message sent from here is the button's
  // OpenMediaDialog.
  Element col = shell::column(
      {muted(tr(s, t::kDropInput), 12), sized(tr(s, t::kDropHere), 20, shell::FontWeight::Medium),
       muted(tr(s, t::kDropKinds), 12),
       small_button(tr(s, t::kChooseFiles), when_enabled(s, m::OpenMediaDialog{}), 13)},
      14);
  col.align_x = shell::Align::Center;
  Element zone = shell::container(std::move(col), "outline");
  zone.width = Length::fill();
  zone.height = Length::fill();
  zone.align_x = shell::Align::Center;
  zone.align_y = shell::Align::Center;
  return zone;
}

Element selection_row(const AppState& s) {
  const std::size_t n = s.form.inputs.size();
  const std::size_t sel = s.form.selected_input;
  // The index may lie past the end, and with an empty list 0 >= 0 also lands here, so the access
  // to inputs[sel] below is always in range.
  if (sel >= n) {
    Element add = small_button(tr(s, t::kAddToPreview), when_enabled(s, m::OpenMediaDialog{}), 13);
    add.height = Length::fixed(30);
    return add;
  }
  const std::string name = s.form.inputs[sel].path.filename().string();
  // The number shown counts from 1 and is padded to two digits: index 0 reads "01". The name is
  // first cut by character count, then by width through elide.
  Element label =
      sized(fmt::format("{:02}  {}", sel + 1, truncate_chars(name, kSelectionNameChars)), 12);
  label.width = Length::fill();
  label.wrap = shell::Wrap::None;
  // Beside the buttons a long name is cut at the room left, never pushing
  // the column wider.
  label.elide = true;
  // The arrows move the input by one place and are disabled at the ends: the left one at index 0,
  // the right one at index n - 1.
  return centred_row(
      {std::move(label),
       small_button("←", sel > 0 ? when_enabled(s, m::InputMoved{-1}) : std::nullopt, 13),
       small_button("→", sel + 1 < n ? when_enabled(s, m::InputMoved{1}) : std::nullopt, 13),
       small_button(tr(s, t::kRemove), when_enabled(s, m::InputRemoved{}))},
      6, 30);
}

Element grid_column(const AppState& s) {
  const std::size_t n = s.form.inputs.size();
  const std::size_t pages = grid_page_count(s);
  const std::size_t page = s.form.grid_page;
  const bool enabled = shell::idle(s);

  // Pages count from 0 in the state and from 1 on screen, so page 0 of 3 reads "1 / 3". The fixed
  // width keeps the arrow buttons still as the digits change.
  Element page_label = sized(fmt::format("{} / {}", page + 1, pages), 12);
  page_label.width = Length::fixed(65);
  Element head = centred_row(
      {sized(tr(s, t::kPreviewTitle), 17), fill_space(),
       small_button(tr(s, t::kAutoArrange),
                    n > 0 ? when_enabled(s, m::GridAutoArrange{}) : std::nullopt),
       small_button("‹", page > 0 ? when_enabled(s, m::GridPageChanged{-1}) : std::nullopt, 13),
       std::move(page_label),
       small_button("›", page + 1 < pages ? when_enabled(s, m::GridPageChanged{1}) : std::nullopt,
                    13)},
      8, 30);

  // The callback runs once the layout knows the size, after this function has returned. It
  // therefore captures a pointer to the caller's state, not a local, and takes `enabled` by value.
  const AppState* state = &s;
  Element preview = shell::responsive(
      [state, enabled](shell::Size size) { return grid_preview_layout(*state, enabled, size); });
  preview.width = Length::fill();
  preview.height = Length::fill();
  Element canvas = shell::container(std::move(preview));
  canvas.width = Length::fill();
  canvas.height = Length::fill();
  canvas.background = kCanvasBackground;
  canvas.radius = 6;
  // The cells are sized from the room the canvas had: they never hold it
  // open when the window or a language change makes the room smaller.
  canvas.clip = true;
  canvas.key = "grid-canvas";

  // The summary stays empty when the form gives no valid layout. The products are taken in 64 bits
  // so that large cells cannot overflow: 3 columns of 640 and 2 rows of 360 give "1920×720 px ·
  // 3×2".
  std::string size_summary;
  if (auto layout = shell::grid_layout_from_form(s))
    size_summary = fmt::format(
        "{}×{} px · {}×{}", std::uint64_t{layout->columns} * layout->cell_width,
        std::uint64_t{layout->rows} * layout->cell_height, layout->columns, layout->rows);
  Element captions = shell::row(
      {muted(tr(s, t::kStillPreview), 11), fill_space(), muted(std::move(size_summary), 11)});
  captions.width = Length::fill();

  // grid_page_count reports one page for an empty list so the page label can read "1 / 1", but no
  // inputs make no output, hence the separate 0.
  const std::size_t outputs = n > 0 ? pages : 0;
  // The numbers go in before the lookup, so tr receives the finished sentence and not the pattern.
  Element count = muted(tr(s, fmt::format(fmt::runtime(t::kCountLine), n, outputs)), 11);

  Element col = shell::column(
      {std::move(head), std::move(canvas), std::move(captions), selection_row(s), std::move(count)},
      12);
  col.height = Length::fill();
  col.width = Length::fill();
  return col;
}

Element filled(Element content, Length width) {
  Element box = shell::container(std::move(content));
  box.width = width;
  box.height = Length::fill();
  return box;
}

// Each branch pushes exactly two parts, left then right, which the indexing below depends on. The
// Grid tab gives the settings panel a fixed width and the preview the rest; the Convert tab shares
// the width 5 to 6.
Element main_row(const AppState& s) {
  std::vector<Element> parts;
  if (s.nav.tab == shell::Tab::Grid) {
    parts.push_back(filled(grid_column(s), Length::fill()));
    parts.push_back(filled(workflow_settings_panel(s), Length::fixed(kGridPanelWidth)));
  } else {
    Element left;
    if (s.form.inputs.empty()) {
      left = drop_zone(s);
    } else {
      // As in grid_column, the callback outlives this call and so holds a pointer to the caller's
      // state.
      const AppState* state = &s;
      left = shell::responsive([state](shell::Size size) {
        return workflow_parts().sources_editor_layout(*state, size);
      });
      left.width = Length::fill();
      left.height = Length::fill();
    }
    parts.push_back(filled(std::move(left), Length::portion(5)));
    parts.push_back(filled(workflow_settings_panel(s), Length::portion(6)));
  }
  // Both tabs use the same two keys, so code that looks up a side by key need not know which tab
  // is shown.
  parts[0].key = std::string(kMainLeftKey);
  parts[1].key = std::string(kMainRightKey);
  Element r = shell::row(std::move(parts), 16);
  r.width = Length::fill();
  r.height = Length::fill();
  return r;
}

// ---------------------------------------------------------------------------
// Action panel.

std::string destination_text(const AppState& s) {
  const shell::FormRecord& f = s.form;
  // A file path is shown only when the user chose it and the run makes a single clip; scene export
  // writes into a folder, so it skips this case. Next comes the resolved folder, and last the text
  // saying the output goes beside the source.
  if (!scene_export_mode(s) && f.output_target && f.output_target_chosen && is_single_clip(s))
    return f.output_target->string();
  if (auto dir = shell::resolve_output_dir(s)) return dir->string();
  return tr(s, t::kBesideSource);
}

bool result_exists(const AppState& s) {
  if (!s.form.output_target) return false;
  // The error_code overload keeps a failing file system query from throwing while the view is
  // built; a failure counts as no result. The disk is queried each time the status row is built.
  std::error_code ec;
  return std::filesystem::exists(*s.form.output_target, ec) && !ec;
}

Element primary_button(const AppState& s) {
  PrimaryAction action = primary_action(s);
  Element label = sized(std::move(action.label), 15, shell::FontWeight::Medium);
  Element icon = icon_widget(IconKind::Arrow, IconTone::OnAccent);
  icon.width = Length::fixed(15);
  icon.height = Length::fixed(15);
  // The message is moved out of `action` only when the action is enabled; otherwise the button
  // gets none and is disabled.
  Element b = shell::button(
      "", action.enabled ? std::optional<shell::Message>(std::move(action.message)) : std::nullopt,
      "accent_button");
  b.children.push_back(centred_row({std::move(label), fill_space(), std::move(icon)}, 0, 0));
  b.width = Length::fixed(kPrimaryButtonWidth);
  b.key = "primary-action";
  b.padding = {14, 20, 14, 20};
  return b;
}

Element action_row(const AppState& s) {
  const bool grid = s.nav.tab == shell::Tab::Grid;
  std::string summary =
      grid ? fmt::format("MP4 · {} · {} files", output_size_summary(s), s.form.inputs.size())
           : fmt::format("{} · {}", output_format_label(s), output_size_summary(s));
  // Control characters are replaced before the cut, so a line break in a path cannot open a second
  // line.
  Element lines =
      shell::column({sized(one_line(summary), 12),
                     muted(truncate_chars(one_line(destination_text(s)), kDestinationChars), 11)},
                    6);
  lines.width = Length::fill();
  const bool job = shell::job_running(s);
  // Gives the message back only when no job runs and the state admits that kind of message, told
  // by its variant index. The reset button also needs an explicit output folder, as there is
  // nothing to reset without one.
  auto unless_job = [&](shell::Message msg) -> std::optional<shell::Message> {
    if (job || !admits(s, msg.index())) return std::nullopt;
    return msg;
  };
  return centred_row(
      {std::move(lines), small_button(tr(s, t::kSaveLocation), unless_job(m::PickOutputFolder{})),
       small_button(tr(s, t::kDefault),
                    s.form.explicit_output_dir ? unless_job(m::ResetOutputFolder{}) : std::nullopt),
       primary_button(s)},
      10, 48);
}

Element status_row(const AppState& s) {
  std::vector<Element> items;
  const bool job = shell::job_running(s);
  std::string status;
  // The progress bar and the cancel button exist only while a job runs. Cancel is sent without the
  // when_enabled test used elsewhere, since a running job is the very state in which it must work.
  if (job) {
    Element bar = shell::container(workflow_parts().job_progress_bar(s));
    bar.width = Length::fixed(175);
    items.push_back(std::move(bar));
    items.push_back(small_button(tr(s, t::kCancel), shell::Message{m::CancelJob{}}));
    status = workflow_parts().busy_status_line(s);
  } else {
    status = s.status.status_text;
  }
  Element line = muted(truncate_chars(one_line(status), kStatusChars), 11);
  line.wrap = shell::Wrap::None;
  items.push_back(std::move(line));
  // Depends only on the output file being there, so the button can also appear during a job when
  // the target already exists.
  if (result_exists(s))
    items.push_back(small_button(tr(s, t::kOpenResult), shell::Message{m::RevealOutput{}}, 11));
  return centred_row(std::move(items), 10, 28);
}

Element action_panel(const AppState& s) {
  Element divider = shell::rule();
  divider.height = Length::fixed(1);
  divider.width = Length::fill();
  divider.style_role = "divider";
  // The divider stays outside the padded container, so it spans the full width while the two rows
  // are inset by 14.
  Element inner = shell::container(shell::column({action_row(s), status_row(s)}, 9));
  inner.padding = shell::Padding::all(14);
  inner.width = Length::fill();
  Element col = shell::column({std::move(divider), std::move(inner)});
  col.width = Length::fill();
  return col;
}

}  // namespace

// The section index counts only on the Convert tab. The button, the scene count and the
// destination text all follow this one test, so they switch together.
bool scene_export_mode(const AppState& s) {
  return s.nav.tab == shell::Tab::Convert && s.nav.convert_settings_section == 2;
}

// Division rounded up: 10 inputs in 4 cells give (10 + 3) / 4 = 3 pages, and 8 give 11 / 4 = 2.
// The cell count is the divisor and must not be 0 when there are inputs.
std::size_t grid_page_count(const AppState& s) {
  const std::size_t cells = shell::grid_cell_count(s);
  const std::size_t n = s.form.inputs.size();
  return n == 0 ? 1 : (n + cells - 1) / cells;
}

PrimaryAction primary_action(const AppState& s) {
  PrimaryAction out{{}, m::StartConversion{}, false};
  const bool scenes_mode = scene_export_mode(s);
  // Outside scene export the count stays 0 and the scene selection is not evaluated.
  const std::size_t count = scenes_mode ? scene_count(s) : 0;
  // The order sets the priority: a running job hides the probe text, and either one hides the
  // label of the action itself. The label does not affect the message or the enabled flag, which
  // are settled below.
  if (shell::job_running(s))
    out.label = tr(s, t::kRunning);
  else if (s.jobs.probe.running)
    out.label = tr(s, t::kProbing);
  else if (scenes_mode)
    out.label = tr(s, fmt::format(fmt::runtime(t::kExportScenes), count));
  else
    out.label = tr(s, s.nav.tab == shell::Tab::Grid ? t::kCreateGrid : t::kStartConversion);

  // Scene export checks its own needs: an idle shell, selected media, tools, at least one scene
  // and a folder to write to. The other actions leave this to can_start_job.
  if (scenes_mode) {
    out.message = m::ExportScenes{};
    out.enabled = shell::idle(s) && shell::selected_media(s) != nullptr && shell::has_tools(s) &&
                  count > 0 && shell::resolve_output_dir(s).has_value();
  } else {
    if (is_single_clip(s)) out.message = m::StartClipEncode{};
    out.enabled = shell::can_start_job(s);
  }
  // Must come after the message is final, because admits judges the message kind by its index;
  // testing earlier would check StartConversion in place of the action really sent.
  out.enabled = out.enabled && admits(s, out.message.index());
  return out;
}

Element workflow_view(const AppState& s) {
  std::vector<Element> parts;
  parts.push_back(header(s));
  if (s.nav.tab != shell::Tab::Grid) parts.push_back(kind_cards(s));
  // The main row fills the height the other parts leave, which keeps the action panel at the
  // bottom of the screen.
  parts.push_back(main_row(s));
  parts.push_back(action_panel(s));
  Element screen = shell::column(std::move(parts), 16);
  screen.width = Length::fill();
  screen.height = Length::fill();
  return screen;
}

}  // namespace velk::views
