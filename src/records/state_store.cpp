/*
 * Turns the application state into JSON text and back, and keeps the copy in memory and the file
 * on disk in step. Loading runs from load_state through the size checks, json::parse and
 * read_state to the record readers; each reader opens a view on its value, then lets
 * for_each_field hand the present fields to a lambda. Saving runs the other way, from
 * state_to_json to an atomic write. The functions that change the library or presets edit the
 * StateStore first and then call save_state, which writes the whole document each time.
 */
#include "records/state_store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/identity.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"

namespace velk::state {

namespace {

using ojson = nlohmann::ordered_json;

// The order is part of the format: position i of the array form is read as field i. The last name
// also matters to read_state, whose lambda tests the others and treats whatever is left as
// library_undo, so a new field needs its own branch there.
constexpr std::array<std::string_view, 6> kStateFields = {"schema",  "library",  "history",
                                                          "presets", "settings", "library_undo"};
constexpr std::array<std::string_view, 10> kSettingsFields = {
    "language",    "theme",   "background_image", "crf",           "output_dir",
    "ocio_config", "workers", "retries",          "auto_copy_gif", "error_reporting_enabled"};
constexpr std::array<std::string_view, 2> kPresetFields = {"name", "options"};
constexpr std::array<std::string_view, 4> kLibraryItemFields = {"path", "source", "created_at",
                                                                "kind"};

// A crashed save leaves its temporary file; one this old is no live save's.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(1);

// ---- reading -------------------------------------------------------------

// Calls fn(key, value) for each present field: array elements in order, or
// object members in document order (unknown keys are skipped). Duplicates
// were refused when the view was opened.
template <class Fn>
Result<void> for_each_field(const json::Value& v, std::span<const std::string_view> fields,
                            Fn&& fn) {
  // The loop stops at the shorter of the two lists and reports neither missing nor surplus
  // elements. A field without an element keeps the value the record was constructed with.
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.items().size() && i < fields.size(); ++i) {
      if (auto r = fn(fields[i], v.items()[i]); !r) return r;
    }
    return ok();
  }
  // Fields are read in the order of the document, so with two bad values the one that stands first
  // decides the error.
  for (const auto& m : v.members()) {
    for (const auto key : fields) {
      if (m.key() == key) {
        if (auto r = fn(key, m.value); !r) return r;
        break;
      }
    }
  }
  return ok();
}

// The destination is written only after the getter succeeded. The cast checks no range, so the
// getter has to match the field's width, as get_u8 does for the uint8_t `crf`.
template <class T, class Get>
Result<void> assign(T& dst, const json::Value& v, Get get) {
  auto r = get(v);
  if (!r) return fail(std::move(r).error());
  dst = static_cast<T>(std::move(*r));
  return ok();
}

Result<void> assign_path(fs::path& dst, const json::Value& v) {
  auto s = json::get_string(v);
  if (!s) return fail(std::move(s).error());
  dst = fs::path(std::move(*s));
  return ok();
}

Result<void> assign_optional_path(std::optional<fs::path>& dst, const json::Value& v) {
  if (v.is_null()) {
    dst.reset();
    return ok();
  }
  fs::path p;
  if (auto r = assign_path(p, v); !r) return r;
  dst = std::move(p);
  return ok();
}

// Elements are collected in a local vector and moved over at the end, so a bad element leaves
// `dst` as it was. On success the old content is replaced, not extended.
template <class T, class ReadOne>
Result<void> assign_list(std::vector<T>& dst, const json::Value& v, ReadOne read_one) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) {
    auto r = read_one(item);
    if (!r) return fail(std::move(r).error());
    out.push_back(std::move(*r));
  }
  dst = std::move(out);
  return ok();
}

// Presence check of required fields after the present ones were read.
Result<void> require_all(const json::StructView& view, std::span<const std::string_view> keys) {
  // The first missing key in the order of `keys` decides the message, whatever the order in the
  // document.
  for (const auto key : keys) {
    if (auto r = view.require(key); !r) return fail(std::move(r).error());
  }
  return ok();
}

// ---- writing -------------------------------------------------------------

Result<ojson> path_json(const fs::path& p) {
  auto t = json_writer::path_text(p);
  if (!t) return fail(std::move(t).error());
  return ojson(std::move(*t));
}

Result<ojson> optional_path_json(const std::optional<fs::path>& p) {
  if (!p) return ojson(nullptr);
  return path_json(*p);
}

Result<ojson> item_json(const LibraryItem& item) {
  auto path = path_json(item.path);
  if (!path) return fail(std::move(path).error());
  auto source = optional_path_json(item.source);
  if (!source) return fail(std::move(source).error());
  ojson j = ojson::object();
  // ordered_json keeps insertion order, so these assignments fix the key order in the file. It has
  // to stay that of kLibraryItemFields for both forms to agree.
  j["path"] = std::move(*path);
  j["source"] = std::move(*source);
  j["created_at"] = item.created_at;
  j["kind"] = item.kind;
  return j;
}

Result<ojson> items_json(const std::vector<LibraryItem>& items) {
  ojson list = ojson::array();
  // The JSON type has no reserve of its own, so the space is reserved on the underlying array.
  list.get_ref<ojson::array_t&>().reserve(items.size());
  for (const auto& item : items) {
    auto j = item_json(item);
    if (!j) return fail(std::move(j).error());
    list.push_back(std::move(*j));
  }
  return list;
}

// The three optional paths are converted first because they are the only fields that can fail; the
// object is then filled in one go.
Result<ojson> settings_json(const Settings& s) {
  auto background = optional_path_json(s.background_image);
  if (!background) return fail(std::move(background).error());
  auto output_dir = optional_path_json(s.output_dir);
  if (!output_dir) return fail(std::move(output_dir).error());
  auto ocio = optional_path_json(s.ocio_config);
  if (!ocio) return fail(std::move(ocio).error());
  ojson j = ojson::object();
  j["language"] = s.language;
  j["theme"] = s.theme;
  j["background_image"] = std::move(*background);
  j["crf"] = s.crf;
  j["output_dir"] = std::move(*output_dir);
  j["ocio_config"] = std::move(*ocio);
  j["workers"] = s.workers;
  j["retries"] = s.retries;
  j["auto_copy_gif"] = s.auto_copy_gif;
  j["error_reporting_enabled"] = s.error_reporting_enabled;
  return j;
}

// ---- store ---------------------------------------------------------------

std::string error_code_text(const std::error_code& ec) {
  // Only the number is passed on and the category is dropped, so this suits operating system codes
  // such as those from the filesystem calls here.
  return platform::os_error_text(ec.value());
}

// Matches ".tmp" plus six ASCII letters or digits, 10 characters in all: ".tmpA1b2C3" passes,
// while ".tmp-12345" has the right length but fails on the dash. The length test comes first,
// which keeps substr(4) in range.
bool is_temporary_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (const char c : name.substr(4)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Removes temporary files that a crashed save left behind; errors are ignored.
void remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  // Iterating an empty path would fail, whereas the save treats an empty folder as the current
  // one.
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // Taken from the clock of file_time_type, because last_write_time values can only be subtracted
  // from times of that same clock.
  const auto now = fs::file_time_type::clock::now();
  // `ec` is shared with the calls in the body. increment resets it on success, so a file that
  // could not be examined or removed does not end the scan.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (!is_temporary_name(p.filename().native())) continue;
    if (!file_ops::is_regular_nofollow(p)) continue;
    const auto modified = fs::last_write_time(p, ec);
    // A younger file may belong to a save that another process is still making. One aged 59
    // seconds stays and one aged exactly 60 goes; a time in the future gives a negative age and
    // stays too.
    if (ec || now - modified < kStaleTemporaryAge) continue;
    fs::remove(p, ec);
  }
}

bool same_path(const fs::path& a, const fs::path& b) { return paths::equal_components(a, b); }

}  // namespace

Settings default_settings() { return Settings{}; }

State default_state() { return State{}; }

Result<std::string> state_to_json(const State& state) {
  auto library = items_json(state.library);
  if (!library) return fail(std::move(library).error());
  auto history = items_json(state.history);
  if (!history) return fail(std::move(history).error());
  auto settings = settings_json(state.settings);
  if (!settings) return fail(std::move(settings).error());
  // An absent snapshot becomes null and an empty one becomes []. read_state keeps the two apart:
  // null means there is nothing to undo, [] means undo has an empty list to restore.
  ojson undo = nullptr;
  if (state.library_undo) {
    auto u = items_json(*state.library_undo);
    if (!u) return fail(std::move(u).error());
    undo = std::move(*u);
  }
  ojson presets = ojson::array();
  for (const auto& p : state.presets) {
    ojson j = ojson::object();
    j["name"] = p.name;
    // The options tree keeps its keys in byte order at every level.
    j["options"] = ojson(p.options);
    presets.push_back(std::move(j));
  }
  ojson doc = ojson::object();
  doc["schema"] = state.schema;
  doc["library"] = std::move(*library);
  doc["history"] = std::move(*history);
  doc["presets"] = std::move(presets);
  doc["settings"] = std::move(*settings);
  doc["library_undo"] = std::move(undo);
  return json_writer::dump_indented(doc);
}

Result<LibraryItem> read_library_item(const json::Value& v) {
  auto view = json::StructView::open(v, "LibraryItem", kLibraryItemFields);
  if (!view) return fail(std::move(view).error());
  LibraryItem out;
  // Present fields are read before the required ones are checked, so a bad value is reported ahead
  // of a missing key.
  auto r = for_each_field(v, kLibraryItemFields, [&](std::string_view key, const json::Value& f) {
    if (key == "path") return assign_path(out.path, f);
    if (key == "source") return assign_optional_path(out.source, f);
    if (key == "created_at") return assign(out.created_at, f, json::get_u64);
    return assign(out.kind, f, json::get_string);
  });
  if (!r) return fail(std::move(r).error());
  // In the array form `source` may be null but not left out.
  static constexpr std::array<std::string_view, 3> kObjectRequired = {"path", "created_at", "kind"};
  // The array form needs all four positions, as in ["a.gif", null, 0, "gif"]. An object may leave
  // out `source`, which then stays empty.
  if (v.is_array()) {
    if (auto req = require_all(*view, kLibraryItemFields); !req)
      return fail(std::move(req).error());
  } else if (auto req = require_all(*view, kObjectRequired); !req) {
    return fail(std::move(req).error());
  }
  return out;
}

Result<Preset> read_preset(const json::Value& v) {
  auto view = json::StructView::open(v, "Preset", kPresetFields);
  if (!view) return fail(std::move(view).error());
  Preset out;
  auto r = for_each_field(v, kPresetFields, [&](std::string_view key, const json::Value& f) {
    if (key == "name") return assign(out.name, f, json::get_string);
    // Any JSON value is taken as it is, with no check of its type here.
    out.options = json::to_nlohmann(f);
    return ok();
  });
  if (!r) return fail(std::move(r).error());
  // Both fields are required in either form, so a preset without options is refused rather than
  // given empty ones.
  if (auto req = require_all(*view, kPresetFields); !req) return fail(std::move(req).error());
  return out;
}

// Nothing is required here: a missing key keeps its member initializer. {"crf": 20} gives crf 20
// with language "ko" and workers 2.
Result<Settings> read_settings(const json::Value& v) {
  auto view = json::StructView::open(v, "Settings", kSettingsFields);
  if (!view) return fail(std::move(view).error());
  Settings out;
  auto r = for_each_field(v, kSettingsFields, [&](std::string_view key, const json::Value& f) {
    if (key == "language") return assign(out.language, f, json::get_string);
    if (key == "theme") return assign(out.theme, f, json::get_string);
    if (key == "background_image") return assign_optional_path(out.background_image, f);
    if (key == "crf") return assign(out.crf, f, json::get_u8);
    if (key == "output_dir") return assign_optional_path(out.output_dir, f);
    if (key == "ocio_config") return assign_optional_path(out.ocio_config, f);
    if (key == "workers") return assign(out.workers, f, json::get_u64);
    if (key == "retries") return assign(out.retries, f, json::get_u64);
    if (key == "auto_copy_gif") return assign(out.auto_copy_gif, f, json::get_bool);
    return assign(out.error_reporting_enabled, f, json::get_bool);
  });
  if (!r) return fail(std::move(r).error());
  return out;
}

Result<State> read_state(std::string_view bytes) {
  auto tree = json::parse(bytes);
  if (!tree) return fail(std::move(tree).error());
  // `v` refers into `tree`, which therefore has to outlive all the reading below.
  const json::Value& v = *tree;
  auto view = json::StructView::open(v, "State", kStateFields);
  if (!view) return fail(std::move(view).error());
  State out;
  // No field is required. A document without "schema" keeps the initial 1 and so passes the
  // version check in load_state.
  auto r = for_each_field(v, kStateFields, [&](std::string_view key, const json::Value& f) {
    if (key == "schema") return assign(out.schema, f, json::get_u32);
    if (key == "library") return assign_list(out.library, f, read_library_item);
    if (key == "history") return assign_list(out.history, f, read_library_item);
    if (key == "presets") return assign_list(out.presets, f, read_preset);
    if (key == "settings") return assign(out.settings, f, read_settings);
    if (f.is_null()) {
      out.library_undo.reset();
      return ok();
    }
    std::vector<LibraryItem> undo;
    // assign_list fills a plain vector, so the list is read into a local one and placed in the
    // optional only when every item was valid.
    if (auto u = assign_list(undo, f, read_library_item); !u) return u;
    out.library_undo = std::move(undo);
    return ok();
  });
  if (!r) return fail(std::move(r).error());
  return out;
}

fs::path state_dir() {
  // A variable set to an empty string still returns here, as an empty path, and does not fall
  // through to the choices below.
  if (auto dir = platform::env("VELK_STATE_DIR")) return fs::path(*dir);
  const fs::path name(identity::kFullName);
  // Tested on every platform, so where it is set it wins over XDG_DATA_HOME and HOME.
  if (auto local = platform::env("LOCALAPPDATA")) return fs::path(*local) / name;
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (auto xdg = platform::env("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) {
    return fs::path(*xdg) / name;
  }
  if (auto home = platform::env("HOME")) return fs::path(*home) / ".local" / "share" / name;
  return shared_temp_state_dir();
}

fs::path shared_temp_state_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // The lookup can fail, for instance when the configured temporary folder does not exist. User
  // 1000 then gets "/tmp/velk-1000".
  if (ec) tmp = "/tmp";
  return tmp / ("velk-" + std::to_string(platform::effective_uid()));
}

file_ops::FolderTrust state_folder_trust(const fs::path& folder) {
  // The path is built anew and compared by its components without asking the file system, so
  // callers should pass it in the form shared_temp_state_dir() returns. prepare_state_folder makes
  // the same test, and the two must agree.
  return folder == shared_temp_state_dir() ? file_ops::FolderTrust::Private
                                           : file_ops::FolderTrust::OwnerOnlyWrites;
}

Result<void> prepare_state_folder(const fs::path& folder) {
  if (folder == shared_temp_state_dir()) return file_ops::ensure_private_folder(folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Success is judged by `ec`, because create_directories also returns false when the folder
  // already exists.
  if (ec) return fail(error_code_text(ec));
  return ok();
}

Result<StateStore> load_state(const fs::path& folder) {
  std::error_code ec;
  // An empty folder (an empty VELK_STATE_DIR) is the current folder.
  if (!folder.empty()) {
    if (auto made = prepare_state_folder(folder); !made) return fail(std::move(made).error());
  }
  const fs::path target = folder / kStateFileName;
  const fs::file_status st = fs::status(target, ec);
  if (ec || !fs::exists(st)) return StateStore{folder, default_state()};
  const std::uintmax_t size = fs::file_size(target, ec);
  // A directory of that name is let through, leaving the outcome to read_bounded.
  if (ec && ec != std::errc::is_a_directory) return fail(error_code_text(ec));
  if (!ec && size > kMaxStateBytes) return fail(std::string(kFileTooLarge));
  auto read = file_ops::read_bounded(target, kMaxStateBytes);
  if (!read) return fail(std::move(read).error());
  // Checked again because the file can grow between the size query and the read. The limit is
  // 16777216 bytes; one byte more is refused.
  if (read->too_large) return fail(std::string(kFileTooLarge));
  auto parsed = read_state(read->bytes);
  if (!parsed) return fail(state_parse_error_message(parsed.error()));
  // The version is looked at only after the whole document was read, so a file of another schema
  // whose fields do not fit reports a parse failure instead.
  if (parsed->schema != 1) return fail(std::string(kUnsupportedSchema));
  return StateStore{folder, std::move(*parsed)};
}

Result<void> save_state(const StateStore& store) {
  auto bytes = state_to_json(store.state);
  if (!bytes) return fail(std::move(bytes).error());
  // Tested before the disk is touched, with the same limit as in load_state.
  if (bytes->size() > kMaxStateBytes) return fail(std::string(kSaveTooLarge));
  auto written =
      file_ops::write_atomic(store.folder / kStateFileName, *bytes, file_ops::Durability::Durable);
  if (!written) return written;
  // Runs only once the new file is in place, and its errors are dropped, so cleaning up cannot
  // turn a finished save into a failure.
  remove_stale_temporaries(store.folder);
  return ok();
}

Result<void> clear_library(StateStore& store) {
  // With library [A, B] and snapshot [C], the snapshot becomes [A, B] and the library empty. If
  // the save fails, the change stays in memory, unlike in save_preset.
  store.state.library_undo = std::move(store.state.library);
  store.state.library.clear();
  return save_state(store);
}

Result<void> remove_library_item(StateStore& store, const fs::path& path) {
  auto& library = store.state.library;
  // The copy must come before the erase. `path` must not refer into the library or the snapshot,
  // since both lists are altered while it is still needed.
  store.state.library_undo = library;
  std::erase_if(library, [&](const LibraryItem& item) { return same_path(item.path, path); });
  return save_state(store);
}

Result<void> undo_library_change(StateStore& store) {
  std::optional<std::vector<LibraryItem>> snapshot = std::move(store.state.library_undo);
  // A moved-from optional still holds a value, so without the reset an emptied snapshot would be
  // saved as [] instead of null.
  store.state.library_undo.reset();
  if (snapshot) {
    std::vector<LibraryItem> restored = std::move(*snapshot);
    // With snapshot [A, B] and current library [C, B], the result is [A, B, C]. The search covers
    // entries appended by earlier rounds too, so a path added twice since the snapshot is kept
    // once.
    for (auto& item : store.state.library) {
      const bool present = std::any_of(restored.begin(), restored.end(), [&](const LibraryItem& r) {
        return same_path(r.path, item.path);
      });
      if (!present) restored.push_back(std::move(item));
    }
    store.state.library = std::move(restored);
  }
  return save_state(store);
}

Result<void> save_preset(StateStore& store, std::string_view name, nlohmann::json options) {
  // `trimmed` is a view into `name`, which must not point into the stored presets: the erase below
  // runs before the text is copied.
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail(std::string(kEmptyPresetName));
  std::vector<Preset> previous = store.state.presets;
  auto& presets = store.state.presets;
  // Replacing also moves the preset to the end: with [A, B], saving " A " gives [B, A]. Names
  // differing only in case are separate presets.
  std::erase_if(presets, [&](const Preset& p) { return p.name == trimmed; });
  presets.push_back(Preset{std::string(trimmed), std::move(options)});
  auto saved = save_state(store);
  if (!saved) {
    presets = std::move(previous);
    return saved;
  }
  return ok();
}

std::string state_parse_error_message(std::string_view error) {
  // The prefix already ends in a colon and a space, so the texts are simply joined; the two
  // functions below work the same way.
  return std::string(kParseFailedPrefix) + std::string(error);
}

std::string batch_report_error_message(std::string_view error) {
  return std::string(kBatchReportErrorPrefix) + std::string(error);
}

std::string result_check_error_message(std::string_view error) {
  return std::string(kResultCheckErrorPrefix) + std::string(error);
}

}  // namespace velk::state
