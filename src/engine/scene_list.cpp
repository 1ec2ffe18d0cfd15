#include "engine/scene_list.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "base/json_writer.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/conversion_turns.hpp"
#include "engine/file_publish.hpp"
#include "engine/pipeline.hpp"

namespace velk {

namespace fs = std::filesystem;

namespace {

// Writes `bytes` into a new file at `path`; the system's error text on failure
// (a partly written file is removed with its staging folder by the caller).
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  const int made = platform::create_exclusive(path);
  if (made < 0) return fail(platform::os_error_text(-made));
  platform::UniqueFd fd(made);
  if (int err = platform::write_all(fd.get(), bytes); err != 0) {
    return fail(platform::os_error_text(err));
  }
  return ok();
}

// The clip job of one scene: H.264 at CRF 18, the input's size, nothing burnt in.
pipeline::ConversionJob scene_clip_job(const MediaInfo& media, const Scene& scene,
                                       fs::path output) {
  pipeline::ConversionJob job;
  job.media = media;
  job.output = std::move(output);
  job.width = std::nullopt;
  job.burn_in = pipeline::BurnIn{};
  job.burn_in.height = std::nullopt;
  job.burn_in.fps = 24.0;
  job.burn_in.start_frame = 1001;
  job.burn_in.gif_fps = 15;
  job.burn_in.timecode = false;
  job.burn_in.frame_number = false;
  job.gif_loop = true;
  job.gif_quality = GifQuality::Balanced;
  job.prores_profile = 2;
  job.start = scene.start;
  job.end = scene.end;
  job.codec = Codec::H264;
  job.crf = 18;
  return job;
}

}  // namespace

Result<std::size_t> merge_adjacent_scenes(std::vector<Scene>& scenes, std::size_t index) {
  if (scenes.size() < 2 || index >= scenes.size()) {
    return fail(std::string(scene_list_text::kNoAdjacentScene));
  }
  const std::size_t first = index + 1 == scenes.size() ? index - 1 : index;
  const Scene& a = scenes[first];
  const Scene& b = scenes[first + 1];
  const bool joined = std::isfinite(a.end) && std::isfinite(b.start) &&
                      std::abs(a.end - b.start) <= kSceneJoinTolerance;
  if (!joined) return fail(std::string(scene_list_text::kScenesNotJoined));
  scenes[first].end = b.end;
  scenes.erase(scenes.begin() + static_cast<std::ptrdiff_t>(first + 1));
  return first;
}

Result<std::size_t> split_scene(std::vector<Scene>& scenes, double time, double fps) {
  if (!std::isfinite(time) || !std::isfinite(fps) || !(fps > 0.0)) {
    return fail(std::string(scene_list_text::kBadSplit));
  }
  const double t = std::round(time * fps) / fps;
  const double frame = 1.0 / fps;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const Scene s = scenes[i];
    if (t >= s.start + frame - kSplitFrameSlack && t <= s.end - frame + kSplitFrameSlack) {
      scenes[i].end = t;
      scenes.insert(scenes.begin() + static_cast<std::ptrdiff_t>(i + 1), Scene{t, s.end});
      return i + 1;
    }
  }
  return fail(std::string(scene_list_text::kSplitInsideScene));
}

std::string scene_clip_name(std::size_t position) {
  return fmt::format("scene_{:03}.mp4", position);
}

std::string scene_list_json_text(std::span<const Scene> scenes) {
  return json_writer::dump_indented(scenes_to_json(scenes));
}

Result<fs::path> export_scenes(const tools::ToolPaths& tools, const MediaInfo& media,
                               std::span<const Scene> scenes, const fs::path& output_folder,
                               const CancelFlag& cancel, const ProgressSender& progress) {
  if (scenes.empty()) return fail(std::string(scene_list_text::kNothingToExport));
  Result<StagingFolder> staging = create_staging_folder(output_folder);
  if (!staging) return fail(std::move(staging).error());

  // Every return below drops the staging handle, which removes the folder
  // with the clips made so far unless it was published.
  const std::size_t n = scenes.size();
  auto made = [&progress, n](std::size_t k) {
    progress.send(
        event::Progress{static_cast<float>(static_cast<double>(k) / static_cast<double>(n))});
  };
  // The clips' own events stay out of the caller's channel: the receiver is
  // dropped at once, so the conversions' sends go nowhere. Each clip is
  // checked while the next one encodes.
  pipeline::ConversionTurns turns(tools, cancel, make_progress_channel().sender);
  for (std::size_t k = 1; k <= n; ++k) {
    const pipeline::ConversionJob job =
        scene_clip_job(media, scenes[k - 1], staging->path() / scene_clip_name(k));
    if (auto before = turns.run(job, pipeline::conversion_text::kStageVideo)) {
      if (!*before) return fail(std::move(*before).error());
      made(k - 1);
    }
  }
  if (auto last = turns.finish()) {
    if (!*last) return fail(std::move(*last).error());
    made(n);
  }

  if (auto written =
          write_new_file(staging->path() / kSceneListFileName, scene_list_json_text(scenes));
      !written) {
    return fail(std::move(written).error());
  }
  return publish_staging_folder(std::move(*staging), output_folder);
}

}  // namespace velk
