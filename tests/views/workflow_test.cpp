// The Convert and Grid Maker screens as element trees: the primary button,
// paging and selection, the grid form readers, the sizing list and the size
// warning, the preview's geometry, colours and cells, the section bars, the
// enabling during a probe and a job, and bad input.

#include "views/workflow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "shell/app_boot.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"
#include "views/grid_preview.hpp"
#include "views/grid_section.hpp"
#include "views/output_summary.hpp"
#include "views/theme.hpp"
#include "views/workflow_panel.hpp"

namespace velk::views {
namespace fs = std::filesystem;
namespace {

using shell::Element;
using shell::ElementKind;

// The pointers lead into root, so they are good only while root is. Callers keep the tree in a
// variable or finish with the result inside the same expression.
std::vector<const Element*> all_of(const Element& root, ElementKind kind) {
  return shell::find_all(root, [kind](const Element& e) { return e.kind == kind; });
}

// A label may be the button's own text or sit somewhere inside its first child, as when the button
// holds an icon and a text; both are tried. The first match in tree order wins, and null means no
// such button.
const Element* find_button(const Element& root, std::string_view label) {
  for (const Element* b : all_of(root, ElementKind::Button)) {
    if (b->text == label) return b;
    if (!b->children.empty() && shell::find_text(b->children[0], label)) return b;
  }
  return nullptr;
}

// The button's message number, or -1 when it is drawn disabled.
int pressed(const Element* b) {
  // A missing button gives -2, apart from the -1 of a disabled one, so a test expecting "disabled"
  // fails when the button is gone. Otherwise the number is the message's position in its variant,
  // to be compared with kIndex.
  if (b == nullptr) return -2;
  return b->on_press ? static_cast<int>(b->on_press->index()) : -1;
}

// Each Screen owns a fresh state built over fakes, so changes made in one case cannot reach the
// next. The helpers write the form's texts as a user would type them, which lets tests pass
// malformed ones.
struct Screen {
  std::unique_ptr<shell::AppState> state =
      testing::fake_state(std::make_shared<testing::ShellCalls>());
  shell::AppState& s() { return *state; }
  // Names count from one while positions count from zero: clip1.mov is input 0. Only the list is
  // replaced; the page, the selection and the thumbnails stay as they were, and tests reset them
  // where it matters.
  void inputs(std::size_t n, std::string stem = "clip") {
    s().form.inputs.clear();
    for (std::size_t i = 0; i < n; ++i)
      s().form.inputs.push_back({fs::path("/media") / (stem + std::to_string(i + 1) + ".mov")});
  }
  // A c x r grid of fixed w x h cells.
  void grid(std::string c, std::string r, std::string w = "1920", std::string h = "1080") {
    // Switches to the grid tab as well, since the form readers and the screen depend on it.
    s().nav.tab = shell::Tab::Grid;
    s().form.columns_text = std::move(c);
    s().form.rows_text = std::move(r);
    s().form.grid_sizing_text = std::string(shell::grid_sizing_text::kCellSize);
    s().form.cell_width_text = std::move(w);
    s().form.cell_height_text = std::move(h);
  }
  // The cells of the preview at this size.
  Element preview(shell::Size size = {800, 600}, bool enabled = true) {
    return grid_preview_layout(s(), enabled, size);
  }
};

// Picks the cells by their fixed width, so other buttons in the preview are left out. The order is
// that of the tree, with the page's first cell at 0.
std::vector<const Element*> cells(const Element& preview) {
  std::vector<const Element*> out;
  for (const Element* b : all_of(preview, ElementKind::Button))
    if (b->width.kind == shell::Length::Kind::Fixed) out.push_back(b);
  return out;
}

TEST(WorkflowView, PrimaryActionFollowsBusyFlagsSectionAndInputs) {
  // Each setup works on a new Screen, and the message is compared by its position in the variant,
  // so its contents play no part.
  struct Case {
    const char* name;
    std::function<void(Screen&)> setup;
    std::string label;
    std::size_t message;
    bool enabled;
  };
  // The label and the message are chosen apart. A running job changes the label, yet the message
  // remains the one that the inputs and the kind call for. The scene section goes before the kind.
  const Case cases[] = {
      {"job",
       [](Screen& w) {
         w.inputs(1);
         w.s().jobs.job.running = true;
       },
       "실행 중…", shell::msg::StartClipEncode::kIndex, false},
      {"probe",
       [](Screen& w) {
         w.inputs(2);
         w.s().jobs.probe.running = true;
       },
       "미디어 분석 중…", shell::msg::StartConversion::kIndex, false},
      {"scene section, nothing probed",
       [](Screen& w) {
         w.inputs(1);
         // With no scenes found the count is 0, and there is nothing to export.
         w.s().nav.convert_settings_section = 2;
       },
       "씬 내보내기 · 0개", shell::msg::ExportScenes::kIndex, false},
      {"one clip input",
       [](Screen& w) {
         w.inputs(1);
         w.s().form.conversion_kind = shell::ConversionKind::Clip;
       },
       "변환 시작", shell::msg::StartClipEncode::kIndex, false},
      {"two clip inputs",
       [](Screen& w) {
         w.inputs(2);
         w.s().form.conversion_kind = shell::ConversionKind::Clip;
       },
       "변환 시작", shell::msg::StartConversion::kIndex, false},
      {"one sequence input",
       [](Screen& w) {
         w.inputs(1);
         w.s().form.conversion_kind = shell::ConversionKind::SequenceVideo;
       },
       "변환 시작", shell::msg::StartConversion::kIndex, true},
      {"grid",
       [](Screen& w) {
         w.inputs(1);
         w.grid("2", "2");
       },
       "그리드 만들기", shell::msg::StartConversion::kIndex, true},
      {"grid with a refused form",
       [](Screen& w) {
         w.inputs(1);
         // A negative column count is refused. The label and message match the valid grid's; only
         // the enabling differs.
         w.grid("-3", "2");
       },
       "그리드 만들기", shell::msg::StartConversion::kIndex, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen w;
    c.setup(w);
    const PrimaryAction a = primary_action(w.s());
    EXPECT_EQ(a.label, c.label);
    EXPECT_EQ(a.message.index(), c.message);
    EXPECT_EQ(a.enabled, c.enabled);
    // The button carries the message exactly when enabled.
    const Element view = workflow_view(w.s());
    const Element* b = find_button(view, c.label);
    ASSERT_NE(b, nullptr);
    // Ties the computed action to the drawn button: a disabled action must leave the button
    // without any message.
    EXPECT_EQ(pressed(b), c.enabled ? static_cast<int>(c.message) : -1);
    EXPECT_EQ(b->width, shell::Length::fixed(kPrimaryButtonWidth));
  }
}

TEST(WorkflowView, GridPagingAndSelectionRow) {
  Screen w;
  w.grid("2", "2");
  w.inputs(5);
  // A 2x2 page holds 4 inputs, so 5 inputs need a second page.
  EXPECT_EQ(grid_page_count(w.s()), 2u);
  for (std::size_t page : {0u, 1u}) {
    SCOPED_TRACE(page);
    w.s().form.grid_page = page;
    const Element v = workflow_view(w.s());
    EXPECT_NE(shell::find_text(v, page == 0 ? "1 / 2" : "2 / 2"), nullptr);
    // Each arrow is off at its own end: no way back from page 0, no way on from page 1.
    EXPECT_EQ(pressed(find_button(v, "‹")),
              page == 0 ? -1 : static_cast<int>(shell::msg::GridPageChanged::kIndex));
    EXPECT_EQ(pressed(find_button(v, "›")),
              page == 1 ? -1 : static_cast<int>(shell::msg::GridPageChanged::kIndex));
    EXPECT_NE(shell::find_text(v, "5개 파일 · 2개 결과 · 왼쪽부터 순서대로 배치"), nullptr);
  }

  // The third input, its name cut at 40 characters; both moves possible.
  w.s().form.inputs[2].path = "/media/" + std::string(45, 'n') + ".mov";
  // Position 2 of five has a neighbour on both sides; position 4, tried next, has none after it.
  w.s().form.selected_input = 2;
  Element v = workflow_view(w.s());
  EXPECT_NE(shell::find_text(v, "03  " + std::string(40, 'n') + "…"), nullptr);
  EXPECT_EQ(pressed(find_button(v, "←")), static_cast<int>(shell::msg::InputMoved::kIndex));
  EXPECT_EQ(pressed(find_button(v, "→")), static_cast<int>(shell::msg::InputMoved::kIndex));
  w.s().form.selected_input = 4;
  v = workflow_view(w.s());
  EXPECT_EQ(pressed(find_button(v, "→")), -1);
  EXPECT_NE(shell::find_text(v, "05  clip5.mov"), nullptr);

  // No inputs: one page, no page moves, the add button in the row's place.
  w.inputs(0);
  // inputs() leaves these two alone, and they would still point at the earlier list.
  w.s().form.grid_page = 0;
  w.s().form.selected_input = 0;
  v = workflow_view(w.s());
  EXPECT_NE(shell::find_text(v, "1 / 1"), nullptr);
  EXPECT_EQ(pressed(find_button(v, "‹")), -1);
  EXPECT_EQ(pressed(find_button(v, "›")), -1);
  EXPECT_EQ(pressed(find_button(v, "파일을 넣어 배치를 확인하세요")),
            static_cast<int>(shell::msg::OpenMediaDialog::kIndex));
  EXPECT_NE(shell::find_text(v, "0개 파일 · 0개 결과 · 왼쪽부터 순서대로 배치"), nullptr);
  // There is nothing to lay out without inputs.
  EXPECT_EQ(pressed(find_button(v, "자동 배치")), -1);
}

TEST(WorkflowView, GridFormReaders) {
  Screen w;
  // The count reader never refuses. A number is held between 1 and 10, so "12" by "0" gives 10 x
  // 1. Text it cannot read counts as 1, and so does a number too large to hold: twenty-three nines
  // by "4" gives 4, not 40.
  const struct {
    std::string columns, rows;
    std::uint32_t cells;
  } counts[] = {
      {"12", "0", 10}, {"+3", "1", 3}, {"abc", "2", 2},   {"99999999999999999999999", "4", 4},
      {"", "+", 1},    {"-", "3", 3},  {"10", "10", 100},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.columns + "x" + c.rows);
    w.grid(c.columns, c.rows);
    EXPECT_EQ(shell::grid_cell_count(w.s()), c.cells);
  }
  // The layout reader is stricter than the count: where the count puts in a default, this returns
  // an error naming the column or the row.
  w.grid("-3", "2");
  EXPECT_EQ(shell::grid_layout_from_form(w.s()).error(), "열을 입력해주세요.");
  w.grid("2", "");
  EXPECT_EQ(shell::grid_layout_from_form(w.s()).error(), "행을 입력해주세요.");
  // A leading plus sign is accepted here too.
  w.grid("+2", "3", "640", "360");
  auto layout = shell::grid_layout_from_form(w.s());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->columns, 2u);
  EXPECT_EQ(layout->cell_width, 640u);

  // Sized by source: the largest media of the shown page only, a thumbnail
  // stored under another spelling of its input's path included.
  w.inputs(12);
  w.grid("2", "2");
  w.s().form.grid_sizing_text = std::string(shell::grid_sizing_text::kSource);
  // Page 1 of a 2x2 grid covers positions 4 to 7.
  w.s().form.grid_page = 1;
  // A thumbnail with no caption or picture, since only the size counts here.
  auto media = [](std::uint32_t width, std::uint32_t height) {
    MediaInfo info;
    info.width = width;
    info.height = height;
    return shell::Thumbnail{"", std::nullopt, info};
  };
  auto& thumbnails = w.s().preview.input_thumbnails;
  // 3000x2000 is larger than anything on the page, so counting even one input from outside it
  // would change the result.
  for (std::size_t i = 0; i < 12; ++i) thumbnails[w.s().form.inputs[i].path] = media(3000, 2000);
  thumbnails.erase(w.s().form.inputs[4].path);
  thumbnails[w.s().form.inputs[5].path] = media(640, 360);
  // Path equality ignores repeated separators, so assigning alone could keep the old key. Erasing
  // first makes the spelling with the doubled slash the stored one.
  thumbnails.erase(w.s().form.inputs[6].path);
  thumbnails[fs::path("/media//clip7.mov")] = media(1603, 901);
  thumbnails.erase(w.s().form.inputs[7].path);  // no thumbnail yet
  layout = shell::grid_layout_from_form(w.s());
  ASSERT_TRUE(layout);
  // Of 640x360 and 1603x901 the larger wins, and both its sides are brought down to even numbers:
  // 1603 to 1602 and 901 to 900.
  EXPECT_EQ(layout->cell_width, 1602u);
  EXPECT_EQ(layout->cell_height, 900u);
}

TEST(WorkflowView, SizingSelectionAndSizeWarning) {
  Screen w;
  w.grid("2", "2");
  w.s().form.grid_sizing_text = std::string(shell::grid_sizing_text::kTotal);
  // A preset is recognised only when both texts match it exactly. "01920" is the same number as
  // "1920" but still counts as a size of one's own, and so does a known width with another height.
  const struct {
    std::string width, height, selected;
  } sizes[] = {
      {"1920", "1080", "Full HD · 1920×1080"}, {"1920", "1200", "전체 해상도 지정"},
      {"1280", "720", "HD · 1280×720"},        {"3840", "2160", "4K · 3840×2160"},
      {"01920", "1080", "전체 해상도 지정"},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.width + "/" + c.height);
    w.s().form.width_text = c.width;
    w.s().form.height_text = c.height;
    EXPECT_EQ(grid_sizing_selection(w.s()), c.selected);
  }
  const auto options = grid_sizing_options(w.s());
  // The source size leads the list and the free total size closes it.
  ASSERT_EQ(options.size(), 6u);
  EXPECT_EQ(options[0].key, "원본 기준");
  EXPECT_EQ(options[5].key, "전체 해상도 지정");

  const std::string warning(grid_section_text::kTooLarge);
  // Ten cells of 3840x2160 each way make 38400x21600, over the limit; two of 1920x1080 make
  // 3840x2160, within it.
  w.grid("10", "10", "3840", "2160");
  EXPECT_TRUE(grid_output_too_large(w.s()));
  EXPECT_NE(shell::find_text(grid_section(w.s()), warning), nullptr);
  w.grid("2", "2", "1920", "1080");
  EXPECT_FALSE(grid_output_too_large(w.s()));
  EXPECT_EQ(shell::find_text(grid_section(w.s()), warning), nullptr);
  w.grid("x", "2", "8192", "8192");
  EXPECT_FALSE(grid_output_too_large(w.s()));  // a refused form warns of nothing
}

TEST(GridPreview, GeometryScalesTheWholeGridIntoTheArea) {
  // One scale serves both directions, the smaller of the two quotients. In the first case 800/3840
  // is about 0.208 and 600/2160 about 0.278, so 0.208 is used and a cell becomes 400x225. The
  // label stays at 6 for cells 22.5 and 5.625 high, so small cells do not shrink it further.
  const struct {
    std::uint32_t c, r, w, h;
    shell::Size area;
    double cell_w, cell_h, label;
    std::size_t name;
  } cases[] = {
      {2, 2, 1920, 1080, {800, 600}, 400, 225, 14, 47},
      {10, 10, 320, 180, {400, 300}, 40, 22.5, 6, 11},
      {1, 1, 1920, 1080, {10, 10}, 10, 5.625, 6, 3},  // names keep three characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell_w);
    auto g = grid_preview_geometry(c.c, c.r, c.w, c.h, c.area);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->cell_width, c.cell_w, 1e-6);
    EXPECT_NEAR(g->cell_height, c.cell_h, 1e-6);
    EXPECT_DOUBLE_EQ(g->label_size, c.label);
    EXPECT_EQ(g->name_length, c.name);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One quotient not a number: the other decides.
  auto g = grid_preview_geometry(2, 2, 0, 1080, {0, 1080});
  ASSERT_TRUE(g);
  EXPECT_DOUBLE_EQ(g->scale, 0.5);
  // No usable scale means no geometry. In the last size the width's quotient is not a number, and
  // the one left to decide is negative.
  for (shell::Size bad :
       {shell::Size{nan, nan}, shell::Size{-5, -5}, shell::Size{inf, inf}, shell::Size{nan, -1}}) {
    SCOPED_TRACE(bad.width);
    EXPECT_FALSE(grid_preview_geometry(2, 2, 1920, 1080, bad));
  }
}

TEST(GridPreview, BackgroundColours) {
  // Spaces around the text are dropped, and hex digits may be in either case, but colour names
  // must be lower case. Exactly six hex digits must follow the #. A sign or space among them is
  // refused, although common number parsers would take it. Whatever is refused becomes black.
  const struct {
    const char* text;
    shell::Rgba colour;
  } cases[] = {
      {"#ff8000", shell::Rgba::rgb(255, 128, 0)},
      {" gray ", shell::Rgba::grey(128)},
      {"white", shell::Rgba::grey(255)},
      {"#FFfFfF", shell::Rgba::grey(255)},
      {"White", shell::Rgba::grey(0)},
      {"#ff800", shell::Rgba::grey(0)},
      {"#+fffff", shell::Rgba::grey(0)},
      {"#-00001", shell::Rgba::grey(0)},
      {"# fffff", shell::Rgba::grey(0)},
      {"#ff80000", shell::Rgba::grey(0)},
      {"", shell::Rgba::grey(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(grid_background_colour(c.text), c.colour);
  }
}

TEST(GridPreview, PageCellsOverlaysAndSelection) {
  Screen w;
  w.grid("2", "2");
  w.inputs(5);
  w.s().form.grid_background_text = "#ff8000";
  // The second page starts at position 4, the only one of its four cells with an input.
  w.s().form.grid_page = 1;
  w.s().form.selected_input = 4;
  w.s().preview.input_thumbnails[w.s().form.inputs[4].path] = {"", shell::make_image("png"), {}};
  Element p = w.preview();
  auto page = cells(p);
  ASSERT_EQ(page.size(), 4u);
  // The first cell shows input 5 (index 4) as its image; the others their slots.
  EXPECT_FALSE(all_of(*page[0], ElementKind::Image).empty());
  EXPECT_EQ(pressed(page[0]), static_cast<int>(shell::msg::InputSelected::kIndex));
  // The message carries the position in the whole input list, not the position on the page.
  EXPECT_EQ(std::get<shell::msg::InputSelected>(*page[0]->on_press).index, 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    // Empty slots show the number an input there would have: cell 1 of this page is position 5, so
    // it reads 6.
    EXPECT_NE(shell::find_text(*page[i], std::to_string(i + 5)), nullptr);
    EXPECT_EQ(pressed(page[i]), -1);
    EXPECT_EQ(page[i]->border_width, 0);
  }
  EXPECT_EQ(page[0]->border_width, 2);
  EXPECT_EQ(page[0]->border_color, app_theme(w.s())->palette.primary);
  EXPECT_EQ(page[0]->background, shell::Rgba::rgb(255, 128, 0));
  // The same grid and area as the first geometry case, where a cell comes out 400 wide.
  EXPECT_EQ(page[0]->width, shell::Length::fixed(400));

  // Frame numbers only: the bottom line starts with the space.
  w.s().form.frame_number = true;
  w.s().form.first_frame_text = "1001";
  p = w.preview();
  EXPECT_NE(shell::find_text(*cells(p)[0], " 1001"), nullptr);
  EXPECT_EQ(shell::find_text(*cells(p)[1], " 1001"), nullptr);  // empty slots get none
  w.s().form.timecode = true;
  w.s().form.frame_number = false;
  w.s().form.grid_filename = true;
  w.s().form.grid_page = 0;
  // Sixty letters are more than the 47 characters that a cell 400 wide has room for.
  w.s().form.inputs[0].path = "/media/" + std::string(60, 'a') + ".mov";
  p = w.preview();
  EXPECT_NE(shell::find_text(*cells(p)[0], "00:00:00:00 "), nullptr);
  EXPECT_NE(shell::find_text(*cells(p)[0], std::string(47, 'a') + "…"), nullptr);
  // This cell does have an input, so it says that the thumbnail is still to come, where a slot
  // without an input shows its number.
  EXPECT_NE(shell::find_text(*cells(p)[1], kThumbnailPending), nullptr);  // no thumbnail yet

  // Not enabled: nothing can be pressed; a refused form shows its text.
  const Element disabled = w.preview({800, 600}, false);
  for (const Element* c : cells(disabled)) EXPECT_EQ(pressed(c), -1);
  w.grid("2", "-1");
  EXPECT_NE(shell::find_text(w.preview(), "행을 입력해주세요."), nullptr);
}

TEST(GridPreview, NoInputsFramesNoSlot) {
  Screen w;
  w.grid("2", "2");
  // Position 0 is also the first slot's, so a preview that compared positions without checking for
  // an input would frame an empty cell.
  w.s().form.selected_input = 0;
  const Element p = w.preview();
  for (const Element* c : cells(p)) EXPECT_EQ(c->border_width, 0);
}

TEST(WorkflowPanel, SectionBarsTitlesAndEnabling) {
  Screen w;
  // Builds the panel anew on each call, so it follows the changes made to the state in between.
  // Buttons without a message are passed over, so the result lists only the sections that can be
  // chosen now.
  auto bar_values = [&] {
    std::vector<int> out;
    const Element panel = workflow_settings_panel(w.s());
    for (const Element* b : all_of(panel, ElementKind::Button))
      if (b->on_press &&
          b->on_press->index() == shell::msg::WorkflowSettingsSectionSelected::kIndex)
        out.push_back(std::get<shell::msg::WorkflowSettingsSectionSelected>(*b->on_press).section);
    return out;
  };
  w.s().form.conversion_kind = shell::ConversionKind::MovAces;
  EXPECT_EQ(bar_values(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_NE(shell::find_text(workflow_settings_panel(w.s()), "VFX Linear EXR"), nullptr);
  w.grid("2", "2");
  // The grid has no scene section, so 2 drops out while the others keep their numbers.
  EXPECT_EQ(bar_values(), (std::vector<int>{0, 1, 3}));
  EXPECT_NE(shell::find_text(workflow_settings_panel(w.s()), "배치와 출력"), nullptr);
  EXPECT_NE(shell::find_by_id(workflow_settings_panel(w.s()), kWorkflowSettingsId), nullptr);
  w.s().jobs.job.running = true;
  EXPECT_EQ(bar_values(), (std::vector<int>{0, 1, 3}));  // the bar passes the job gate
}

TEST(GridSection, ControlsDuringProbeAndJob) {
  Screen w;
  w.grid("2", "2");
  // One flag for each kind of control; it turns false as soon as one control of that kind lacks
  // its handler.
  struct Seen {
    bool sizing, boxes, slider, inputs;
  };
  auto look = [&] {
    const Element sec = grid_section(w.s());
    Seen seen{true, true, true, true};
    // Pick lists and text fields both report through on_text, so they are told apart by kind
    // alone.
    for (const Element* e : all_of(sec, ElementKind::PickList)) seen.sizing &= bool(e->on_text);
    const auto boxes = all_of(sec, ElementKind::CheckBox);
    EXPECT_EQ(boxes.size(), 3u);
    for (const Element* e : boxes) seen.boxes &= bool(e->on_toggle);
    for (const Element* e : all_of(sec, ElementKind::Slider)) seen.slider &= bool(e->on_slide);
    for (const Element* e : all_of(sec, ElementKind::TextInput)) seen.inputs &= bool(e->on_text);
    return seen;
  };
  Seen idle = look();
  EXPECT_TRUE(idle.sizing && idle.boxes && idle.slider && idle.inputs);
  w.s().jobs.probe.running = true;
  Seen probe = look();
  EXPECT_TRUE(probe.sizing && probe.boxes && probe.slider);
  // A probe closes only the text fields, whereas a job, checked next, closes every control of
  // these kinds.
  EXPECT_FALSE(probe.inputs);
  w.s().jobs.probe.running = false;
  w.s().jobs.job.running = true;
  const Element sec = grid_section(w.s());
  for (ElementKind k :
       {ElementKind::PickList, ElementKind::CheckBox, ElementKind::Slider, ElementKind::TextInput})
    for (const Element* e : all_of(sec, k)) EXPECT_FALSE(e->on_text || e->on_toggle || e->on_slide);
  // The slider shows the quality capped at 51 and publishes whole numbers.
  w.s().jobs.job.running = false;
  w.s().form.crf = 200;
  // Kept in a variable because the slider pointer leads into this tree.
  const Element again = grid_section(w.s());
  const Element* slider = all_of(again, ElementKind::Slider).at(0);
  EXPECT_EQ(slider->value, 51);
  // The slide position is rounded to the nearest whole number, 23.6 to 24, and the cap of 51 holds
  // on the way out as well as for the value shown.
  EXPECT_EQ(std::get<shell::msg::CrfChanged>(slider->on_slide(23.6f)).value, 24);
  EXPECT_EQ(std::get<shell::msg::CrfChanged>(slider->on_slide(99)).value, 51);
}

TEST(WorkflowView, ConvertButtonsSummariesAndStatus) {
  Screen w;
  Element v = workflow_view(w.s());
  EXPECT_EQ(pressed(find_button(v, "파일 추가")), -1);
  EXPECT_EQ(pressed(find_button(v, "비우기")), -1);
  EXPECT_EQ(pressed(find_button(v, "입력 기준 추천")), -1);
  EXPECT_NE(shell::find_text(v, "여기에 파일을 드롭하세요"), nullptr);

  w.inputs(2);
  // With the height still empty, the summary names the one side that is set; with both, it gives
  // the pair.
  w.s().form.width_text = "1280";
  EXPECT_EQ(output_size_summary(w.s()), "Width · 1280");
  w.s().form.height_text = "720";
  EXPECT_EQ(output_size_summary(w.s()), "1280×720");
  // For this kind the label names a fixed output, while the extraction kind below takes it from
  // the image format chosen.
  w.s().form.conversion_kind = shell::ConversionKind::MovAces;
  EXPECT_EQ(output_format_label(w.s()), "EXR · ACEScg");
  w.s().form.conversion_kind = shell::ConversionKind::ExrExtract;
  w.s().form.image_format = ImageFormat::Jpeg;
  EXPECT_EQ(output_format_label(w.s()), "JPG");

  // A probe: idle buttons off, the save location still on.
  w.s().jobs.probe.running = true;
  v = workflow_view(w.s());
  EXPECT_EQ(pressed(find_button(v, "파일 추가")), -1);
  EXPECT_EQ(pressed(find_button(v, "저장 위치")),
            static_cast<int>(shell::msg::PickOutputFolder::kIndex));
  // A job: save location off, cancel on, status drawn on one line and cut.
  w.s().jobs.probe.running = false;
  w.s().jobs.job.running = true;
  w.s().status.progress_label = "line one\nline two " + std::string(200, 'x');
  v = workflow_view(w.s());
  EXPECT_EQ(pressed(find_button(v, "저장 위치")), -1);
  EXPECT_EQ(pressed(find_button(v, "취소")), static_cast<int>(shell::msg::CancelJob::kIndex));
  bool found = false;
  for (const std::string& text : shell::collect_texts(v))
    if (text.rfind("line one line two", 0) == 0) {
      found = true;
      EXPECT_EQ(text.find('\n'), std::string::npos);
      // size() counts bytes, and the kept text is plain ASCII: 18 characters up to the x's and 87
      // of them make 105. The ellipsis adds its own three bytes.
      EXPECT_EQ(text.size(), 105 + std::string_view("…").size());
    }
  EXPECT_TRUE(found);
}

TEST(WorkflowView, ResultButtonOnlyForAnExistingResult) {
  testing::TempFolder dir;
  Screen w;
  w.inputs(1);
  const fs::path out = dir.path() / "clip_conv.mp4";
  w.s().form.output_target = out;
  // The target is set in the form, but no such file is on disk yet, and that alone keeps the
  // button away.
  EXPECT_EQ(find_button(workflow_view(w.s()), "결과 폴더 열기"), nullptr);  // vanished or not made
  // Nothing in the state changes here, so the button appearing means that the view looks at the
  // disk when it is built.
  testing::write_file(out, "x");
  EXPECT_EQ(pressed(find_button(workflow_view(w.s()), "결과 폴더 열기")),
            static_cast<int>(shell::msg::RevealOutput::kIndex));
}

TEST(WorkflowView, BadInputBuildsWithoutFault) {
  Screen w;
  for (const char* text : {"", "+", "-", "123456789012345678901234567890"}) {
    SCOPED_TRACE(text);
    // Both texts get the same bad value. The trees are thrown away, since the point is only that
    // both screens can be built from them.
    w.grid(text, text);
    (void)workflow_view(w.s());
    (void)w.preview();
  }
  w.grid("10", "10", "320", "180");
  // With 100 cells to a page, 1000 inputs fill exactly ten pages, so 9 is the last one.
  w.inputs(1000);
  w.s().form.inputs[999].path = "/media/\xff\xfe" + std::string(500, 'z');
  // An entry with neither picture nor media, for the first cell of page 0.
  w.s().preview.input_thumbnails[w.s().form.inputs[0].path] = {"", std::nullopt, {}};
  w.s().form.grid_filename = true;
  // The first page, the last, one past it, and the largest value, for which a plain page times 100
  // would overflow.
  for (std::size_t page :
       {std::size_t{0}, std::size_t{9}, std::size_t{10}, std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(page);
    w.s().form.grid_page = page;
    // Page 9 selects the input with the invalid name; the largest value is a selection far outside
    // the list.
    w.s().form.selected_input = page == 9 ? 999 : page;
    const Element v = workflow_view(w.s());
    const Element p = w.preview({400, 300});
    // A page has all its cells even when it lies past the last input.
    EXPECT_EQ(cells(p).size(), 100u);
    for (const std::string& t : shell::collect_texts(p)) EXPECT_TRUE(text::is_valid_utf8(t));
  }
  // grid_page still holds the largest value here, so the summary must not depend on the page.
  EXPECT_NE(
      shell::find_text(workflow_view(w.s()), "1000개 파일 · 10개 결과 · 왼쪽부터 순서대로 배치"),
      nullptr);
}

}  // namespace
}  // namespace velk::views
