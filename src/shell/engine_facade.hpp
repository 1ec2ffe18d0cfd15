#pragma once
// The engine and queue operations the desktop's job threads run, as one
// struct of functions. The defaults call the real engine, queue, library
// and file actions; tests replace members with fakes. A job thread takes a
// copy of the whole struct, never a reference into the state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "downloads/download.hpp"
#include "engine/grid.hpp"
#include "engine/ocio.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/scene_export.hpp"
#include "engine/scenes.hpp"
#include "engine/sequence.hpp"
#include "engine/tool_health.hpp"
#include "previews/atlas_options.hpp"
#include "previews/atlas_records.hpp"
#include "previews/edit_reference.hpp"
#include "previews/scrub_tiles.hpp"
#include "previews/thumbnail.hpp"
#include "queue/queue.hpp"
#include "records/state_store.hpp"

namespace velk::shell {

namespace fs = std::filesystem;

struct EngineFacade {
  using Paths = std::span<const fs::path>;

  std::function<Result<fs::path>(const tools::ToolPaths&, const grid::GridRequest&,
                                 const grid::GridOptions&, const CancelFlag&,
                                 const ProgressSender&)>
      render_grid;
  std::function<Result<fs::path>(const tools::ToolPaths&, Paths inputs, const fs::path& output,
                                 Codec, std::uint8_t crf, std::optional<std::uint32_t> width,
                                 const batch::DesktopEncodeSettings&, std::uint32_t workers,
                                 std::uint32_t retries, const CancelFlag&, const ProgressSender&)>
      run_desktop_batch;
  std::function<Result<MediaInfo>(const fs::path& ffprobe, const fs::path& input,
                                  const CancelFlag&)>
      probe_media;
  std::function<Result<fs::path>(const tools::ToolPaths&, const MediaInfo&, const fs::path& output,
                                 ImageFormat, std::uint32_t first_frame,
                                 const sequence::FrameSettings&, const CancelFlag&,
                                 const ProgressSender&)>
      extract_video_frames;
  std::function<Result<fs::path>(Paths inputs, const fs::path& output, std::uint32_t workers,
                                 std::uint32_t retries, const CancelFlag&, const ProgressSender&,
                                 const batch::FramesJobSettings&)>
      run_batch_frames_gui;
  std::function<Result<std::vector<sequence::SequenceInfo>>(Paths inputs)> collect_sequences;
  std::function<Result<fs::path>(const tools::ToolPaths&, const sequence::SequenceInfo&, double fps,
                                 const fs::path& output, const sequence::EncodeSettings&,
                                 const CancelFlag&, const ProgressSender&)>
      convert_sequence_to_video;
  std::function<Result<fs::path>(const tools::ToolPaths&, Paths inputs, double fps,
                                 const fs::path& output, const sequence::EncodeSettings&,
                                 std::uint32_t workers, std::uint32_t retries, const CancelFlag&,
                                 const ProgressSender&)>
      convert_sequences_to_videos;
  std::function<Result<fs::path>(const tools::ToolPaths&, const MediaInfo&, const fs::path& output,
                                 std::uint32_t first_frame, const OcioSettings&,
                                 std::uint32_t workers, std::uint32_t retries, const CancelFlag&,
                                 const ProgressSender&)>
      convert_video_to_aces;
  std::function<Result<fs::path>(Paths inputs, const fs::path& output, std::uint32_t workers,
                                 std::uint32_t retries, const CancelFlag&, const ProgressSender&,
                                 const batch::AcesJobSettings&)>
      run_batch_aces_gui;
  std::function<Result<fs::path>(Paths inputs, const fs::path& output, const OcioSettings&,
                                 std::uint32_t workers, std::uint32_t retries, const CancelFlag&,
                                 const ProgressSender&)>
      convert_aces_to_preview;
  std::function<Result<fs::path>(Paths inputs, const fs::path& output,
                                 const std::optional<std::string>& plane, ImageFormat,
                                 const std::optional<OcioSettings>&, std::uint32_t workers,
                                 std::uint32_t retries, const CancelFlag&, const ProgressSender&)>
      extract_exr_layers;
  std::function<Result<fs::path>(const tools::ToolPaths&, const pipeline::ConversionJob&,
                                 const CancelFlag&, const ProgressSender&, std::string_view label)>
      run_video_conversion;

  // The preview threads' calls (thumbnails, frames, atlas tiles).
  std::function<Result<previews::ThumbnailInfo>(const tools::ToolPaths&, const fs::path& path,
                                                const fs::path& cache_folder, const CancelFlag&)>
      extract_thumbnail;
  std::function<Result<std::string>(const fs::path& ffmpeg, const MediaInfo&, double seconds,
                                    const CancelFlag&)>
      grab_preview_frame;
  // The caller holds the cache's lock for the whole call.
  std::function<Result<std::optional<previews::ScrubTile>>(previews::ScrubTileCache&,
                                                           const atlas::AtlasResult&, double time,
                                                           const CancelFlag&, bool memory_only)>
      load_scrub_tile;

  // The Reference screen's and the editor's long jobs (job threads).
  // The reference fetched for editing under the work folder `root`.
  std::function<Result<previews::EditReference>(const tools::ToolPaths&, const std::string& link,
                                                const std::optional<metadata::Metadata>& known,
                                                const fs::path& root, const CancelFlag&,
                                                const ProgressSender&)>
      fetch_reference_for_edit;
  // start..end of the link into `output` through the source cache at `cache_root`.
  std::function<Result<fs::path>(
      const tools::ToolPaths&, const std::string& link, std::optional<double> preview_duration,
      double start, double end, const fs::path& output, const downloads::SegmentEncode&,
      const fs::path& cache_root, const CancelFlag&, const ProgressSender&)>
      export_reference_segment;
  // The whole linked video at `quality`, published as the new folder `output`.
  std::function<Result<fs::path>(const tools::ToolPaths&, const std::string& link,
                                 const std::string& quality, const fs::path& output,
                                 const CancelFlag&, const ProgressSender&)>
      download_reference_video;
  std::function<Result<previews::EditAssets>(const tools::ToolPaths&, const MediaInfo&,
                                             const fs::path& edit_root, const CancelFlag&,
                                             const ProgressSender&)>
      build_edit_assets;
  std::function<Result<SceneAnalysis>(const fs::path& ffmpeg, const MediaInfo&, double threshold,
                                      double minimum, const fs::path& cache_folder,
                                      const CancelFlag&, const ProgressSender&)>
      analyze_scenes_cached;
  // The clips of `selection`; a Reference source is fetched into the source
  // cache at `cache_folder`.
  std::function<Result<SceneExportOutcome>(
      const tools::ToolPaths&, const SceneExportSource&, const nlohmann::json& selection,
      const SceneExportOptions&, const fs::path& output_folder, const fs::path& cache_folder,
      const CancelFlag&, const ProgressSender&)>
      export_scene_clips;
  std::function<Result<atlas::AtlasResult>(
      const tools::ToolPaths&, const MediaInfo&, const atlas::AtlasOptions&, const fs::path& root,
      const std::string& kind, const std::string& label, const CancelFlag&, const ProgressSender&)>
      build_scrub_atlas;

  // Runs on the GUI thread when a job's results arrive.
  std::function<Result<std::size_t>(state::StateStore&, const fs::path& output,
                                    const std::optional<fs::path>& source)>
      import_batch_results;
  std::function<Result<void>(const fs::path&)> copy_gif_to_clipboard;
  // The file manager and the folder listing of the library actions (GUI
  // thread; neither waits for the file manager).
  std::function<Result<void>(const fs::path&)> open_in_explorer;
  std::function<Result<void>(const fs::path&)> reveal_in_explorer;
  std::function<Result<std::optional<std::vector<fs::path>>>(const fs::path&)> list_media_folder;
};

// The facade over the real engine, queue, library and file actions.
EngineFacade default_engine_facade();

}  // namespace velk::shell
