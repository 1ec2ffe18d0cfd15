// The Output settings section: the rows table over kinds, codecs, image
// formats and the custom size, the tree built from it, the clamped sliders,
// the resize selection, and which controls stay live during a probe.

#include "views/output_settings.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/section_checks.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using testing::ViewFixture;

// Puts form and job state into a fixture, builds the output section, and checks the row flags and
// the controls made from them. RowsCase pairs raw numbers for kind, codec and format with the
// expected rows, and plain integers let the table include values that no enumerator has to match.
// Later tests call the widgets' callbacks with chosen values and inspect the messages they return.
// A section reflects the state at the time it was built, so state is set first.
struct RowsCase {
  int kind;
  int codec;
  int format;
  bool custom;
  OutputRows want;
};

// Gives the expected rows for kinds that produce video. Codecs 2 and 3 are the ProRes pair and 4
// is GIF; anything else, including the unlisted 9, falls back to the CRF row.
OutputRows video(std::size_t codecs, int codec, bool custom, bool sequence = false) {
  OutputRows r;
  r.codec_count = codecs;
  r.prores = codec == 2 || codec == 3;
  r.gif = codec == 4;
  r.crf = !r.prores && !r.gif;
  r.sequence_fps = sequence;
  r.resize = true;
  r.custom_size = custom;
  return r;
}

TEST(OutputRows, ByKindCodecFormatAndCustomSize) {
  OutputRows image;
  image.image_format = true;
  image.resize = true;
  OutputRows jpg = image;
  jpg.jpeg_quality = true;
  OutputRows jpg_custom = jpg;
  jpg_custom.custom_size = true;
  // These rows have no resize flag, so custom_size stays false even in the case that turns the
  // custom size on.
  OutputRows exr;
  exr.image_format = true;
  exr.plane = true;
  exr.colour = true;
  OutputRows exr_jpg = exr;
  exr_jpg.jpeg_quality = true;
  OutputRows colour;
  colour.colour = true;
  // The table also pins the fallbacks: format 7 behaves like a plain image, and kind 7 yields no
  // rows. Kind 3 with codec 4 keeps the GIF row although its codec list has four entries.
  const std::vector<RowsCase> cases = {
      {0, 0, 0, false, video(5, 0, false)},
      {0, 1, 0, true, video(5, 1, true)},
      {0, 2, 0, false, video(5, 2, false)},
      {0, 3, 0, false, video(5, 3, false)},
      {0, 4, 0, false, video(5, 4, false)},
      {2, 4, 0, false, video(5, 4, false)},
      {0, 9, 0, false, video(5, 9, false)},
      {3, 0, 0, false, video(4, 0, false, true)},
      {3, 4, 0, false, video(4, 4, false, true)},
      {1, 0, 0, false, image},
      {1, 0, 1, false, jpg},
      {1, 0, 2, false, image},
      {1, 0, 1, true, jpg_custom},
      {1, 0, 7, false, image},
      {6, 0, 0, true, exr},
      {6, 0, 1, false, exr_jpg},
      {4, 0, 1, true, colour},
      {5, 4, 0, false, colour},
      {7, 0, 0, false, OutputRows{}},
  };
  ViewFixture f;
  // One fixture serves the whole table, so each pass sets all four form fields and nothing carries
  // over from the previous case.
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " codec " << c.codec << " format "
                                      << c.format << " custom " << c.custom);
    f.s().form.conversion_kind = static_cast<shell::ConversionKind>(c.kind);
    f.s().form.codec = static_cast<Codec>(c.codec);
    f.s().form.image_format = static_cast<ImageFormat>(c.format);
    f.s().form.custom_size = c.custom;
    EXPECT_EQ(output_rows(f.s()), c.want);
    const Element section = output_settings_section(f.s());  // built without a fault
    // The same expected flags are checked against the built tree, so the row table and the section
    // cannot drift apart on these four rows.
    EXPECT_EQ(testing::row_input(section, "JPEG 품질 · 1–100") != nullptr, c.want.jpeg_quality);
    EXPECT_EQ(testing::row_input(section, "GIF FPS") != nullptr, c.want.gif);
    EXPECT_EQ(shell::find_text(section, "색상 처리 목적") != nullptr, c.want.colour);
    EXPECT_EQ(testing::row_input(section, "너비 (원본)") != nullptr, c.want.custom_size);
  }
}

TEST(OutputSettingsSection, SequenceKindListsFourCodecsAndStoredGifShowsPanel) {
  ViewFixture f;
  f.s().form.conversion_kind = shell::ConversionKind::SequenceVideo;
  f.s().form.codec = Codec::Gif;
  const Element section = output_settings_section(f.s());
  const Element& codecs = *testing::pick_lists(section).at(0);
  EXPECT_EQ(testing::labels_of(codecs),
            (std::vector<std::string>{"H.264 · MP4", "H.265 · MP4", "ProRes 422 · MOV",
                                      "ProRes 4444 · MOV"}));
  // The stored GIF codec is not among the four options, so the list shows no selection, yet the
  // GIF rows still follow the stored value.
  EXPECT_FALSE(codecs.selected);
  EXPECT_NE(testing::row_input(section, "GIF FPS"), nullptr);
  EXPECT_NE(testing::row_input(section, "시퀀스 FPS"), nullptr);
  // The list reports an option key as text, and "2" has to arrive as codec number 2.
  EXPECT_EQ(std::get<shell::msg::CodecSelected>(codecs.on_text("2")).value, 2);
}

TEST(OutputSettingsSection, SlidersShowClampedValuesAndSendBytesInRange) {
  ViewFixture f;
  struct Case {
    Codec codec;
    std::uint8_t crf, profile;
    float shown;
    std::size_t variant;
  };
  // Stored values may lie beyond the slider range: CRF 60 and 255 both show as 51, and profile 9
  // shows as 5.
  for (const Case c :
       {Case{Codec::H264, 60, 0, 51, shell::msg::CrfChanged::kIndex},
        Case{Codec::H264, 255, 0, 51, shell::msg::CrfChanged::kIndex},
        Case{Codec::Hevc, 23, 0, 23, shell::msg::CrfChanged::kIndex},
        Case{Codec::ProRes, 0, 9, 5, shell::msg::ProresProfileSelected::kIndex},
        Case{Codec::ProResAlpha, 0, 3, 3, shell::msg::ProresProfileSelected::kIndex}}) {
    SCOPED_TRACE(c.shown);
    f.s().form.codec = c.codec;
    f.s().form.crf = c.crf;
    f.s().form.prores_profile = c.profile;
    const Element section = output_settings_section(f.s());
    const auto sliders = testing::all_of(section, ElementKind::Slider);
    // Exactly one slider means that the CRF and profile controls do not appear together.
    ASSERT_EQ(sliders.size(), 1u);
    const Element& slider = *sliders[0];
    EXPECT_EQ(slider.value, c.shown);
    EXPECT_NE(shell::find_text(section, std::to_string(static_cast<int>(c.shown))), nullptr);
    ASSERT_TRUE(slider.on_slide);
    const shell::Message m = slider.on_slide(31.4f);
    ASSERT_EQ(m.index(), c.variant);
    // The upper limit is read from the slider itself, so the same check works for 51 and for 5.
    const float top = slider.max;
    // Neither 400 nor -3 fits in a byte, so the callback has to clamp before it narrows the
    // number.
    const shell::Message high = slider.on_slide(400);
    const shell::Message low = slider.on_slide(-3);
    std::visit(
        [&](const auto& a) {
          // The visitor is compiled for each message type, and some have no value member, so the
          // comparison has to be conditional.
          if constexpr (requires { a.value; }) {
            EXPECT_EQ(a.value, top);
          }
        },
        high);
    std::visit(
        [](const auto& a) {
          if constexpr (requires { a.value; }) {
            EXPECT_EQ(a.value, 0);
          }
        },
        low);
  }
  // The loop ended on a ProRes codec, which has no CRF slider.
  f.s().form.codec = Codec::H264;
  const Element section = output_settings_section(f.s());
  const Element& crf = *testing::all_of(section, ElementKind::Slider).at(0);
  EXPECT_EQ(std::get<shell::msg::CrfChanged>(crf.on_slide(31.4f)).value, 31);
}

TEST(OutputSettingsSection, CustomSizeShowsFieldsAndSelectsCustom) {
  ViewFixture f;
  f.s().form.custom_size = true;
  f.s().form.width_text = "1920";
  const Element section = output_settings_section(f.s());
  // The resize list is taken as the last pick list in the section, so a list added below it would
  // break this lookup.
  const Element& resize = *testing::pick_lists(section).back();
  EXPECT_EQ(resize.options.size(), 8u);
  ASSERT_TRUE(resize.selected_option);
  EXPECT_EQ(resize.selected_option->key, "custom");
  EXPECT_EQ(resize.selected_option->label, "직접 입력 (Custom)...");
  EXPECT_EQ(resize.font_size, 12.0f);
  const Element* width = testing::row_input(section, "너비 (원본)");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->text, "1920");
  EXPECT_NE(testing::row_input(section, "높이 (자동)"), nullptr);
  EXPECT_EQ(std::get<shell::msg::ResizePresetSelected>(resize.on_text("-2:720")).text, "-2:720");

  f.s().form.custom_size = false;
  f.s().form.width_text = "1280";
  const Element plain = output_settings_section(f.s());
  // With the custom size off, the selection is derived from the stored text: a width of "1280"
  // selects the key "1280:-2".
  EXPECT_EQ(testing::pick_lists(plain).back()->selected, std::optional<std::string>("1280:-2"));
  EXPECT_EQ(testing::row_input(plain, "너비 (원본)"), nullptr);
}

TEST(OutputSettingsSection, ExrKindRowsAndBusyEnabling) {
  ViewFixture f;
  f.s().form.conversion_kind = shell::ConversionKind::ExrExtract;
  // JPEG is chosen so that the quality field appears next to the plane field and both can be
  // checked in one section.
  f.s().form.image_format = ImageFormat::Jpeg;
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    f.s().jobs.probe.running = busy;
    const Element section = output_settings_section(f.s());
    for (const char* label : {"JPEG 품질 · 1–100", "AOV / Plane"}) {
      const Element* input = testing::row_input(section, label);
      ASSERT_NE(input, nullptr) << label;
      // A missing callback is what disables a field. The text fields lose theirs during a probe,
      // while the checkbox and lists below keep theirs.
      EXPECT_EQ(static_cast<bool>(input->on_text), !busy) << label;
    }
    const Element* all =
        testing::find_kind_text(section, ElementKind::CheckBox, "모든 레이어 추출");
    ASSERT_TRUE(all && all->on_toggle);
    for (const Element* list : testing::pick_lists(section)) EXPECT_TRUE(list->on_text);
    const Element& formats = *testing::pick_lists(section).at(0);
    EXPECT_EQ(testing::labels_of(formats), (std::vector<std::string>{"png", "jpg", "exr"}));
    // The selection is held as a key, and "1" stands for the jpg entry.
    EXPECT_EQ(formats.selected, std::optional<std::string>("1"));
    EXPECT_EQ(shell::find_text(section, "해상도 변경"), nullptr);
    EXPECT_NE(shell::find_text(section, "색상 처리 목적"), nullptr);
  }
  f.s().jobs.probe.running = false;
  f.s().form.codec = Codec::H264;
  // The EXR kind has no quality slider, so the kind switches to video to show that sliders stay
  // live during a probe too.
  f.s().form.conversion_kind = shell::ConversionKind::Video;
  f.s().jobs.probe.running = true;
  const Element video = output_settings_section(f.s());
  EXPECT_TRUE(testing::all_of(video, ElementKind::Slider).at(0)->on_slide);
}

TEST(OutputSettingsSection, TextsHaveTranslations) {
  namespace t = output_settings_text;
  // These names are listed by hand, so a new text constant must be added here to be checked. The
  // resize labels come from their table and are picked up by the loop.
  std::vector<std::string_view> texts = {t::kVideoFormat, t::kQuality,     t::kSequenceFps,
                                         t::kImageFormat, t::kJpegQuality, t::kAllPlanes,
                                         t::kResize,      t::kWidth,       t::kHeight};
  for (const OptionEntry& e : kResizePresetLabels) texts.push_back(e.second);
  testing::expect_translated(texts);
}

}  // namespace
}  // namespace velk::views
