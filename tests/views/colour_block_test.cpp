// The colour management block: the byte-order sort, the trimmed and
// lower-cased search, the " · Data" labels with the bare name sent, the
// selection kept when the search hides it, the purpose selection, the notes,
// bad lists, and the shipped configuration as the engine reads it.

#include "views/colour_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "engine/ocio.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/section_checks.hpp"
#include "support/test_support.hpp"
#include "views/message_closures.hpp"
#include "views/output_settings.hpp"

namespace velk::views {
namespace {

using shell::Element;
using testing::ViewFixture;

// The records are deliberately out of order. ACESa sorts after ACES, and the Ω name tests byte
// order beyond ASCII. Raw is the one data space, and two names contain ACEScg in different
// families.
std::vector<OcioColorSpace> sample_spaces() {
  return {{"Output - sRGB", "Output", false},
          {"ACEScg", "Utility", false},
          {"ACES - ACEScg", "ACES", false},
          {"Raw", "Utility", true},
          {"ACES - ACES2065-1", "ACES", false},
          {"acescg_lin", "ACESa", false},
          {"Ω space", "ACES", false}};
}

// The block is a plain list of items, so it is put in a column to give the search helpers a single
// root.
Element block_of(const shell::AppState& s) {
  std::vector<Element> items = colour_block(s);
  return shell::column(std::move(items));
}

struct SpaceLists {
  // The two pointers below refer to nodes inside this tree, so they are valid only while the tree
  // lives.
  Element tree;
  const Element* input = nullptr;
  const Element* output = nullptr;
};
SpaceLists space_lists(const shell::AppState& s) {
  SpaceLists out{block_of(s)};
  const auto lists = testing::pick_lists(out.tree);
  // The block holds three pick lists in the order purpose, input space, output space. With any
  // other count both pointers stay null, which the callers assert on before they use them.
  EXPECT_EQ(lists.size(), 3u);
  if (lists.size() == 3) {
    out.input = lists[1];
    out.output = lists[2];
  }
  return out;
}

// The keys are the bare colour space names, without the family or the data mark that the labels
// carry.
std::vector<std::string> keys_of(const Element& list) {
  std::vector<std::string> out;
  for (const shell::LabeledOption& o : list.options) out.push_back(o.key);
  return out;
}

TEST(ColourBlock, SortsByFamilyThenNameAndFiltersTrimmedLowerCased) {
  ViewFixture f;
  f.s().form.colour_spaces = sample_spaces();
  struct Case {
    std::string query;
    std::vector<std::string> keys;
  };
  // With an empty query everything is listed: ACES, then ACESa, Output and Utility. Within ACES,
  // the 2 of ACES2065-1 sorts before the c of ACEScg, and Ω comes last because its first UTF-8
  // byte is above ASCII. Trimming covers the ideographic space U+3000 as well as the tab, and
  // lower-casing covers Greek. The query "utility raw" matches across the family and the name.
  const std::vector<Case> cases = {
      {"",
       {"ACES - ACES2065-1", "ACES - ACEScg", "Ω space", "acescg_lin", "Output - sRGB", "ACEScg",
        "Raw"}},
      {" ACEScg ", {"ACES - ACEScg", "acescg_lin", "ACEScg"}},
      {"\u3000ω\t", {"Ω space"}},
      {"utility raw", {"Raw"}},
      {"nothing here", {}},
      {std::string(10000, 'a'), {}},
  };
  for (const Case& c : cases) {
    // The trace is cut to 20 bytes because one query is 10,000 characters long.
    SCOPED_TRACE(c.query.substr(0, 20));
    f.s().form.colour_space_search_text = c.query;
    const SpaceLists l = space_lists(f.s());
    ASSERT_NE(l.input, nullptr);
    EXPECT_EQ(keys_of(*l.input), c.keys);
    EXPECT_EQ(keys_of(*l.output), c.keys);
    const Element* search = testing::row_input(l.tree, "색공간 검색");
    ASSERT_NE(search, nullptr);
    // The search field shows the query as typed; trimming and lower-casing affect only the
    // matching.
    EXPECT_EQ(search->text, c.query);
  }
}

TEST(ColourBlock, DataLabelSendsBareNameAndHiddenSelectionStaysShown) {
  ViewFixture f;
  f.s().form.colour_spaces = sample_spaces();
  f.s().form.input_space_text = "Raw";
  f.s().form.output_space_text = "Output - sRGB";
  f.s().form.colour_space_search_text = "aces";
  const SpaceLists l = space_lists(f.s());
  ASSERT_NE(l.input, nullptr);
  // Both selections are filtered out of the options but still shown.
  for (const shell::LabeledOption& o : l.input->options) EXPECT_NE(o.key, "Raw");
  // The selected option is looked up among all the spaces, not among the filtered ones, so typing
  // a search does not make the current choice look unset.
  ASSERT_TRUE(l.input->selected_option);
  EXPECT_EQ(l.input->selected_option->label, "Utility · Raw · Data");
  EXPECT_EQ(l.input->selected, std::optional<std::string>("Raw"));
  ASSERT_TRUE(l.output->selected_option);
  EXPECT_EQ(l.output->selected_option->label, "Output · Output - sRGB");
  EXPECT_NE(shell::find_text(l.tree, "Raw → Output - sRGB"), nullptr);

  f.s().form.colour_space_search_text = "raw";
  const SpaceLists shown = space_lists(f.s());
  ASSERT_EQ(shown.input->options.size(), 1u);
  EXPECT_EQ(shown.input->options[0].label, "Utility · Raw · Data");
  // The callbacks receive the option's key, so the message carries "Raw" and not the label with
  // its family and data mark.
  EXPECT_EQ(std::get<shell::msg::InputSpaceSelected>(shown.input->on_text("Raw")).text, "Raw");
  EXPECT_EQ(std::get<shell::msg::OutputSpaceSelected>(shown.output->on_text("Raw")).text, "Raw");

  // A name that no record has leaves both selection fields empty instead of falling back to
  // another space.
  f.s().form.input_space_text = "Missing";
  const SpaceLists none = space_lists(f.s());
  EXPECT_FALSE(none.input->selected_option);
  EXPECT_FALSE(none.input->selected);
}

TEST(ColourBlock, BadListsAreShown) {
  ViewFixture f;
  f.s().form.colour_spaces.clear();
  const SpaceLists empty = space_lists(f.s());
  ASSERT_NE(empty.input, nullptr);
  EXPECT_TRUE(empty.input->options.empty());
  EXPECT_TRUE(empty.output->options.empty());
  EXPECT_FALSE(empty.input->selected_option);

  // The same name in two families: the first sorted record is the selection.
  f.s().form.colour_spaces = {
      {"lin", "Zeta", false}, {"lin", "Alpha", true}, {"\xff\xfe", "Bad", false}};
  // Alpha sorts before Zeta, so its record is the one selected, data mark included, although Zeta
  // comes first in the input. The sorted order is Alpha, Bad, Zeta, which puts the name with
  // broken bytes at index 1. Its key keeps the raw bytes so that the name can still be matched,
  // while its label shows one U+FFFD for each bad byte.
  f.s().form.input_space_text = "lin";
  const SpaceLists dup = space_lists(f.s());
  EXPECT_EQ(dup.input->selected_option->label, "Alpha · lin · Data");
  EXPECT_EQ(dup.input->options.at(1).key, "\xff\xfe");
  EXPECT_EQ(dup.input->options.at(1).label, "Bad · \uFFFD\uFFFD");

  // The names are made in falling order and spread over seven families, so the block has real
  // sorting to do.
  std::vector<OcioColorSpace> many;
  for (int i = 0; i < 5000; ++i)
    many.push_back({"space " + std::to_string(4999 - i), "F" + std::to_string(i % 7), i % 3 == 0});
  f.s().form.colour_spaces = many;
  const SpaceLists big = space_lists(f.s());
  ASSERT_EQ(big.input->options.size(), 5000u);
  std::vector<OcioColorSpace> want = many;
  // Names are unique here, so family and name give a total order and the unstable sort has one
  // possible result. The comparison is by bytes, which puts "space 10" before "space 2".
  std::sort(want.begin(), want.end(), [](const OcioColorSpace& a, const OcioColorSpace& b) {
    return std::tie(a.family, a.name) < std::tie(b.family, b.name);
  });
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(big.input->options[i].key, want[i].name) << i;
}

TEST(ColourBlock, PurposeSelectionNotesAndConfigButtons) {
  ViewFixture f;
  struct Case {
    std::uint8_t purpose;
    const char* selected;
  };
  // The list has six options, for values 0 to 5. A value outside that range, such as 9, is shown
  // as the last option, direct choice.
  for (const Case c : {Case{0, "자동 추천"}, Case{3, "VFX 작업용 EXR"}, Case{5, "직접 선택"},
                       Case{9, "직접 선택"}}) {
    SCOPED_TRACE(static_cast<int>(c.purpose));
    f.s().form.color_purpose = static_cast<Purpose>(c.purpose);
    const Element tree = block_of(f.s());
    const Element& purposes = *testing::pick_lists(tree).at(0);
    EXPECT_EQ(purposes.options.size(), 6u);
    EXPECT_EQ(purposes.selected, std::optional<std::string>(c.selected));
  }
  f.s().form.color_purpose = Purpose::Auto;
  const Element tree = block_of(f.s());
  const Element& purposes = *testing::pick_lists(tree).at(0);
  // The callback maps the label back to its position in the list: the fifth label gives 4.
  EXPECT_EQ(std::get<shell::msg::ColorPurposeSelected>(purposes.on_text("원본 색상 유지")).value,
            4);

  const std::string note(colour_block_text::kRec709Note);
  // Of the four combinations only MovAces with the automatic purpose shows the note; changing
  // either one hides it.
  for (auto kind : {shell::ConversionKind::MovAces, shell::ConversionKind::AcesPng}) {
    for (auto purpose : {Purpose::Auto, Purpose::Web}) {
      f.s().form.conversion_kind = kind;
      f.s().form.color_purpose = purpose;
      const Element t = block_of(f.s());
      EXPECT_EQ(shell::find_text(t, note) != nullptr,
                kind == shell::ConversionKind::MovAces && purpose == Purpose::Auto);
    }
  }
  f.s().form.ocio_error = "OCIO 설정을 읽을 수 없습니다";
  f.s().form.ocio_config_path = "/cfg/studio.ocio";
  // A running probe does not lock this block: both configuration buttons still send their messages
  // and the search still accepts text.
  f.s().jobs.probe.running = true;
  const Element busy = block_of(f.s());
  EXPECT_NE(shell::find_text(busy, "OCIO 설정을 읽을 수 없습니다"), nullptr);
  EXPECT_NE(shell::find_text(busy, "/cfg/studio.ocio"), nullptr);
  EXPECT_EQ(testing::press_index(testing::find_button(busy, "OCIO 설정 선택")),
            static_cast<int>(shell::msg::PickOcioConfig::kIndex));
  EXPECT_EQ(testing::press_index(testing::find_button(busy, "기본값")),
            static_cast<int>(shell::msg::ResetOcioConfig::kIndex));
  EXPECT_TRUE(testing::row_input(busy, "색공간 검색")->on_text);
}

TEST(ColourBlock, ListsTheShippedConfigurationAsTheEngineReadsIt) {
  // Unlike the samples above, this list comes from the engine reading the real configuration file,
  // so the test depends on that file being present.
  auto spaces = read_ocio_colorspaces(testing::kAcesConfig);
  ASSERT_TRUE(spaces) << spaces.error();
  ASSERT_FALSE(spaces->empty());
  ViewFixture f;
  f.s().form.colour_spaces = *spaces;
  f.s().form.conversion_kind = shell::ConversionKind::MovAces;
  const Element section = output_settings_section(f.s());
  // Index 1 is the input space here too, because the purpose list is the first pick list of the
  // whole section.
  const Element& input = *testing::pick_lists(section).at(1);
  ASSERT_EQ(input.options.size(), spaces->size());
  std::vector<shell::LabeledOption> want;
  // The expected options come from the view's own sort and label helpers, so this checks that the
  // section drops, adds or reorders nothing; the sort order itself is checked above. The sorted
  // list holds pointers to the records, so the spaces must outlive it.
  for (const OcioColorSpace* s : sorted_colorspaces(*spaces)) want.push_back(colorspace_option(*s));
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(input.options[i].key, want[i].key);
    EXPECT_EQ(input.options[i].label, want[i].label);
  }
  // The test sets no input space, so this is the form's initial value found in the shipped list.
  ASSERT_TRUE(input.selected_option);
  EXPECT_EQ(input.selected_option->label, "ACES · ACES - ACEScg");
}

TEST(ColourBlock, TextsHaveTranslations) {
  namespace t = colour_block_text;
  std::vector<std::string_view> texts = {t::kPurpose,   t::kPickConfig, t::kDefaultConfig,
                                         t::kSearch,    t::kInputSpace, t::kOutputSpace,
                                         t::kRec709Note};
  // The purpose labels are defined with the message closures, not with the block's texts, so they
  // are added here to be checked as well.
  for (std::string_view p : closures_text::kColorPurposes) texts.push_back(p);
  testing::expect_translated(texts);
}

TEST(ColourBlock, SpaceMatchesFamilyAndNameJoinedBySpace) {
  // These queries are already in lower case; the match lower-cases the family and name itself.
  const OcioColorSpace acescg{"ACES - ACEScg", "ACES", false};
  EXPECT_TRUE(colour_space_matches("", acescg));
  EXPECT_TRUE(colour_space_matches("aces - acescg", acescg));
  // The searched text is "aces aces - acescg", so this query matches only across the join.
  EXPECT_TRUE(colour_space_matches("aces aces", acescg)) << "family and name joined by a space";
  EXPECT_FALSE(colour_space_matches("srgb", acescg));
}

}  // namespace
}  // namespace velk::views
