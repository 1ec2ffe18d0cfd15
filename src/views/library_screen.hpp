#pragma once
// The Library screen: the results (or the job history) as a grid of cards
// with search, type filter, the missing-items and history check boxes, clear
// with its one-step undo, and paging; and the model of one card, which the
// desktop's card widget paints and operates (thumbnail or placeholder, shade,
// caption with its tooltip, duration badge, "⋯" menu, active frame, drag
// source). Pure: reads the state, never changes it; every control only
// publishes a message.
//
// Threads: GUI thread only (the matching list is memoised per thread).

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/state_store.hpp"
#include "shell/app_state.hpp"
#include "shell/library_listing.hpp"
#include "shell/ui_element.hpp"
#include "views/library_menu.hpp"
#include "views/styles.hpp"

namespace velk::views {

namespace library_text {
inline constexpr std::string_view kTitle = "Library";
inline constexpr std::string_view kClear = "라이브러리 비우기";
inline constexpr std::string_view kUndo = "되돌리기";
inline constexpr std::string_view kSearch = "결과 검색";
inline constexpr std::string_view kShowMissing = "찾을 수 없는 항목 표시";
inline constexpr std::string_view kHistory = "작업 기록";
inline constexpr std::string_view kEmpty = "완료한 작업이 여기에 저장됩니다.";
inline constexpr std::string_view kPrevious = "이전";
inline constexpr std::string_view kNext = "다음";
inline constexpr std::string_view kPageLabel = "{}개 · {}페이지";
// Card placeholders, in the order they are chosen.
inline constexpr std::string_view kMissing = "파일을 찾을 수 없음";
inline constexpr std::string_view kAudio = "오디오";
inline constexpr std::string_view kFolder = "시퀀스 · 결과 모음";
inline constexpr std::string_view kLoading = "불러오는 중…";
inline constexpr std::string_view kNoPreview = "미리보기 없음";
inline constexpr std::string_view kCollection = "모음";
inline constexpr std::string_view kSeconds = "초";
inline constexpr std::string_view kGlyphAudio = "♪";
inline constexpr std::string_view kGlyphFolder = "▤";
inline constexpr std::string_view kGlyphFile = "▧";
// The menu entries; each is also the key it publishes.
inline constexpr std::string_view kOpen = "열기";
inline constexpr std::string_view kSendToConvert = "Convert로 가져오기";
inline constexpr std::string_view kShowInFolder = "폴더에서 보기";
inline constexpr std::string_view kCopyPath = "경로 복사";
inline constexpr std::string_view kRemove = "라이브러리에서 제거";
}  // namespace library_text

// The type filter keys in pick-list order; each label is the key localized.
inline constexpr std::array<std::string_view, 4> kLibraryFilterKeys = {"All", "Video", "GIF",
                                                                       "Image"};
// Items of one page: the shell pages the listing by the same count.
using shell::kLibraryPageSize;
inline constexpr float kLibraryGap = 6;
inline constexpr float kLibraryColumnWidth = 256;  // a column with its gap
inline constexpr std::size_t kLibraryMaxColumns = 3;
inline constexpr std::string_view kLibraryResultsId = "library-results";
// The registered custom-widget type of a card; its model is a LibraryCard.
inline constexpr std::string_view kLibraryCardWidgetType = "library_card";
inline constexpr std::size_t kCardTitleChars = 80;
inline constexpr int kCardTooltipDelayMs = 650;

// The fixed colours and sizes the card is painted with.
inline constexpr float kCardRadius = 12;
inline const shell::Rgba kCardBackground = shell::Rgba::grey(23);
inline const shell::Rgba kCardGlyphColor = shell::Rgba::grey(130);
inline const shell::Rgba kCardLabelColor = shell::Rgba::grey(150);
inline const shell::Rgba kCardTitleColor = shell::Rgba::grey(238);
inline const shell::Rgba kCardBadgeColor = shell::Rgba::grey(175);
inline const shell::Rgba kCardDurationColor = shell::Rgba::grey(235);
inline const shell::Rgba kCardDurationBackground{18 / 255.0f, 18 / 255.0f, 18 / 255.0f, 0.8f};
inline const shell::Rgba kCardFrameColor{210 / 255.0f, 210 / 255.0f, 210 / 255.0f, 0.65f};
// The shade: transparent black at 0.45 of the height to this at the bottom.
inline constexpr float kCardShadeStart = 0.45f;
inline const shell::Rgba kCardShadeEnd{14 / 255.0f, 14 / 255.0f, 14 / 255.0f, 0.94f};

// Columns and card width for an available width (logical pixels): at most
// three columns of 256 with their gaps, every card at least 1 wide. A width
// that is not a number counts as 0.
struct LibraryGrid {
  std::size_t columns = 1;
  float card_width = 1;
};
LibraryGrid library_grid(float width);

// Of `items`, in order, those not known to be missing: all of them while
// missing items are shown or no thumbnail is recorded; else those without a
// record or whose record says the file exists.
std::vector<const state::LibraryItem*> select_uncached_paths(
    const std::vector<const state::LibraryItem*>& items, const shell::AppState& s);

// The items the screen lists: the search of the library (or the history),
// folders dropped beside their own files, missing items filtered; empty while
// the state is not loaded. Memoised on the list's content, the query, the
// filter, both flags and the thumbnail records, so an unchanged pass does not
// search again; the list is shared and never changed.
std::shared_ptr<const std::vector<state::LibraryItem>> library_matches(const shell::AppState& s);

// Whether "다음" is live on `page` with `count` matching items:
// (page + 1) x 24 < count, without overflow for any page.
bool library_next_page_enabled(std::size_t page, std::size_t count);
// The items of `page`: none past the end.
std::pair<std::size_t, std::size_t> library_page_span(std::size_t page, std::size_t count);

// The duration badge of `seconds`: rounded up to whole seconds (saturating),
// "mm:ss" under an hour, "h:mm:ss" from an hour; none unless finite and > 0.
std::optional<std::string> duration_badge(std::optional<double> seconds);

// One card, as its widget paints and operates it.
struct LibraryCard {
  std::filesystem::path path;
  float width = 1;
  float height = 0.625f;  // 0.625 x width
  std::string title;      // the final component, cut to 80 characters
  std::string tooltip;    // the whole final component, a line break, the info text
  // The tooltip's box: the theme's card style, its text in the theme's colour.
  ContainerAppearance tooltip_style;
  std::string type_badge;
  // The inline preview's frame, else the thumbnail; when absent the
  // placeholder's glyph and label are drawn instead.
  std::optional<shell::ImageHandle> picture;
  std::string glyph;
  std::string placeholder;
  std::optional<std::string> duration;
  bool present = true;
  bool is_folder = false;
  bool is_audio = false;
  bool active = false;     // hovered or its menu is open: the frame is drawn
  bool draggable = false;  // present and not a folder
  LibraryMenu menu;
  // Pointer enters and leaves the card; double click and right press on the
  // thumbnail (none while the file is missing or the message is gated).
  std::optional<shell::Message> on_enter;
  std::optional<shell::Message> on_leave;
  std::optional<shell::Message> on_double_click;
  std::optional<shell::Message> on_right_press;
};
LibraryCard library_card_model(const shell::AppState& s, const state::LibraryItem& item,
                               float card_width);
// The card as a custom node of its model, card_width x 0.625 card_width.
shell::Element library_card(const shell::AppState& s, const state::LibraryItem& item,
                            float card_width);

// The whole screen for the available width.
shell::Element library_view(const shell::AppState& s, float width);

}  // namespace velk::views
