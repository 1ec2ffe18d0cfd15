// test-labels: tools
// The reference fetch for editing with fake reference services over real
// generated clips and the real ffmpeg and ffprobe.
#include "previews/edit_reference.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace velk::previews {
namespace {

using testing::quote;

// The one link the fake services recognise. The .invalid domain is reserved and cannot resolve.
constexpr std::string_view kLink = "https://video.invalid/watch?v=abc";

// Replaces the site, the source cache and the downloader with small fakes, while probing and
// building use the real tools. A test sets what the fakes hand out, calls fetch() and then reads
// the counters to learn which sources were consulted.
class EditReferenceFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    tools_.ffmpeg = testing::which("ffmpeg");
    tools_.ffprobe = testing::which("ffprobe");
    make_clip(dir_ / "clips" / "four.mp4", 4);
    make_clip(dir_ / "clips" / "two.mp4", 2);
    root_ = dir_ / "reference-cache";
    site_.id = "abc";
    // Deliberately not the real length: the four second clip is 0.2 away and counts as a match,
    // the two second clip is 2.2 away and does not. It also shows whether the result carries the
    // site's value or the measured one.
    site_.duration = 4.2;

    services_.reference_id = [](std::string_view link) -> std::optional<std::string> {
      if (link == kLink) return "abc";
      return std::nullopt;
    };
    services_.fetch_metadata = [this](std::string_view, const CancelFlag&,
                                      const ProgressSender&) -> Result<metadata::Metadata> {
      ++fetches_;
      return site_;
    };
    services_.source_cache_root = [](const fs::path& root) { return root / "source-cache"; };
    services_.open_cached_source = [this](const tools::ToolPaths&, std::string_view, double,
                                          const fs::path& cache_root,
                                          const CancelFlag&) -> std::optional<CachedEditSource> {
      // Recorded before the fake decides, so the folder is known even when nothing is cached.
      asked_cache_root_ = cache_root;
      if (!cached_) return std::nullopt;
      return CachedEditSource{*cached_, hold_};
    };
    services_.download_360 = [this](const tools::ToolPaths&, std::string_view,
                                    const fs::path& folder, const CancelFlag&,
                                    const ProgressSender&) -> Result<void> {
      ++downloads_;
      fs::create_directories(folder);
      // Without a clip to copy, the download still reports success and leaves an empty folder,
      // which is how a result that cannot be probed is simulated.
      if (download_from_) fs::copy_file(*download_from_, folder / "video.mp4");
      return {};
    };
  }

  void make_clip(const fs::path& p, int seconds) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(testing::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x90:rate=10:d=" +
                          std::to_string(seconds) +
                          " -f lavfi -i sine=duration=" + std::to_string(seconds) +
                          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " +
                          quote(p)),
              0);
  }

  // Leaving `known` out makes the fetch ask the site for metadata.
  Result<EditReference> fetch(const std::optional<metadata::Metadata>& known = std::nullopt) {
    return fetch_reference_for_edit(tools_, services_, kLink, known, root_, CancelFlag{},
                                    ProgressSender{});
  }

  fs::path references() const { return root_ / "references" / "abc"; }

  testing::TempFolder dir_;
  tools::ToolPaths tools_;
  fs::path root_;
  metadata::Metadata site_;
  EditReferenceServices services_;
  std::optional<MediaInfo> cached_;
  std::shared_ptr<void> hold_ = std::make_shared<int>(0);
  std::optional<fs::path> download_from_;
  fs::path asked_cache_root_;
  int fetches_ = 0;
  int downloads_ = 0;
};

TEST_F(EditReferenceFetch, KnownMetadataAndACachedSourceNeedNoSiteAndNoDownload) {
  cached_ = *probe_media_uncancellable(tools_.ffprobe, dir_ / "clips" / "four.mp4");
  std::weak_ptr<void> held = hold_;
  hold_.reset();  // only the returned entry keeps it now
  // The metadata belongs to this link and has a usable duration, so it is taken as it is.
  auto got = fetch(site_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(fetches_, 0);
  EXPECT_EQ(downloads_, 0);
  EXPECT_EQ(asked_cache_root_, root_ / "source-cache");
  EXPECT_EQ(got->source.path, cached_->path);
  // The measured length of the source replaces the site's 4.2.
  EXPECT_DOUBLE_EQ(*got->metadata.duration, cached_->duration);
  EXPECT_FALSE(got->assets.reused);
  EXPECT_TRUE(got->assets.proxy.string().starts_with((root_ / "edit").string()));
  EXPECT_TRUE(held.expired());  // released once the call returned
}

TEST_F(EditReferenceFetch, EarlierDownloadsCountOnlyWithinHalfASecond) {
  fs::create_directories(references() / "download_1");
  // This clip probes well and fails by its length alone, so it must be passed over and not reused.
  fs::copy_file(dir_ / "clips" / "two.mp4", references() / "download_1" / "v.mp4");
  // Neither a file nor a link to a folder is searched.
  fs::create_directories(dir_ / "elsewhere");
  fs::copy_file(dir_ / "clips" / "four.mp4", dir_ / "elsewhere" / "v.mp4");
  // The linked folder and the plain file below both hold a clip of fitting length. If either were
  // searched it would be used, and the download counted below would not happen.
  fs::create_directory_symlink(dir_ / "elsewhere", references() / "download_link");
  fs::copy_file(dir_ / "clips" / "four.mp4", references() / "download_x");
  download_from_ = dir_ / "clips" / "four.mp4";

  auto first = fetch();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(downloads_, 1);
  EXPECT_TRUE(first->source.path.parent_path().filename().string().starts_with("download_"));
  // The new clip gets a folder of its own and does not go into the one with the unsuitable clip.
  EXPECT_NE(first->source.path.parent_path().filename(), "download_1");
  // The tolerance allows for the small difference in length that encoding may leave.
  EXPECT_NEAR(*first->metadata.duration, 4.0, 0.1);

  // The clip from the first call is now found, as 4.2 and about 4.0 differ by less than half a
  // second. The same source path also lets the editing assets be reused.
  auto again = fetch();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(downloads_, 1);
  EXPECT_EQ(again->source.path, first->source.path);
  EXPECT_TRUE(again->assets.reused);
}

TEST_F(EditReferenceFetch, KnownMetadataIsUsedOnlyForItsOwnLinkWithAUsableDuration) {
  struct Case {
    const char* name;
    std::string id;
    std::optional<double> duration;
    int fetches;
  };
  // A missing duration is acceptable, but one that is zero or negative makes the metadata
  // unusable. A foreign id is refused even with a good duration.
  const Case cases[] = {{"other link", "zzz", 4.0, 1},
                        {"zero duration", "abc", 0.0, 1},
                        {"negative duration", "abc", -1.0, 1},
                        {"no duration", "abc", std::nullopt, 0}};
  download_from_ = dir_ / "clips" / "four.mp4";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the fixture and would otherwise add up over the cases.
    fetches_ = 0;
    // Starts from good metadata so that the fields set below are what decides.
    metadata::Metadata known = site_;
    known.id = c.id;
    known.duration = c.duration;
    auto got = fetch(known);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(fetches_, c.fetches);
  }
}

TEST_F(EditReferenceFetch, BadIdsAndUnreadableDownloadsFailWithTheirMessages) {
  // The id becomes a folder name, so separators, dots, spaces and an empty name are refused.
  for (const char* id : {"a.b", "a/b", "a b", "", ".."}) {
    SCOPED_TRACE(id);
    // The bad id comes from the fetched metadata, although the link itself is recognised.
    site_.id = id;
    EXPECT_EQ(fetch().error(), "레퍼런스 ID가 올바르지 않습니다.");
    // The check comes before any folder is made.
    EXPECT_FALSE(fs::exists(root_));
  }
  site_.id = "abc";
  // No clip has been set, so the fake download succeeds with an empty folder.
  auto none = fetch();  // the download brings nothing that probes
  EXPECT_EQ(none.error(), "레퍼런스 영상을 읽을 수 없습니다.");
  EXPECT_EQ(testing::names_in(references()).size(), 1u);  // the folder is kept

  services_.download_360 = [](const tools::ToolPaths&, std::string_view, const fs::path&,
                              const CancelFlag&, const ProgressSender&) -> Result<void> {
    return fail(std::string("취소됨"));
  };
  // The downloader's own message reaches the caller unchanged and is not replaced by the one for
  // unreadable videos.
  EXPECT_EQ(fetch().error(), "취소됨");
}

}  // namespace
}  // namespace velk::previews
