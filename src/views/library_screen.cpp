/*
 * Builds the element tree of the Library screen from the application state. library_view asks
 * library_matches for the items that pass the search, the type filter and the missing-file rule,
 * cuts one page out of them with library_page_span, and wraps a library_card around each item's
 * LibraryCard model. Nothing here changes the application state: buttons, check boxes and cards
 * only carry messages, and a new pass shows their effect. What is kept between passes is per
 * thread: the last match result, the lowered path texts and the tooltip style, each rebuilt when
 * the inputs it was made from differ.
 */
#include "views/library_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_set>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "engine/file_actions.hpp"
#include "records/library.hpp"
#include "views/busy.hpp"
#include "views/captions.hpp"
#include "views/controls.hpp"
#include "views/theme.hpp"

namespace velk::views {

namespace fs = std::filesystem;
namespace msg = shell::msg;
namespace t = library_text;
using shell::Length;
using state::LibraryItem;

namespace {

bool history_shown(const AppState& s) { return s.library.library_view != 0; }

// Null means that no record exists yet, which differs from a record whose file is missing: the
// card model treats the first as present and still loading. The pointer refers into the state's
// map, so it must not outlive that entry.
const shell::Thumbnail* record_of(const AppState& s, const fs::path& path) {
  const auto& thumbs = s.preview.library_thumbnails;
  const auto it = thumbs.find(path);
  return it == thumbs.end() ? nullptr : &it->second;
}

// The running hash is shifted and added in again, so the result depends on the order of the values
// and a reordered list gets another fingerprint.
void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
void mix(std::size_t& h, std::string_view v) { mix(h, std::hash<std::string_view>{}(v)); }

// The content of a list, for telling whether it changed.
std::size_t list_fingerprint(const std::vector<LibraryItem>& items) {
  std::size_t h = items.size();
  for (const LibraryItem& it : items) {
    mix(h, it.path.native());
    // The one-byte marker keeps an item without a source apart from one whose source is an empty
    // path.
    mix(h, it.source ? it.source->native() : std::string_view("\x01"));
    mix(h, static_cast<std::size_t>(it.created_at));
    mix(h, it.kind);
  }
  return h;
}

// The paths of the missing-file records.
std::size_t missing_fingerprint(const AppState& s) {
  const auto& thumbs = s.preview.library_thumbnails;
  // Starting from the record count makes the fingerprint also change when a record of an existing
  // file comes or goes. That costs one needless recomputation in library_matches, not a wrong
  // result.
  std::size_t h = thumbs.size();
  for (const auto& [path, thumb] : thumbs)
    if (!thumb.exists) mix(h, path.native());
  return h;
}

// The lower-cased path texts of the list last searched, so a keystroke does
// not lower-case every path again.
struct LoweredPaths {
  // A fresh cache agrees with an empty list, whose fingerprint is also 0, and its empty texts are
  // then the right content.
  std::size_t fingerprint = 0;
  std::vector<std::string> texts;
};

// search_library over the list with the lowered texts of `lowered`.
std::vector<const LibraryItem*> search_list(const std::vector<LibraryItem>& list,
                                            const std::vector<std::string>& lowered,
                                            std::string_view query, std::string_view filter) {
  // The path text is tested here and the type filter is left to library_item_matches_query, which
  // gets an empty query. lowered[i] must belong to list[i], so both need the same length and
  // order. The results point into `list` and hold only while it is unchanged.
  const std::string q = text::to_lower(query);
  std::vector<const LibraryItem*> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    if ((q.empty() || lowered[i].find(q) != std::string::npos) &&
        library::library_item_matches_query(list[i], {}, filter))
      out.push_back(&list[i]);
  return out;
}

bool any_folder(const std::vector<const LibraryItem*>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const LibraryItem* i) { return i->kind == "directory"; });
}

// Everything the result of library_matches depends on, with that result. A new input to the
// matching needs a field here and a comparison there, or stale items are returned. library_matches
// fills the struct by position, and `query` and `filter` have the same type, so swapping them
// would still compile.
struct MatchMemo {
  bool valid = false;
  std::size_t fingerprint = 0;
  std::size_t missing = 0;
  std::string query;
  std::string filter;
  bool history = false;
  bool show_missing = false;
  std::shared_ptr<const std::vector<LibraryItem>> items;
};

// The comparison is exact and case-sensitive. The answer decides the card's glyph and label, and
// whether the menu offers kSendToConvert.
bool audio_kind(std::string_view kind) {
  for (std::string_view k : {"mp3", "m4a", "wav", "aac", "ogg", "flac"})
    if (kind == k) return true;
  return false;
}

// Only the bytes a to z change, so multi-byte characters stay whole: "mp4" becomes "MP4".
std::string upper_ascii(std::string_view s) {
  std::string out = text::lossy_utf8(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. An empty `from` would match at every position and never finish, hence the early return.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty() || from == to) return s;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The list depends on the state and can shrink between passes. A missing file in the history is
// left with kCopyPath alone, while a present audio file in the library gets everything but
// kSendToConvert. A running job or probe also withholds that entry.
std::vector<shell::LabeledOption> menu_items(const AppState& s, bool present, bool is_audio) {
  const bool idle = !shell::job_running(s) && !s.jobs.probe.running;
  std::vector<shell::LabeledOption> items;
  auto add = [&](std::string_view key) { items.push_back({std::string(key), tr(s, key)}); };
  if (present) add(t::kOpen);
  if (present && !is_audio && idle) add(t::kSendToConvert);
  if (present) add(t::kShowInFolder);
  add(t::kCopyPath);
  if (!history_shown(s)) add(t::kRemove);
  return items;
}

// Callers pass no message when the action is unavailable, such as stepping back from the first
// page.
Element header_button(const AppState& s, std::string_view label, std::optional<Message> press) {
  Element b = small_button({}, std::move(press), "segment");
  b.children.push_back(localized_caption(s, label));
  b.children.back().font_size = 12;
  b.text = tr(s, label);
  return b;
}

// Turns a check box's bool into the 1 or 0 that the message carries in `value`. M must be
// default-constructible and have such a member.
template <class M>
std::function<Message(bool)> flag_byte() {
  return [](bool on) -> Message {
    M m;
    m.value = on ? 1 : 0;
    return m;
  };
}

Element check(const AppState& s, std::string_view label, bool checked,
              std::function<Message(bool)> on_toggle) {
  Element e = shell::check_box(tr(s, label), checked, std::move(on_toggle));
  e.font_size = 12;
  e.line_height = kLineHeight;
  e.spacing = 8;
  return e;
}

// The values shown are read from the library record on each pass; typing, picking or ticking only
// produces a message. The filter publishes the untranslated key and shows its translation, so the
// stored filter does not depend on the language.
Element controls(const AppState& s) {
  const shell::LibraryRecord& lib = s.library;
  Element search =
      shell::text_input(lib.library_search_text, tr(s, t::kSearch),
                        gated_ctor<msg::LibrarySearchChanged>(
                            s, std::function<Message(std::string)>([](std::string text) -> Message {
                              return msg::LibrarySearchChanged{text};
                            })));
  search.font_size = 13;
  search.line_height = kLineHeight;
  search.padding = shell::Padding::all(9);
  search.width = Length::fill();
  search.style_role = "text_input";

  std::vector<shell::LabeledOption> options;
  for (std::string_view key : kLibraryFilterKeys) options.push_back({std::string(key), tr(s, key)});
  Element filter =
      shell::pick_list(std::move(options), lib.library_type_filter, tr(s, lib.library_type_filter),
                       gated_ctor<msg::LibraryTypeFilterChanged>(
                           s, std::function<Message(std::string)>([](std::string key) -> Message {
                             return msg::LibraryTypeFilterChanged{key};
                           })));
  filter.font_size = 13;
  filter.line_height = kLineHeight;
  filter.padding = {5, 10, 5, 10};
  filter.style_role = "pick_list";

  Element search_row = shell::row({std::move(search), std::move(filter)}, 12);
  search_row.align_y = shell::Align::Center;
  search_row.width = Length::fill();
  Element checks = shell::row(
      {check(s, t::kShowMissing, lib.library_show_missing != 0,
             gated_ctor<msg::LibraryShowMissingToggled>(
                 s, flag_byte<msg::LibraryShowMissingToggled>())),
       check(s, t::kHistory, history_shown(s),
             gated_ctor<msg::LibraryViewToggled>(s, flag_byte<msg::LibraryViewToggled>()))},
      20);
  checks.align_y = shell::Align::Center;
  Element col = shell::column({std::move(search_row), std::move(checks)}, 10);
  col.width = Length::fill();
  return col;
}

// The card tooltip's box in the state's theme, built once per theme setting.
const ContainerAppearance& tooltip_style(const AppState& s) {
  // The returned reference names this thread's single cached style, whose content changes when a
  // later call sees another theme name.
  thread_local std::optional<std::string> theme;
  thread_local ContainerAppearance style;
  if (theme != s.settings.theme_name) {
    const AppTheme record = app_theme(s);
    style = card_style(*record);
    if (!style.text) style.text = record->palette.text;
    // Stored last, so a build that throws leaves the old name in place and the next call builds
    // again.
    theme = s.settings.theme_name;
  }
  return style;
}

std::string page_label(const AppState& s, std::size_t count, std::size_t page) {
  // page + 1 in decimal digits, so the largest page still reads as its own number.
  std::string shown = std::to_string(page);
  // Adds one from the right, turning trailing nines into zeros. "199" becomes "100" with i at 1,
  // and the leading 1 then steps up to give "200"; "99" becomes "00" with i at 0 and gains a
  // leading 1.
  std::size_t i = shown.size();
  while (i > 0 && shown[i - 1] == '9') shown[--i] = '0';
  if (i == 0)
    shown.insert(shown.begin(), '1');
  else
    ++shown[i - 1];
  // The numbers are filled in before translation, so tr receives the finished text and not the
  // template.
  return tr(s, fmt::format(fmt::runtime(t::kPageLabel), count, shown));
}

}  // namespace

LibraryGrid library_grid(float width) {
  const float w = std::isnan(width) ? 0.0f : width;
  // At least one unit stays available, so a zero, negative or NaN width still gives one column and
  // a positive card width.
  const float avail = std::max(w - 12.0f, 1.0f);
  // One gap is added because n columns have only n - 1 gaps between them.
  const float fit = std::floor((avail + kLibraryGap) / kLibraryColumnWidth);
  // The limit is compared as a float before the cast, since converting a float too large for
  // size_t is undefined.
  const std::size_t columns = fit >= static_cast<float>(kLibraryMaxColumns) ? kLibraryMaxColumns
                              : fit < 1.0f                                  ? 1
                                           : static_cast<std::size_t>(fit);
  // The cards share what the gaps leave over. With a single column and a width of 300, the card
  // takes the full 288.
  const float card = std::max(
      (avail - static_cast<float>(columns - 1) * kLibraryGap) / static_cast<float>(columns), 1.0f);
  return {columns, card};
}

// Drops the items whose record says the file is missing. An item without a record stays, as
// nothing is known of its file yet. The order is kept, and with missing files shown the input
// comes back unchanged.
std::vector<const LibraryItem*> select_uncached_paths(const std::vector<const LibraryItem*>& items,
                                                      const AppState& s) {
  if (s.library.library_show_missing != 0 || s.preview.library_thumbnails.empty()) return items;
  // The missing records are few: one hash look-up per item instead of a walk
  // down the record map, whose path comparisons go element by element.
  // Equal paths hash alike, so this keeps the map's notion of the same path.
  std::unordered_set<fs::path, std::hash<fs::path>> missing;
  for (const auto& [path, record] : s.preview.library_thumbnails)
    if (!record.exists) missing.insert(path);
  if (missing.empty()) return items;
  std::vector<const LibraryItem*> out;
  out.reserve(items.size());
  for (const LibraryItem* item : items)
    if (!missing.contains(item->path)) out.push_back(item);
  return out;
}

// The result is never null: without a store it is a shared empty list. Callers hold it by shared
// pointer, so it stays valid after the memo has moved on to another result.
std::shared_ptr<const std::vector<LibraryItem>> library_matches(const AppState& s) {
  static const auto kNone = std::make_shared<const std::vector<LibraryItem>>();
  const state::StateStore* store = shell::store_of(s);
  if (store == nullptr) return kNone;
  const shell::LibraryRecord& lib = s.library;
  const bool history = history_shown(s);
  const bool show_missing = lib.library_show_missing != 0;
  const std::vector<LibraryItem>& list = history ? store->state.history : store->state.library;
  // Both fingerprints are computed on every call, so even a memo hit walks the list and the
  // records; what it saves is the searching and copying.
  const std::size_t fingerprint = list_fingerprint(list);
  const std::size_t missing = missing_fingerprint(s);
  thread_local MatchMemo memo;
  if (memo.valid && memo.fingerprint == fingerprint && memo.missing == missing &&
      memo.history == history && memo.show_missing == show_missing &&
      memo.query == lib.library_search_text && memo.filter == lib.library_type_filter)
    return memo.items;
  thread_local LoweredPaths lowered;
  // Keyed by the list alone, so a changed query or filter reuses the texts, while switching
  // between library and history refills them. The size is checked as well because search_list
  // indexes the texts by list position.
  if (lowered.texts.size() != list.size() || lowered.fingerprint != fingerprint) {
    lowered.texts.clear();
    lowered.texts.reserve(list.size());
    for (const LibraryItem& item : list)
      lowered.texts.push_back(text::to_lower(paths::to_text(item.path)));
    lowered.fingerprint = fingerprint;
  }
  std::vector<const LibraryItem*> found =
      search_list(list, lowered.texts, lib.library_search_text, lib.library_type_filter);
  // Only a folder can be dropped; most lists have none to look for.
  if (any_folder(found)) found = dedupe_directory_entries(found);
  // Runs after the folder step, so items with missing files still take part in that one.
  const std::vector<const LibraryItem*> kept = select_uncached_paths(found, s);
  auto items = std::make_shared<std::vector<LibraryItem>>();
  items->reserve(kept.size());
  // The items are copied because the pointers lead into the store's list, which may change while
  // the result is still in use.
  for (const LibraryItem* item : kept) items->push_back(*item);
  memo = {true,    fingerprint,  missing,         lib.library_search_text, lib.library_type_filter,
          history, show_missing, std::move(items)};
  return memo.items;
}

// The first test bounds `page`, so the multiplication below cannot overflow. If pages held 10
// items, 20 items would allow a step from page 0 (10 < 20) but not from page 1 (20 < 20 fails).
bool library_next_page_enabled(std::size_t page, std::size_t count) {
  if (page >= count / kLibraryPageSize) return false;
  return (page + 1) * kLibraryPageSize < count;
}

// Gives a half-open range of item indexes. A page beyond the end, perhaps left from a longer list,
// yields an empty range, and testing by division keeps a huge page from overflowing the product.
// If pages held 10 items, page 2 of 25 would be {20, 25}.
std::pair<std::size_t, std::size_t> library_page_span(std::size_t page, std::size_t count) {
  if (page > count / kLibraryPageSize) return {count, count};
  const std::size_t start = page * kLibraryPageSize;
  return {start, std::min(count, start + kLibraryPageSize)};
}

std::optional<std::string> duration_badge(std::optional<double> seconds) {
  // Unknown, infinite, NaN, zero and negative durations get no badge.
  if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0)) return std::nullopt;
  // Rounding up comes before the split into units, so 59.2 seconds reads "01:00" and never
  // "00:60".
  const double up = std::ceil(*seconds);
  constexpr double kLimit = 18446744073709551615.0;  // rounds to 2^64
  // Clamped because casting a double of 2^64 or more to a 64-bit integer is undefined.
  const std::uint64_t whole = up >= kLimit ? UINT64_MAX : static_cast<std::uint64_t>(up);
  const std::uint64_t sec = whole % 60;
  const std::uint64_t min = (whole / 60) % 60;
  if (whole < 3600) return fmt::format("{:02}:{:02}", whole / 60, sec);
  // 3725 seconds gives "1:02:05"; the hours are not padded and have no upper limit of their own.
  return fmt::format("{}:{:02}:{:02}", whole / 3600, min, sec);
}

LibraryCard library_card_model(const AppState& s, const LibraryItem& item, float card_width) {
  LibraryCard c;
  c.path = item.path;
  c.width = card_width;
  // A 16 to 10 shape, as 0.0625 is 1/16: a card 320 wide is 200 high.
  c.height = card_width * 10 * 0.0625f;
  const std::string name = paths::file_name(item.path);
  c.is_folder = item.kind == "directory";
  c.is_audio = audio_kind(item.kind);
  const shell::Thumbnail* record = record_of(s, item.path);
  // A file counts as present until a record says otherwise, so its actions are offered while the
  // thumbnail is still loading.
  c.present = record == nullptr || record->exists;
  const shell::LibraryRecord& lib = s.library;
  // An open menu keeps the card active after the pointer has left it.
  c.active = (lib.library_hover_item && *lib.library_hover_item == item.path) ||
             (lib.library_menu_item && *lib.library_menu_item == item.path);
  c.draggable = c.present && !c.is_folder;

  c.title = truncate_chars(name, kCardTitleChars);
  c.tooltip = name + "\n";
  c.tooltip_style = tooltip_style(s);
  // The caption contains the untranslated kSeconds text, which is swapped here for the current
  // language's.
  if (record != nullptr) c.tooltip += replace_all(record->caption, t::kSeconds, tr(s, t::kSeconds));
  c.type_badge = c.is_folder ? tr(s, t::kCollection) : upper_ascii(item.kind);

  // A frame of the running preview takes precedence over the still image, but only on the card
  // being previewed. Either picture is used only if both the outer value and what it holds are
  // set.
  const shell::LibraryPreview& inline_preview = s.preview.library_preview;
  if (inline_preview.shown && *inline_preview.shown == item.path && inline_preview.frame &&
      *inline_preview.frame)
    c.picture = *inline_preview.frame;
  else if (record != nullptr && record->image && *record->image)
    c.picture = *record->image;
  if (!c.picture) {
    c.glyph = c.is_audio ? t::kGlyphAudio : c.is_folder ? t::kGlyphFolder : t::kGlyphFile;
    // The first true case wins, so a missing file says so whatever its kind, and audio and folders
    // never show kLoading. Only other kinds distinguish a record yet to come from one without an
    // image.
    const std::string_view label = !c.present          ? t::kMissing
                                   : c.is_audio        ? t::kAudio
                                   : c.is_folder       ? t::kFolder
                                   : record == nullptr ? t::kLoading
                                                       : t::kNoPreview;
    c.placeholder = tr(s, label);
  }
  if (record != nullptr && record->info) c.duration = duration_badge(record->info->duration);

  c.menu.path = item.path;
  c.menu.items = menu_items(s, c.present, c.is_audio);
  c.menu.open = lib.library_menu_item && *lib.library_menu_item == item.path;
  c.menu.active = c.active;

  c.on_enter = gated(s, msg::LibraryPreviewToggled{item.path, 1});
  c.on_leave = gated(s, msg::LibraryPreviewToggled{item.path, 0});
  // A card for a missing file gets neither of these handlers, but its hover messages and menu are
  // filled in all the same.
  if (c.present) {
    c.on_double_click = gated(s, msg::OpenOutputFolder{item.path});
    c.on_right_press = gated(s, msg::LibraryMenuToggled{item.path});
  }
  return c;
}

Element library_card(const AppState& s, const LibraryItem& item, float card_width) {
  auto model = std::make_shared<const LibraryCard>(library_card_model(s, item, card_width));
  Element e = shell::custom(std::string(kLibraryCardWidgetType), {}, {});
  // The size must be read here, before the model is moved into the element below.
  e.width = Length::fixed(model->width);
  e.height = Length::fixed(model->height);
  e.custom_model = std::move(model);
  return e;
}

Element library_view(const AppState& s, float width) {
  const LibraryGrid grid = library_grid(width);
  const shell::LibraryRecord& lib = s.library;
  const state::StateStore* store = shell::store_of(s);
  const auto matches = library_matches(s);
  const std::size_t count = matches->size();

  Element title = sized_text(tr(s, t::kTitle), 22, shell::FontWeight::Medium);
  // Clear carries no message while the history is shown, and Undo none without a store or a change
  // to take back. The filling space pushes both buttons to the right edge.
  Element header = shell::row(
      {std::move(title), shell::space(Length::fill(), Length::shrink()),
       header_button(s, t::kClear, history_shown(s) ? std::nullopt : gated(s, msg::ClearLibrary{})),
       header_button(s, t::kUndo,
                     store != nullptr && store->state.library_undo
                         ? gated(s, msg::UndoLibraryChange{})
                         : std::nullopt)},
      8);
  header.align_y = shell::Align::Center;
  header.width = Length::fill();

  std::vector<Element> results;
  if (store != nullptr) {
    const auto [begin, end] = library_page_span(lib.library_page, count);
    std::vector<Element> cards;
    // Keyed by path and its occurrence on the page: the history may list one
    // path twice, and two cards of one key would merge into one.
    std::map<fs::path, std::size_t> seen;
    for (std::size_t i = begin; i < end; ++i) {
      const LibraryItem& item = (*matches)[i];
      Element box = shell::container(library_card(s, item, grid.card_width));
      box.width = Length::fixed(grid.card_width);
      // The counter starts at 0 for each path, so a path listed twice gets keys ending in "#0" and
      // "#1".
      box.key = paths::to_text(item.path) + "#" + std::to_string(seen[item.path]++);
      box.children.front().key = box.key;
      cards.push_back(std::move(box));
    }
    Element wrap = shell::wrap_row(std::move(cards), kLibraryGap);
    wrap.width = Length::fill();
    results.push_back(std::move(wrap));
    if (count == 0) {
      Element empty = localized_caption(s, t::kEmpty);
      empty.font_size = 14;
      results.push_back(std::move(empty));
    }
  } else {
    // Without a store, the setting is expected to hold a text to show in place of the cards;
    // std::get throws if it holds anything else.
    results.push_back(sized_text(std::get<std::string>(s.settings.state_store), 13));
  }
  Element content = shell::column(std::move(results), kLibraryGap);
  content.width = Length::fill();
  Element scroll = shell::scrollable(std::string(kLibraryResultsId), std::move(content));
  scroll.width = Length::fill();
  // The results take the height that is left, and the header, controls and paging row sit outside
  // the scrolled area.
  scroll.height = Length::fill();

  // kPrevious has no message on page 0, so no step below the first page is offered. The page is
  // counted from zero here, and page_label adds the one.
  Element paging = shell::row(
      {header_button(s, t::kPrevious,
                     lib.library_page != 0 ? gated(s, msg::LibraryPageStep{-1}) : std::nullopt),
       sized_text(page_label(s, count, lib.library_page), 12),
       header_button(s, t::kNext,
                     library_next_page_enabled(lib.library_page, count)
                         ? gated(s, msg::LibraryPageStep{1})
                         : std::nullopt)},
      12);
  paging.align_y = shell::Align::Center;

  Element screen =
      shell::column({std::move(header), controls(s), std::move(scroll), std::move(paging)}, 14);
  screen.width = Length::fill();
  screen.height = Length::fill();
  return screen;
}

}  // namespace velk::views
