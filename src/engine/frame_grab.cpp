#include "engine/frame_grab.hpp"

#include <cmath>
#include <vector>

#include "base/text.hpp"

namespace velk {

Result<std::string> grab_preview_frame(const std::filesystem::path& ffmpeg, const MediaInfo& media,
                                       double seconds, const CancelFlag& cancel) {
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds >= media.duration) {
    return fail(std::string(frame_grab_text::kTimeOutOfRange));
  }
  std::vector<std::string> args = {"-v", "error", "-nostdin"};
  if (is_still_image_path(media.path)) {
    // A still is one picture at every time; a seek into it yields nothing,
    // and a name holding "%" must be read as that one file.
    const std::vector<std::string> still = still_image_input_args(media.path);
    args.insert(args.end(), still.begin(), still.end());
  } else {
    args.insert(args.end(), {"-ss", text::format_fixed(seconds, 6)});
  }
  args.insert(args.end(), {"-i", media.path.string(), "-map", "0:v:0", "-frames:v", "1", "-vf",
                           "scale=960:540:force_original_aspect_ratio=decrease", "-f", "image2pipe",
                           "-vcodec", "mjpeg", "pipe:1"});
  auto out = run_tool(ffmpeg, args, cancel, kFrameGrabTimeLimit, kFrameGrabOutputLimit);
  if (!out) return fail(out.error());
  if (out->stdout_bytes.empty()) return fail(std::string(frame_grab_text::kNoFrame));
  return std::move(out->stdout_bytes);
}

}  // namespace velk
