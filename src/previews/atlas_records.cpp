/*
 * Converts atlas plans and results to ordered JSON and back, and loads manifest files. Writing
 * builds up from segment_json through add_atlas_profile_fields to atlas_result_json, whose object
 * write_atlas_result dumps as text. Reading goes the other way: read_atlas_manifest fetches
 * bounded bytes, read_atlas_result parses them, and read_result_value and read_segment pull out
 * the fields through FieldReader. Writer and reader each spell out the keys, so a change to a
 * field has to be made in both and in the key arrays.
 */
#include "previews/atlas_records.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/file_ops.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace velk::atlas {

namespace {

using ojson = nlohmann::ordered_json;

// The names handed to StructView::open as known fields. The array size must follow the list: one
// name too many does not compile, but one too few leaves an empty name at the end.
constexpr std::array<std::string_view, 9> kSegmentFields = {
    "index", "fileName", "url", "start", "end", "firstFrame", "frameCount", "columns", "rows"};

// The result's own keys followed by the embedded plan's.
constexpr std::array<std::string_view, 21> kResultFields = {"success",
                                                            "cached",
                                                            "sourceKey",
                                                            "proxyPath",
                                                            "spritePath",
                                                            "frameRate",
                                                            "totalBytes",
                                                            "createdAt",
                                                            "profile",
                                                            "duration",
                                                            "targetFps",
                                                            "actualFps",
                                                            "interval",
                                                            "frameCount",
                                                            "maxFrames",
                                                            "maxBytes",
                                                            "estimatedBytesPerFrame",
                                                            "tilesPerSegment",
                                                            "columns",
                                                            "rows",
                                                            "segments"};

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
ojson segment_json(const Segment& s) {
  ojson o = ojson::object();
  o["index"] = s.index;
  o["fileName"] = s.file_name;
  o["url"] = s.url;
  o["start"] = s.start;
  o["end"] = s.end;
  o["firstFrame"] = s.first_frame;
  o["frameCount"] = s.frame_count;
  o["columns"] = s.columns;
  o["rows"] = s.rows;
  return o;
}

// Reads the required fields of one open record, each by its own rule.
class FieldReader {
 public:
  explicit FieldReader(const json::StructView& view) : view_(view) {}

  Result<void> u64(std::string_view key, std::uint64_t& out) const {
    return take(key, out, json::get_u64);
  }
  Result<void> f64(std::string_view key, double& out) const {
    return take(key, out, json::get_f64);
  }
  Result<void> text(std::string_view key, std::string& out) const {
    return take(key, out, json::get_string);
  }
  Result<void> boolean(std::string_view key, bool& out) const {
    return take(key, out, json::get_bool);
  }
  Result<const json::Value*> value(std::string_view key) const { return view_.require(key); }

 private:
  // Looks the key up, converts its value with `get` and only then assigns, so `out` keeps its
  // former value when the key is missing or has the wrong type.
  template <typename T, typename Get>
  Result<void> take(std::string_view key, T& out, Get get) const {
    auto v = view_.require(key);
    if (!v) return fail(v.error());
    // The first star opens the Result, the second follows the pointer it holds.
    auto r = get(**v);
    if (!r) return fail(r.error());
    out = std::move(*r);
    return ok();
  }
  // Only a reference, so the opened view must outlive the reader, as the local `view` does in both
  // functions that use one.
  const json::StructView& view_;
};

Result<json::StructView> open_object(const json::Value& v, std::string_view name,
                                     std::span<const std::string_view> fields) {
  // Stored records are always objects; the array form of a struct is refused.
  if (!v.is_object()) return json::invalid_type(v, fmt::format("struct {}", name));
  return json::StructView::open(v, name, fields, json::UnknownFields::Skip);
}

Result<Segment> read_segment(const json::Value& v) {
  auto view = open_object(v, "Segment", kSegmentFields);
  if (!view) return fail(view.error());
  const FieldReader f(*view);
  Segment s;
  // A braced list is evaluated from left to right and in full before the loop starts. Every field
  // is therefore read, and the error returned is that of the first bad one: with both url and
  // start wrong, it is the one for url.
  for (Result<void> r :
       {f.u64("index", s.index), f.text("fileName", s.file_name), f.text("url", s.url),
        f.f64("start", s.start), f.f64("end", s.end), f.u64("firstFrame", s.first_frame),
        f.u64("frameCount", s.frame_count), f.u64("columns", s.columns), f.u64("rows", s.rows)}) {
    if (!r) return fail(r.error());
  }
  return s;
}

Result<AtlasResult> read_result_value(const json::Value& v) {
  auto view = open_object(v, "AtlasResult", kResultFields);
  if (!view) return fail(view.error());
  const FieldReader f(*view);
  AtlasResult out;
  // FieldReader::text fills a std::string, so the two paths are read into locals and moved into
  // their fs::path fields at the end.
  std::string proxy;
  std::string sprite;
  // The JSON is flat but the record is nested; through this reference the plan's keys land
  // directly in out.plan.
  AtlasProfile& p = out.plan;
  for (Result<void> r : {f.boolean("success", out.success),
                         f.boolean("cached", out.cached),
                         f.text("sourceKey", out.source_key),
                         f.text("proxyPath", proxy),
                         f.text("spritePath", sprite),
                         f.f64("frameRate", out.frame_rate),
                         f.u64("totalBytes", out.total_bytes),
                         f.text("createdAt", out.created_at),
                         f.text("profile", p.profile),
                         f.f64("duration", p.duration),
                         f.f64("targetFps", p.target_fps),
                         f.f64("actualFps", p.actual_fps),
                         f.f64("interval", p.interval),
                         f.u64("frameCount", p.frame_count),
                         f.u64("maxFrames", p.max_frames),
                         f.u64("maxBytes", p.max_bytes),
                         f.u64("estimatedBytesPerFrame", p.estimated_bytes_per_frame),
                         f.u64("tilesPerSegment", p.tiles_per_segment),
                         f.u64("columns", p.columns),
                         f.u64("rows", p.rows)}) {
    if (!r) return fail(r.error());
  }
  // The list is read after the single fields, so an error in one of those is reported before an
  // error inside a segment.
  auto list = f.value("segments");
  if (!list) return fail(list.error());
  auto items = json::get_array(**list);
  if (!items) return fail(items.error());
  // Uses the length of the parsed array; frameCount would not do, as it counts frames and not
  // segments.
  p.segments.reserve(items->size());
  for (const json::Value& item : *items) {
    auto s = read_segment(item);
    if (!s) return fail(s.error());
    p.segments.push_back(std::move(*s));
  }
  out.proxy_path = std::move(proxy);
  out.sprite_path = std::move(sprite);
  return out;
}

}  // namespace

// The width pads but never cuts: 7 gives atlas-0007.jpg and 12345 would give atlas-12345.jpg,
// which the planner's kMaxSegments rules out. The cache trim compares stored names with this
// result, so after a change of pattern it would no longer recognise existing entries and would
// leave them in place.
std::string segment_file_name(std::uint64_t index) { return fmt::format("atlas-{:04}.jpg", index); }

// Works on the caller's object in place. A key that is already there gets the new value but keeps
// its old position.
void add_atlas_profile_fields(ojson& o, const AtlasProfile& p) {
  o["profile"] = p.profile;
  o["duration"] = p.duration;
  o["targetFps"] = p.target_fps;
  o["actualFps"] = p.actual_fps;
  o["interval"] = p.interval;
  o["frameCount"] = p.frame_count;
  o["maxFrames"] = p.max_frames;
  o["maxBytes"] = p.max_bytes;
  o["estimatedBytesPerFrame"] = p.estimated_bytes_per_frame;
  o["tilesPerSegment"] = p.tiles_per_segment;
  o["columns"] = p.columns;
  o["rows"] = p.rows;
  ojson list = ojson::array();
  for (const Segment& s : p.segments) list.push_back(segment_json(s));
  o["segments"] = std::move(list);
}

// Starts from an empty object, so a comparison of two such values covers the plan's fields,
// segment urls included, and nothing of the surrounding result.
ojson atlas_profile_json(const AtlasProfile& profile) {
  ojson o = ojson::object();
  add_atlas_profile_fields(o, profile);
  return o;
}

Result<ojson> atlas_result_json(const AtlasResult& r) {
  // Both paths are converted before the object is begun, so a failure returns without a
  // half-filled one.
  auto proxy = json_writer::path_text(r.proxy_path);
  if (!proxy) return fail(proxy.error());
  auto sprite = json_writer::path_text(r.sprite_path);
  if (!sprite) return fail(sprite.error());
  ojson o = ojson::object();
  o["success"] = r.success;
  o["cached"] = r.cached;
  o["sourceKey"] = r.source_key;
  o["proxyPath"] = *proxy;
  o["spritePath"] = *sprite;
  o["frameRate"] = r.frame_rate;
  o["totalBytes"] = r.total_bytes;
  o["createdAt"] = r.created_at;
  add_atlas_profile_fields(o, r.plan);
  return o;
}

Result<std::string> write_atlas_result(const AtlasResult& r) {
  auto o = atlas_result_json(r);
  if (!o) return fail(o.error());
  return json_writer::dump_indented(*o);
}

// The tree is a local, but the returned record owns its strings, paths and segments, so it depends
// on neither the tree nor `text` afterwards.
Result<AtlasResult> read_atlas_result(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return fail(tree.error());
  return read_result_value(*tree);
}

// `out` starts as Unreadable, which is why a failed read sets only the error text.
ManifestFile read_atlas_manifest(const fs::path& path) {
  ManifestFile out;
  auto bytes = file_ops::read_bounded(path, kManifestReadLimit, /*nofollow=*/true);
  if (!bytes) {
    out.error = bytes.error();
    return out;
  }
  // Decided before any parsing. The error text stays empty here, so a caller has to go by the
  // status and not by whether there is an error.
  if (bytes->too_large) {
    out.status = ManifestRead::TooLarge;
    return out;
  }
  auto parsed = read_atlas_result(bytes->bytes);
  if (!parsed) {
    out.status = ManifestRead::Invalid;
    out.error = parsed.error();
    return out;
  }
  out.status = ManifestRead::Ok;
  // The result is filled only on this path. With another status it holds the defaults, among them
  // success = true, so the status has to be checked first.
  out.result = std::move(*parsed);
  return out;
}

}  // namespace velk::atlas
