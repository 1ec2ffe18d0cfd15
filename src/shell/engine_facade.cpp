/*
 * Binds the operations declared in EngineFacade to the real engine, queue, download, preview and
 * library functions. Functions that already match a member's signature are assigned directly; the
 * rest go through lambdas that forward the arguments and, in some cases, add a fixed value or a
 * collaborator the caller never sees. The lambdas capture nothing, so a job thread's copy of the
 * struct shares no data with the original through them. Control passes straight through: a caller
 * invokes a member, the bound function runs on that caller's thread, and its Result comes back.
 */
#include "shell/engine_facade.hpp"

#include "downloads/source_cache.hpp"
#include "engine/aces.hpp"
#include "engine/exr_layers.hpp"
#include "engine/file_actions.hpp"
#include "engine/frame_grab.hpp"
#include "engine/scene_cache.hpp"
#include "previews/scrub_atlas.hpp"
#include "queue/batch_runner.hpp"
#include "records/library.hpp"

namespace velk::shell {

// Every member of the struct is assigned here. A std::function left empty still compiles and
// throws std::bad_function_call when it is first called, so a member added to the struct needs its
// assignment here too.
EngineFacade default_engine_facade() {
  EngineFacade f;
  f.render_grid = grid::render_grid;
  f.run_desktop_batch =
      [](const tools::ToolPaths& tools, EngineFacade::Paths inputs, const fs::path& output,
         Codec codec, std::uint8_t crf, std::optional<std::uint32_t> width,
         const batch::DesktopEncodeSettings& settings, std::uint32_t workers, std::uint32_t retries,
         const CancelFlag& cancel, const ProgressSender& sender) {
        // inputs is a span and so only a view: the array of paths must outlive the whole call,
        // here and in every other member that takes Paths. workers and retries have the same type,
        // so swapping them would compile unnoticed.
        return batch::run_desktop_batch(tools, inputs, output, codec, crf, width, settings, workers,
                                        retries, cancel, sender);
      };
  // Takes the ffprobe path itself instead of the ToolPaths most job calls take. Both leading
  // parameters are paths, so their order is not checked by the compiler.
  f.probe_media = [](const fs::path& ffprobe, const fs::path& input, const CancelFlag& cancel) {
    return probe_media(ffprobe, input, cancel);
  };
  f.extract_video_frames = sequence::extract_video_frames;
  f.extract_thumbnail = previews::extract_thumbnail;
  f.grab_preview_frame = grab_preview_frame;
  f.load_scrub_tile = previews::load_scrub_tile;
  f.fetch_reference_for_edit = [](const tools::ToolPaths& tools, const std::string& link,
                                  const std::optional<metadata::Metadata>& known,
                                  const fs::path& root, const CancelFlag& cancel,
                                  const ProgressSender& progress) {
    // edit_reference_services() is evaluated inside the lambda, on each fetch and on the thread
    // that runs it, not when the facade is built.
    return previews::fetch_reference_for_edit(tools, downloads::edit_reference_services(), link,
                                              known, root, cancel, progress);
  };
  f.export_reference_segment = [](const tools::ToolPaths& tools, const std::string& link,
                                  std::optional<double> preview_duration, double start, double end,
                                  const fs::path& output, const downloads::SegmentEncode& encode,
                                  const fs::path& cache_root, const CancelFlag& cancel,
                                  const ProgressSender& progress) {
    // start and end are neighbouring doubles: for the part from 12.5 to 20.0 they must arrive as
    // 12.5, 20.0, and the reverse would compile as well.
    return downloads::export_reference_segment(tools, link, preview_duration, start, end, output,
                                               encode, cache_root, cancel, progress);
  };
  f.download_reference_video = [](const tools::ToolPaths& tools, const std::string& link,
                                  const std::string& quality, const fs::path& output,
                                  const CancelFlag& cancel, const ProgressSender& progress) {
    // nullopt and false are fixed here because the member's signature has no place for them; a
    // caller that needs other values needs a wider signature in the struct, and the fakes in tests
    // have to follow it.
    return downloads::download_reference_video(tools, link, quality, output, std::nullopt, false,
                                               cancel, progress);
  };
  f.build_edit_assets = previews::build_edit_assets;
  f.analyze_scenes_cached = analyze_scenes_cached;
  f.export_scene_clips = [](const tools::ToolPaths& tools, const SceneExportSource& source,
                            const nlohmann::json& selection, const SceneExportOptions& options,
                            const fs::path& output, const fs::path& cache_folder,
                            const CancelFlag& cancel, const ProgressSender& progress) {
    // The last argument hands the engine the downloads function that gets a Reference source, so
    // callers of the facade don't pass it. The velk:: qualifier keeps a function of the same name
    // in velk::shell from being chosen.
    return velk::export_scene_clips(tools, source, selection, options, output, cache_folder, cancel,
                                    progress, downloads::ensure_held_reference_source);
  };
  f.build_scrub_atlas = [](const tools::ToolPaths& tools, const MediaInfo& media,
                           const atlas::AtlasOptions& options, const fs::path& root,
                           const std::string& kind, const std::string& label,
                           const CancelFlag& cancel, const ProgressSender& progress) {
    // kind and label are both strings, so only their position tells them apart.
    return atlas::build_scrub_atlas(tools, media, options, root, kind, label, cancel, progress);
  };
  f.run_batch_frames_gui = [](EngineFacade::Paths inputs, const fs::path& output,
                              std::uint32_t workers, std::uint32_t retries,
                              const CancelFlag& cancel, const ProgressSender& sender,
                              const batch::FramesJobSettings& settings) {
    // settings comes last here, after cancel and sender, while run_desktop_batch takes its
    // settings before workers.
    return batch::run_batch_frames_gui(inputs, output, workers, retries, cancel, sender, settings);
  };
  f.collect_sequences = [](EngineFacade::Paths inputs) {
    return sequence::collect_sequences(inputs);
  };
  f.convert_sequence_to_video = sequence::convert_sequence_to_video;
  f.convert_sequences_to_videos =
      [](const tools::ToolPaths& tools, EngineFacade::Paths inputs, double fps,
         const fs::path& output, const sequence::EncodeSettings& settings, std::uint32_t workers,
         std::uint32_t retries, const CancelFlag& cancel, const ProgressSender& sender) {
        // The queue's batch runner is passed in as the final argument, so the sequence code
        // receives it from this binding.
        return sequence::convert_sequences_to_videos(tools, inputs, fps, output, settings, workers,
                                                     retries, cancel, sender,
                                                     batch::run_batch_sequences);
      };
  f.convert_video_to_aces =
      [](const tools::ToolPaths& tools, const MediaInfo& media, const fs::path& output,
         std::uint32_t first_frame, const OcioSettings& ocio, std::uint32_t workers,
         std::uint32_t retries, const CancelFlag& cancel, const ProgressSender& sender) {
        // Uses run_image_batch as its runner, as do the ACES preview and the EXR layer extraction
        // below.
        return aces::convert_video_to_aces(tools, media, output, first_frame, ocio, workers,
                                           retries, cancel, sender, batch::run_image_batch);
      };
  f.run_batch_aces_gui = [](EngineFacade::Paths inputs, const fs::path& output,
                            std::uint32_t workers, std::uint32_t retries, const CancelFlag& cancel,
                            const ProgressSender& sender, const batch::AcesJobSettings& settings) {
    return batch::run_batch_aces_gui(inputs, output, workers, retries, cancel, sender, settings);
  };
  // The preview of ACEScg frames is written as PNG.
  f.convert_aces_to_preview = [](EngineFacade::Paths inputs, const fs::path& output,
                                 const OcioSettings& ocio, std::uint32_t workers,
                                 std::uint32_t retries, const CancelFlag& cancel,
                                 const ProgressSender& sender) {
    return aces::convert_aces_to_preview(inputs, output, ImageFormat::Png, ocio, workers, retries,
                                         cancel, sender, batch::run_image_batch);
  };
  f.extract_exr_layers = [](EngineFacade::Paths inputs, const fs::path& output,
                            const std::optional<std::string>& plane, ImageFormat format,
                            const std::optional<OcioSettings>& ocio, std::uint32_t workers,
                            std::uint32_t retries, const CancelFlag& cancel,
                            const ProgressSender& sender) {
    // Unlike the ACES preview, the image format is the caller's choice; plane and ocio are passed
    // on as they come, including when they are empty.
    return exr::extract_exr_layers(inputs, output, plane, format, ocio, workers, retries, cancel,
                                   sender, batch::run_image_batch);
  };
  f.run_video_conversion = pipeline::run_video_conversion;
  // From here on the members take neither a CancelFlag nor a ProgressSender, so a caller can't
  // cancel them or follow their progress through the facade.
  f.import_batch_results = library::import_batch_results;
  f.copy_gif_to_clipboard = copy_gif_to_clipboard;
  f.open_in_explorer = open_in_explorer;
  f.reveal_in_explorer = reveal_in_explorer;
  f.list_media_folder = list_media_folder;
  return f;
}

}  // namespace velk::shell
