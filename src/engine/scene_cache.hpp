#pragma once
// The scene analysis cache: one small JSON file per analysed combination of
// input file, ffmpeg executable and settings, named by a hash of that
// combination, answering a repeated analysis without running ffmpeg when
// nothing the result depends on has changed. Entries appear by rename, so a
// reader never sees a partly written one; nothing here deletes entries. Bad,
// foreign or inconsistent entries are treated as misses and replaced.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/scenes.hpp"

namespace velk {

namespace scene_cache_text {
inline constexpr std::string_view kBadSettingsOrMedia = "씬 분석 설정 또는 미디어 정보 오류";
inline constexpr std::string_view kNotAFile = "씬 분석 입력 또는 도구가 파일이 아닙니다.";
inline constexpr std::string_view kChangedDuringAnalysis =
    "분석 중 입력 파일 또는 도구가 변경되었습니다. 다시 분석해주세요.";
inline constexpr std::string_view kResultOutOfRange = "씬 분석 결과 범위 오류";
}  // namespace scene_cache_text

// The identity format written and accepted.
inline constexpr std::uint32_t kSceneCacheVersion = 3;
// Cache files larger than this are not read.
inline constexpr std::uint64_t kSceneCacheReadLimit = 8388608;
// The folder name the front ends use inside their state or output folder.
inline constexpr std::string_view kSceneCacheFolderName = "scene-cut-cache";

// Everything a cached analysis depends on. Field order is the order of the
// JSON form, of the hash input and of the comparison. Floating-point settings
// are kept as their exact 64-bit patterns.
struct SceneCacheIdentity {
  std::uint32_t version = kSceneCacheVersion;
  std::filesystem::path source;    // canonical absolute path of the input
  std::uint64_t size = 0;          // bytes
  json::u128 modified = 0;         // ns since 1970-01-01 UTC; 0 for earlier times
  std::uint64_t duration = 0;      // bit pattern of MediaInfo::duration
  std::uint64_t fps = 0;           // bit pattern of MediaInfo::fps
  std::uint64_t threshold = 0;     // bit pattern of the score threshold
  std::uint64_t minimum = 0;       // bit pattern of the minimum scene length (s)
  std::filesystem::path detector;  // canonical absolute path of ffmpeg
  std::uint64_t detector_size = 0;
  json::u128 detector_modified = 0;
};

// The content of one cache file.
struct SceneCacheManifest {
  SceneCacheIdentity identity;
  std::vector<Scene> scenes;
  std::vector<SceneCut> cuts;
};

// The identity of analysing `media` with the ffmpeg at `ffmpeg`. Fails with
// "씬 분석 설정 또는 미디어 정보 오류" (threshold outside 0.01–0.99, minimum
// negative, duration or frame rate not finite and positive: checked before
// any file is touched), the system's error text when a path cannot be
// resolved or read, or "씬 분석 입력 또는 도구가 파일이 아닙니다." when
// either is a folder or another kind of non-regular file. Reads only.
Result<SceneCacheIdentity> build_scene_cache_identity(const std::filesystem::path& ffmpeg,
                                                      const MediaInfo& media, double threshold,
                                                      double minimum);

// Every number equal bit for bit and both paths equal component by component
// (a redundant separator or "." component makes no difference).
bool scene_cache_identity_eq(const SceneCacheIdentity& a, const SceneCacheIdentity& b);

// SipHash-1-3 (zero key) of the identity's fields in order; paths are fed
// component by component without separators, so paths that compare equal
// hash equal.
std::uint64_t scene_cache_identity_hash(const SceneCacheIdentity& identity);
// The hash as 16 lowercase hexadecimal digits followed by ".json".
std::string scene_cache_file_name(const SceneCacheIdentity& identity);

// 1 to 100,000 scenes from 0 to `duration` (1e-6 tolerance at both ends and
// at every join), each with a finite start >= 0, a finite end above its start
// and at most `duration` + 1e-6.
bool validate_scene_list(const std::vector<Scene>& scenes, double duration);
// Exactly one cut fewer than `scenes`; cut i has a finite time within 1e-6 of
// the start of scene i + 1 and a finite score that is not negative.
bool validate_scene_cuts(const std::vector<SceneCut>& cuts, const std::vector<Scene>& scenes);

// Appends the manifest's compact JSON form to `writer` (identity, scenes,
// cuts; no white space). Fails with "path contains invalid UTF-8 characters"
// for a path that is not Unicode text; `writer` is then left as it was.
Result<void> write_scene_cache(std::string& writer, const SceneCacheManifest& manifest);
// Reads a cache file's bytes: an object (keys in any order, other keys
// skipped) or an array in field order, for the manifest and the identity
// ("struct Manifest", "struct Identity"). Identity numbers must be
// non-negative integers within their widths. Fails with the JSON reader's
// positioned message.
Result<SceneCacheManifest> read_scene_cache(std::string_view bytes);

// The scene analysis through the cache in `cache_folder` (created with its
// parents when missing). A valid entry for the same identity is returned with
// `cached` true, without running ffmpeg and without progress events; any
// other entry is a silent miss: find_scene_cuts runs (its messages are
// returned unchanged) and its result is stored by renaming a complete
// temporary file over the entry. Fails with "취소됨" when `cancel` is set at
// the start, after a confirmed hit, after the analysis or before the rename
// (nothing is stored), with build_scene_cache_identity's messages, with
// "분석 중 입력 파일 또는 도구가 변경되었습니다. 다시 분석해주세요." when the
// input or ffmpeg changed while ffmpeg ran, with "씬 분석 결과 범위 오류" when
// the new scenes do not pass validate_scene_list, and with the file system's
// or the writer's text when the entry cannot be stored. Blocks the calling
// thread; entries are not locked, and concurrent analyses of one identity
// leave one complete entry.
Result<SceneAnalysis> analyze_scenes_cached(const std::filesystem::path& ffmpeg,
                                            const MediaInfo& media, double threshold,
                                            double minimum,
                                            const std::filesystem::path& cache_folder,
                                            const CancelFlag& cancel,
                                            const ProgressSender& progress);

namespace detail {

// Streaming SipHash-c-d with a 128-bit key (k0, k1); the cache names use
// C = 1, D = 3 and a zero key. Exposed for known-answer tests.
template <int C, int D>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::string_view bytes) {
    for (char ch : bytes) {
      tail_ |= std::uint64_t{static_cast<unsigned char>(ch)} << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }

  std::uint64_t finish() const {
    SipHasher h = *this;
    h.compress(h.tail_ | (std::uint64_t{h.length_ & 0xff} << 56));
    h.v2_ ^= 0xff;
    for (int i = 0; i < D; ++i) h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

// Feeds of the identity hashes: integers as little-endian bytes of their
// width; a path component by component without separators (non-leading "."
// components left out), so paths that compare equal feed equal bytes.
void feed_u32(SipHasher13& h, std::uint32_t v);
void feed_u64(SipHasher13& h, std::uint64_t v);
void feed_u128(SipHasher13& h, json::u128 v);
void feed_path(SipHasher13& h, const std::filesystem::path& p);

}  // namespace detail

}  // namespace velk
