#pragma once
// The records of a scrub atlas: its plan (AtlasProfile with its Segment
// list) and the result of a build (AtlasResult), which is also the content
// of an atlas cache entry's "manifest.json". Writers keep the declared field
// order; the reader is strict about the known keys and skips unknown ones.
// Pure: nothing here touches the file system except read_atlas_manifest.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velk::atlas {

namespace fs = std::filesystem;

// The format tag of every plan and manifest.
inline constexpr std::string_view kAtlasProfileTag = "scrub-atlas-segmented-jpeg-v3";
// The file of an entry that holds its AtlasResult.
inline constexpr std::string_view kManifestFileName = "manifest.json";
// Manifests larger than this are never read (treated as unreadable).
inline constexpr std::uint64_t kManifestReadLimit = 8388608;

// One JPEG grid of the plan. Tile t is atlas frame first_frame + t, drawn
// at column t % columns and row t / columns.
struct Segment {
  std::uint64_t index = 0;
  std::string file_name;  // "atlas-NNNN.jpg" (index, four digits)
  std::string url;        // empty in stored records; only the HTTP answer fills it
  double start = 0.0;     // seconds: time of the first tile
  double end = 0.0;       // seconds: end of the covered span, at most the duration
  std::uint64_t first_frame = 0;
  std::uint64_t frame_count = 0;  // tiles that hold frames
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  bool operator==(const Segment&) const = default;
};

// The plan of one atlas.
struct AtlasProfile {
  std::string profile{kAtlasProfileTag};
  double duration = 0.0;    // seconds planned for
  double target_fps = 0.0;  // as requested (after the options' clamp)
  double actual_fps = 0.0;  // 1 / interval
  double interval = 0.0;    // seconds between atlas frames
  std::uint64_t frame_count = 0;
  std::uint64_t max_frames = 0;
  std::uint64_t max_bytes = 0;  // budget of all segment JPEGs together
  std::uint64_t estimated_bytes_per_frame = 0;
  std::uint64_t tiles_per_segment = 0;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::vector<Segment> segments;  // in index order
  bool operator==(const AtlasProfile&) const = default;
};

// What a build returns, and the content of the entry's manifest.
struct AtlasResult {
  bool success = true;
  bool cached = false;            // true only in a result answered from an existing entry
  std::string source_key;         // 64 lower-case hexadecimal digits
  fs::path proxy_path;            // the video the segments were cut from
  fs::path sprite_path;           // the entry folder joined with the first segment's file name
  double frame_rate = 0.0;        // of the source media, as the caller's probe gave it
  std::uint64_t total_bytes = 0;  // all segment files together
  std::string created_at;         // "YYYY-MM-DDTHH:MM:SS.000Z"
  AtlasProfile plan;              // written flat, after "createdAt"
  bool operator==(const AtlasResult&) const = default;
};

// "atlas-" + index zero-padded to four digits + ".jpg".
std::string segment_file_name(std::uint64_t index);

// The plan as a JSON object in field order (each segment an object). Two
// plans are the same plan when these values compare equal.
nlohmann::ordered_json atlas_profile_json(const AtlasProfile& profile);
// Appends the plan's fields (from "profile" to "segments") to `object`, for
// answers built from a result.
void add_atlas_profile_fields(nlohmann::ordered_json& object, const AtlasProfile& profile);

// The result as a JSON object in field order, the plan's fields after
// "createdAt" and each segment with its "url". Fails with "path contains
// invalid UTF-8 characters" for a path that is not UTF-8.
Result<nlohmann::ordered_json> atlas_result_json(const AtlasResult& result);

// The manifest text: one object indented by two spaces, keys in field order
// with the plan's keys after "createdAt", floats in their shortest
// round-trip form ("10.0"), non-finite floats as null, no final line break.
// Fails with "path contains invalid UTF-8 characters" for a path that is not
// UTF-8.
Result<std::string> write_atlas_result(const AtlasResult& result);

// Reads a manifest text: one JSON object and nothing but white space after
// it. Every known key is required ("missing field `k`"), a repeated known
// key fails, unknown keys are skipped (at the top and in segments);
// unsigned fields take only non-negative 64-bit integers, floats any number
// but null, texts only strings, booleans only true/false. The error is the
// JSON reader's positioned message.
Result<AtlasResult> read_atlas_result(std::string_view text);

// What reading an entry's manifest file gave.
enum class ManifestRead { Ok, TooLarge, Unreadable, Invalid };
struct ManifestFile {
  ManifestRead status = ManifestRead::Unreadable;
  AtlasResult result;  // when Ok
  std::string error;   // the system's or the reader's text otherwise (empty when TooLarge)
};
// Reads `path` without following a final link: its size is checked before
// any byte is read, and a file above kManifestReadLimit is TooLarge.
ManifestFile read_atlas_manifest(const fs::path& path);

}  // namespace velk::atlas
