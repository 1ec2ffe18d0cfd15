// The Reference source screen: the link's life cycle (labels, enabling,
// picture text, title row), a stale edit source, title cuts, the length
// label, the editor's size rules and the preview's message.

#include "views/reference_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/reference_fixture.hpp"
#include "support/section_checks.hpp"
#include "views/timeline.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using testing::press_index;
using testing::ReferenceFixture;
namespace msg = shell::msg;
namespace t = reference_source_text;

// Value press_index gives for an element that is present but sends nothing when pressed.
constexpr int kOff = -1;
// Roomy enough for the editor's normal form: wider than the 560 below which it splits into two
// rows, and taller than the 780 its key hint needs. Tests of other things use this so that size
// does not interfere.
constexpr shell::Size kArea{900, 800};

// Returns a reference into the given tree, so the screen must outlive the result. EXPECT is used
// because ASSERT returns without a value and does not compile in a function that returns
// something.
const Element& picture_content(const Element& screen) {
  const Element* area = shell::find_by_key(screen, "reference-picture");
  EXPECT_NE(area, nullptr);
  return area->children.at(0);
}

// Reduces the picture area to one string so a table column can describe it: the word image for a
// picture, otherwise the message shown in its place.
std::string picture_text(const Element& screen) {
  const Element& c = picture_content(screen);
  if (c.kind == ElementKind::Image) return "image";
  return c.children.at(0).text;
}

const Element* link_field(const Element& screen) {
  return shell::find_by_key(screen, "reference-link");
}

// The button's label depends on the state, so all three are tried. Null means that none was built,
// which is what whole-video mode expects.
const Element* prepare_button(const Element& screen) {
  for (const char* label : {t::kChecking.data(), t::kPrepareAgain.data(), t::kPrepare.data()})
    if (const Element* b = testing::find_button(screen, label)) return b;
  return nullptr;
}

// The title row: the title text and the length text.
std::pair<std::string, std::string> title_row(const Element& screen) {
  // The row is recognised by its fixed height of 34, and the first match wins. A change to that
  // height in the view has to be repeated here.
  for (const Element* r : testing::all_of(screen, ElementKind::Row))
    if (r->height == shell::Length::fixed(34))
      return {r->children.at(0).text, r->children.at(1).text};
  // Records a failure without ending the test, and the empty pair then fails the caller's
  // comparison as well.
  ADD_FAILURE() << "no title row";
  return {};
}

// Follows a link from empty to ready for editing, plus the two states that lock the screen. Each
// row checks the buttons, the status line, the picture area and the title row of one build.
TEST(ReferenceSource, LifecycleTable) {
  struct Case {
    const char* name;
    void (*setup)(ReferenceFixture&);
    int reread;
    std::string prepare_label;
    int prepare;
    std::string status;
    std::string picture;
    std::string title;
    std::string length;
  };
  const int refresh = static_cast<int>(msg::RefreshReferenceLink::kIndex);
  const int prepare = static_cast<int>(msg::ReferenceEditDownload::kIndex);
  // Metadata without a thumbnail and with no fetch running, which the screen reports as a failed
  // thumbnail. It captures nothing, so it fits the table's function pointer.
  auto known = [](ReferenceFixture& f) {
    f.link();
    f.s().preview.reference_preview.metadata = metadata::Metadata{};
    f.s().preview.reference_preview.metadata->title = "Clip title";
    f.s().preview.reference_preview.metadata->duration = 187.25;
  };
  const Case cases[] = {
      {"no link entered", [](ReferenceFixture&) {}, kOff, std::string(t::kPrepare), kOff,
       std::string(t::kPrepareFirst), std::string(t::kEnterLink), "Reference", ""},
      {"being looked up",
       [](ReferenceFixture& f) {
         f.link();
         // The pending delay alone already counts as looking up: the prepare button shows its
         // checking label and both buttons are off, although no metadata or thumbnail fetch has
         // been started here.
         f.s().preview.reference_preview.debounce_pending = true;
       },
       kOff, std::string(t::kChecking), kOff, std::string(t::kPrepareFirst),
       std::string(t::kLoadingThumbnail), "Reference", ""},
      {"thumbnail still fetched",
       [](ReferenceFixture& f) {
         f.link();
         f.s().preview.reference_preview.metadata = metadata::Metadata{};
         f.s().preview.reference_preview.metadata->title = "Clip title";
         // Metadata has arrived, so preparing is allowed, but re-reading stays off until the
         // thumbnail fetch is over. No duration is set, so the length text is empty.
         f.s().preview.reference_preview.thumbnail_fetch_running = true;
       },
       kOff, std::string(t::kPrepare), prepare, std::string(t::kPrepareFirst),
       std::string(t::kLoadingThumbnail), "Clip title", ""},
      {"metadata and thumbnail known",
       [](ReferenceFixture& f) {
         f.link();
         f.s().preview.reference_preview.metadata = metadata::Metadata{};
         f.s().preview.reference_preview.metadata->title = "Clip title";
         f.s().preview.reference_preview.metadata->duration = 187.25;
         f.s().preview.reference_preview.thumbnail = shell::make_image("thumb");
       },
       refresh, std::string(t::kPrepare), prepare, std::string(t::kPrepareFirst), "image",
       "Clip title", "00:03:07.250"},
      {"thumbnail failed", known, refresh, std::string(t::kPrepare), prepare,
       std::string(t::kPrepareFirst), std::string(t::kThumbnailFailed), "Clip title",
       "00:03:07.250"},
      {"editing ready",
       [](ReferenceFixture& f) {
         f.ready();
         f.s().preview.reference_preview.metadata = metadata::Metadata{};
         f.s().preview.reference_preview.metadata->title = "Clip title";
         f.s().preview.reference_preview.metadata->duration = 187.25;
         // No thumbnail is set in this row, so the expected image can come from nothing but the
         // preview frame.
         f.s().preview.preview_frame = shell::make_image("frame");
       },
       refresh, std::string(t::kPrepareAgain), prepare, std::string(t::kPickRange), "image",
       "Clip title", "00:03:07.250"},
      {"a job runs",
       [](ReferenceFixture& f) {
         f.ready();
         // The link is still prepared, so the label stays at preparing again while the press is
         // off. Without metadata the title falls back to the plain screen title.
         f.s().jobs.job.running = true;
       },
       kOff, std::string(t::kPrepareAgain), kOff, std::string(t::kPickRange),
       std::string(t::kThumbnailFailed), "Reference", ""},
      {"tools missing",
       [](ReferenceFixture& f) {
         f.link();
         // An error in place of the tool paths locks the same controls as a running job, although
         // the link itself is fine.
         f.s().tools.tool_paths = fail("ffmpeg 없음");
       },
       kOff, std::string(t::kPrepare), kOff, std::string(t::kPrepareFirst),
       std::string(t::kThumbnailFailed), "Reference", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReferenceFixture f;
    // Set before the row's setup because the prepare button exists in segment mode alone. The
    // setups leave the mode as it is.
    f.s().form.reference_output_mode = 1;
    c.setup(f);
    // Derived from the row names, so renaming either of these rows requires the same change here.
    // The mode buttons and the link field are live in all the others, even with no link entered.
    const bool enabled =
        std::string(c.name) != "a job runs" && std::string(c.name) != "tools missing";
    const Element screen = reference_source_view(f.s(), kArea);
    EXPECT_EQ(press_index(testing::find_button(screen, t::kReread)), c.reread);
    const Element* p = prepare_button(screen);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, c.prepare_label);
    EXPECT_EQ(press_index(p), c.prepare);
    EXPECT_NE(shell::find_text(screen, c.status), nullptr);
    EXPECT_EQ(picture_text(screen), c.picture);
    EXPECT_EQ(title_row(screen), std::make_pair(c.title, c.length));
    for (std::string_view mode : {t::kWholeVideo, t::kSegment})
      EXPECT_EQ(press_index(testing::find_button(screen, mode)),
                enabled ? static_cast<int>(msg::ReferenceOutputModeSelected::kIndex) : kOff);
    ASSERT_NE(link_field(screen), nullptr);
    EXPECT_EQ(static_cast<bool>(link_field(screen)->on_text), enabled);
    // Pressing the link field sends the same refresh message as the re-read button, but follows
    // the general lock: with no link entered the button is off and the field still answers.
    EXPECT_EQ(press_index(link_field(screen)), enabled ? refresh : kOff);
  }
}

// Both images are set at once, so the test shows which one wins: the frame when editing is ready
// in segment mode, the thumbnail once the mode is whole video.
TEST(ReferenceSource, PictureShowsTheFrameOnlyWhenReady) {
  ReferenceFixture f;
  f.ready();
  const shell::ImageHandle frame = shell::make_image("frame");
  const shell::ImageHandle thumb = shell::make_image("thumb");
  f.s().preview.preview_frame = frame;
  f.s().preview.reference_preview.thumbnail = thumb;
  const Element ready = reference_source_view(f.s(), kArea);
  EXPECT_EQ(picture_content(ready).image, frame);
  f.s().form.reference_output_mode = 0;
  const Element whole = reference_source_view(f.s(), kArea);
  EXPECT_EQ(picture_content(whole).image, thumb);
}

TEST(ReferenceSource, StaleEditSourceDisablesEditorAndTimeline) {
  ReferenceFixture f;
  f.ready();
  // Points the preview at another link while the entered one stays, so what was prepared no longer
  // belongs to the link on screen.
  f.s().preview.reference_preview.link_text = "https://youtu.be/dQw4w9WgXcR";
  const Element screen = reference_source_view(f.s(), kArea);
  // The label drops back from preparing again to preparing and the button stays live, which gives
  // the user the way out of the stale state.
  EXPECT_EQ(prepare_button(screen)->text, t::kPrepare);
  EXPECT_EQ(press_index(prepare_button(screen)),
            static_cast<int>(msg::ReferenceEditDownload::kIndex));
  EXPECT_EQ(press_index(testing::find_button(screen, "I · 시작")), kOff);
  EXPECT_EQ(press_index(testing::find_button(screen, "재생")), kOff);
  const auto custom = testing::all_of(screen, ElementKind::Custom);
  ASSERT_EQ(custom.size(), 1u);
  // The cast is unchecked and relies on the timeline being the one custom element on this screen;
  // the count above guards that.
  const auto* model = static_cast<const Timeline*>(custom[0]->custom_model.get());
  EXPECT_FALSE(model->enabled);

  // The same link prepared: both live.
  f.s().preview.reference_preview.link_text = f.s().form.reference_link_text;
  const Element live = reference_source_view(f.s(), kArea);
  EXPECT_EQ(press_index(testing::find_button(live, "I · 시작")),
            static_cast<int>(msg::SetInPoint::kIndex));
  const auto* live_model = static_cast<const Timeline*>(
      testing::all_of(live, ElementKind::Custom)[0]->custom_model.get());
  EXPECT_TRUE(live_model->enabled);
}

// Whole-video mode needs neither the prepare button nor the timeline, so both are left out of the
// tree and not merely disabled.
TEST(ReferenceSource, WholeVideoShowsNoSegmentRowNorEditor) {
  ReferenceFixture f;
  f.link();
  const Element screen = reference_source_view(f.s(), kArea);
  EXPECT_EQ(prepare_button(screen), nullptr);
  EXPECT_TRUE(testing::all_of(screen, ElementKind::Custom).empty());
  EXPECT_EQ(testing::find_button(screen, t::kWholeVideo)->style_role, "segment_selected");
  EXPECT_EQ(testing::find_button(screen, t::kSegment)->style_role, "segment");
}

TEST(ReferenceSource, TitleCutAt95) {
  ReferenceFixture f;
  f.link();
  f.s().preview.reference_preview.metadata = metadata::Metadata{};
  // 95 is the longest title shown in full. One more character gives the first 95 and an ellipsis.
  for (std::size_t n : {95u, 96u}) {
    SCOPED_TRACE(n);
    // Two-byte characters, so a byte cut would show.
    std::string title;
    for (std::size_t i = 0; i < n; ++i) title += "é";
    f.s().preview.reference_preview.metadata->title = title;
    std::string expected;
    for (std::size_t i = 0; i < 95; ++i) expected += "é";
    if (n == 96) expected += "…";
    EXPECT_EQ(title_row(reference_source_view(f.s(), kArea)).first, expected);
  }
  // An emoji at the cut stays whole; invalid bytes become U+FFFD.
  f.s().preview.reference_preview.metadata->title = std::string(94, 'a') + "😀😀" + "\xff";
  EXPECT_EQ(title_row(reference_source_view(f.s(), kArea)).first, std::string(94, 'a') + "😀…");
}

TEST(ReferenceSource, LengthLabel) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    const char* label;
  };
  // Milliseconds are cut off, not rounded: 1.2349 gives .234. 4.35 is stored slightly below its
  // value and must still read .350. Negative, NaN and infinite lengths give zero. Hours are not
  // limited to two digits: 1e12 seconds are 277777777 hours with 2800 seconds left, or 46:40.
  for (const Case c :
       {Case{187.25, "00:03:07.250"}, Case{1.2349, "00:00:01.234"}, Case{3725.9999, "01:02:05.999"},
        Case{4.35, "00:00:04.350"}, Case{0.0015, "00:00:00.001"}, Case{-1, "00:00:00.000"},
        Case{nan, "00:00:00.000"}, Case{inf, "00:00:00.000"}, Case{1e12, "277777777:46:40.000"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(reference_length_label(c.seconds), c.label);
  }
}

TEST(ReferenceSource, EditorTakesTheOfferedSize) {
  ReferenceFixture f;
  f.ready();
  struct Case {
    shell::Size size;
    bool two_rows;
    bool hint;
  };
  // The sizes sit on both sides of each limit: 559 wide splits the editor into two rows and 560
  // does not; 780 high shows the key hint and 779 does not.
  for (const Case c : {Case{{559, 800}, true, true}, Case{{560, 780}, false, true},
                       Case{{900, 779}, false, false}}) {
    // The leading :: selects GoogleTest's namespace, since plain testing means the project's own
    // helpers here.
    SCOPED_TRACE(::testing::Message() << c.size.width << "x" << c.size.height);
    const Element screen = reference_source_view(f.s(), c.size);
    // The split form is recognised by rows with a fixed height of 28, which the one-row form must
    // not contain.
    const auto rows28 = shell::find_all(screen, [](const Element& e) {
      return e.kind == ElementKind::Row && e.height == shell::Length::fixed(28);
    });
    EXPECT_EQ(!rows28.empty(), c.two_rows);
    EXPECT_EQ(
        shell::find_text(
            screen, "Tab 선택 · 방향키 0.1초 / Shift 1초 · Home/End · Alt 스냅 해제") != nullptr,
        c.hint);
  }
}

TEST(ReferenceSource, MessageInItsScrollingBox) {
  ReferenceFixture f;
  f.s().form.reference_link_text = "not a link";
  f.s().preview.reference_preview.link_text = "not a link";
  // Without an error text the box is not built, even though the entered text is no link.
  EXPECT_EQ(shell::find_by_key(reference_source_view(f.s(), kArea), "reference-message"), nullptr);
  f.s().settings.language = UiLanguage::En;
  f.s().preview.reference_preview.metadata_error = "공개 영상 게시물 링크를 입력해주세요.";
  Element screen = reference_source_view(f.s(), kArea);
  const Element* box = shell::find_by_key(screen, "reference-message");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->kind, ElementKind::Scrollable);
  // The fixed height with scrolling keeps a long message from pushing the rest of the screen down.
  EXPECT_EQ(box->height, shell::Length::fixed(38));
  EXPECT_EQ(box->children.at(0).text, "Enter a link to a public video post.");
  // A refused link was never looked up.
  EXPECT_EQ(picture_text(screen), "Enter a URL and its thumbnail appears here, large.");

  // A long text with no translation must reach the box whole: unlike the title, the message is not
  // cut, and scrolling makes the rest reachable.
  const std::string flood(10'000, 'e');
  f.s().preview.reference_preview.metadata_error = flood;
  screen = reference_source_view(f.s(), kArea);
  EXPECT_EQ(shell::find_by_key(screen, "reference-message")->children.at(0).text, flood);
}

TEST(ReferenceSource, TextsAreTranslated) {
  testing::expect_translated({t::kTitle, t::kWholeVideo, t::kSegment, t::kLinkPlaceholder,
                              t::kReread, t::kHint, t::kChecking, t::kPrepareAgain, t::kPrepare,
                              t::kPickRange, t::kPrepareFirst, t::kLoadingThumbnail, t::kEnterLink,
                              t::kThumbnailFailed});
}

}  // namespace
}  // namespace velk::views
