#pragma once
// Editing assets of a source file (a 640-wide H.264 proxy, a strip of 12
// JPEG frames, a 256-point waveform) kept in an edit cache: one key folder
// per source identity holding published "assets_<ns>" sets and the pointer
// "current.json" that names the current one. Sets are built in a staging
// folder and published whole; nothing here deletes a set.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"

namespace velk::previews {

namespace fs = std::filesystem;

namespace edit_text {
inline constexpr std::string_view kProxyLog = "[프록시] H.264/AAC 편집용 영상 생성";
inline constexpr std::string_view kStageFilmstrip = "타임라인 썸네일 생성";
inline constexpr std::string_view kStageWaveform = "오디오 파형 생성";
}  // namespace edit_text

inline constexpr std::string_view kEditPointerName = "current.json";
inline constexpr std::string_view kEditManifestName = "manifest.json";
inline constexpr std::string_view kEditProxyName = "proxy.mp4";
inline constexpr std::string_view kEditCacheFolder = "edit-cache";
inline constexpr std::size_t kFilmstripFrames = 12;
inline constexpr std::uint32_t kEditIdentityVersion = 1;
// Read limits of the pointer and the manifest (larger files are not reused).
inline constexpr std::uint64_t kEditPointerReadLimit = 65536;
inline constexpr std::uint64_t kEditManifestReadLimit = 1048576;

// The current time in nanoseconds since 1970 in decimal ("0" before 1970):
// the number in the names of new assets sets and downloads.
std::string now_nanoseconds();

// The desktop's edit root: "edit-cache" in the state folder. Creates nothing.
fs::path desktop_edit_cache_root();

// What the editor receives.
struct EditAssets {
  fs::path proxy;                   // proxy.mp4 in the assets folder
  std::vector<fs::path> filmstrip;  // 12 JPEG frames, in time order
  std::vector<float> waveform;      // 256 values in 0..1
  double duration = 0.0;            // the source's, seconds
  double fps = 0.0;                 // the source's
  bool reused = false;              // true when taken from the cache
  bool operator==(const EditAssets&) const = default;
};

// What a set was built from.
struct EditIdentity {
  fs::path path;  // canonical
  std::uint64_t size = 0;
  json::u128 modified_nanos = 0;  // since 1970; 0 for an earlier time
  std::uint32_t version = kEditIdentityVersion;
  bool operator==(const EditIdentity&) const = default;
};

// The manifest.json of an assets folder (assets stored with reused false).
struct EditCacheManifest {
  EditIdentity identity;
  EditAssets assets;
};

// The key folder name: SipHash-1-3 (zero keys) of the path (component by
// component), size (8 bytes LE), modified_nanos (16 LE) and version (4 LE),
// as 16 lower-case hexadecimal digits. Pure.
std::string edit_cache_key(const EditIdentity& identity);

// Whether every path lies inside `folder` (whole components, no ".."
// component) and is an existing regular file, links followed; stops at the
// first that fails.
bool check_edit_source(const std::vector<fs::path>& paths, const fs::path& folder);

// The manifest as JSON indented by two spaces (keys in field order, no final
// line break, a non-finite number as null). Fails with "path contains
// invalid UTF-8 characters".
Result<std::string> edit_manifest_to_json(const EditCacheManifest& manifest);
// Strict readers: keys in any order, unknown keys skipped, every key
// required. The error is the JSON reader's positioned message.
Result<EditCacheManifest> read_edit_cache_manifest(std::string_view text);
Result<EditIdentity> read_edit_identity(const json::Value& value);
Result<EditAssets> read_edit_assets(const json::Value& value);

// The filmstrip time of frame `i` for a source of `duration` seconds whose
// proxy lasts `proxy_duration` at `proxy_fps`. Pure.
double filmstrip_time(std::size_t i, double duration, double proxy_duration, double proxy_fps);

// The editing assets of the probed `source` through the cache under
// `edit_root`: a valid current set of the same identity is returned with
// reused true (no progress event); otherwise a new set is built (proxy,
// filmstrip, waveform), published as "assets_<ns>" and made current. Fails
// with the system's error text, the engine's texts (staging, conversion,
// probe, frame grab, publish, waveform), the JSON writer's text, or "취소됨".
// On a failure nothing is left in staging and current.json is unchanged.
// Blocks the calling thread; the cache has no lock (the last pointer wins).
Result<EditAssets> build_edit_assets(const tools::ToolPaths& tools, const MediaInfo& source,
                                     const fs::path& edit_root, const CancelFlag& cancel,
                                     const ProgressSender& progress);

}  // namespace velk::previews
