/*
 * Decides whether the form may start a job and turns its raw texts into typed job records.
 * can_start_job is a plain yes or no, while the builders parse the texts themselves and can say
 * which field is wrong. clip_job_from_form and reference_export_from_form stop at the first bad
 * field; build_convert_request instead carries several parse results, failed or not, inside the
 * request for its receiver to judge. For a grid, grid_layout_from_form yields the cell size, and
 * grid_fits_pixel_limit then bounds the total.
 */
#include "shell/form_rules.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/text.hpp"
#include "downloads/reference_link.hpp"
#include "records/localization.hpp"
#include "shell/shell_services.hpp"

namespace velk::shell {

namespace {

// Lenient count of the page size: 1 when the text does not read, then 1..10.
std::uint32_t clamped_count(std::string_view text) {
  // Empty text and "0" both give 1, and "12" gives 10. Parsing in 64 bits lets "5000000000" still
  // read as a number and clamp to 10 instead of falling back to 1.
  const std::uint64_t n = text::parse_whole_u64(text).value_or(1);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 1, 10));
}

bool is_video_or_clip(ConversionKind kind) {
  return kind == ConversionKind::Video || kind == ConversionKind::Clip;
}

}  // namespace

std::optional<ConversionKind> conversion_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kConversionKindCount; ++i) {
    // The index is cast straight to the enum, so the name table must stay in the enumerators'
    // order.
    if (kConversionKindNames[i] == name) return static_cast<ConversionKind>(i);
  }
  return std::nullopt;
}

bool kind_needs_ocio(ConversionKind kind) {
  return kind == ConversionKind::MovAces || kind == ConversionKind::AcesPng ||
         kind == ConversionKind::ExrExtract;
}

std::optional<std::uint32_t> parse_u32_text(std::string_view t) { return text::parse_whole_u32(t); }

std::optional<std::uint8_t> parse_u8_text(std::string_view t) {
  auto v = text::parse_whole_u32(t);
  // The range is checked before narrowing: "255" passes, while "256" gives nothing instead of
  // wrapping to 0.
  if (!v || *v > std::numeric_limits<std::uint8_t>::max()) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

std::optional<std::size_t> parse_usize_text(std::string_view t) {
  // The parser returns 64 bits; the build stops on a platform where size_t is narrower and the
  // value could be cut.
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
  return text::parse_whole_u64(t);
}

std::optional<double> parse_decimal_text(std::string_view t) { return text::parse_decimal(t); }

Result<std::optional<std::uint32_t>> parse_optional_u32(std::string_view t,
                                                        std::string_view error) {
  // Blank text is a success holding no value, which callers must tell apart from a failure: "  "
  // gives an empty optional, "720" gives 720, and "abc" gives the caller's error text.
  if (text::trim(t).empty()) return std::optional<std::uint32_t>{};
  auto v = parse_u32_text(t);
  if (!v) return fail(error);
  return std::optional<std::uint32_t>{*v};
}

Result<JobSettings> build_job_settings(const AppState& s) {
  const FormRecord& f = s.form;
  JobSettings out;
  // The order of the checks decides which message appears when several texts are bad: height,
  // frame rate, first frame, then GIF rate. Width is left to the callers, which use different
  // error texts for it.
  auto height = parse_optional_u32(f.height_text, form_text::kHeight);
  if (!height) return fail(std::move(height).error());
  out.height = *height;
  auto fps = parse_decimal_text(f.fps_text);
  if (!fps) return fail(form_text::kFps);
  out.fps = *fps;
  auto first = parse_u32_text(f.first_frame_text);
  if (!first) return fail(form_text::kFirstFrame);
  out.first = *first;
  auto gif_fps = parse_u32_text(f.gif_fps_text);
  if (!gif_fps) return fail(form_text::kGifFps);
  out.gif_fps = *gif_fps;
  out.timecode = f.timecode;
  out.frame_number = f.frame_number;
  out.gif_loop = f.gif_loop;
  out.gif_quality = f.gif_quality;
  out.prores_profile = f.prores_profile;
  return out;
}

pipeline::BurnIn burn_in_of(const JobSettings& settings) {
  // The values are matched by position. first and gif_fps have the same type, so swapping them
  // would still compile.
  return pipeline::BurnIn{settings.height,  settings.fps,      settings.first,
                          settings.gif_fps, settings.timecode, settings.frame_number};
}

const MediaInfo* selected_media(const AppState& s) {
  // Points into the optional held by the state, so the pointer must not be kept past a change of
  // that media.
  return s.preview.reference_editor_media ? &*s.preview.reference_editor_media : nullptr;
}

bool preview_matches_link(const AppState& s) {
  const std::string& loaded = s.preview.reference_preview.link_text;
  // Two empty texts do not match, so a form without a loaded preview is not ready. Editing the
  // link after loading makes this false again.
  return !loaded.empty() && loaded == s.form.reference_link_text;
}

bool can_start_job(const AppState& s) {
  if (job_running(s) || s.jobs.probe.running || !has_tools(s)) return false;
  const FormRecord& f = s.form;
  if (s.nav.tab == Tab::Reference) {
    if (!downloads::parse_reference_link(f.reference_link_text)) return false;
    if (!resolve_output_dir(s)) return false;
    // Mode 0 needs only a readable link and an output folder; the other modes work on the loaded
    // media, which must belong to the link now in the field.
    if (f.reference_output_mode == 0) return true;
    return preview_matches_link(s) && selected_media(s) != nullptr;
  }
  if (f.inputs.empty()) return false;
  if (s.nav.tab == Tab::Grid) {
    // Sizing by source reads the picture sizes from the thumbnails, so the layout could be judged
    // on a partly filled page while some are pending.
    if (s.jobs.input_thumbs_pending > 0) return false;
    auto layout = grid_layout_from_form(s);
    if (!layout) return false;
    const Result<GridGeometry> geometry =
        GridGeometry{layout->columns, layout->rows, layout->cell_width, layout->cell_height};
    if (!grid_fits_pixel_limit(geometry)) return false;
    return resolve_output_dir(s).has_value();
  }
  const bool one_input = f.inputs.size() == 1;
  // A picked file stands in for the output folder only for a single Video or Clip. With two inputs
  // the folder is required even when a file was picked.
  const bool picked_single_file =
      is_video_or_clip(f.conversion_kind) && one_input && f.output_target_chosen;
  if (!picked_single_file && !resolve_output_dir(s)) return false;
  const bool needs_media = f.conversion_kind == ConversionKind::Video ||
                           f.conversion_kind == ConversionKind::VideoSequence ||
                           f.conversion_kind == ConversionKind::Clip ||
                           f.conversion_kind == ConversionKind::MovAces;
  if (needs_media && selected_media(s) == nullptr) return false;
  if (kind_needs_ocio(f.conversion_kind) && f.ocio_error) return false;
  // The name check below concerns one Video or Clip only; batches and the other kinds are ready at
  // this point.
  if (!is_video_or_clip(f.conversion_kind) || !one_input) return true;
  return unique_clip_name(s).has_value();
}

Result<pipeline::ConversionJob> clip_job_from_form(const AppState& s) {
  const FormRecord& f = s.form;
  // Only Clip refuses several inputs here. A Video passes, and its job covers just the selected
  // media.
  if (f.conversion_kind == ConversionKind::Clip && f.inputs.size() > 1) {
    return fail(form_text::kClipOneVideo);
  }
  const MediaInfo* media = selected_media(s);
  if (media == nullptr) return fail(form_text::kPickInput);
  auto output = prepare_single_output(s);
  if (!output) return fail(std::move(output).error());
  auto start = parse_decimal_text(f.trim_start_text);
  if (!start) return fail(form_text::kClipStart);
  auto end = parse_decimal_text(f.trim_end_text);
  if (!end) return fail(form_text::kClipEnd);
  auto settings = build_job_settings(s);
  if (!settings) return fail(std::move(settings).error());
  auto width = parse_optional_u32(f.width_text, form_text::kClipWidth);
  if (!width) return fail(std::move(width).error());

  pipeline::ConversionJob job;
  job.media = *media;
  job.output = output->path;
  job.width = *width;
  job.burn_in = burn_in_of(*settings);
  job.gif_loop = settings->gif_loop;
  job.gif_quality = settings->gif_quality;
  job.prores_profile = settings->prores_profile;
  job.start = *start;
  job.end = *end;
  job.codec = f.codec;
  job.crf = f.crf;
  // A picked path stands as it is; free_name goes along only when the path was not picked by the
  // user.
  if (!output->chosen) job.free_name = output->free_name;
  // The texts were parsed one by one until now; this is the only check that sees the finished job
  // as a whole.
  if (auto checked = pipeline::validate_conversion_job(job); !checked) {
    return fail(std::move(checked).error());
  }
  return job;
}

Result<ReferenceExport> reference_export_from_form(const AppState& s) {
  const FormRecord& f = s.form;
  // The trim texts are read for the loaded preview, so an export is refused once the link field
  // names something else.
  if (!preview_matches_link(s)) return fail(form_text::kPrepareLink);
  auto start = parse_decimal_text(f.trim_start_text);
  if (!start) return fail(form_text::kReferenceStart);
  auto end = parse_decimal_text(f.trim_end_text);
  if (!end) return fail(form_text::kReferenceEnd);
  auto output = prepare_single_output(s);
  if (!output) return fail(std::move(output).error());
  // Width is parsed before the settings here, the reverse of clip_job_from_form: with both width
  // and height unreadable, this reports the width and the other the height.
  auto width = parse_optional_u32(f.width_text, form_text::kWidth);
  if (!width) return fail(std::move(width).error());
  auto settings = build_job_settings(s);
  if (!settings) return fail(std::move(settings).error());
  // Filled by position; start and end are both doubles, so their order must be kept by hand.
  return ReferenceExport{std::move(*output), *width, *start, *end, f.codec, f.crf, *settings};
}

Result<ConvertRequest> convert_request_from_form(AppState& s) {
  const FormRecord& f = s.form;
  // Comes before ensure_output_dir, so a colour failure ends without touching the output folder.
  if (kind_needs_ocio(f.conversion_kind) && f.ocio_error) return fail(*f.ocio_error);
  auto folder = ensure_output_dir(s);
  if (!folder) return fail(std::move(folder).error());
  const bool grid = s.nav.tab == Tab::Grid;
  ConvertRequest r = build_convert_request(
      s, build_output_path(
             *folder, grid ? output_folder_name::kGrid : conversion_kind_label(f.conversion_kind),
             s.services->wall_now()));
  // Records the generated path without setting output_target_chosen, so a later preset load drops
  // it instead of keeping it as the user's choice.
  s.form.output_target = r.output_path;
  return r;
}

// Does not fail itself: fields such as columns, width and settings hold their parse results, and
// whoever reads the request must check each before using its value.
ConvertRequest build_convert_request(const AppState& s, fs::path output_path) {
  const FormRecord& f = s.form;
  ConvertRequest r;
  for (const InputItem& input : f.inputs) r.inputs.push_back(input.path);
  r.output_path = std::move(output_path);
  r.grid_background = f.grid_background_text;
  r.grid_sizing = grid_sizing_from_form(f);
  // A blank width is a valid empty value here, while sizing by total resolution above needs a
  // number in the same text.
  r.width = parse_optional_u32(f.width_text, form_text::kWidth);
  if (f.ocio_config_path) {
    r.colour = colour_setup_from_form(*f.ocio_config_path, f.input_space_text, f.output_space_text);
  }
  // With all planes on, plane stays unset and the text in the field is ignored.
  if (!f.all_planes) r.plane = f.plane_text;
  r.settings = build_job_settings(s);
  r.columns = parse_u32_text(f.columns_text);
  r.rows = parse_u32_text(f.rows_text);
  r.cell_width = parse_u32_text(f.cell_width_text);
  r.cell_height = parse_u32_text(f.cell_height_text);
  r.workers = parse_usize_text(f.workers_text);
  r.retries = parse_usize_text(f.retries_text);
  // The first frame and frame rate are also parsed inside settings. Reading them separately keeps
  // them usable when settings failed over another text, such as the height.
  r.start_frame = parse_u32_text(f.first_frame_text);
  r.fps = parse_decimal_text(f.fps_text);
  r.jpeg_quality = parse_u8_text(f.jpeg_quality_text);
  r.grid_filename = f.grid_filename;
  r.image_format = f.image_format;
  r.codec = f.codec;
  r.kind = f.conversion_kind;
  r.tab = s.nav.tab;
  r.crf = f.crf;
  return r;
}

OcioSettings colour_setup_from_form(const fs::path& config, std::string_view input_space,
                                    std::string_view output_space) {
  // The names are copied, so later edits to the form's texts do not reach a request already built.
  return OcioSettings{config, std::string(input_space), std::string(output_space)};
}

std::string grid_resolution_error() { return std::string(form_text::kGridResolution); }
std::string width_error() { return std::string(form_text::kWidth); }

Result<grid::GridSizing> parse_grid_resolution(std::string_view height_text,
                                               std::optional<std::uint32_t> width) {
  auto height = parse_u32_text(height_text);
  // Either missing number gives the same shared error. Zero reads as a number and passes this
  // step.
  if (!width || !height) return fail(grid_resolution_error());
  return grid::GridSizing{grid::grid_sizing::TotalResolution{*width, *height}};
}

Result<grid::GridSizing> grid_sizing_from_form(const FormRecord& form) {
  if (form.grid_sizing_text == grid_sizing_text::kTotal) {
    return parse_grid_resolution(form.height_text, parse_u32_text(form.width_text));
  }
  if (form.grid_sizing_text == grid_sizing_text::kCellSize) {
    return grid::GridSizing{grid::grid_sizing::CellSize{}};
  }
  // Any other sizing text lands here too, matching the default in grid_layout_from_form.
  return grid::GridSizing{grid::grid_sizing::SourceBased{}};
}

namespace {

// Thumbnails looked up by their path's text first: equal texts are equal
// paths, and a text comparison costs a fraction of a path comparison, so for
// many look-ups the texts are sorted once. A path whose text is not found
// (the same path spelt otherwise) falls back to the map's own look-up.
class ThumbnailLookup {
 public:
  // Keeps a reference to the map, which must outlive this object. With 900 entries, 100 look-ups
  // give 800 < 900 and skip the sort; with 800 entries the test fails and the table is built.
  ThumbnailLookup(const std::map<fs::path, Thumbnail>& map, std::size_t lookups) : map_(map) {
    // Sorting pays once the look-ups outnumber the entries by about the
    // ratio of the two comparisons' costs.
    if (lookups * 8 < map.size()) return;
    by_text_.reserve(map.size());
    // The views borrow the keys' own text, so erasing a map entry while this object is in use
    // would leave them dangling.
    for (const auto& [path, thumbnail] : map) by_text_.emplace_back(path.native(), &thumbnail);
    std::sort(by_text_.begin(), by_text_.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
  }
  const Thumbnail* find(const fs::path& path) const {
    const std::string_view text = path.native();
    // When the table was not built, this yields the end and the search goes on to the map, so the
    // unsorted case needs no branch of its own.
    const auto it =
        std::lower_bound(by_text_.begin(), by_text_.end(), text,
                         [](const Entry& e, std::string_view t) { return e.first < t; });
    if (it != by_text_.end() && it->first == text) return it->second;
    // For instance, "a//b" and "a/b" differ as text but compare equal as paths.
    const auto found = map_.find(path);
    return found == map_.end() ? nullptr : &found->second;
  }

 private:
  using Entry = std::pair<std::string_view, const Thumbnail*>;
  const std::map<fs::path, Thumbnail>& map_;
  std::vector<Entry> by_text_;
};

}  // namespace

std::uint32_t grid_cell_count(const AppState& s) {
  // Lies between 1 and 100 and is never zero, which grid_layout_from_form relies on when it
  // divides by it.
  return clamped_count(s.form.columns_text) * clamped_count(s.form.rows_text);
}

Result<GridLayout> grid_layout_from_form(const AppState& s) {
  const FormRecord& f = s.form;
  const UiLanguage language = s.settings.language;
  auto columns = parse_u32_text(f.columns_text);
  if (!columns) return fail(localize(language, form_text::kColumns));
  auto rows = parse_u32_text(f.rows_text);
  if (!rows) return fail(localize(language, form_text::kRows));
  grid::GridSizing sizing = grid::grid_sizing::SourceBased{};
  if (f.grid_sizing_text == grid_sizing_text::kCellSize) {
    sizing = grid::grid_sizing::CellSize{};
  } else if (f.grid_sizing_text == grid_sizing_text::kTotal) {
    // An unreadable size becomes 0 and is left to validate_grid_settings, whereas
    // grid_sizing_from_form fails on the same text.
    sizing = grid::grid_sizing::TotalResolution{parse_u32_text(f.width_text).value_or(0),
                                                parse_u32_text(f.height_text).value_or(0)};
  }
  // The sizes of the shown page's items, which only sizing by source reads;
  // a page past the end has none.
  std::vector<MediaInfo> page;
  if (std::holds_alternative<grid::grid_sizing::SourceBased>(sizing)) {
    // This count is clamped but the columns passed to the validator are not: "12" pages by 10
    // while 12 itself is what gets validated.
    const std::size_t cells = grid_cell_count(s);
    // Comparing before multiplying keeps a huge page number from overflowing. With 25 inputs and
    // 10 cells the bound is 3: page 2 covers items 20 to 24, while page 3 starts at 25 and is
    // empty.
    const std::size_t first =
        f.grid_page < f.inputs.size() / cells + 1 ? f.grid_page * cells : f.inputs.size();
    const std::size_t last = std::min(f.inputs.size(), first + cells);
    const ThumbnailLookup thumbnails(s.preview.input_thumbnails, last - first);
    for (std::size_t i = first; i < last; ++i) {
      const Thumbnail* t = thumbnails.find(f.inputs[i].path);
      // Items without a thumbnail or without known sizes are passed over, so the page may hold
      // fewer entries than it has inputs.
      if (t == nullptr || !t->info) continue;
      MediaInfo size;
      size.width = t->info->width;
      size.height = t->info->height;
      page.push_back(std::move(size));
    }
  }
  const std::uint32_t cell_width = parse_u32_text(f.cell_width_text).value_or(0);
  const std::uint32_t cell_height = parse_u32_text(f.cell_height_text).value_or(0);
  auto cell = grid::validate_grid_settings(page, sizing, *columns, *rows, cell_width, cell_height);
  if (!cell) return fail(std::move(cell).error());
  // The cell size comes from the validator's result, not from the typed texts, so it also holds
  // for sizing by source or by total.
  return GridLayout{*columns, *rows, cell->width, cell->height};
}

ConversionKind image_input_default_kind(const AppState& s) {
  static constexpr std::array<std::string_view, 8> kImageExtensions = {
      "jpeg", "tiff", "exr", "dpx", "png", "jpg", "tif", "tga"};
  const auto& inputs = s.form.inputs;
  if (inputs.empty()) return ConversionKind::Video;
  const std::string name = inputs.front().path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so a file named ".png" counts as Video. A name
  // ending in a dot has an empty extension, which is not in the list either.
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) {
    return ConversionKind::Video;
  }
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return ConversionKind::Video;
  const std::string lowered = text::ascii_lower(extension);
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), lowered) ==
      kImageExtensions.end()) {
    return ConversionKind::Video;
  }
  // Only the first input is examined: "a.EXR" alone gives AcesPng, and with further inputs it
  // gives SequenceVideo whatever their extensions are.
  return inputs.size() == 1 ? ConversionKind::AcesPng : ConversionKind::SequenceVideo;
}

bool grid_fits_pixel_limit(const Result<GridGeometry>& geometry) {
  if (!geometry) return false;
  std::uint64_t product = 1;
  for (std::uint64_t factor :
       {geometry->columns, geometry->rows, geometry->cell_width, geometry->cell_height}) {
    // Four 32-bit factors can exceed 64 bits: 65536 four times makes 2^64, which would wrap to 0
    // and pass the limit. An ordinary 10 by 10 grid of 1920 by 1080 cells comes to 207,360,000.
    if (__builtin_mul_overflow(product, factor, &product)) return false;
  }
  return product <= kGridPixelLimit;
}

}  // namespace velk::shell
