// The Library screen and its cards as tables over the tree: columns, paging,
// the load error, folder dedupe, missing items, history, the memoised match
// list; the card's size, badge, placeholder, picture, menu, drag and texts.

#include "views/library_screen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/view_fixture.hpp"

namespace velk::views {
namespace {

namespace fs = std::filesystem;
namespace msg = shell::msg;
using shell::Element;
using shell::ElementKind;
using velk::testing::all_of;
using velk::testing::find_button;
using velk::testing::ViewFixture;

// The defaults describe a finished video with a known source; tests override only the fields they
// are about.
state::LibraryItem item(std::string path, std::string kind = "mp4", std::uint64_t at = 1,
                        std::optional<fs::path> source = fs::path("/in/a.mov")) {
  return {std::move(path), std::move(source), at, std::move(kind)};
}

// Replaces the whole state store, so an earlier load error, undo entry or list does not survive
// the call.
void load(shell::AppState& s, std::vector<state::LibraryItem> library,
          std::vector<state::LibraryItem> history = {}) {
  state::StateStore store{"/state", state::default_state()};
  store.state.library = std::move(library);
  store.state.history = std::move(history);
  s.settings.state_store = std::move(store);
}

// The paths differ only by number, so they suit both page counts and search counts; the items are
// otherwise identical.
std::vector<state::LibraryItem> numbered(std::size_t n) {
  std::vector<state::LibraryItem> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(item("/out/v" + std::to_string(i) + ".mp4"));
  return out;
}

std::vector<const LibraryCard*> cards(const Element& screen) {
  std::vector<const LibraryCard*> out;
  // static_cast performs no check of its own, so the type tag must be compared first. The returned
  // pointers are good only while the screen they came from exists.
  for (const Element* e : all_of(screen, ElementKind::Custom))
    if (e->custom_type == kLibraryCardWidgetType)
      out.push_back(static_cast<const LibraryCard*>(e->custom_model.get()));
  return out;
}

// False both for a missing button and for one drawn without a message, so a false result does not
// prove that the button is there.
bool live(const Element& screen, std::string_view label) {
  const Element* b = find_button(screen, label);
  return b != nullptr && b->on_press.has_value();
}

// Needs a tree that contains the results box. Searching below it keeps toolbar and paging texts
// out of the result checks.
const Element& results(const Element& screen) {
  return *shell::find_by_id(screen, kLibraryResultsId);
}

// The width loses 12 for one column, 18 for two and 24 for three, and the rest is shared equally:
// (518 - 18) / 2 = 250.
TEST(LibraryScreen, ColumnsAndCardWidthFollowTheWidth) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float width;
    std::size_t columns;
    // At 517 two columns would leave 249.5 each, under the 250 a card needs, so one card takes
    // 505. At 2000 the count still stops at three. Widths with no room left, negative ones and NaN
    // give one column of width 1, so later arithmetic never sees zero or NaN.
    float card;
  } rows[] = {{517, 1, 505}, {518, 2, 250}, {774, 3, 250}, {2000, 3, 1976.0f / 3},
              {12, 1, 1},    {0, 1, 1},     {-40, 1, 1},   {nan, 1, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.width);
    const LibraryGrid g = library_grid(r.width);
    EXPECT_EQ(g.columns, r.columns);
    // 1976 / 3 has no exact float value, hence the tolerance.
    EXPECT_NEAR(g.card_width, r.card, 0.01);
  }
}

// The stored page is zero-based and the label adds one. 24 items fill one page exactly, so the
// next button needs a 25th.
TEST(LibraryScreen, PagingShowsTwentyFourCardsAndEnablesTheStepButtons) {
  const struct {
    std::size_t items, page, cards;
    bool previous, next;
    // For the largest page the label must show 18446744073709551616, one more than a 64-bit value
    // can hold, so adding one in std::size_t would print 0.
    const char* label;
  } rows[] = {
      {24, 0, 24, false, false, "24개 · 1페이지"},
      {25, 0, 24, false, true, "25개 · 1페이지"},
      {25, 1, 1, true, false, "25개 · 2페이지"},
      {25, 7, 0, true, false, "25개 · 8페이지"},
      {0, 0, 0, false, false, "0개 · 1페이지"},
      {25, std::numeric_limits<std::size_t>::max(), 0, true, false,
       "25개 · 18446744073709551616페이지"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.items << " items, page " << r.page);
    ViewFixture f;
    load(f.s(), numbered(r.items));
    // The page is set directly and may lie past the end: page 7 of 25 items shows no cards, but
    // "이전" stays live so the user can get back.
    f.s().library.library_page = r.page;
    const Element screen = library_view(f.s(), 800);
    EXPECT_EQ(cards(screen).size(), r.cards);
    EXPECT_EQ(live(screen, "이전"), r.previous);
    EXPECT_EQ(live(screen, "다음"), r.next);
    EXPECT_NE(shell::find_text(screen, r.label), nullptr);
    // The empty text depends on the item count, not on the cards shown, so it must not appear on a
    // page past the end.
    EXPECT_EQ(shell::find_text(results(screen), "완료한 작업이 여기에 저장됩니다.") != nullptr,
              r.items == 0);
  }
}

TEST(LibraryScreen, NextPageRuleCannotOverflow) {
  // (page + 1) * 24 wraps to 8 here, which would enable "다음".
  const std::size_t wraps = std::numeric_limits<std::size_t>::max() / 24 + 1;
  EXPECT_FALSE(library_next_page_enabled(wraps, 25));
  // Adding one to this page wraps to 0, and 0 * 24 is less than 25, so a plain comparison would
  // enable the button.
  EXPECT_FALSE(library_next_page_enabled(std::numeric_limits<std::size_t>::max(), 25));
  EXPECT_TRUE(library_next_page_enabled(0, 25));
  // wraps * 24 itself comes out as 8, which would show items from the first page. The span has to
  // be empty at the end of the list instead.
  EXPECT_EQ(library_page_span(wraps, 25), std::make_pair(std::size_t{25}, std::size_t{25}));
}

TEST(LibraryScreen, LoadErrorShowsOnlyItsTextAndDisablesUndo) {
  ViewFixture f;
  // A string in place of the store is how the state holds a load error. Its invalid byte must
  // reach the tree unchanged.
  f.s().settings.state_store = std::string("state.json: bad \xff");
  const Element screen = library_view(f.s(), 800);
  // Comparing all texts also rules out the "nothing here yet" line, which would be misleading when
  // the list could not be read.
  EXPECT_EQ(shell::collect_texts(results(screen)),
            std::vector<std::string>{"state.json: bad \xff"});
  EXPECT_FALSE(live(screen, "되돌리기"));
  // Clearing stays possible without a loaded store, while undo has nothing to restore.
  EXPECT_TRUE(live(screen, "라이브러리 비우기"));
  EXPECT_NE(shell::find_text(screen, "0개 · 1페이지"), nullptr);
}

// "/out/job" is dropped because its file "/out/job/a.png" is listed too; "/out/other" has no such
// file and stays.
TEST(LibraryScreen, ListsMatchingItemsWithoutFoldersBesideTheirFilesOrKnownMissingFiles) {
  ViewFixture f;
  shell::AppState& s = f.s();
  load(s, {item("/out/job", "directory", 5), item("/out/job/a.png", "png", 5),
           item("/out/other", "directory", 6), item("/out/gone.mp4"), item("/out/new.mp4")});
  // Only a record with exists = false hides an item. "/out/new.mp4" has no record at all, so it
  // counts as present.
  s.preview.library_thumbnails[fs::path("/out/gone.mp4")].exists = false;
  s.preview.library_thumbnails[fs::path("/out/job/a.png")].exists = true;
  // Builds the screen again on each call, so the second check sees the changed option.
  auto paths = [&] {
    std::vector<std::string> out;
    // The screen is kept in a variable because the cards point into it during the loop.
    const Element screen = library_view(s, 800);
    for (const LibraryCard* c : cards(screen)) out.push_back(c->path.string());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(paths(), (V{"/out/job/a.png", "/out/other", "/out/new.mp4"}));
  // Showing missing items brings back "/out/gone.mp4" only; the folder beside its own file stays
  // hidden.
  s.library.library_show_missing = 1;
  EXPECT_EQ(paths(), (V{"/out/job/a.png", "/out/other", "/out/gone.mp4", "/out/new.mp4"}));
}

TEST(LibraryScreen, MatchListIsReusedUntilAnInputChanges) {
  ViewFixture f;
  shell::AppState& s = f.s();
  load(s, numbered(30));
  const auto first = library_matches(s);
  // Equal pointers mean that the very same list was returned, not an equal one built again.
  EXPECT_EQ(library_matches(s), first);
  // Same size, other content: searched again.
  state::LibraryItem& changed =
      std::get<state::StateStore>(s.settings.state_store).state.library[3];
  // The edit is made in place and the count stays 30, so a cache keyed on the number of items
  // would return a stale list.
  changed.path = "/out/renamed.gif";
  changed.kind = "gif";
  const auto renamed = library_matches(s);
  EXPECT_NE(renamed, first);
  EXPECT_EQ((*renamed)[3].path, fs::path("/out/renamed.gif"));
  s.library.library_type_filter = "GIF";
  // The other 29 items are mp4, so only the renamed one passes the GIF filter.
  EXPECT_EQ(library_matches(s)->size(), 1u);
  // Type filter and search apply together, so the filter is opened again before the search is
  // counted.
  s.library.library_type_filter = "All";
  // The capital letter must still find the lower-case paths: the search ignores case.
  s.library.library_search_text = "V1";
  EXPECT_EQ(library_matches(s)->size(), 11u);  // v1, v10..v19
  // Thumbnail records are an input of the list too. Marking one match as missing removes it, which
  // leaves 11 - 1 = 10.
  s.preview.library_thumbnails[fs::path("/out/v1.mp4")].exists = false;
  EXPECT_EQ(library_matches(s)->size(), 10u);
}

// History may hold one path several times, so a path alone would give sibling boxes equal keys.
TEST(LibraryScreen, HistoryDisablesClearDropsRemovalAndKeysRepeatedPathsApart) {
  ViewFixture f;
  shell::AppState& s = f.s();
  load(s, {item("/out/a.mp4")}, {item("/out/a.mp4"), item("/out/a.mp4"), item("/out/b.mp4")});
  // 1 selects the history; the library list loaded above must then play no part in the three
  // cards.
  s.library.library_view = 1;
  const Element screen = library_view(s, 800);
  EXPECT_FALSE(live(screen, "라이브러리 비우기"));
  const auto shown = cards(screen);
  ASSERT_EQ(shown.size(), 3u);
  // Removal acts on the library, so no history card may offer it.
  for (const LibraryCard* c : shown)
    for (const auto& entry : c->menu.items) EXPECT_NE(entry.key, "라이브러리에서 제거");
  const Element* wrap = shell::find_all(results(screen), [](const Element& e) {
                          return e.kind == ElementKind::WrapRow;
                        }).front();
  std::vector<std::string> keys;
  for (const Element& box : wrap->children) keys.push_back(box.key);
  // The number after "#" counts earlier boxes with the same path, and each new path starts again
  // at 0.
  EXPECT_EQ(keys, (std::vector<std::string>{"/out/a.mp4#0", "/out/a.mp4#1", "/out/b.mp4#0"}));

  // With 1000 equal paths only the 24 boxes of the page are built, and their numbers run from #0
  // to #23.
  load(s, {}, std::vector<state::LibraryItem>(1000, item("/out/a.mp4")));
  const Element many = library_view(s, 800);
  const Element* page = shell::find_all(results(many), [](const Element& e) {
                          return e.kind == ElementKind::WrapRow;
                        }).front();
  ASSERT_EQ(page->children.size(), 24u);
  EXPECT_EQ(page->children.back().key, "/out/a.mp4#23");
  EXPECT_NE(shell::find_text(many, "1000개 · 1페이지"), nullptr);
}

TEST(LibraryScreen, ControlsPublishTheirMessagesAndShowAnyFilterKey) {
  ViewFixture f;
  shell::AppState& s = f.s();
  load(s, {});
  // "Audio" is not one of the four options. The list still shows it as selection and placeholder,
  // so an active filter is never hidden from the user.
  s.library.library_type_filter = "Audio";
  s.settings.language = UiLanguage::En;
  // An entry in the undo slot is what makes the undo button live; an empty library does not
  // disable it.
  std::get<state::StateStore>(s.settings.state_store).state.library_undo.emplace();
  const Element screen = library_view(s, 800);
  const Element* pick = all_of(screen, ElementKind::PickList).front();
  EXPECT_EQ(pick->selected, std::optional<std::string>("Audio"));
  EXPECT_EQ(pick->placeholder, "Audio");
  std::vector<std::string> labels;
  // Key and label are joined into one string so that a wrong pairing fails, not just a wrong word.
  for (const auto& o : pick->options) labels.push_back(o.key + "=" + o.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"All=All", "Video=Video", "GIF=GIF", "Image=Image"}));
  EXPECT_EQ(std::get<msg::LibraryTypeFilterChanged>(pick->on_text("GIF")).text, "GIF");
  const Element* search = all_of(screen, ElementKind::TextInput).front();
  EXPECT_EQ(search->placeholder, "Search results");
  EXPECT_EQ(std::get<msg::LibrarySearchChanged>(search->on_text("x")).text, "x");
  const auto boxes = all_of(screen, ElementKind::CheckBox);
  ASSERT_EQ(boxes.size(), 2u);
  // The tick boxes deliver a bool, but the messages carry 1 or 0, matching the numbers the state
  // stores.
  EXPECT_EQ(std::get<msg::LibraryShowMissingToggled>(boxes[0]->on_toggle(true)).value, 1);
  EXPECT_EQ(std::get<msg::LibraryViewToggled>(boxes[1]->on_toggle(false)).value, 0);
  EXPECT_TRUE(live(screen, "Undo"));
  EXPECT_NE(shell::find_text(screen, "0 items · Page 1"), nullptr);
  // While a job runs the dispatcher drops these messages: drawn disabled.
  s.jobs.job.running = true;
  const Element busy = library_view(s, 800);
  // The undo entry is still in the state, so only the running job can have disabled the button.
  EXPECT_FALSE(live(busy, "Undo"));
  EXPECT_FALSE(all_of(busy, ElementKind::TextInput).front()->on_text);
}

// --- cards ---

shell::Thumbnail record(bool exists = true, bool picture = false,
                        std::optional<double> duration = std::nullopt, std::string caption = {}) {
  // By default the file exists but has no picture, duration or caption, which is a finished lookup
  // and differs from having no record.
  shell::Thumbnail t;
  t.exists = exists;
  if (picture) t.image = shell::make_image("jpeg");
  if (duration) {
    // Info is created only when a duration is given, so "no info" stays distinct from a duration
    // of 0.
    t.info.emplace();
    t.info->duration = *duration;
  }
  t.caption = std::move(caption);
  return t;
}

TEST(LibraryCard, HeightIsFiveEighthsOfTheWidth) {
  ViewFixture f;
  const Element e = library_card(f.s(), item("/out/a.mp4"), 250);
  EXPECT_EQ(e.width, shell::Length::fixed(250));
  // 250 * 5 / 8 = 156.25; the fraction is kept, not rounded to whole pixels.
  EXPECT_EQ(e.height, shell::Length::fixed(156.25f));
}

// Seconds are rounded up, then split: 59.5 becomes 60 and reads "01:00", 3599.4 becomes 3600 and
// gains an hour field. Zero, negative, infinite, NaN and absent durations give no badge.
TEST(LibraryCard, DurationBadge) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> seconds;
    // Hours are not wrapped into days: 27 * 3600 + 61 reads "27:01:01". 1e300 is held at the
    // largest 64-bit value, 18446744073709551615 seconds, whose remainder after whole hours is 15.
    std::optional<std::string> badge;
  } rows[] = {{0.2, "00:01"},
              {59.5, "01:00"},
              {3599.4, "1:00:00"},
              {7.0, "00:07"},
              {3600 * 27 + 61, "27:01:01"},
              {1e300, "5124095576030431:00:15"},
              {0.0, std::nullopt},
              {-1.0, std::nullopt},
              {inf, std::nullopt},
              {std::nan(""), std::nullopt},
              {std::nullopt, std::nullopt}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.seconds.value_or(-99));
    EXPECT_EQ(duration_badge(r.seconds), r.badge);
  }
}

// A picture wins over everything, even for a missing file. Next comes the missing-file text, then
// the audio and folder texts, and last the loading or no-preview text.
TEST(LibraryCard, PlaceholderGlyphAndLabelInTheirOrder) {
  const struct {
    const char* path;
    const char* kind;
    // No record means the lookup is still pending ("불러오는 중…"); a record without a picture means it
    // ended without one ("미리보기 없음").
    std::optional<shell::Thumbnail> rec;
    const char* glyph;
    const char* label;
  } rows[] = {
      {"/o/a.mp4", "mp4", std::nullopt, "▧", "불러오는 중…"},
      {"/o/a.mp4", "mp4", record(), "▧", "미리보기 없음"},
      {"/o/a.mp3", "mp3", std::nullopt, "♪", "오디오"},
      {"/o/d", "directory", std::nullopt, "▤", "시퀀스 · 결과 모음"},
      {"/o/a.mp3", "mp3", record(false), "♪", "파일을 찾을 수 없음"},
      {"/o/a.mp4", "mp4", record(false, true), "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.path << " " << r.label);
    ViewFixture f;
    if (r.rec) f.s().preview.library_thumbnails[r.path] = *r.rec;
    const LibraryCard c = library_card_model(f.s(), item(r.path, r.kind), 250);
    EXPECT_EQ(c.glyph, r.glyph);
    EXPECT_EQ(c.placeholder, r.label);
    // Picture and glyph exclude each other, so an empty glyph must go with a picture and a set one
    // with none.
    EXPECT_EQ(c.picture.has_value(), std::string(r.glyph).empty());
  }
}

TEST(LibraryCard, InlinePreviewFrameReplacesTheThumbnailOfItsItemOnly) {
  ViewFixture f;
  shell::AppState& s = f.s();
  s.preview.library_thumbnails["/o/a.mp4"] = record(true, true);
  s.preview.library_thumbnails["/o/b.mp4"] = record(true, true);
  const shell::ImageHandle frame = shell::make_image("rgba", true, 2, 2);
  // The preview belongs to one path. Without comparing it, the frame would appear on every card.
  s.preview.library_preview.shown = fs::path("/o/a.mp4");
  s.preview.library_preview.frame = frame;
  EXPECT_EQ(library_card_model(s, item("/o/a.mp4"), 250).picture, frame);
  EXPECT_EQ(library_card_model(s, item("/o/b.mp4"), 250).picture,
            s.preview.library_thumbnails["/o/b.mp4"].image);
  // The path stays set while the frame is gone, so the card has to fall back to its thumbnail
  // instead of turning blank.
  s.preview.library_preview.frame.reset();
  EXPECT_EQ(library_card_model(s, item("/o/a.mp4"), 250).picture,
            s.preview.library_thumbnails["/o/a.mp4"].image);
}

// Opening and showing in the folder need the file to be present, import also needs a video and an
// idle program, and removal needs the library view. Copying the path needs none of these.
TEST(LibraryCard, MenuItemsFollowPresenceKindIdleAndHistory) {
  using V = std::vector<std::string>;
  const struct {
    const char* kind;
    bool present, job, probe, history;
    V keys;
  } rows[] = {
      {"mp4",
       true,
       false,
       false,
       false,
       {"열기", "Convert로 가져오기", "폴더에서 보기", "경로 복사", "라이브러리에서 제거"}},
      {"mp3",
       true,
       false,
       false,
       false,
       {"열기", "폴더에서 보기", "경로 복사", "라이브러리에서 제거"}},
      {"mp4",
       true,
       true,
       false,
       false,
       {"열기", "폴더에서 보기", "경로 복사", "라이브러리에서 제거"}},
      {"mp4", true, false, true, true, {"열기", "폴더에서 보기", "경로 복사"}},
      {"mp4", false, false, false, false, {"경로 복사", "라이브러리에서 제거"}},
      {"mp4", false, false, false, true, {"경로 복사"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.kind << " present " << r.present << " job " << r.job
                                      << " probe " << r.probe << " history " << r.history);
    ViewFixture f;
    shell::AppState& s = f.s();
    // Only the absent rows get a record, since a card without one is treated as present.
    if (!r.present) s.preview.library_thumbnails["/o/a." + std::string(r.kind)] = record(false);
    s.jobs.job.running = r.job;
    s.jobs.probe.running = r.probe;
    s.library.library_view = r.history ? 1 : 0;
    const LibraryCard c = library_card_model(s, item("/o/a." + std::string(r.kind), r.kind), 250);
    V keys;
    // The keys are the Korean source texts and double as action names; the labels are translated
    // separately.
    for (const auto& entry : c.menu.items) keys.push_back(entry.key);
    EXPECT_EQ(keys, r.keys);
  }
}

// A folder can be opened but not dragged, and a missing item can be neither.
TEST(LibraryCard, OnlyPresentFilesOpenAndOnlyPresentNonFoldersDrag) {
  const struct {
    const char* kind;
    bool present, opens, drags;
  } rows[] = {{"mp4", true, true, true},
              {"directory", true, true, false},
              {"mp4", false, false, false},
              {"directory", false, false, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.kind << " present " << r.present);
    ViewFixture f;
    // Both kinds use the same path without an extension, so the difference can come only from the
    // item's kind.
    if (!r.present) f.s().preview.library_thumbnails["/o/x"] = record(false);
    const LibraryCard c = library_card_model(f.s(), item("/o/x", r.kind), 250);
    EXPECT_EQ(c.draggable, r.drags);
    EXPECT_EQ(c.on_double_click.has_value(), r.opens);
    EXPECT_EQ(c.on_right_press.has_value(), r.opens);
    // Hover messages are set even for missing items, so entering and leaving stay paired.
    ASSERT_TRUE(c.on_enter && c.on_leave);
    // Leaving sends 0 and so ends the preview that hovering started.
    EXPECT_EQ(std::get<msg::LibraryPreviewToggled>(*c.on_leave).value, 0);
    if (r.opens) {
      EXPECT_EQ(std::get<msg::OpenOutputFolder>(*c.on_double_click).path, fs::path("/o/x"));
      EXPECT_EQ(std::get<msg::LibraryMenuToggled>(*c.on_right_press).path, fs::path("/o/x"));
    }
  }
}

TEST(LibraryCard, TextsActiveFrameAndOpenMenu) {
  ViewFixture f;
  shell::AppState& s = f.s();
  s.settings.language = UiLanguage::En;
  // The name is longer than the title allows and holds a byte that is not UTF-8, so cutting and
  // repair are tested together.
  const std::string long_name = std::string(300, 'a') + "\xff.mp4";
  s.preview.library_thumbnails["/o/" + long_name] = record(true, false, 5.0, "1920×1080 · 5.0초");
  const LibraryCard c = library_card_model(s, item("/o/" + long_name), 250);
  // The title keeps 80 characters and adds the ellipsis after them.
  EXPECT_EQ(c.title, std::string(80, 'a') + "…");
  // The tooltip shows the full name with the bad byte replaced by U+FFFD, then the caption on a
  // second line with its unit translated from "초" to "s".
  EXPECT_EQ(c.tooltip, std::string(300, 'a') + "\xef\xbf\xbd.mp4\n1920×1080 · 5.0s");
  EXPECT_EQ(c.type_badge, "MP4");
  EXPECT_EQ(c.duration, std::optional<std::string>("00:05"));
  EXPECT_FALSE(c.active);
  EXPECT_FALSE(c.menu.open);
  EXPECT_EQ(library_card_model(s, item("/o/d", "directory"), 250).type_badge, "Collection");
  // Without a record the caption is empty, but the line break after the name stays.
  EXPECT_EQ(library_card_model(s, item("/o/d", "directory"), 250).tooltip, "d\n");

  s.library.library_hover_item = fs::path("/o/a.mp4");
  EXPECT_TRUE(library_card_model(s, item("/o/a.mp4"), 250).active);
  // The hover is cleared so that the active state below can come only from the open menu.
  s.library.library_hover_item.reset();
  // The doubled slash is deliberate: std::filesystem::path compares by components, so it equals
  // "/o/a.mp4", while a comparison of strings would leave the menu closed.
  s.library.library_menu_item = fs::path("/o//a.mp4");
  const LibraryCard open = library_card_model(s, item("/o/a.mp4"), 250);
  EXPECT_TRUE(open.active && open.menu.open && open.menu.active);
  EXPECT_EQ(open.menu.items.front().label, "Open");
}

}  // namespace
}  // namespace velk::views
