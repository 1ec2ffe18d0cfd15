// Redaction terms, thumbnail request pages, sequence flattening, card and
// character truncation, option labels.

#include "views/list_builders.hpp"

#include <gtest/gtest.h>

#include "views/busy.hpp"
#include "views/option_items.hpp"

namespace velk::views {
namespace {

// Feeds literal inputs to the list and text helpers and compares whole results, so an entry that
// is dropped, reordered or merged makes a case fail. Where a helper has several edge cases they
// sit in a local table, and a scoped trace names the row that broke. The card and label tests go
// through shell elements and app state instead, and check what wrapping or translating leaves
// unchanged. No test depends on another.
TEST(ListBuilders, RedactionTermsKeepEveryTextInOrder) {
  // A path yields two entries, its text and then its file name. Both "/" and "x/.." yield an empty
  // name, and the final empty string is the second argument.
  EXPECT_EQ(collect_workspace_items({"/", "/home/a/clip.mov", "x/.."}, "", {}),
            (std::vector<std::string>{"/", "", "/home/a/clip.mov", "clip.mov", "x/..", "", ""}));
  EXPECT_EQ(collect_workspace_items({}, "https://a.invalid/v", {"", "l2", "l2"}),
            (std::vector<std::string>{"https://a.invalid/v", "", "l2", "l2"}));
  // Invalid UTF-8 in a path comes out as U+FFFD.
  EXPECT_EQ(collect_workspace_items({fs::path("/t/a\xff")}, "", {})[1], "a\xEF\xBF\xBD");
}

// Skip and take choose a window first, and entries with a thumbnail are dropped from it
// afterwards. With skip 0 and take 3 the window is a, b, c, which leaves c.
TEST(ListBuilders, ThumbnailRequestsLookAtOnePageOnly) {
  const std::vector<fs::path> in = {"a", "b", "c", "d", "e"};
  const std::map<fs::path, int> have = {{"a", 0}, {"b", 0}, {"d", 0}};
  const struct {
    std::size_t skip, take;
    std::vector<fs::path> want;
  } cases[] = {
      {0, 2, {}},           // a full page of thumbnails, later entries lack them
      {0, 3, {"c"}},        // entries that have one use up the count
      {1, 24, {"c", "e"}},  // the list ends first
      {5, 24, {}},          // skip at the end
      {9, 24, {}},          // skip past the end
      {2, 0, {}},           // nothing looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.skip) + "/" + std::to_string(c.take));
    EXPECT_EQ(collect_thumbnail_requests(in, c.skip, c.take, have), c.want);
    EXPECT_EQ(collect_library_thumbnail_requests(in, c.skip, c.take, have), c.want);
  }
}

TEST(ListBuilders, FlattenedNamesKeepSequenceAndFrameOrder) {
  struct Seq {
    std::vector<fs::path> frames;
  };
  // The empty middle sequence adds nothing, and b2 staying ahead of b1 shows that frames are not
  // sorted.
  EXPECT_EQ(collect_flattened_names(std::vector<Seq>{{{"b2", "b1"}}, {{}}, {{"a1"}}}),
            (std::vector<fs::path>{"b2", "b1", "a1"}));
}

TEST(TruncateChars, CountsScalarValues) {
  std::string sixteen;
  // Each of these characters takes three bytes in UTF-8, so a limit applied to bytes would cut
  // this 48-byte text.
  for (int i = 0; i < 16; ++i) sixteen += "가";
  const struct {
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {sixteen, 16, sixteen},
      {sixteen + "나", 16, sixteen + "…"},
      {"", 0, ""},
      {"a", 0, "…"},
      {"ab\xF0\x9F\x8E\xAC"
       "cd",
       3, "ab\xF0\x9F\x8E\xAC…"},  // an astral character is one
      {"ab\xF0\x9F\x8E\xAC", 3, "ab\xF0\x9F\x8E\xAC"},
      {"a\xff\xfe"
       "bc",
       2, "a\xEF\xBF\xBD…"},  // each bad byte counts one, shown as U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.limit));
    // The ellipsis comes on top of the limit, so "a" with limit 0 still gives one character.
    EXPECT_EQ(truncate_chars(c.text, c.limit), c.want);
  }
  const std::string long_text(10000, 'x');
  EXPECT_EQ(truncate_chars(long_text, 16), std::string(16, 'x') + "…");
}

TEST(Card, FillsWidthAndFollowsTheContentHeight) {
  shell::Element filling = shell::text_element("a");
  filling.height = shell::Length::fill();
  EXPECT_EQ(card(filling).height, shell::Length::fill());
  const shell::Element c = card(shell::text_element("a"));
  EXPECT_EQ(c.height, shell::Length::shrink());
  EXPECT_EQ(c.width, shell::Length::fill());
  EXPECT_EQ(c.padding, shell::Padding::all(16));
  EXPECT_EQ(c.style_role, "card");
  ASSERT_EQ(c.children.size(), 1u);
}

TEST(OptionItems, DownloadSelectorsGetTranslatedLabels) {
  shell::AppState ko;
  shell::AppState en;
  en.settings.language = UiLanguage::En;
  EXPECT_EQ(download_format_label(ko, "bestvideo").label, "영상만 (MP4)");
  const LabeledOption v = download_format_label(en, "bestvideo");
  EXPECT_EQ(v.key, "bestvideo");
  EXPECT_EQ(v.label, localize(UiLanguage::En, "영상만 (MP4)"));
  EXPECT_EQ(download_format_label(en, "1080").label, "1080");
  EXPECT_EQ(download_format_label(en, "Best").label, "Best");
  EXPECT_EQ(download_format_label(en, "").key, "");
  // Translation replaces the label and leaves the key, which is what identifies the choice.
  EXPECT_EQ(localize_option_label({"k", "영상만 (MP4)"}, en).label, v.label);
  EXPECT_EQ(localize_option_label({"k", "영상만 (MP4)"}, en).key, "k");
}

}  // namespace
}  // namespace velk::views
