// test-labels: tools
// The sources column over one fixture filled by the real engine: a 12 s
// testsrc2 clip with a sine tone, probed, thumbnailed and given its editing
// assets and waveform, shown on Convert in the clip kind (the editor) and in
// the video kind (the list).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "previews/edit_assets.hpp"
#include "previews/thumbnail.hpp"
#include "previews/waveform.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/test_support.hpp"
#include "support/view_fixture.hpp"
#include "views/timeline.hpp"
#include "views/workflow_layout.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using testing::TempFolder;
namespace fs = std::filesystem;

// The picture arrives as a byte vector and make_image is given a string. Building it from two
// iterators keeps zero bytes, where a C string would end at the first.
shell::ImageHandle image_of(const std::vector<std::uint8_t>& bytes) {
  return shell::make_image(std::string(bytes.begin(), bytes.end()));
}

TEST(SourcesLayoutReal, FixtureFromTheRealEngine) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  const fs::path clip = dir / "fixture.mp4";
  // The numbers asserted further down come from this command: 320x240, 24 frames a second, 12 s,
  // and a sound track. -shortest ends the file with the shorter of the two streams.
  ASSERT_EQ(
      testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=24:d=12 "
                  "-f lavfi -i sine=frequency=440:duration=12 -c:v libx264 -pix_fmt yuv420p "
                  "-c:a aac -shortest " +
                  testing::quote(clip)),
      0);
  tools::ToolPaths tools{testing::which("ffmpeg"), testing::which("ffprobe")};
  const CancelFlag cancel;

  Result<MediaInfo> media = probe_media_uncancellable(tools.ffprobe, clip);
  ASSERT_TRUE(media) << media.error();
  Result<previews::ThumbnailInfo> thumb =
      previews::extract_thumbnail(tools, clip, dir / "thumbs", cancel);
  ASSERT_TRUE(thumb) << thumb.error();
  ASSERT_TRUE(thumb->picture);
  Result<previews::EditAssets> assets =
      previews::build_edit_assets(tools, *media, dir / "edit", cancel, ProgressSender{});
  ASSERT_TRUE(assets) << assets.error();
  Result<previews::Waveform> waveform =
      previews::extract_waveform(tools, *media, cancel, ProgressSender{});
  ASSERT_TRUE(waveform) << waveform.error();
  // The waveform comes by two routes, once as part of the editing assets and once by itself, and
  // both have to give exactly the same peaks.
  EXPECT_EQ(*waveform, assets->waveform);

  testing::ViewFixture f;
  shell::AppState& s = f.s();
  // second.mov is never written to disk. It only has to appear as a list row without a thumbnail.
  s.form.inputs = {{clip}, {dir / "second.mov"}};
  s.form.conversion_kind = shell::ConversionKind::Clip;
  shell::Thumbnail entry;
  entry.caption = thumb->summary;
  entry.image = image_of(*thumb->picture);
  entry.info = thumb->media;
  // Stored under the same path as the first input, which is how the view finds the picture for it.
  s.preview.input_thumbnails[clip] = entry;
  s.preview.reference_editor_media = *media;
  // Filled through a non-const pointer first, then handed to the state once complete.
  auto frames = std::make_shared<std::vector<shell::ImageHandle>>();
  for (const fs::path& p : assets->filmstrip) {
    const std::string bytes = testing::read_file(p);
    frames->push_back(shell::make_image(bytes));
  }
  s.preview.filmstrip_frames = frames;
  s.preview.waveform_peaks = std::make_shared<const std::vector<float>>(*waveform);
  s.form.edit_assets = *assets;
  // The trim covers the whole clip, in seconds written as text, the way the form holds it.
  s.form.trim_start_text = "0.000000";
  s.form.trim_end_text = "12.000000";

  const Element edit = sources_editor_layout(s, {700, 900});
  EXPECT_NE(shell::find_text(edit, "fixture.mp4"), nullptr);
  EXPECT_NE(shell::find_text(edit, "320×240 · 24.000 fps · 12.00 s · 오디오 있음"), nullptr);
  // The preview is the thumbnail the job made (no frame preview yet).
  const auto images = testing::all_of(edit, ElementKind::Image);
  ASSERT_FALSE(images.empty());
  // Compares handles: the preview has to show this very image.
  EXPECT_EQ(images[0]->image, entry.image);
  const auto custom = testing::all_of(edit, ElementKind::Custom);
  ASSERT_EQ(custom.size(), 1u);
  // custom_model does not carry its type, so the cast relies on the timeline being the one Custom
  // element here, which the count above checks.
  const auto* timeline = static_cast<const Timeline*>(custom[0]->custom_model.get());
  // AAC sound comes in whole frames, so the file may last slightly more or less than 12 s.
  EXPECT_NEAR(timeline->duration, 12.0, 0.1);
  EXPECT_EQ(timeline->filmstrip->size(), assets->filmstrip.size());
  ASSERT_EQ(timeline->peaks->size(), previews::kWaveformPoints);
  // Silence would also give the right number of points; only the sine tone lifts a peak above 0.1.
  EXPECT_GT(*std::max_element(timeline->peaks->begin(), timeline->peaks->end()), 0.1f);
  EXPECT_TRUE(timeline->enabled);

  // Nothing but the kind changes, so the media and assets are still in the state when the list
  // replaces the editor.
  s.form.conversion_kind = shell::ConversionKind::Video;
  const Element list = sources_editor_layout(s, {700, 900});
  const Element* rows = shell::find_by_id(list, kSourcesListId);
  ASSERT_NE(rows, nullptr);
  const Element& col = rows->children.at(0);
  ASSERT_EQ(col.children.size(), 2u);
  EXPECT_EQ(col.children[0].children.at(0).image, entry.image);
  // Rows count from one in two digits. In place of an image, the first child is a box around the
  // number, hence one more step down than in the line above.
  EXPECT_EQ(col.children[1].children.at(0).children.at(0).text, "02");
}

}  // namespace
}  // namespace velk::views
