#include "engine/file_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/percent_encoding.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/process.hpp"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kVideoExtensions = {"webm", "mp4", "mov",
                                                              "mkv",  "avi", "gif"};
constexpr std::array<std::string_view, 7> kImageExtensions = {"png", "jpg",  "jpeg", "exr",
                                                              "tif", "tiff", "dpx"};

// The ShowItems call only asks the running file manager over the bus and
// answers at once; its exit status decides the fallback.
constexpr std::chrono::seconds kShowItemsTimeLimit{10};
constexpr std::size_t kShowItemsOutputLimit = 262144;
// How long an opener is waited for: one that fails (no file manager to
// start) has ended by then; one still running is taken to be showing it.
constexpr std::chrono::milliseconds kOpenerWait{2000};
// How long a reveal waits for its ShowItems call and fallback to tell how
// they went before it returns (they carry on behind).
constexpr std::chrono::milliseconds kRevealWait{4000};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Components of a path as compared component by component: repeated and
// trailing separators and non-leading "." do not count.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  bool first = true;
  for (const fs::path& part : p) {
    const std::string& s = part.native();
    if (s.empty() || (s == "." && !first)) continue;
    out.push_back(s);
    first = false;
  }
  return out;
}

// An executable file named `name` in a folder of PATH.
std::optional<fs::path> find_on_path(std::string_view name) {
  auto path_var = platform::env("PATH");
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  while (true) {
    auto sep = rest.find(platform::kPathListSeparator);
    std::string_view dir = rest.substr(0, sep);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(name);
      std::error_code ec;
      fs::file_status st = fs::status(candidate, ec);
      constexpr auto kAnyExec =
          fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
      if (!ec && fs::is_regular_file(st) && (st.permissions() & kAnyExec) != fs::perms::none) {
        return candidate;
      }
    }
    if (sep == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(sep + 1);
  }
}

struct Launch {
  fs::path program;
  std::vector<std::string> args;
};

// The command that opens a folder in the file manager.
std::optional<Launch> opener_for(const fs::path& folder) {
  if (auto xdg = find_on_path("xdg-open")) return Launch{*xdg, {folder.string()}};
  if (auto gio = find_on_path("gio")) return Launch{*gio, {"open", folder.string()}};
  return std::nullopt;
}

// Starts the opener and waits briefly for it. The opener may stay in the
// foreground of the file manager it starts, or leave it running behind:
// either way it must hold none of our pipes and be out of reach of our group
// kills. One that ends failing within the wait is reported, as run_tool
// reports a tool (no error output: a detached opener has none).
Result<void> launch(const Launch& opener) {
  auto ended = launch_detached_watched(opener.program, opener.args, kOpenerWait);
  if (!ended) return fail(std::move(ended).error());
  if (*ended && !(*ended)->success()) {
    return fail(fmt::format("{}{}): {}", process_text::kToolFailedPrefix,
                            platform::exit_status_text(**ended), paths::file_name(opener.program)));
  }
  return ok();
}

// Asks the file manager to show an item on a detached thread; when the call
// fails, starts `fallback` instead. The caller waits up to kRevealWait for
// the outcome (a missing file manager shows within it) and is told ok when
// it takes longer. The thread owns copies of both commands.
Result<void> show_items_detached(Launch show, std::optional<Launch> fallback) {
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> told = outcome->get_future();
  try {
    std::thread([show = std::move(show), fallback = std::move(fallback), outcome] {
      CancelFlag never;
      auto r = run_tool(show.program, show.args, never, kShowItemsTimeLimit, kShowItemsOutputLimit);
      if (!r && fallback) {
        outcome->set_value(launch(*fallback));
      } else {
        outcome->set_value(r ? ok() : Result<void>(fail(std::move(r).error())));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(platform::os_error_text(e.code().value()));
  }
  if (told.wait_for(kRevealWait) != std::future_status::ready) return ok();
  return told.get();
}

// "file://" and the absolute path, each component percent-encoded.
std::string file_uri(const fs::path& absolute) {
  std::string uri = "file://";
  for (const std::string& c : components(absolute.relative_path())) {
    uri += "/";
    uri += percent_encode(c);
  }
  if (uri.size() == 7) uri += "/";
  return uri;
}

}  // namespace

Result<std::optional<std::vector<fs::path>>> list_media_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  std::vector<fs::path> images;
  std::size_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (++count > kMediaFolderEntryLimit) return fail(std::string(file_actions_text::kLargeFolder));
    fs::file_status st = it->symlink_status(ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    if (fs::is_directory(st) || fs::is_symlink(st)) continue;
    std::string ext = text::ascii_lower(paths::extension(it->path().filename()));
    if (contains(kVideoExtensions, ext)) return std::optional<std::vector<fs::path>>();
    if (contains(kImageExtensions, ext)) images.push_back(it->path());
  }
  if (ec) return fail(platform::os_error_text(ec.value()));
  if (images.empty()) return std::optional<std::vector<fs::path>>();
  std::sort(images.begin(), images.end());
  return std::optional<std::vector<fs::path>>(std::move(images));
}

std::vector<const state::LibraryItem*> dedupe_directory_entries(
    const std::vector<const state::LibraryItem*>& items) {
  using Components = std::vector<std::string>;
  using Key = std::tuple<Components, std::uint64_t, std::optional<Components>>;
  auto source_key = [](const std::optional<fs::path>& s) {
    return s ? std::optional<Components>(components(*s)) : std::nullopt;
  };
  std::set<Key> file_parents;
  for (const state::LibraryItem* item : items) {
    if (item->kind == "directory") continue;
    Components parent = components(item->path);
    // "/" and "" have no parent folder; "a" has the empty one.
    if (parent.empty() || (parent.size() == 1 && item->path.has_root_directory())) continue;
    parent.pop_back();
    file_parents.emplace(std::move(parent), item->created_at, source_key(item->source));
  }
  std::vector<const state::LibraryItem*> kept;
  for (const state::LibraryItem* item : items) {
    if (item->kind == "directory" &&
        file_parents.count(
            Key(components(item->path), item->created_at, source_key(item->source))) != 0) {
      continue;
    }
    kept.push_back(item);
  }
  return kept;
}

Result<void> open_in_explorer(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  auto opener = opener_for(canonical);
  if (!opener) return fail(platform::os_error_text(ENOENT));
  return launch(*opener);
}

Result<void> reveal_in_explorer(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) {
    return fail(std::string(file_actions_text::kPathNotFound));
  }
  auto absolute = paths::absolute_cli_path(path);
  if (!absolute) return fail(absolute.error());
  // The fallback shows the folder that holds the entry as named (a link is
  // shown where it lies, not where it points).
  fs::path holder = fs::canonical(paths::parent(*absolute), ec);
  std::optional<Launch> open_holder;
  if (!ec) open_holder = opener_for(holder);
  if (auto gdbus = find_on_path("gdbus")) {
    Launch show{
        *gdbus,
        {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
         "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
         "['" + file_uri(*absolute) + "']", "''"}};
    if (open_holder) return show_items_detached(std::move(show), std::move(open_holder));
    // With nothing to fall back to, the call's own outcome is the answer.
    CancelFlag never;
    auto shown =
        run_tool(show.program, show.args, never, kShowItemsTimeLimit, kShowItemsOutputLimit);
    if (!shown) return fail(std::move(shown).error());
    return ok();
  }
  if (ec) return fail(platform::os_error_text(ec.value()));
  if (!open_holder) return fail(platform::os_error_text(ENOENT));
  return launch(*open_holder);
}

Result<std::string> read_gif_for_clipboard(const fs::path& path) {
  if (text::ascii_lower(paths::extension(path)) != "gif") {
    return fail(std::string(file_actions_text::kGifOnly));
  }
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  // Only a regular file is read: a folder, and also a device or pipe that
  // would never end, is refused like an oversized file.
  if (!fs::is_regular_file(st)) return fail(std::string(file_actions_text::kGifMissingOrTooLarge));
  auto read = file_ops::read_bounded(path, kGifClipboardLimit);
  if (!read) return fail(read.error());
  if (read->too_large) return fail(std::string(file_actions_text::kGifMissingOrTooLarge));
  std::string_view head = std::string_view(read->bytes).substr(0, 6);
  if (head != "GIF87a" && head != "GIF89a")
    return fail(std::string(file_actions_text::kGifInvalid));
  return std::move(read->bytes);
}

Result<void> copy_gif_to_clipboard(const fs::path& path) {
  auto bytes = read_gif_for_clipboard(path);
  if (!bytes) return fail(std::move(bytes).error());
  return fail(std::string(file_actions_text::kGifClipboardUnsupported));
}

}  // namespace velk
