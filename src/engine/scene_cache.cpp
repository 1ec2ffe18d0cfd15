/*
 * Answers a scene analysis request from a JSON entry on disk when a fitting one exists, and
 * otherwise runs find_scene_cuts and stores its result. The source file, the detector program and
 * the settings form an identity, whose hash names the entry and whose full value is stored inside
 * it. An entry is used only after it parses, its identity matches and its lists pass the
 * validators. The identity is built again after a cache read or an analysis, so a result is not
 * returned for files seen to change meanwhile. Nothing is kept in memory between calls; the cache
 * folder is the only shared state.
 */
#include "engine/scene_cache.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"

namespace velk {

namespace fs = std::filesystem;

namespace {

// These keys must agree with the ones write_scene_cache prints, or stored entries could not be
// read back.
constexpr std::array<std::string_view, 3> kManifestFields = {"identity", "scenes", "cuts"};
// The same holds for these keys and the format string in identity_text.
constexpr std::array<std::string_view, 11> kIdentityFields = {
    "version",   "source",  "size",     "modified",      "duration",         "fps",
    "threshold", "minimum", "detector", "detector_size", "detector_modified"};
// In seconds, so boundaries may differ by one microsecond and still count as equal.
constexpr double kTolerance = 0.000001;
// A list of exactly 100000 scenes still passes. The limit also applies to a fresh analysis, which
// then fails instead of being stored.
constexpr std::size_t kMaxScenes = 100000;

std::string cancelled() { return std::string(process_text::kCancelled); }

// File contents are never read for the identity: canonical path, size and modification time alone
// decide whether a file counts as unchanged.
struct FileFacts {
  fs::path canonical;
  std::uint64_t size = 0;
  json::u128 modified = 0;
};

// The epoch of file_clock depends on the library, so the time is first converted to the system
// clock. A time before 1970 becomes 0, because casting a negative count to the unsigned type would
// give a huge value.
json::u128 unix_nanoseconds(fs::file_time_type t) {
  auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<json::u128>(ns);
}

// Resolves links, so a file reached through a link or directly gets the same identity. The path
// must exist, so a missing file fails here.
Result<fs::path> canonical_path(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return c;
}

// Attributes of an already canonical path (so never a link itself).
Result<FileFacts> file_facts(fs::path canonical) {
  std::error_code ec;
  fs::file_status st = fs::status(canonical, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // Only a regular file has a size and a time that describe its content.
  if (!fs::is_regular_file(st)) return fail(std::string(scene_cache_text::kNotAFile));
  FileFacts facts;
  facts.size = fs::file_size(canonical, ec);
  if (ec) return fail(platform::os_error_text(ec));
  fs::file_time_type t = fs::last_write_time(canonical, ec);
  if (ec) return fail(platform::os_error_text(ec));
  facts.modified = unix_nanoseconds(t);
  // Moved last, because the queries above still need the path.
  facts.canonical = std::move(canonical);
  return facts;
}

// The result already carries its quotes and escapes, which is why identity_text puts no quotes
// around the two paths.
Result<std::string> json_string(const fs::path& p) {
  auto text = json_writer::path_text(p);
  if (!text) return fail(text.error());
  return nlohmann::json(*text).dump();
}

// Doubled braces print as single ones. The four floating-point values are already integers here
// (their bit patterns), so they come back from the text exactly, with no decimal rounding.
Result<std::string> identity_text(const SceneCacheIdentity& id) {
  auto source = json_string(id.source);
  if (!source) return fail(source.error());
  auto detector = json_string(id.detector);
  if (!detector) return fail(detector.error());
  return fmt::format(
      "{{\"version\":{},\"source\":{},\"size\":{},\"modified\":{},\"duration\":{},\"fps\":{},"
      "\"threshold\":{},\"minimum\":{},\"detector\":{},\"detector_size\":{},"
      "\"detector_modified\":{}}}",
      id.version, *source, id.size, json::to_decimal(id.modified), id.duration, id.fps,
      id.threshold, id.minimum, *detector, id.detector_size,
      json::to_decimal(id.detector_modified));
}

// `get` is the json getter matching the type of `out`. On failure `out` keeps its old value.
template <class T, class Get>
Result<void> read_number(const json::StructView& view, std::string_view key, T& out, Get get) {
  auto v = view.require(key);
  if (!v) return fail(v.error());
  auto n = get(**v);
  if (!n) return fail(n.error());
  out = *n;
  return ok();
}

Result<void> read_path(const json::StructView& view, std::string_view key, fs::path& out) {
  auto v = view.require(key);
  if (!v) return fail(v.error());
  auto s = json::get_string(**v);
  if (!s) return fail(s.error());
  out = fs::path(std::move(*s));
  return ok();
}

Result<SceneCacheIdentity> read_identity(const json::Value& value) {
  auto view = json::StructView::open(value, "Identity", kIdentityFields);
  if (!view) return fail(view.error());
  SceneCacheIdentity id;
  // The braced list runs all the reads, in order, before the loop body starts. The loop then
  // reports the first failure in field order, and the partly filled `id` is dropped.
  for (auto r :
       {read_number(*view, "version", id.version, json::get_u32),
        read_path(*view, "source", id.source), read_number(*view, "size", id.size, json::get_u64),
        read_number(*view, "modified", id.modified, json::get_u128),
        read_number(*view, "duration", id.duration, json::get_u64),
        read_number(*view, "fps", id.fps, json::get_u64),
        read_number(*view, "threshold", id.threshold, json::get_u64),
        read_number(*view, "minimum", id.minimum, json::get_u64),
        read_path(*view, "detector", id.detector),
        read_number(*view, "detector_size", id.detector_size, json::get_u64),
        read_number(*view, "detector_modified", id.detector_modified, json::get_u128)}) {
    if (!r) return fail(r.error());
  }
  return id;
}

// The stored entry, when it is readable, consistent and made for `identity`.
std::optional<SceneCacheManifest> usable_entry(const fs::path& file,
                                               const SceneCacheIdentity& identity,
                                               double duration) {
  // An entry that is a link is never followed: it may point anywhere.
  auto read = file_ops::read_bounded(file, kSceneCacheReadLimit, /*nofollow=*/true);
  // A missing, unreadable or oversized file is an ordinary miss, as is a parse failure below: the
  // caller analyses again and the new entry replaces the old one.
  if (!read || read->too_large) return std::nullopt;
  auto manifest = read_scene_cache(read->bytes);
  if (!manifest) return std::nullopt;
  // Two identities may share a hash and so a file name, so the stored identity is compared in
  // full. The lists are checked too, since text that parses can still hold times that do not fit
  // this media.
  if (!scene_cache_identity_eq(manifest->identity, identity) ||
      !validate_scene_list(manifest->scenes, duration) ||
      !validate_scene_cuts(manifest->cuts, manifest->scenes)) {
    return std::nullopt;
  }
  return std::move(*manifest);
}

// Writes the entry to a fresh ".tmp" file beside `target` and renames it over
// `target` (no flush: a lost entry only costs a new analysis).
Result<void> store_entry(const fs::path& folder, const fs::path& target,
                         const SceneCacheManifest& manifest, const CancelFlag& cancel) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  std::string bytes;
  if (auto w = write_scene_cache(bytes, manifest); !w) return fail(w.error());

  fs::path tmp;
  platform::UniqueFd fd;
  for (;;) {
    // The temporary file lies in the cache folder itself, so the rename stays within one
    // directory. Until then the target is untouched, and a failed write leaves an older entry as
    // it was.
    tmp = file_ops::random_sibling(folder, ".tmp");
    // Gives a descriptor, or a negated errno value on failure.
    int r = platform::create_exclusive(tmp);
    if (r >= 0) {
      fd.reset(r);
      break;
    }
    // EEXIST only means that the random name is taken, so another is tried; other errors end the
    // call.
    if (-r != EEXIST) return fail(platform::os_error_text(-r));
  }
  int err = platform::write_all(fd.get(), bytes);
  // Closed before the result is tested, so the file is no longer open when it is removed or
  // renamed.
  fd.reset();
  if (err != 0) {
    fs::remove(tmp, ec);
    return fail(platform::os_error_text(err));
  }
  // The last point where a cancel keeps the entry from appearing; after the rename it is in place.
  if (cancel.is_set()) {
    fs::remove(tmp, ec);
    return fail(cancelled());
  }
  err = platform::rename_replace(tmp, target);
  if (err != 0) {
    fs::remove(tmp, ec);
    return fail(platform::os_error_text(err));
  }
  return ok();
}

}  // namespace

Result<SceneCacheIdentity> build_scene_cache_identity(const fs::path& ffmpeg,
                                                      const MediaInfo& media, double threshold,
                                                      double minimum) {
  // The finite tests are needed besides the comparisons: NaN is neither above nor below 0, so `<=
  // 0.0` alone would let it through.
  if (!scene_settings_valid(threshold, minimum) || !std::isfinite(media.duration) ||
      media.duration <= 0.0 || !std::isfinite(media.fps) || media.fps <= 0.0) {
    return fail(std::string(scene_cache_text::kBadSettingsOrMedia));
  }
  auto source_path = canonical_path(media.path);
  if (!source_path) return fail(source_path.error());
  auto detector_path = canonical_path(ffmpeg);
  if (!detector_path) return fail(detector_path.error());
  auto source = file_facts(std::move(*source_path));
  if (!source) return fail(source.error());
  auto detector = file_facts(std::move(*detector_path));
  if (!detector) return fail(detector.error());

  SceneCacheIdentity id;
  id.version = kSceneCacheVersion;
  id.source = std::move(source->canonical);
  id.size = source->size;
  id.modified = source->modified;
  // Bit patterns make equality and hashing exact: an fps of 30.0 is kept as 0x403E000000000000,
  // and a value differing in the last bit is another identity.
  id.duration = std::bit_cast<std::uint64_t>(media.duration);
  id.fps = std::bit_cast<std::uint64_t>(media.fps);
  id.threshold = std::bit_cast<std::uint64_t>(threshold);
  id.minimum = std::bit_cast<std::uint64_t>(minimum);
  id.detector = std::move(detector->canonical);
  id.detector_size = detector->size;
  id.detector_modified = detector->modified;
  return id;
}

// Paths are compared by component, not as text, and all other fields exactly. A new identity field
// must be added here, in the hash, and in the text that is written and read.
bool scene_cache_identity_eq(const SceneCacheIdentity& a, const SceneCacheIdentity& b) {
  return a.version == b.version && paths::equal_components(a.source, b.source) &&
         a.size == b.size && a.modified == b.modified && a.duration == b.duration &&
         a.fps == b.fps && a.threshold == b.threshold && a.minimum == b.minimum &&
         paths::equal_components(a.detector, b.detector) && a.detector_size == b.detector_size &&
         a.detector_modified == b.detector_modified;
}

// The order and width of the feeds decide the file name, so changing either makes existing entries
// unfindable. Identities that compare equal must hash equal, hence feed_path splits paths as the
// comparison does.
std::uint64_t scene_cache_identity_hash(const SceneCacheIdentity& id) {
  detail::SipHasher13 h;
  detail::feed_u32(h, id.version);
  detail::feed_path(h, id.source);
  detail::feed_u64(h, id.size);
  detail::feed_u128(h, id.modified);
  detail::feed_u64(h, id.duration);
  detail::feed_u64(h, id.fps);
  detail::feed_u64(h, id.threshold);
  detail::feed_u64(h, id.minimum);
  detail::feed_path(h, id.detector);
  detail::feed_u64(h, id.detector_size);
  detail::feed_u128(h, id.detector_modified);
  return h.finish();
}

// Padded to 16 hex digits, so a hash of 255 gives "00000000000000ff.json".
std::string scene_cache_file_name(const SceneCacheIdentity& identity) {
  return fmt::format("{:016x}.json", scene_cache_identity_hash(identity));
}

// The scenes must cover 0 to `duration` in order, without gaps or overlaps beyond the tolerance.
// For a duration of 10, scenes 0-4 and 4-10 pass; 0-4 and 4.5-10 fail at the second scene, whose
// start is 0.5 off.
bool validate_scene_list(const std::vector<Scene>& scenes, double duration) {
  if (scenes.empty() || scenes.size() > kMaxScenes) return false;
  // Written as a negated `<=` so that NaN, for which every such comparison is false, is rejected
  // too.
  if (!(std::fabs(scenes.front().start) <= kTolerance)) return false;
  if (!(std::fabs(scenes.back().end - duration) <= kTolerance)) return false;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const Scene& s = scenes[i];
    if (!std::isfinite(s.start) || s.start < 0.0) return false;
    if (!std::isfinite(s.end) || !(s.end > s.start) || !(s.end <= duration + kTolerance)) {
      return false;
    }
    if (i > 0 && !(std::fabs(s.start - scenes[i - 1].end) <= kTolerance)) return false;
  }
  return true;
}

bool validate_scene_cuts(const std::vector<SceneCut>& cuts, const std::vector<Scene>& scenes) {
  // Cuts lie between neighbouring scenes, so three scenes need two cuts. Adding 1 on the left
  // avoids the unsigned wrap that `scenes.size() - 1` would have for an empty list.
  if (cuts.size() + 1 != scenes.size()) return false;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const SceneCut& c = cuts[i];
    // Cut i is the moment where scene i + 1 begins; scene 0 has no cut.
    if (!std::isfinite(c.time) || !(std::fabs(c.time - scenes[i + 1].start) <= kTolerance)) {
      return false;
    }
    if (!std::isfinite(c.score) || c.score < 0.0) return false;
  }
  return true;
}

// Appends to `writer`. The identity, whose paths may fail to convert, is built first, so on that
// failure `writer` is unchanged.
Result<void> write_scene_cache(std::string& writer, const SceneCacheManifest& manifest) {
  auto identity = identity_text(manifest.identity);
  if (!identity) return fail(identity.error());
  writer += "{\"identity\":";
  writer += *identity;
  writer += ",\"scenes\":";
  writer += scenes_to_json(manifest.scenes).dump();
  writer += ",\"cuts\":";
  writer += scene_cuts_to_json(manifest.cuts).dump();
  writer += '}';
  return ok();
}

// The duration is not known here, so whether the scenes fit the media is left to usable_entry.
Result<SceneCacheManifest> read_scene_cache(std::string_view bytes) {
  auto root = json::parse(bytes);
  if (!root) return fail(root.error());
  auto view = json::StructView::open(*root, "Manifest", kManifestFields);
  if (!view) return fail(view.error());
  SceneCacheManifest manifest;
  auto identity = view->require("identity");
  if (!identity) return fail(identity.error());
  auto id = read_identity(**identity);
  if (!id) return fail(id.error());
  manifest.identity = std::move(*id);
  auto scenes = view->require("scenes");
  if (!scenes) return fail(scenes.error());
  auto scene_list = read_scene_list(**scenes);
  if (!scene_list) return fail(scene_list.error());
  manifest.scenes = std::move(*scene_list);
  auto cuts = view->require("cuts");
  if (!cuts) return fail(cuts.error());
  auto cut_list = read_scene_cut_list(**cuts);
  if (!cut_list) return fail(cut_list.error());
  manifest.cuts = std::move(*cut_list);
  return manifest;
}

// A failure to store the entry fails the whole call, even though the analysis itself succeeded.
// The last field of the result tells whether it came from the cache.
Result<SceneAnalysis> analyze_scenes_cached(const fs::path& ffmpeg, const MediaInfo& media,
                                            double threshold, double minimum,
                                            const fs::path& cache_folder, const CancelFlag& cancel,
                                            const ProgressSender& progress) {
  if (cancel.is_set()) return fail(cancelled());
  auto identity = build_scene_cache_identity(ffmpeg, media, threshold, minimum);
  if (!identity) return fail(std::move(identity).error());
  const fs::path file = cache_folder / scene_cache_file_name(*identity);

  if (auto entry = usable_entry(file, *identity, media.duration)) {
    // The entry must still describe the files as they are after the read.
    auto again = build_scene_cache_identity(ffmpeg, media, threshold, minimum);
    if (!again) return fail(std::move(again).error());
    // On a mismatch the entry is left unused and control goes on to the analysis.
    if (scene_cache_identity_eq(*again, *identity)) {
      if (cancel.is_set()) return fail(cancelled());
      return SceneAnalysis{std::move(entry->cuts), std::move(entry->scenes), true};
    }
  }

  auto analysis = find_scene_cuts(ffmpeg, media, threshold, minimum, cancel, progress);
  if (!analysis) return fail(std::move(analysis).error());
  if (cancel.is_set()) return fail(cancelled());
  // Without this second look, a file rewritten during the analysis would have its result stored
  // under the identity it had before.
  auto after = build_scene_cache_identity(ffmpeg, media, threshold, minimum);
  if (!after) return fail(std::move(after).error());
  if (!scene_cache_identity_eq(*after, *identity)) {
    return fail(std::string(scene_cache_text::kChangedDuringAnalysis));
  }
  // The same test usable_entry applies on reading: a list that fails it would be stored but never
  // accepted.
  if (!validate_scene_list(analysis->scenes, media.duration)) {
    return fail(std::string(scene_cache_text::kResultOutOfRange));
  }

  // The lists are copied because `analysis` is still returned; the identity is moved, as this is
  // its last use.
  SceneCacheManifest manifest{std::move(*identity), analysis->scenes, analysis->cuts};
  if (auto stored = store_entry(cache_folder, file, manifest, cancel); !stored) {
    return fail(stored.error());
  }
  analysis->cached = false;
  return analysis;
}

namespace detail {

// Bytes go in lowest first by shifting, so the hash does not depend on the machine's byte order:
// 0x01020304 feeds 04 03 02 01.
void feed_u32(SipHasher13& h, std::uint32_t v) {
  std::array<char, 4> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(v >> (8 * i));
  h.write(std::string_view(b.data(), b.size()));
}

void feed_u64(SipHasher13& h, std::uint64_t v) {
  std::array<char, 8> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(v >> (8 * i));
  h.write(std::string_view(b.data(), b.size()));
}

// The low half goes first, continuing the lowest-first order over all 16 bytes.
void feed_u128(SipHasher13& h, json::u128 v) {
  feed_u64(h, static_cast<std::uint64_t>(v));
  feed_u64(h, static_cast<std::uint64_t>(v >> 64));
}

// The components that paths::equal_components compares: separators and
// non-leading "." components are left out.
void feed_path(SipHasher13& h, const fs::path& p) {
  // "/a//./b" feeds "a" and "b", the same as "/a/b", while "./a" feeds "." and "a". The views
  // point into `p`, so nothing is copied.
  std::string_view rest = p.native();
  bool first = true;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (!part.empty() && (part != "." || first)) h.write(part);
    // Cleared even after an empty part, so in "/./a" the dot follows the root slash, does not
    // count as leading and is skipped.
    first = false;
  }
}

}  // namespace detail

}  // namespace velk
