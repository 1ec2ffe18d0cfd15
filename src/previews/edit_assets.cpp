/*
 * Builds the editing assets of a source file, or hands back a stored set that still fits it. The
 * source's canonical path, size and modified time form an identity whose hash names a key folder.
 * A pointer file there names the current set, which reusable_set checks against the identity and
 * the disk. When a check fails, build_edit_assets fills a staging folder, publishes it and then
 * writes the pointer, so that a reader starting from the pointer finds a complete set. The JSON
 * writer and the strict readers share one format and have to change together.
 */
#include "previews/edit_assets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/file_ops.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "engine/file_publish.hpp"
#include "engine/frame_grab.hpp"
#include "engine/pipeline.hpp"
#include "engine/scene_cache.hpp"
#include "previews/waveform.hpp"
#include "records/state_store.hpp"

namespace velk::previews {

namespace {

using ojson = nlohmann::ordered_json;

// The three name tables must match the keys edit_manifest_to_json writes. A key renamed on one
// side makes the manifest unreadable, and reusable_set then treats a stored set as absent.
constexpr std::array<std::string_view, 2> kManifestFields = {"identity", "assets"};
constexpr std::array<std::string_view, 4> kIdentityFields = {"path", "size", "modified_nanos",
                                                             "version"};
constexpr std::array<std::string_view, 6> kAssetsFields = {"proxy",    "filmstrip", "waveform",
                                                           "duration", "fps",       "reused"};
// Stands in for modified_nanos while the tree is dumped, since the JSON
// tree holds no integer above 64 bits.
constexpr std::string_view kNanosMarker = "\x01velk-modified-nanos\x01";

// A time before 1970 has a negative count and becomes 0, since the cast to an unsigned type would
// turn it into a huge number.
json::u128 unix_nanoseconds(fs::file_time_type t) {
  auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<json::u128>(ns);
}

Result<json::StructView> open_object(const json::Value& v, std::string_view name,
                                     std::span<const std::string_view> fields) {
  if (!v.is_object()) return json::invalid_type(v, fmt::format("struct {}", name));
  return json::StructView::open(v, name, fields, json::UnknownFields::Skip);
}

// Joins two ways to fail, a missing key and a value of the wrong type, into the Result type that
// the getter returns.
template <typename Get>
auto take(const json::StructView& view, std::string_view key, Get get)
    -> decltype(get(std::declval<const json::Value&>())) {
  auto v = view.require(key);
  if (!v) return fail(v.error());
  return get(**v);
}

bool has_dot_dot(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

// Compares whole components, so folder /a/b does not contain /a/bc/x: the third pair, b and bc,
// differs. The folder itself does not count as inside, because no component is left after the
// match. The test is textual, which is why ".." is refused first: /a/b/../c would match /a/b and
// still lead out of it.
bool inside(const fs::path& path, const fs::path& folder) {
  if (has_dot_dot(path)) return false;
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

// The name is joined to the key folder, so separators and dots are refused and the result stays a
// direct child of it. For example assets_17 passes and assets_17/.. does not.
bool valid_pointer_name(std::string_view name) {
  if (!name.starts_with("assets_")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The stored set of the key folder when every reuse check passes.
std::optional<EditAssets> reusable_set(const tools::ToolPaths& tools, const fs::path& key_folder,
                                       const EditIdentity& identity, const CancelFlag& cancel) {
  // The checks run from cheap to costly, with the ffprobe run last. A failed check yields nothing
  // rather than an error, so the caller goes on to build a new set.
  auto pointer = file_ops::read_bounded(key_folder / kEditPointerName, kEditPointerReadLimit);
  if (!pointer || pointer->too_large) return std::nullopt;
  auto parsed = json::parse(pointer->bytes);
  if (!parsed || !parsed->is_string() || !valid_pointer_name(parsed->text())) return std::nullopt;
  const fs::path folder = key_folder / std::string(parsed->text());
  auto bytes = file_ops::read_bounded(folder / kEditManifestName, kEditManifestReadLimit);
  if (!bytes || bytes->too_large) return std::nullopt;
  auto manifest = read_edit_cache_manifest(bytes->bytes);
  if (!manifest) return std::nullopt;
  // The key folder is named by a 64-bit hash, which two sources can share, so the full identity is
  // compared as well.
  const EditIdentity& stored = manifest->identity;
  if (stored.size != identity.size || stored.modified_nanos != identity.modified_nanos ||
      stored.version != kEditIdentityVersion ||
      !paths::equal_components(stored.path, identity.path))
    return std::nullopt;
  EditAssets& assets = manifest->assets;
  // The manifest holds full paths, so a set whose folder was moved to another root fails here: its
  // paths still name the old place.
  if (!check_edit_source({assets.proxy}, folder)) return std::nullopt;
  // The count is tested separately because check_edit_source accepts an empty list.
  if (assets.filmstrip.size() != kFilmstripFrames || !check_edit_source(assets.filmstrip, folder))
    return std::nullopt;
  if (assets.waveform.size() != kWaveformPoints) return std::nullopt;
  for (float v : assets.waveform)
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return std::nullopt;
  if (!probe_media(tools.ffprobe, assets.proxy, cancel)) return std::nullopt;
  assets.reused = true;
  // assets is a reference into the manifest, so without the move the vectors would be copied.
  return std::move(assets);
}

Result<EditIdentity> source_identity(const fs::path& source) {
  std::error_code ec;
  EditIdentity id;
  // Resolving links first makes the size and time those of the real file, and gives two links to
  // one file the same key.
  id.path = fs::canonical(source, ec);
  if (ec) return fail(platform::os_error_text(ec));
  id.size = fs::file_size(id.path, ec);
  if (ec) return fail(platform::os_error_text(ec));
  const auto modified = fs::last_write_time(id.path, ec);
  if (ec) return fail(platform::os_error_text(ec));
  id.modified_nanos = unix_nanoseconds(modified);
  return id;
}

}  // namespace

std::string now_nanoseconds() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return std::to_string(ns < 0 ? 0 : ns);
}

fs::path desktop_edit_cache_root() { return state::state_dir() / kEditCacheFolder; }

// The order of the fields is part of the key, so a change to it sends existing sources to new
// folders. Padding keeps the name at 16 digits: a hash of 0x2a gives 000000000000002a.
std::string edit_cache_key(const EditIdentity& identity) {
  detail::SipHasher13 h;
  detail::feed_path(h, identity.path);
  detail::feed_u64(h, identity.size);
  detail::feed_u128(h, identity.modified_nanos);
  detail::feed_u32(h, identity.version);
  return fmt::format("{:016x}", h.finish());
}

bool check_edit_source(const std::vector<fs::path>& paths, const fs::path& folder) {
  for (const fs::path& p : paths) {
    if (!inside(p, folder)) return false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(p, ec))) return false;
  }
  return true;
}

// Takes the middle of one of 12 equal slices: for 24 seconds frame 0 is at 1.0 and frame 11 at
// 23.0. The time is then held one frame short of the proxy's end, since the proxy can be shorter
// than the source: at 22.5 seconds and 30 fps, frame 11 moves to about 22.467.
double filmstrip_time(std::size_t i, double duration, double proxy_duration, double proxy_fps) {
  const double t = (static_cast<double>(i) + 0.5) * duration / kFilmstripFrames;
  return std::min(t, std::max(proxy_duration - 1.0 / proxy_fps, 0.0));
}

Result<std::string> edit_manifest_to_json(const EditCacheManifest& m) {
  auto source = json_writer::path_text(m.identity.path);
  if (!source) return fail(source.error());
  auto proxy = json_writer::path_text(m.assets.proxy);
  if (!proxy) return fail(proxy.error());
  ojson frames = ojson::array();
  for (const fs::path& f : m.assets.filmstrip) {
    auto text = json_writer::path_text(f);
    if (!text) return fail(text.error());
    frames.push_back(*text);
  }
  ojson wave = ojson::array();
  for (float v : m.assets.waveform) wave.push_back(static_cast<double>(v));
  ojson identity = ojson::object();
  identity["path"] = *source;
  identity["size"] = m.identity.size;
  identity["modified_nanos"] = std::string(kNanosMarker);
  identity["version"] = m.identity.version;
  ojson assets = ojson::object();
  assets["proxy"] = *proxy;
  assets["filmstrip"] = std::move(frames);
  assets["waveform"] = std::move(wave);
  assets["duration"] = m.assets.duration;
  assets["fps"] = m.assets.fps;
  assets["reused"] = m.assets.reused;
  ojson root = ojson::object();
  root["identity"] = std::move(identity);
  root["assets"] = std::move(assets);
  std::string text = json_writer::dump_indented(root);
  // The marker is dumped on its own to get the quoted and escaped form it has in the text.
  // Replacing that form, quotes included, leaves a bare number. The marker has to be present,
  // because replace throws when find returns npos.
  const std::string marker = ojson(std::string(kNanosMarker)).dump();
  text.replace(text.find(marker), marker.size(), json::to_decimal(m.identity.modified_nanos));
  return text;
}

Result<EditIdentity> read_edit_identity(const json::Value& value) {
  auto view = open_object(value, "EditIdentity", kIdentityFields);
  if (!view) return fail(view.error());
  EditIdentity id;
  auto path = take(*view, "path", json::get_string);
  if (!path) return fail(path.error());
  id.path = *path;
  auto size = take(*view, "size", json::get_u64);
  if (!size) return fail(size.error());
  id.size = *size;
  auto nanos = take(*view, "modified_nanos", json::get_u128);
  if (!nanos) return fail(nanos.error());
  id.modified_nanos = *nanos;
  auto version = take(*view, "version", json::get_u32);
  if (!version) return fail(version.error());
  id.version = *version;
  return id;
}

// Checks presence and types but not counts or ranges: a waveform of three values reads without
// error here, and reusable_set is what turns it down.
Result<EditAssets> read_edit_assets(const json::Value& value) {
  auto view = open_object(value, "EditAssets", kAssetsFields);
  if (!view) return fail(view.error());
  EditAssets a;
  auto proxy = take(*view, "proxy", json::get_string);
  if (!proxy) return fail(proxy.error());
  a.proxy = *proxy;
  auto frames = take(*view, "filmstrip", json::get_array);
  if (!frames) return fail(frames.error());
  for (const json::Value& f : *frames) {
    auto text = json::get_string(f);
    if (!text) return fail(text.error());
    a.filmstrip.emplace_back(*text);
  }
  auto wave = take(*view, "waveform", json::get_array);
  if (!wave) return fail(wave.error());
  for (const json::Value& v : *wave) {
    auto n = json::get_f64(v);
    if (!n) return fail(n.error());
    a.waveform.push_back(static_cast<float>(*n));
  }
  auto duration = take(*view, "duration", json::get_f64);
  if (!duration) return fail(duration.error());
  a.duration = *duration;
  auto fps = take(*view, "fps", json::get_f64);
  if (!fps) return fail(fps.error());
  a.fps = *fps;
  auto reused = take(*view, "reused", json::get_bool);
  if (!reused) return fail(reused.error());
  a.reused = *reused;
  return a;
}

Result<EditCacheManifest> read_edit_cache_manifest(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return fail(tree.error());
  auto view = open_object(*tree, "EditCacheManifest", kManifestFields);
  if (!view) return fail(view.error());
  EditCacheManifest m;
  auto identity = view->require("identity");
  if (!identity) return fail(identity.error());
  auto id = read_edit_identity(**identity);
  if (!id) return fail(id.error());
  m.identity = std::move(*id);
  auto assets = view->require("assets");
  if (!assets) return fail(assets.error());
  auto a = read_edit_assets(**assets);
  if (!a) return fail(a.error());
  m.assets = std::move(*a);
  return m;
}

Result<EditAssets> build_edit_assets(const tools::ToolPaths& tools, const MediaInfo& source,
                                     const fs::path& edit_root, const CancelFlag& cancel,
                                     const ProgressSender& progress) {
  // The identity is taken before the build. If the source changes meanwhile, the set is stored
  // under the old identity and a later call, seeing another size or time, does not reuse it.
  auto identity = source_identity(source.path);
  if (!identity) return fail(identity.error());
  const fs::path key_folder = edit_root / edit_cache_key(*identity);
  // The manifest names the source and the files made under the key's folder: a name the
  // manifest cannot hold is refused before any folder is made or tool run.
  for (const fs::path* named : {static_cast<const fs::path*>(&identity->path), &key_folder}) {
    if (auto text = json_writer::path_text(*named); !text) return fail(text.error());
  }
  std::error_code ec;
  fs::create_directories(key_folder, ec);
  if (ec) return fail(platform::os_error_text(ec));

  if (auto reused = reusable_set(tools, key_folder, *identity, cancel)) return std::move(*reused);

  const std::string name = "assets_" + now_nanoseconds();
  // folder is the final place and stage the temporary one. Files are written to stage, while the
  // paths in assets name folder, because the manifest must be right once the set is published.
  const fs::path folder = key_folder / name;
  auto staging = create_staging_folder(folder);
  if (!staging) return fail(staging.error());
  const fs::path stage = staging->path();
  progress.send(event::Log{std::string(edit_text::kProxyLog)});

  pipeline::ConversionJob job;
  job.media = source;
  job.output = stage / kEditProxyName;
  job.width = 640;
  job.start = 0.0;
  job.end = source.duration;
  job.codec = Codec::H264;
  job.crf = 23;
  auto proxy = pipeline::run_video_conversion(tools, job, cancel, progress,
                                              pipeline::conversion_text::kStageVideo);
  if (!proxy) return fail(proxy.error());
  auto proxy_media = probe_media(tools.ffprobe, *proxy, cancel);
  if (!proxy_media) return fail(proxy_media.error());

  emit_stage(progress, edit_text::kStageFilmstrip);
  EditAssets assets;
  for (std::size_t i = 0; i < kFilmstripFrames; ++i) {
    if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
    const double t = filmstrip_time(i, source.duration, proxy_media->duration, proxy_media->fps);
    auto frame = grab_preview_frame(tools.ffmpeg, *proxy_media, t, cancel);
    if (!frame) return fail(frame.error());
    const std::string frame_name = fmt::format("frame_{:02}.jpg", i);
    auto written =
        file_ops::write_atomic(stage / frame_name, *frame, file_ops::Durability::NotDurable);
    if (!written) return fail(written.error());
    assets.filmstrip.push_back(folder / frame_name);
  }

  emit_stage(progress, edit_text::kStageWaveform);
  auto wave = extract_waveform(tools, source, cancel, progress);
  if (!wave) return fail(wave.error());

  assets.proxy = folder / kEditProxyName;
  assets.waveform = std::move(*wave);
  assets.duration = source.duration;
  assets.fps = source.fps;
  // Stored as false; reusable_set sets it to true on the set it returns.
  assets.reused = false;
  auto manifest = edit_manifest_to_json({*identity, assets});
  if (!manifest) return fail(manifest.error());
  auto stored = file_ops::write_atomic(stage / kEditManifestName, *manifest,
                                       file_ops::Durability::NotDurable);
  if (!stored) return fail(stored.error());

  // Publishing comes before the pointer. If the process stops between the two steps, the pointer
  // still names the earlier set, or is still absent, and the new folder is simply not referred to.
  auto published = publish_staging_folder(std::move(*staging), folder);
  if (!published) return fail(published.error());
  const std::string pointer = nlohmann::json(name).dump();
  // The pointer holds a JSON string, quotes included, as reusable_set expects. A pointer that is
  // missing or does not parse makes the next call build a new set.
  auto pointed = file_ops::write_atomic(key_folder / kEditPointerName, pointer,
                                        file_ops::Durability::NotDurable);
  if (!pointed) return fail(pointed.error());
  return assets;
}

}  // namespace velk::previews
