#include "engine/grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/file_publish.hpp"
#include "engine/pipeline.hpp"

namespace velk::grid {

namespace {

namespace gt = grid_text;

std::string cancelled() { return std::string(process_text::kCancelled); }

// The extension of a file name by the sequence rule (text after the last
// dot; a leading dot does not count); none when empty or not UTF-8.
std::optional<std::string> output_extension(const fs::path& output) {
  const std::string name = output.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || !text::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_valid_background(std::string_view colour) {
  if (colour == "black" || colour == "white" || colour == "gray") return true;
  return colour.size() == 7 && colour[0] == '#' &&
         std::all_of(colour.begin() + 1, colour.end(), is_hex_digit);
}

std::uint32_t even_down(std::uint32_t v) { return v & ~std::uint32_t{1}; }

// The label text size for a cell height: H x 0.075, kept within 16 to 72.
std::uint32_t label_font_size(std::uint32_t cell_height) {
  const double size = std::round(static_cast<double>(cell_height) * 0.075);
  return static_cast<std::uint32_t>(std::clamp(size, 16.0, 72.0));
}

// A label file's path as the drawtext option value between single quotes.
// ffmpeg reads it twice: the filter-graph parser takes the quotes (inside
// them only an apostrophe needs the close, escape, reopen form), then the
// option parser takes backslash escapes. So a backslash, a colon and an
// apostrophe are first escaped for the option parser; a path with neither
// backslash nor apostrophe gets only its colons escaped.
std::string escape_label_path(const fs::path& p) {
  std::string out;
  for (char c : p.native()) {
    if (c == '\\')
      out += "\\\\";
    else if (c == ':')
      out += "\\:";
    else if (c == '\'')
      out += "\\'\\''";
    else
      out += c;
  }
  return out;
}

// Writes `bytes` as the whole content of `target`, replacing a label file
// left by an earlier page.
Result<void> write_label_file(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::remove(target, ec);
  if (ec) return fail(platform::os_error_text(ec));
  platform::UniqueFd fd(platform::create_exclusive(target));
  if (!fd.valid()) return fail(platform::os_error_text(-fd.get()));
  if (int err = platform::write_all(fd.get(), bytes); err != 0) {
    return fail(platform::os_error_text(err));
  }
  return ok();
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string page_name(std::size_t page) { return fmt::format("grid_{:03}.mp4", page + 1); }

// The ffmpeg arguments of one page (inputs, filter graph, encoder; no
// output). Writes the page's label files into `label_folder`.
Result<std::vector<std::string>> page_arguments(std::span<const fs::path> inputs,
                                                std::span<const MediaInfo> media,
                                                const GridRequest& request,
                                                const GridOptions& options,
                                                std::string_view background, CellDimensions cell,
                                                double longest, const fs::path& label_folder) {
  const std::uint32_t font_size = label_font_size(cell.height);
  pipeline::BurnIn burn_in;
  burn_in.height = cell.height;
  burn_in.fps = options.fps;
  burn_in.start_frame = options.start_frame;
  burn_in.timecode = options.timecode;
  burn_in.frame_number = options.frame_number;

  std::vector<std::string> args;
  std::vector<std::string> graph;
  for (std::size_t k = 0; k < media.size(); ++k) {
    // The probed canonical path: absolute, so no name is read as a protocol
    // or an option.
    const MediaInfo& info = media[k];
    if (is_still_image_path(info.path)) {
      args.emplace_back("-loop");
      args.emplace_back("1");
      const std::vector<std::string> still_args = still_image_input_args(info.path);
      args.insert(args.end(), still_args.begin(), still_args.end());
    }
    args.emplace_back("-i");
    args.push_back(info.path.native());

    std::vector<std::string> items;
    items.push_back(
        fmt::format("scale={}:{}:force_original_aspect_ratio=decrease", cell.width, cell.height));
    items.push_back(
        fmt::format("pad={}:{}:(ow-iw)/2:(oh-ih)/2:color={}", cell.width, cell.height, background));
    items.emplace_back("setsar=1");
    items.push_back(fmt::format("fps={}", pipeline::ffmpeg_rate(options.fps)));
    items.emplace_back("setpts=PTS-STARTPTS");
    if (options.labels) {
      // The name is read from a file so that no character of it reaches the
      // filter parser.
      const fs::path label = label_folder / fmt::format("name_{}.txt", k);
      if (auto written = write_label_file(label, paths::file_name(inputs[k])); !written) {
        return fail(std::move(written).error());
      }
      items.push_back(fmt::format(
          "drawtext=fontfile='{}':textfile='{}':expansion=none:x=14:y=14:fontcolor=white:"
          "fontsize={}:box=1:boxcolor=black@0.6",
          pipeline::drawtext_font_argument(pipeline::burn_in_font_path()), escape_label_path(label),
          font_size));
    }
    for (std::string& item : pipeline::build_burn_in_filters(burn_in, cell.height)) {
      items.push_back(std::move(item));
    }
    if (info.duration < longest) {
      items.push_back(fmt::format("tpad=stop_mode=clone:stop_duration={}",
                                  text::format_fixed(longest - info.duration, 6)));
    }
    graph.push_back(fmt::format("[{}:v]{}[v{}]", k, join(items, ","), k));
  }

  if (media.size() == 1) {
    graph.emplace_back("[v0]null[stacked]");
  } else {
    std::string labels;
    std::vector<std::string> layout;
    for (std::size_t k = 0; k < media.size(); ++k) {
      labels += fmt::format("[v{}]", k);
      layout.push_back(grid_tile_position(k, request.columns, cell));
    }
    graph.push_back(fmt::format("{}xstack=inputs={}:layout={}:fill={}[stacked]", labels,
                                media.size(), join(layout, "|"), background));
  }
  graph.push_back(fmt::format("[stacked]pad={}:{}:0:0:color={}[out]",
                              std::uint64_t{request.columns} * cell.width,
                              std::uint64_t{request.rows} * cell.height, background));

  args.emplace_back("-filter_complex");
  args.push_back(join(graph, ";"));
  for (std::string_view item : {"-map", "[out]", "-c:v", "libx264", "-crf"}) {
    args.emplace_back(item);
  }
  args.push_back(std::to_string(options.crf));
  for (std::string_view item : {"-pix_fmt", "yuv420p", "-an", "-t"}) args.emplace_back(item);
  args.push_back(pipeline::ffmpeg_rate(longest));
  return args;
}

}  // namespace

Result<fs::path> render_to_output(const tools::ToolPaths& tools,
                                  const std::vector<std::string>& args, const fs::path& output,
                                  const CancelFlag& cancel, std::optional<double> expected,
                                  const ProgressSender& sender,
                                  const std::optional<std::string>& free_name) {
  std::error_code ec;
  const fs::file_status status = fs::status(output, ec);
  if (!free_name && !ec && status.type() != fs::file_type::not_found) {
    return fail(std::string(gt::kOutputExists));
  }
  const std::optional<std::string> ext = output_extension(output);
  if (!ext) return fail(std::string(gt::kNoExtension));
  const fs::path folder = paths::parent(output);
  if (folder.empty()) return fail(std::string(gt::kNoOutputFolder));

  Result<file_ops::HeldTempFile> made =
      file_ops::create_held_temp_file(folder, kRenderTempPrefix, fmt::format(".{}", *ext));
  if (!made) return fail(std::move(made).error());
  // From here on the handle removes the file on every way out but a publish.
  TempFile temporary(std::move(*made));
  // ffmpeg reads a relative name with ":" as a protocol.
  Result<fs::path> written = paths::absolute_cli_path(temporary.path());
  if (!written) return fail(std::move(written).error());

  auto full =
      pipeline::ffmpeg_args_with_output(pipeline::ffmpeg_encode_prefix(), args, written->native());
  auto rendered = run_tool_streaming_limited(tools.ffmpeg, full, {}, cancel, expected, sender,
                                             work_time_limit(expected.value_or(0.0)));
  if (!rendered) {
    return fail(pipeline::tool_write_failure(rendered.error(), folder).value_or(rendered.error()));
  }
  if (auto disk = pipeline::tool_write_failure(rendered->stderr_bytes, folder)) {
    return fail(std::move(*disk));
  }

  Result<MediaInfo> produced = probe_media(tools.ffprobe, temporary.path(), cancel);
  if (!produced) return fail(std::move(produced).error());
  if (expected) {
    const double tolerance = std::max(2.0 / produced->fps, 0.2);
    if (std::abs(produced->duration - *expected) > tolerance) {
      return fail(fmt::format(fmt::runtime(gt::kLengthCheckFailed),
                              fmt::arg("produced", text::format_fixed(produced->duration, 3)),
                              fmt::arg("expected", text::format_fixed(*expected, 3))));
    }
  }

  if (free_name) return publish_file_numbered(std::move(temporary), folder, *free_name, cancel);
  PublishResult published = publish_file(std::move(temporary), output, cancel);
  if (!published) return fail(published.error());
  return output;
}

Result<CellDimensions> validate_grid_settings(std::span<const MediaInfo> inputs,
                                              const GridSizing& sizing, std::uint32_t columns,
                                              std::uint32_t rows, std::uint32_t cell_width,
                                              std::uint32_t cell_height) {
  if (columns < 1 || columns > kMaxGridSide || rows < 1 || rows > kMaxGridSide) {
    return fail(std::string(gt::kBadLayout));
  }
  CellDimensions cell;
  if (std::holds_alternative<grid_sizing::CellSize>(sizing)) {
    cell = {cell_width, cell_height};
  } else if (std::holds_alternative<grid_sizing::SourceBased>(sizing)) {
    cell = {kSourceMinWidth, kSourceMinHeight};
    for (const MediaInfo& info : inputs) {
      cell.width = std::max(cell.width, info.width);
      cell.height = std::max(cell.height, info.height);
    }
  } else {
    const auto& total = std::get<grid_sizing::TotalResolution>(sizing);
    cell = {total.width / columns, total.height / rows};
  }
  cell = {even_down(cell.width), even_down(cell.height)};
  const auto in_range = [](std::uint32_t v) { return v >= kMinCellSide && v <= kMaxCellSide; };
  if (!in_range(cell.width) || !in_range(cell.height)) return fail(std::string(gt::kBadCellSize));
  return cell;
}

CellFit fit_in_cell(std::uint32_t width, std::uint32_t height, CellDimensions cell) {
  if (width == 0 || height == 0) return {0, 0, cell.width, cell.height};
  const auto rescale = [](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return static_cast<std::uint32_t>((a * b + c / 2) / c);
  };
  CellFit fit;
  fit.width = std::min(cell.width, rescale(cell.height, width, height));
  fit.height = std::min(cell.height, rescale(cell.width, height, width));
  fit.x = ((cell.width - fit.width) / 2) & ~std::uint32_t{1};
  fit.y = ((cell.height - fit.height) / 2) & ~std::uint32_t{1};
  return fit;
}

std::string grid_tile_position(std::size_t index, std::uint32_t columns, CellDimensions cell) {
  const std::uint64_t x = (index % columns) * std::uint64_t{cell.width};
  const std::uint64_t y = (index / columns) * std::uint64_t{cell.height};
  return fmt::format("{}_{}", x, y);
}

void render_scope_thread(ProgressReceiver receiver, ProgressSender sender, std::size_t page,
                         std::size_t pages) {
  while (std::optional<ProgressEvent> received = receiver.recv()) {
    if (auto* progress = std::get_if<event::Progress>(&*received)) {
      const float f = std::clamp(progress->fraction, 0.0f, 1.0f);
      progress->fraction =
          (f + static_cast<float>(page)) / static_cast<float>(pages) * kGridProgressScale;
    }
    sender.send(std::move(*received));
  }
}

Result<fs::path> render_grid_scope(const tools::ToolPaths& tools,
                                   const std::vector<std::string>& args, const fs::path& output,
                                   const CancelFlag& cancel, std::optional<double> expected,
                                   const ProgressSender& sender, std::size_t page,
                                   std::size_t pages) {
  ProgressChannel channel = make_progress_channel();
  std::thread relay(render_scope_thread, std::move(channel.receiver), sender, page, pages);
  Result<fs::path> result = render_to_output(tools, args, output, cancel, expected, channel.sender);
  // The relay ends once the last copy of the private sender is gone.
  channel.sender = ProgressSender();
  relay.join();
  return result;
}

namespace {

// Probes running at once for one page's inputs.
constexpr std::size_t kProbeWorkers = 8;

// The probes of one page's inputs, run side by side on at most kProbeWorkers
// threads (the calling one among them); the failure of the first failing
// input in input order, as probing them in turn would report it. `first`,
// when given, is the first input's probe, made already.
Result<std::vector<MediaInfo>> probe_page_inputs(const fs::path& ffprobe,
                                                 std::span<const fs::path> inputs,
                                                 const CancelFlag& cancel,
                                                 std::optional<Result<MediaInfo>> first) {
  std::vector<std::optional<Result<MediaInfo>>> probed(inputs.size());
  std::atomic<std::size_t> next{0};
  if (first && !inputs.empty()) {
    if (!*first) return fail(std::move(*first).error());
    probed[0] = std::move(first);
    next = 1;
  }
  auto work = [&] {
    for (std::size_t i = next++; i < inputs.size(); i = next++) {
      probed[i] = probe_media(ffprobe, inputs[i], cancel);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min(inputs.size(), kProbeWorkers); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the work is shared among those there are
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  std::vector<MediaInfo> media;
  media.reserve(inputs.size());
  for (auto& p : probed) {
    if (!*p) return fail(std::move(*p).error());
    media.push_back(std::move(**p));
  }
  return media;
}

}  // namespace

Result<fs::path> render_grid(const tools::ToolPaths& tools, const GridRequest& request,
                             const GridOptions& options, const CancelFlag& cancel,
                             const ProgressSender& sender) {
  if (request.inputs.empty() || request.columns < 1 || request.columns > kMaxGridSide ||
      request.rows < 1 || request.rows > kMaxGridSide) {
    return fail(std::string(gt::kBadLayoutOrNoInputs));
  }
  if (options.crf > 51 || !std::isfinite(options.fps) || options.fps < 1.0 || options.fps > 240.0) {
    return fail(std::string(gt::kBadCrfOrFps));
  }
  const std::string background(text::trim(options.background));
  if (!is_valid_background(background)) return fail(std::string(gt::kBadBackground));

  Result<StagingFolder> staging = create_staging_folder(request.output);
  if (!staging) return fail(std::move(staging).error());
  std::error_code ec;
  const fs::path temp_root = fs::temp_directory_path(ec);
  // The temporary folder comes from TMPDIR: a message without its path
  // would not say which folder is missing.
  if (ec) {
    return fail(fmt::format(
        "{} at path {}", platform::os_error_text(ec),
        text::quoted(platform::env("TMPDIR").value_or("/tmp"), text::QuoteStyle::debug)));
  }
  Result<file_ops::TempDir> label_folder = file_ops::TempDir::create(temp_root, kLabelFolderPrefix);
  if (!label_folder) {
    return fail(fmt::format("{} at path {}", label_folder.error(),
                            text::quoted(temp_root.native(), text::QuoteStyle::debug)));
  }

  const std::size_t per_page = std::size_t{request.columns} * request.rows;
  const std::size_t pages = (request.inputs.size() + per_page - 1) / per_page;
  auto page_inputs = [&](std::size_t p) {
    const std::size_t begin = p * per_page;
    const std::size_t count = std::min(per_page, request.inputs.size() - begin);
    return std::span<const fs::path>(request.inputs.data() + begin, count);
  };
  // The next page's inputs are probed while this page renders and its result is checked; their
  // outcome is read after this page's, as probing them in turn would report it. Dropping the
  // future waits for the probes.
  std::future<Result<std::vector<MediaInfo>>> next_probes;
  for (std::size_t p = 0; p < pages; ++p) {
    const std::span<const fs::path> inputs = page_inputs(p);

    Result<std::vector<MediaInfo>> probed =
        next_probes.valid() ? next_probes.get()
                            : probe_page_inputs(tools.ffprobe, inputs, cancel,
                                                p == 0 ? request.first_probe : std::nullopt);
    if (!probed) return fail(std::move(probed).error());
    const std::vector<MediaInfo>& media = *probed;
    Result<CellDimensions> cell =
        validate_grid_settings(media, options.sizing, request.columns, request.rows,
                               request.cell_width, request.cell_height);
    if (!cell) return fail(std::move(cell).error());
    const std::uint64_t pixels =
        std::uint64_t{cell->width} * cell->height * request.columns * request.rows;
    if (pixels > kMaxGridPixels) return fail(std::string(gt::kTooManyPixels));
    double longest = 0.0;
    for (const MediaInfo& info : media) longest = std::max(longest, info.duration);

    Result<std::vector<std::string>> args = page_arguments(
        inputs, media, request, options, background, *cell, longest, label_folder->path());
    if (!args) return fail(std::move(args).error());
    if (p + 1 < pages) {
      try {
        next_probes = std::async(std::launch::async, [&tools, &cancel, next = page_inputs(p + 1)] {
          return probe_page_inputs(tools.ffprobe, next, cancel, std::nullopt);
        });
      } catch (const std::system_error&) {
        // No thread to be had: the next page probes its inputs in turn.
      }
    }
    Result<fs::path> page = render_grid_scope(tools, *args, staging->path() / page_name(p), cancel,
                                              longest, sender, p, pages);
    if (!page) return fail(std::move(page).error());
    sender.send(event::Progress{static_cast<float>(p + 1) / static_cast<float>(pages) *
                                kGridProgressScale});
  }
  if (cancel.is_set()) return fail(cancelled());
  return publish_staging_folder(std::move(*staging), request.output);
}

}  // namespace velk::grid
