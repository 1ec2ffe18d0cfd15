// The More options section on both tabs: the IN/OUT row for batches, the
// output-file buttons for one input and their conditions, Grid Maker's
// shorter content, the colour line, the media line and bad media values.

#include "views/extra_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/section_checks.hpp"
#include "views/output_summary.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using testing::ViewFixture;

// Clears the list first, so a repeated call on one state gives exactly n inputs instead of adding
// to the earlier ones.
void inputs(shell::AppState& s, std::size_t n) {
  s.form.inputs.clear();
  for (std::size_t i = 0; i < n; ++i)
    s.form.inputs.push_back({"/media/clip" + std::to_string(i) + ".mov"});
}

MediaInfo media() {
  MediaInfo m;
  m.width = 1920;
  m.height = 1080;
  m.fps = 23.976;
  m.duration = 12.5;
  m.codec_name = "h264";
  return m;
}

TEST(ExtraOptionsSection, BatchRowAndOutputFileButtonsByInputsAndKind) {
  struct Case {
    std::size_t inputs;
    int kind;
    bool in_out;
    bool file_buttons;
  };
  ViewFixture f;
  // The IN/OUT row needs more than one input, and the file buttons need exactly one. The kind can
  // veto either: two inputs of kind 1 have no row, and one input of kind 3 has no buttons. With no
  // inputs, neither is shown.
  for (const Case c : {Case{2, 0, true, false}, Case{3, 2, true, false}, Case{2, 1, false, false},
                       Case{1, 0, false, true}, Case{1, 2, false, true}, Case{1, 3, false, false},
                       Case{0, 0, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.inputs << " inputs, kind " << c.kind);
    inputs(f.s(), c.inputs);
    f.s().form.conversion_kind = static_cast<shell::ConversionKind>(c.kind);
    const Element section = extra_options_section(f.s());
    EXPECT_EQ(testing::row_input(section, "IN (초)") != nullptr, c.in_out);
    EXPECT_EQ(testing::row_input(section, "OUT (초)") != nullptr, c.in_out);
    EXPECT_EQ(testing::find_button(section, "결과 파일 저장 위치") != nullptr, c.file_buttons);
    EXPECT_EQ(testing::find_button(section, "자동 저장") != nullptr, c.file_buttons);
    // The count line is there in every case, zero included, and its wording has no singular form.
    EXPECT_NE(shell::find_text(section, std::to_string(c.inputs) + " files"), nullptr);
  }
  inputs(f.s(), 2);
  f.s().form.conversion_kind = shell::ConversionKind::Video;
  const Element batch = extra_options_section(f.s());
  const Element* in = testing::row_input(batch, "IN (초)");
  // A text callback returns a message variant, so comparing the index checks the message type
  // without unpacking it.
  EXPECT_EQ(in->on_text("1.5").index(), shell::msg::TrimStartEdited::kIndex);
}

TEST(ExtraOptionsSection, OutputFileButtonsNeedMediaAndAChosenFile) {
  ViewFixture f;
  inputs(f.s(), 1);
  const Element bare = extra_options_section(f.s());
  // The two output-file buttons are drawn without media but have no press action, which
  // press_index reports as -1. The proxy button is left out altogether.
  EXPECT_EQ(testing::press_index(testing::find_button(bare, "결과 파일 저장 위치")), -1);
  EXPECT_EQ(testing::press_index(testing::find_button(bare, "자동 저장")), -1);
  EXPECT_EQ(testing::find_button(bare, "편집 프록시 준비"), nullptr);

  // Loaded media brings the save-location and proxy buttons to life. Automatic saving stays
  // inactive because no output file has been chosen yet, so there is nothing to clear.
  f.s().preview.reference_editor_media = media();
  const Element with_media = extra_options_section(f.s());
  EXPECT_EQ(testing::press_index(testing::find_button(with_media, "결과 파일 저장 위치")),
            static_cast<int>(shell::msg::ClipSaveRequested::kIndex));
  EXPECT_EQ(testing::press_index(testing::find_button(with_media, "자동 저장")), -1);
  EXPECT_EQ(testing::press_index(testing::find_button(with_media, "편집 프록시 준비")),
            static_cast<int>(shell::msg::ReferenceEditAssets::kIndex));

  // Choosing automatic saving means dropping the chosen file, so the button becomes active only
  // once this flag is set.
  f.s().form.output_target_chosen = true;
  const Element chosen = extra_options_section(f.s());
  EXPECT_EQ(testing::press_index(testing::find_button(chosen, "자동 저장")),
            static_cast<int>(shell::msg::ClearOutputFile::kIndex));

  // Media and a chosen file are still set, so the probe alone disables the three buttons and the
  // FPS field. The timecode box stays live, since it does not depend on the probe.
  f.s().jobs.probe.running = true;
  const Element busy = extra_options_section(f.s());
  for (const char* label : {"결과 파일 저장 위치", "자동 저장", "편집 프록시 준비"})
    EXPECT_EQ(testing::press_index(testing::find_button(busy, label)), -1) << label;
  EXPECT_FALSE(testing::row_input(busy, "FPS")->on_text);
  EXPECT_TRUE(testing::find_kind_text(busy, ElementKind::CheckBox, "타임코드")->on_toggle);
}

TEST(ExtraOptionsSection, GridMakerShowsBurnBoxesWithoutSummary) {
  ViewFixture f;
  f.s().nav.tab = shell::Tab::Grid;
  inputs(f.s(), 1);
  // One input with media is the state that shows the file and proxy buttons on the other tab, so
  // their absence below is due to the Grid tab.
  f.s().preview.reference_editor_media = media();
  const Element section = extra_options_section(f.s());
  for (const char* box : {"타임코드", "프레임 번호", "파일명"})
    EXPECT_NE(testing::find_kind_text(section, ElementKind::CheckBox, box), nullptr) << box;
  EXPECT_NE(testing::row_input(section, "FPS"), nullptr);
  EXPECT_NE(testing::row_input(section, "시작 프레임"), nullptr);
  // The missing line is built with the same helpers that make the summary, so this check follows a
  // change in its wording.
  EXPECT_EQ(
      shell::find_text(section, output_format_label(f.s()) + " · " + output_size_summary(f.s())),
      nullptr);
  EXPECT_EQ(shell::find_text(section, "원본 유지"), nullptr);
  EXPECT_EQ(testing::find_button(section, "결과 파일 저장 위치"), nullptr);
  EXPECT_EQ(testing::find_button(section, "편집 프록시 준비"), nullptr);
  const auto* name = testing::find_kind_text(section, ElementKind::CheckBox, "파일명");
  // The file name box sends a message of its own on this tab.
  EXPECT_EQ(name->on_toggle(true).index(), shell::msg::GridFilenameToggled::kIndex);
}

TEST(ExtraOptionsSection, ConvertSummaryColourLineAndMediaLine) {
  ViewFixture f;
  f.s().form.conversion_kind = shell::ConversionKind::AcesPng;
  f.s().preview.reference_editor_media = media();
  const Element aces = extra_options_section(f.s());
  // The test sets no colour spaces, so this line shows the form's initial input and output.
  EXPECT_NE(shell::find_text(aces, "ACES - ACEScg → Output - sRGB"), nullptr);
  EXPECT_NE(shell::find_text(aces, "PNG · Resolution · Original"), nullptr);
  // This kind has no FPS field, unlike the default kind in the busy case above.
  EXPECT_EQ(testing::row_input(aces, "FPS"), nullptr);
  EXPECT_NE(shell::find_text(aces, "디스플레이 프리뷰"), nullptr);
  EXPECT_NE(shell::find_text(aces, "1920×1080 · 23.976 fps · 12.500 s · h264"), nullptr);

  f.s().form.conversion_kind = shell::ConversionKind::Video;
  f.s().settings.language = UiLanguage::En;
  // A typed width replaces the "Resolution · Original" part of the summary with "Width · 1280".
  f.s().form.width_text = "1280";
  const Element en = extra_options_section(f.s());
  EXPECT_NE(shell::find_text(en, "H.264 · MP4 · Width · 1280"), nullptr);
  EXPECT_EQ(shell::find_text(en, "원본 유지"), nullptr);
}

// The line does not hide or replace an unusable rate: zero prints as 0.000 and NaN as nan. A line
// break in the codec name becomes a space, which keeps the summary on one line.
TEST(ExtraOptionsSection, MediaLineWritesBadRatesAsTheyFormat) {
  MediaInfo m = media();
  m.fps = 0;
  EXPECT_EQ(media_summary_line(m), "1920×1080 · 0.000 fps · 12.500 s · h264");
  m.fps = std::numeric_limits<double>::quiet_NaN();
  m.codec_name = "a\nb";
  EXPECT_EQ(media_summary_line(m), "1920×1080 · nan fps · 12.500 s · a b");
}

TEST(ExtraOptionsSection, TextsHaveTranslations) {
  namespace t = extra_options_text;
  // The last two entries are format patterns, looked up with their placeholder still in place, so
  // a translation is needed for the pattern and not for each number.
  testing::expect_translated({t::kSourceMedia, t::kImageAdvice, t::kSequenceAdvice, t::kVideoAdvice,
                              t::kPreserveColour, t::kIn, t::kOut, t::kStartFrame, t::kTimecode,
                              t::kFrameNumber, t::kFileName, t::kPrepareProxy, t::kChooseOutputFile,
                              t::kAutoOutputFile, "Width · {}", "Height · {}"});
}

}  // namespace
}  // namespace velk::views
