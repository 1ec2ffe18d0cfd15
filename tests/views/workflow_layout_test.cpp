// The Convert screen's sources column: preview heights by height and mode,
// the compact scroll, the capped list, the facts line, name cuts, the
// preview's order of preference, and bad sizes and names.

#include "views/workflow_layout.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/section_checks.hpp"
#include "views/workflow_panel.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using shell::Length;
using testing::ViewFixture;
namespace fs = std::filesystem;
namespace t = workflow_layout_text;

// A state with the given number of inputs, /media/clip0.mov upwards, and nothing probed. Without
// media() there is no reference media, so even the edit mode falls back to the list.
struct SourcesFixture : ViewFixture {
  SourcesFixture(std::size_t inputs = 1) {
    for (std::size_t i = 0; i < inputs; ++i)
      s().form.inputs.push_back({fs::path("/media") / ("clip" + std::to_string(i) + ".mov")});
  }
  // The media's path differs from the input's, /media/clip0.mov, so the tests using it also cover
  // a view whose media and first input do not share one spelling.
  void media(double duration = 12) {
    MediaInfo m;
    m.path = "/media/canonical/clip0.mov";
    m.width = 1920;
    m.height = 1080;
    m.fps = 24;
    m.duration = duration;
    m.has_audio = true;
    s().preview.reference_editor_media = m;
  }
};

// Leaves info empty, so the caption is all the facts line can take from such an entry.
shell::Thumbnail thumbnail(std::string caption, std::optional<shell::ImageHandle> image) {
  shell::Thumbnail t;
  t.caption = std::move(caption);
  t.image = std::move(image);
  return t;
}

// The column of the layout, and whether it sits in the "workflow-editor" scroll.
const Element& column_of(const Element& frame, bool* scrolls = nullptr) {
  // The result is a reference into frame, so callers must keep the frame in a variable for as long
  // as they use the column.
  const Element& inner = frame.children.at(0);
  if (scrolls) *scrolls = inner.kind == ElementKind::Scrollable;
  return inner.kind == ElementKind::Scrollable ? inner.children.at(0) : inner;
}

// Gives 0 when the list is not drawn at all, as well as when it has no rows. The list is a scroll
// whose one child is the column of rows, hence the extra step.
std::size_t list_rows(const Element& frame) {
  const Element* list = shell::find_by_id(frame, kSourcesListId);
  return list ? list->children.at(0).children.size() : 0;
}

TEST(SourcesLayout, PreviewHeightAndScrollBySizeAndMode) {
  struct Case {
    const char* name;
    bool edit;
    float height;
    Length preview;
    bool scrolls;
  };
  // In list mode the preview stays between 140 and 280. At 400 it takes 208, or 52 percent; the
  // same share of 330 would be about 172, but the list's row brings it down to 146. Zero, NaN and
  // infinity give the lower bound, not the upper. In edit mode 480 is the first height that fits
  // without the scroll, and NaN counts as too short.
  const Case cases[] = {
      {"list, 1000", false, 1000, Length::fixed(280), false},
      {"list, 400", false, 400, Length::fixed(208), false},
      // Short enough that the share would leave the list less than a row.
      {"list, 330", false, 330, Length::fixed(146), false},
      {"list, 200", false, 200, Length::fixed(140), false},
      {"edit, 479", true, 479, Length::fixed(140), true},
      {"edit, 480", true, 480, Length::fill(), false},
      {"list, 0", false, 0, Length::fixed(140), false},
      {"list, NaN", false, std::numeric_limits<float>::quiet_NaN(), Length::fixed(140), false},
      {"edit, NaN", true, std::numeric_limits<float>::quiet_NaN(), Length::fixed(140), true},
      {"list, infinite", false, std::numeric_limits<float>::infinity(), Length::fixed(140), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourcesFixture f;
    // Needed for the edit rows: the editor takes the list's place only once there is media.
    f.media();
    if (c.edit) f.s().form.conversion_kind = shell::ConversionKind::Clip;
    const Element frame = sources_editor_layout(f.s(), {600, c.height});
    EXPECT_EQ(frame.padding, shell::Padding::all(16));
    bool scrolls = false;
    const Element& col = column_of(frame, &scrolls);
    EXPECT_EQ(scrolls, c.scrolls);
    EXPECT_EQ(frame.children.at(0).id, c.scrolls ? kEditorScrollId : "");
    // A scroll gives its content no bounded height to fill, so the column takes its own height
    // there and fills the frame otherwise.
    EXPECT_EQ(col.height, c.scrolls ? Length::shrink() : Length::fill());
    // The column's children are read by position in these tests: 1 is the preview, 2 the name line
    // and 3 the facts line.
    EXPECT_EQ(col.children.at(1).height, c.preview);
    EXPECT_EQ(col.children.at(1).background, (shell::Rgba{0, 0, 0, 1}));
    // Edit mode with media shows the editor in place of the list.
    EXPECT_EQ(testing::all_of(frame, ElementKind::Custom).size(), c.edit ? 1u : 0u);
    EXPECT_EQ(shell::find_by_id(frame, kSourcesListId) == nullptr, c.edit);
  }
}

TEST(SourcesLayout, SceneSectionIsEditModeToo) {
  SourcesFixture f;
  f.media();
  // The conversion kind keeps its default, so the section alone switches the mode.
  f.s().nav.convert_settings_section = 2;
  EXPECT_TRUE(sources_edit_mode(f.s()));
  // One below 480, so the compact scroll is expected as it is for the clip kind.
  const Element frame = sources_editor_layout(f.s(), {600, 479});
  EXPECT_NE(shell::find_by_id(frame, kEditorScrollId), nullptr);
  // The editor is built without a key hint and with the offered width.
  EXPECT_EQ(
      shell::find_text(frame, "Tab 선택 · 방향키 0.1초 / Shift 1초 · Home/End · Alt 스냅 해제"),
      nullptr);
}

TEST(SourcesLayout, EditModeWithoutMediaShowsTheList) {
  // media() is not called, so the clip kind asks for an editor that has nothing to edit.
  SourcesFixture f(3);
  f.s().form.conversion_kind = shell::ConversionKind::Clip;
  const Element frame = sources_editor_layout(f.s(), {600, 900});
  EXPECT_TRUE(testing::all_of(frame, ElementKind::Custom).empty());
  EXPECT_EQ(list_rows(frame), 3u);
  EXPECT_NE(shell::find_text(frame, "입력 파일 · 3개"), nullptr);
}

TEST(SourcesLayout, ListShowsAtMost200Rows) {
  // The title counts all inputs while the rows stop at 200; 10,000 inputs must not build 10,000
  // rows.
  for (std::size_t n : {250u, 10'000u}) {
    SCOPED_TRACE(n);
    SourcesFixture f(n);
    const Element frame = sources_editor_layout(f.s(), {600, 900});
    EXPECT_NE(shell::find_text(frame, fmt::format("입력 파일 · {}개", n)), nullptr);
    EXPECT_EQ(list_rows(frame), 200u);
  }
  SourcesFixture f(250);
  f.s().settings.language = UiLanguage::En;
  EXPECT_NE(shell::find_text(sources_editor_layout(f.s(), {600, 900}), "Input files · 250"),
            nullptr);
}

TEST(SourcesLayout, RowsShowThumbnailOrNumber) {
  SourcesFixture f(3);
  const shell::ImageHandle thumb = shell::make_image("png");
  // Three different states: the first input has a picture, the second an entry without a picture,
  // the third no entry. The last two must look the same, a box with the number.
  f.s().preview.input_thumbnails[f.s().form.inputs[0].path] = thumbnail("c", thumb);
  f.s().preview.input_thumbnails[f.s().form.inputs[1].path] = thumbnail("c", std::nullopt);
  const Element frame = sources_editor_layout(f.s(), {600, 900});
  const Element& rows = shell::find_by_id(frame, kSourcesListId)->children.at(0);
  const Element& first = rows.children.at(0).children.at(0);
  EXPECT_EQ(first.kind, ElementKind::Image);
  EXPECT_EQ(first.image, thumb);
  for (std::size_t i : {1u, 2u}) {
    const Element& box = rows.children.at(i).children.at(0);
    EXPECT_EQ(box.kind, ElementKind::Container);
    // The box has a fixed size, so names line up whatever the number in it.
    EXPECT_EQ(box.width, Length::fixed(48));
    EXPECT_EQ(box.height, Length::fixed(28));
    EXPECT_EQ(box.children.at(0).text, i == 1 ? "02" : "03");
  }
}

TEST(SourcesLayout, FactsLine) {
  SourcesFixture f;
  EXPECT_EQ(sources_facts_line(f.s()), "");
  // With no media probed, the line falls back to the first input's caption, its line break turned
  // into a space so that it stays one line.
  f.s().preview.input_thumbnails[f.s().form.inputs[0].path] =
      thumbnail("H.264 · 12.0 s\nline", std::nullopt);
  EXPECT_EQ(sources_facts_line(f.s()), "H.264 · 12.0 s line");
  // The caption is still stored, so this also checks that probed media goes before it. 3.14159 is
  // printed with two decimals, the frame rate with three.
  f.media(3.14159);
  EXPECT_EQ(sources_facts_line(f.s()), "1920×1080 · 24.000 fps · 3.14 s · 오디오 있음");
  f.s().settings.language = UiLanguage::En;
  f.s().preview.reference_editor_media->has_audio = false;
  f.s().preview.reference_editor_media->fps = 23.976;
  EXPECT_EQ(sources_facts_line(f.s()), "1920×1080 · 23.976 fps · 3.14 s · No audio");
  // Bad probes print, never fail.
  f.s().preview.reference_editor_media->duration = -1;
  EXPECT_EQ(sources_facts_line(f.s()), "1920×1080 · 23.976 fps · -1.00 s · No audio");
}

TEST(SourcesLayout, NamesCutByCharacters) {
  struct Case {
    const char* name;
    std::string file;
    std::string line;  // the name line (54)
    std::string row;   // the list row (48)
  };
  // Fifty-six letters and the four of ".mov" make the sixty characters of the first case.
  const std::string sixty(56, 'n');
  // The cut counts characters, not bytes. In the emoji case 53 letters and one emoji make 54, so
  // the name line keeps that emoji whole although it takes four bytes, and the row cuts before it
  // at 48. Each invalid byte becomes one U+FFFD, which makes that name six characters long and
  // leaves it uncut.
  const Case cases[] = {
      {"60 characters", sixty + ".mov", std::string(54, 'n') + "…", std::string(48, 'n') + "…"},
      {"emoji at the cut", std::string(53, 'a') + "😀😀.mov", std::string(53, 'a') + "😀…",
       std::string(48, 'a') + "…"},
      {"invalid UTF-8", "\xff\xfe.mov", "\xEF\xBF\xBD\xEF\xBF\xBD.mov",
       "\xEF\xBF\xBD\xEF\xBF\xBD.mov"},
      {"1,000 characters", std::string(1000, 'x'), std::string(54, 'x') + "…",
       std::string(48, 'x') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewFixture f;
    // Built by hand because SourcesFixture makes up its own file names.
    f.s().form.inputs.push_back({fs::path("/media") / c.file});
    const Element frame = sources_editor_layout(f.s(), {600, 900});
    EXPECT_EQ(column_of(frame).children.at(2).text, c.line);
    const Element& rows = shell::find_by_id(frame, kSourcesListId)->children.at(0);
    // Child 0 of a row is the picture or number box, child 1 the name.
    EXPECT_EQ(rows.children.at(0).children.at(1).text, c.row);
  }
}

TEST(SourcesLayout, DescribesTheFirstInputWhicheverIsSelected) {
  SourcesFixture f(2);
  f.media();
  // The second input is selected, yet the name, the facts and the editor must stay with the first.
  f.s().form.selected_input = 1;
  f.s().form.conversion_kind = shell::ConversionKind::Clip;
  const Element frame = sources_editor_layout(f.s(), {600, 900});
  const Element& col = column_of(frame);
  EXPECT_EQ(col.children.at(2).text, "clip0.mov");
  EXPECT_EQ(col.children.at(3).text, "1920×1080 · 24.000 fps · 12.00 s · 오디오 있음");
  EXPECT_EQ(testing::all_of(frame, ElementKind::Custom).size(), 1u);
}

TEST(SourcesLayout, PreviewPaneOrder) {
  SourcesFixture f(2);
  const shell::ImageHandle frame = shell::make_image("frame");
  const shell::ImageHandle thumb = shell::make_image("thumb");
  f.s().preview.preview_frame = frame;
  // Both inputs get a picture, and different ones, so a pane that took the wrong input's would be
  // noticed.
  f.s().preview.input_thumbnails[f.s().form.inputs[0].path] = thumbnail("", thumb);
  f.s().preview.input_thumbnails[f.s().form.inputs[1].path] =
      thumbnail("", shell::make_image("other"));
  EXPECT_EQ(preview_pane(f.s()).image, frame);
  // The frame preview goes before the thumbnail; once it is reset, the thumbnail shows again.
  f.s().preview.preview_frame.reset();
  EXPECT_EQ(preview_pane(f.s()).image, thumb);
  EXPECT_EQ(preview_pane(f.s()).fit, shell::ImageFit::Contain);

  // The second input keeps its thumbnail, so from here on the pane has to show a text and not
  // borrow that picture.
  f.s().preview.input_thumbnails.erase(f.s().form.inputs[0].path);
  struct Case {
    std::size_t pending;
    bool probing;
    std::string_view text;
  };
  // Either a waiting thumbnail or a running probe is enough for the "preparing" text; with
  // neither, the pane says there is no preview.
  for (const Case c : {Case{1, false, t::kPreparingPreview}, Case{0, true, t::kPreparingPreview},
                       Case{0, false, t::kNoPreview}}) {
    SCOPED_TRACE(c.text);
    f.s().jobs.input_thumbs_pending = c.pending;
    f.s().jobs.probe.running = c.probing;
    const Element pane = preview_pane(f.s());
    ASSERT_EQ(pane.children.size(), 1u);
    EXPECT_EQ(pane.children[0].text, c.text);
    EXPECT_EQ(pane.children[0].text_color, shell::Rgba::rgb(180, 184, 192));
    EXPECT_EQ(pane.align_x, shell::Align::Center);
  }
}

TEST(SourcesLayout, WiredIntoTheWorkflowScreen) {
  SourcesFixture f;
  // Goes through the table of parts the screen is built from, not by a direct call. At 1000 high
  // the list mode gives 280, as in the first row of the height cases.
  const Element e = workflow_parts().sources_editor_layout(f.s(), {600, 1000});
  EXPECT_EQ(column_of(e).children.at(1).height, Length::fixed(280));
}

TEST(SourcesLayout, TextsAreTranslated) {
  // The count text is looked up with its {n} placeholder, so the translation has to exist for the
  // pattern, not for one finished number.
  testing::expect_translated({t::kSourceMedia, t::kAudioYes, t::kAudioNo, "입력 파일 · {n}개",
                              t::kPreparingPreview, t::kNoPreview});
}

}  // namespace
}  // namespace velk::views
