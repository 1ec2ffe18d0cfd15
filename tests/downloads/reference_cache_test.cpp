// test-labels: tools
// The reference preview cache: ids, options, the manifest, the entry check,
// pruning and clearing on synthetic entries, and the preparation with a fake
// yt-dlp handing over a clip made by the real ffmpeg.

#include "downloads/reference_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk::downloads {
namespace {

namespace fs = std::filesystem;
namespace msg = reference_cache_text;
using testing::quote;
using testing::TempFolder;
using Clock = std::chrono::system_clock;

const std::string kLink = "https://www.youtube.com/watch?v=abcdefghijk";
const std::string kId = "abcdefghijk";

TEST(ReferenceCacheRules, IdsAndNumberOptions) {
  EXPECT_TRUE(is_reference_cache_id("a"));
  EXPECT_TRUE(is_reference_cache_id(std::string(128, 'Z')));
  EXPECT_TRUE(is_reference_cache_id("social_twitter__1_v2-x"));
  EXPECT_FALSE(is_reference_cache_id(std::string(129, 'Z')));
  EXPECT_FALSE(is_reference_cache_id(""));
  EXPECT_FALSE(is_reference_cache_id("a.b"));
  EXPECT_FALSE(is_reference_cache_id("a/b"));

  struct Case {
    nlohmann::json value;
    double want;
  };
  const double d = 7.0;
  for (const Case& c : std::vector<Case>{{"0", d},
                                         {-5, d},
                                         {"abc", d},
                                         {nullptr, d},
                                         {0, d},
                                         {" 5", d},
                                         {"5 ", d},
                                         {"0x10", d},
                                         {"inf", d},
                                         {true, d},
                                         {nlohmann::json::array({5}), d},
                                         {"2.5e3", 2500.0},
                                         {0.5, 0.5},
                                         {1e20, 1e20},
                                         {"12", 12.0}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(json_number_option({{"k", c.value}}, "k", d), c.want);
  }
  EXPECT_EQ(json_number_option(nlohmann::json::array({1}), "k", d), d);
  EXPECT_EQ(json_number_option(nullptr, "k", d), d);
  EXPECT_EQ(json_number_option(nlohmann::json::object(), "k", d), d);
}

TEST(ReferenceCacheRules, ManifestTextAndStrictReading) {
  ReferenceCacheManifest m;
  m.proxy_profile = std::string(kReferenceProxyProfile);
  m.video_id = kId;
  m.metadata.id = kId;
  m.metadata.title = "Clip";
  m.metadata.duration = 3.0;
  m.metadata.webpage_url = kLink;
  m.metadata.uploader = "Up";
  m.source_url = kLink;
  const std::string text = write_reference_cache_manifest(m);
  EXPECT_EQ(text, R"({
  "proxyProfile": "scrub-cfr30-all-i-v1",
  "videoId": "abcdefghijk",
  "metadata": {
    "id": "abcdefghijk",
    "title": "Clip",
    "duration": 3.0,
    "thumbnail": null,
    "webpageUrl": "https://www.youtube.com/watch?v=abcdefghijk",
    "uploader": "Up",
    "width": 0,
    "height": 0
  },
  "sourceUrl": "https://www.youtube.com/watch?v=abcdefghijk"
})");
  auto back = read_reference_cache_manifest(text + "\n ");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->metadata, m.metadata);
  EXPECT_EQ(back->source_url, kLink);
  EXPECT_TRUE(read_reference_cache_manifest(
      R"({"proxyProfile":"p","videoId":"v","metadata":{},"sourceUrl":"u","extra":1})"));
  for (const char* bad :
       {R"({"proxyProfile":"p","videoId":"v","metadata":{}})",
        R"({"proxyProfile":"p","videoId":"v","videoId":"v","metadata":{},"sourceUrl":"u"})",
        R"({"proxyProfile":"p","videoId":"v","metadata":{},"sourceUrl":"u"} x)",
        R"({"proxyProfile":1,"videoId":"v","metadata":{},"sourceUrl":"u"})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_reference_cache_manifest(bad));
  }
}

// Synthetic managed entries: a manifest of the id and a sparse proxy.
class ReferenceCacheEntries : public ::testing::Test {
 protected:
  fs::path make_entry(const std::string& id, std::uint64_t proxy_bytes, int age_seconds,
                      std::string_view profile = kReferenceProxyProfile) {
    const fs::path entry = root_ / id;
    fs::create_directories(entry);
    ReferenceCacheManifest m;
    m.proxy_profile = std::string(profile);
    m.video_id = id;
    m.metadata.id = id;
    m.source_url = "https://example.invalid/" + id;
    testing::write_file(entry / "manifest.json", write_reference_cache_manifest(m));
    testing::write_file(entry / "proxy.mp4", "");
    fs::resize_file(entry / "proxy.mp4", proxy_bytes);
    set_age(entry, age_seconds);
    return entry;
  }
  static void set_age(const fs::path& entry, int age_seconds) {
    fs::last_write_time(entry / "manifest.json",
                        fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }

  Result<ReferencePruneReport> prune(std::uint64_t max_bytes, std::optional<std::string> spare,
                                     double max_age_seconds = 3600.0,
                                     const RemoveTreeFn& remove = remove_tree) {
    return prune_reference_cache(root_, std::chrono::duration<double>(max_age_seconds), max_bytes,
                                 spare, false, CancelFlag(), remove);
  }

  TempFolder work_;
  fs::path root_ = work_ / "cache";
};

constexpr std::uint64_t kGb = 1000000000;

TEST_F(ReferenceCacheEntries, BudgetDeletesTheLeastRecentlyUsedFirst) {
  make_entry("old", kGb, 300);
  make_entry("mid", kGb, 200);
  make_entry("new", kGb, 100);
  // The entry being prepared is not there yet: 3 GB over a 2 GB budget.
  auto r = prune(2 * kGb, "next");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted, 1u);
  EXPECT_EQ(r->bytes_deleted, kGb);
  EXPECT_TRUE(r->success);
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"mid", "new"}));

  // Now it is there with 1 GB and counts first, though it is never deleted.
  make_entry("old", kGb, 300);
  make_entry("next", kGb, 400);
  r = prune(2 * kGb, "next");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted, 2u);
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"new", "next"}));
  auto j = reference_prune_report_to_json(*r);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(), R"({"bytesDeleted":2000000000,"cacheRoot":")" + root_.string() +
                           R"(","deleted":2,"errors":[],"skipped":0,"success":true})");
}

TEST_F(ReferenceCacheEntries, AgeOrderAndUnmanagedItems) {
  make_entry("stale", 10, 120);
  make_entry("fresh", 10, 30);
  make_entry("future", 10, -3600);
  // Unmanaged: a folder with only proxy.mp4, a stray file, a staging folder,
  // a third file in an entry, a foreign profile, a manifest of another id.
  fs::create_directories(root_ / "onlyproxy");
  testing::write_file(root_ / "onlyproxy" / "proxy.mp4", "x");
  testing::write_file(root_ / "stray.txt", "x");
  fs::create_directories(root_ / ".velk-reference-stage-abc123");
  const fs::path third = make_entry("third", 10, 9999);
  testing::write_file(third / "notes.txt", "x");
  make_entry("foreign", 10, 9999, "scrub-cfr30-all-i-v2");
  const fs::path renamed = make_entry("named", 10, 9999);
  fs::rename(renamed, root_ / "renamed");
  testing::write_file(root_ / "cache.lock", "");

  auto r = prune(1000, std::nullopt, 60.0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted, 1u);
  EXPECT_EQ(r->skipped, 6u);
  EXPECT_EQ(
      testing::names_in(root_),
      (std::vector<std::string>{".velk-reference-stage-abc123", "cache.lock", "foreign", "fresh",
                                "future", "onlyproxy", "renamed", "stray.txt", "third"}));
  EXPECT_EQ(testing::names_in(third),
            (std::vector<std::string>{"manifest.json", "notes.txt", "proxy.mp4"}));

  // A manifest of exactly the limit can pass; one byte more never does.
  const fs::path big = make_entry("big", 10, 0);
  const std::string m = testing::read_file(big / "manifest.json");
  testing::write_file(big / "manifest.json",
                      m + std::string(kReferenceManifestLimit - m.size(), ' '));
  EXPECT_TRUE(check_reference_cache_id(root_, "big"));
  testing::write_file(big / "manifest.json",
                      m + std::string(kReferenceManifestLimit + 1 - m.size(), ' '));
  EXPECT_FALSE(check_reference_cache_id(root_, "big"));
  // A link where the proxy belongs.
  const fs::path linked = make_entry("linked", 10, 0);
  fs::remove(linked / "proxy.mp4");
  fs::create_symlink(root_ / "stray.txt", linked / "proxy.mp4");
  EXPECT_FALSE(check_reference_cache_id(root_, "linked"));
  EXPECT_FALSE(check_reference_cache_id(root_, "../cache/fresh"));
  EXPECT_TRUE(check_reference_cache_id(root_, "fresh"));
}

TEST_F(ReferenceCacheEntries, EqualTimesKeepListingOrderAndFailedRemovalsAreReported) {
  make_entry("a", 100, 50);
  make_entry("b", 100, 50);
  fs::last_write_time(root_ / "b" / "manifest.json",
                      fs::last_write_time(root_ / "a" / "manifest.json"));
  std::vector<fs::path> listed;
  for (const auto& e : fs::directory_iterator(root_)) listed.push_back(e.path());
  // A budget that one deletion meets: the one listed first goes.
  std::vector<fs::path> tried;
  auto r = prune(150, std::nullopt, 3600.0, [&](const fs::path& p) {
    tried.push_back(p);
    return remove_tree(p);
  });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0], listed[0]);

  // A removal that fails: reported, the walk goes on.
  make_entry("c", 100, 500);
  make_entry("d", 100, 400);
  r = prune_reference_cache(root_, std::chrono::duration<double>(0.0), 0, std::nullopt, true,
                            CancelFlag(), [](const fs::path& p) -> Result<void> {
                              if (p.filename() == "c")
                                return fail("Device or resource busy (os error 16)");
                              return remove_tree(p);
                            });
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"Device or resource busy (os error 16)"}));
  EXPECT_EQ(r->deleted, 2u);
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"c"}));
}

TEST_F(ReferenceCacheEntries, ClearingAnEmptyRootAndABusyOne) {
  auto r = clear_reference_cache(root_, CancelFlag());
  ASSERT_TRUE(r) << r.error();
  auto j = reference_cache_cleanup_to_json(*r);
  ASSERT_TRUE(j);
  const std::string root = root_.string();
  EXPECT_EQ(j->dump(),
            R"({"bytesDeleted":0,"cacheRoot":")" + root +
                R"(","deleted":0,"preview":{"bytesDeleted":0,"cacheRoot":")" + root +
                R"(","deleted":0,"errors":[],"skipped":0,"success":true},"success":true,)"
                R"("temp":{"bytesDeleted":0,"deleted":0,"success":true,"tempRoot":")" +
                root + R"("},"tempRoot":")" + root + R"("})");
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"cache.lock"}));

  make_entry("kept", 10, 0);
  auto held = lock_reference_cache(root_);
  ASSERT_TRUE(held) << held.error();
  auto busy = clear_reference_cache(root_, CancelFlag());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), msg::kBusy);
  EXPECT_TRUE(check_reference_cache_id(root_, "kept"));
}

TEST_F(ReferenceCacheEntries, ReplacingPutsTheOldEntryBackWhenPublishingFails) {
  const fs::path entry = make_entry(kId, 10, 0);
  const std::string old_manifest = testing::read_file(entry / "manifest.json");
  auto staged = [&](const std::string& proxy) {
    auto staging = file_ops::TempDir::create(root_, kReferenceStagePrefix);
    EXPECT_TRUE(staging);
    testing::write_file(staging->path() / "manifest.json", old_manifest);
    testing::write_file(staging->path() / "proxy.mp4", proxy);
    return std::move(*staging);
  };
  auto r = replace_reference_entry(staged("new"), root_, entry,
                                   [](const fs::path&, const fs::path&) { return EIO; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(EIO));
  EXPECT_EQ(testing::read_file(entry / "proxy.mp4").size(), 10u);
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{kId}));

  ASSERT_TRUE(replace_reference_entry(staged("new"), root_, entry));
  EXPECT_EQ(testing::read_file(entry / "proxy.mp4"), "new");
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{kId}));
}

TEST_F(ReferenceCacheEntries, LockRefusesLinks) {
  fs::create_directories(work_ / "real");
  fs::create_directory_symlink(work_ / "real", work_ / "linked");
  EXPECT_EQ(lock_reference_cache(work_ / "linked").error(), msg::kRootIsLink);
  fs::create_directories(root_);
  fs::create_symlink(work_ / "elsewhere.lock", root_ / "cache.lock");
  EXPECT_EQ(lock_reference_cache(root_).error(), msg::kLockIsLink);
  EXPECT_FALSE(fs::exists(work_ / "elsewhere.lock"));
}

// ---------------------------------------------------------------------------

class ReferencePreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::have_tool("ffmpeg") || !testing::have_tool("ffprobe")) return;
    folder_ = new TempFolder;
    clip_ = new fs::path(*folder_ / "clip.mp4");
    ASSERT_EQ(testing::sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                          "-i sine -t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -ar 44100 " +
                          quote(*clip_)),
              0);
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete folder_;
  }

  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    tools_.ffmpeg = testing::which("ffmpeg");
    tools_.ffprobe = testing::which("ffprobe");
    fake_ = std::make_unique<testing::FakeYtDlp>(work_.path());
    fake_->set("FAKE_YTDLP_CLIP", clip_->string());
    testing::write_file(work_ / "meta.json",
                        R"({"id":"abcdefghijk","title":"Clip","duration":3.0,)"
                        R"("webpage_url":"https://www.youtube.com/watch?v=abcdefghijk",)"
                        R"("uploader":"Up","width":320,"height":240})");
    fake_->set("FAKE_YTDLP_OUT", (work_ / "meta.json").string());
  }

  Result<ReferencePreviewResult> prepare(const nlohmann::json& request = nullptr) {
    return prepare_reference_preview(tools_, kLink, request, root_, CancelFlag(), ProgressSender());
  }

  static TempFolder* folder_;
  static fs::path* clip_;
  TempFolder work_;
  fs::path root_ = work_ / "youtube-preview-cache";
  tools::ToolPaths tools_;
  std::unique_ptr<testing::FakeYtDlp> fake_;
};
TempFolder* ReferencePreview::folder_ = nullptr;
fs::path* ReferencePreview::clip_ = nullptr;

TEST_F(ReferencePreview, BuildsAnEntryThenReusesIt) {
  auto built = prepare();
  ASSERT_TRUE(built) << built.error();
  const fs::path entry = root_ / kId;
  EXPECT_FALSE(built->cached);
  EXPECT_EQ(built->proxy_path, entry / "proxy.mp4");
  EXPECT_EQ(built->height, 360u);
  EXPECT_NEAR(built->frame_rate, 30.0, 1e-6);
  EXPECT_NEAR(built->duration, 3.0, 0.1);
  EXPECT_EQ(built->size, fs::file_size(entry / "proxy.mp4"));
  EXPECT_EQ(built->metadata.height, 360u);
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"abcdefghijk", "cache.lock"}));
  EXPECT_EQ(testing::names_in(entry), (std::vector<std::string>{"manifest.json", "proxy.mp4"}));
  EXPECT_EQ(testing::read_file(entry / "manifest.json"),
            "{\n"
            "  \"proxyProfile\": \"scrub-cfr30-all-i-v1\",\n"
            "  \"videoId\": \"abcdefghijk\",\n"
            "  \"metadata\": {\n"
            "    \"id\": \"abcdefghijk\",\n"
            "    \"title\": \"Clip\",\n"
            "    \"duration\": " +
                text::format_json_float(built->duration) +
                ",\n"
                "    \"thumbnail\": null,\n"
                "    \"webpageUrl\": \"https://www.youtube.com/watch?v=abcdefghijk\",\n"
                "    \"uploader\": \"Up\",\n"
                "    \"width\": 320,\n"
                "    \"height\": 240\n"
                "  },\n"
                "  \"sourceUrl\": \"https://www.youtube.com/watch?v=abcdefghijk\"\n"
                "}");
  // Every frame of the proxy is a key frame.
  const fs::path frames = work_ / "frames.csv";
  ASSERT_EQ(
      testing::sh("ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 " +
                  quote(entry / "proxy.mp4") + " > " + quote(frames)),
      0);
  const auto lines = testing::read_lines(frames);
  const auto key = std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("1"); });
  const auto other = std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.starts_with("0"); });
  EXPECT_NEAR(static_cast<double>(key), 90.0, 3.0);  // 3 s at 30 fps
  EXPECT_EQ(other, 0);
  ASSERT_EQ(fake_->runs().size(), 2u);  // metadata and the 360p download
  auto json = reference_preview_result_to_json(*built);
  ASSERT_TRUE(json);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "proxyPath", "videoId", "title", "duration",
                                            "width", "height", "size", "frameRate", "cached",
                                            "metadata", "cacheRoot"}));

  // While the result lives the cache is busy, at once.
  auto busy = prepare();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), msg::kBusy);
  const nlohmann::json request = {{"metadata", metadata::metadata_to_json(built->metadata)}};
  built = fail(std::string());
  const std::size_t runs = fake_->runs().size();  // the busy call still fetched the metadata

  const fs::path manifest = entry / "manifest.json";
  fs::last_write_time(manifest, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = fs::last_write_time(manifest);
  auto reused = prepare(request);
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_TRUE(reused->cached);
  EXPECT_GT(fs::last_write_time(manifest), before);
  EXPECT_EQ(fake_->runs().size(), runs);
  reused = fail(std::string());

  // Older than the maximum age: rebuilt in place.
  fs::last_write_time(manifest, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto rebuilt = prepare({{"maxAgeMs", 60000}, {"metadata", request["metadata"]}});
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_FALSE(rebuilt->cached);
  EXPECT_EQ(fake_->runs().size(), runs + 1);
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"abcdefghijk", "cache.lock"}));
}

TEST_F(ReferencePreview, UnmanagedEntryIsLeftAsItWas) {
  auto built = prepare();
  ASSERT_TRUE(built) << built.error();
  built = fail(std::string());
  const fs::path entry = root_ / kId;
  testing::write_file(entry / "notes.txt", "mine");
  const auto before = fs::last_write_time(entry / "manifest.json");
  const std::uint64_t size = fs::file_size(entry / "proxy.mp4");
  auto r = prepare();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), msg::kUnmanaged);
  EXPECT_EQ(testing::names_in(entry),
            (std::vector<std::string>{"manifest.json", "notes.txt", "proxy.mp4"}));
  EXPECT_EQ(fs::last_write_time(entry / "manifest.json"), before);
  EXPECT_EQ(fs::file_size(entry / "proxy.mp4"), size);
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"abcdefghijk", "cache.lock"}));

  // A dangling link in the entry's place is unmanaged too.
  fs::remove_all(entry);
  fs::create_directory_symlink(work_ / "gone", entry);
  EXPECT_EQ(prepare().error(), msg::kUnmanaged);
}

TEST_F(ReferencePreview, BusyLockAndMetadataRules) {
  // A held lock gives the busy text at once.
  auto held = lock_reference_cache(root_);
  ASSERT_TRUE(held);
  const nlohmann::json given = {{"metadata", {{"id", kId}, {"title", "T"}, {"duration", 3.0}}}};
  EXPECT_EQ(prepare(given).error(), msg::kBusy);
  EXPECT_TRUE(fake_->runs().empty());
  held = fail(std::string());

  // Metadata texts of exactly the limit pass; one byte more does not.
  const std::string filler(kReferenceMetadataLimit - 2, 'x');
  nlohmann::json big = {{"metadata", {{"id", kId}, {"title", filler}, {"uploader", "ab"}}}};
  EXPECT_TRUE(prepare(big));
  big["metadata"]["thumbnail"] = "y";
  EXPECT_EQ(prepare(big).error(), msg::kMetadataTooLarge);
  // A metadata member of another id is ignored and the metadata fetched.
  const std::size_t runs = fake_->runs().size();
  fake_->set("FAKE_YTDLP_FAIL", "ERROR: Unsupported URL");
  auto other = prepare({{"metadata", {{"id", "zzzzzzzzzzz"}, {"duration", 3.0}}}});
  ASSERT_FALSE(other);
  EXPECT_EQ(fake_->runs().size(), runs + 1);

  // A stale entry whose rebuild fails in the download stays as it was, and
  // no staging or holding folder is left.
  const fs::path manifest = root_ / kId / "manifest.json";
  fs::last_write_time(manifest, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = fs::last_write_time(manifest);
  big["metadata"].erase("thumbnail");
  big["maxAgeMs"] = 1000;
  auto failed = prepare(big);
  ASSERT_FALSE(failed);
  EXPECT_EQ(fake_->runs().size(), runs + 2);
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{kId, "cache.lock"}));
  EXPECT_TRUE(check_reference_cache_id(root_, kId));
  EXPECT_EQ(fs::last_write_time(manifest), before);
}

}  // namespace
}  // namespace velk::downloads
