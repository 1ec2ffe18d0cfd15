/*
 * Lists the layers of EXR files from oiiotool's printed information and turns each chosen layer
 * into one oiiotool job. The text is parsed in one of two ways: a file with several subimages
 * gives one layer per subimage, any other file gives layers grouped from its channel names.
 * ExrLayer::subimage records which way it was, and exr_layer_job builds different arguments for
 * each. extract_exr_layers lists, selects and builds jobs for every input first, so a bad file or
 * a missing layer fails the run before the image batch starts.
 */
#include "engine/exr_layers.hpp"

#include <array>
#include <map>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "engine/file_publish.hpp"
#include "engine/output_names.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/tool_health.hpp"
#include "records/batch_report.hpp"

namespace velk::exr {

namespace {

constexpr std::string_view kHeaderWord = "subimage ";
constexpr std::string_view kSubimagesKey = "oiio:subimages:";
constexpr std::string_view kSubimageNameKey = "oiio:subimagename:";
constexpr std::string_view kNameKey = "name:";
constexpr std::string_view kChannelListKey = "channel list:";
constexpr std::string_view kSubimageNamePrefix = "subimage_";
constexpr std::string_view kColourLayer = "C";
constexpr std::string_view kBeauty = "beauty";
// Matched anywhere in the lower-case layer name, so "WorldPosition" counts as data. The one-letter
// names in kDataNames must be the whole name, since as parts they would match nearly every layer.
constexpr std::array<std::string_view, 7> kDataWords = {"depth",  "normal", "position", "velocity",
                                                        "motion", "crypto", "id"};
constexpr std::array<std::string_view, 4> kDataNames = {"z", "p", "n", "v"};

// Lines at "\n", one "\r" before it removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A "\n" at the very end adds no empty line, but an empty line in the middle is kept, so indexes
  // into the result match the lines of the text.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The rest of a line after `key` when the trimmed line begins with it.
std::optional<std::string_view> rest_after(std::string_view line, std::string_view key) {
  const std::string_view t = text::trim(line);
  if (!t.starts_with(key)) return std::nullopt;
  return t.substr(key.size());
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

// The part after the last dot: "diffuse.R" gives "R", and a name without a dot is returned
// unchanged.
std::string short_channel_name(const std::string& channel) {
  const std::size_t dot = channel.rfind('.');
  return dot == std::string::npos ? channel : channel.substr(dot + 1);
}

std::vector<std::string> short_channel_names(const std::vector<std::string>& channels) {
  std::vector<std::string> out;
  out.reserve(channels.size());
  for (const std::string& c : channels) out.push_back(short_channel_name(c));
  return out;
}

// One "subimage N:" line: the number it prints and its index in the split lines, from which the
// sections between headers are cut.
struct Header {
  std::uint32_t number;
  std::size_t line;
};

// The count the text itself states. The first line with the kSubimagesKey decides if its number
// parses; otherwise the first line shaped like "3 subimages" with a readable number is used.
// Nothing when neither is there, and the caller then counts the headers.
std::optional<std::uint32_t> declared_count(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    if (auto rest = rest_after(line, kSubimagesKey)) {
      if (auto n = text::parse_whole_u32(text::trim(*rest))) return n;
      break;
    }
  }
  for (std::string_view line : lines) {
    const auto tokens = text::split_whitespace(line);
    if (tokens.size() < 2 || !tokens[1].starts_with("subimages")) continue;
    if (auto n = text::parse_whole_u32(tokens[0])) return n;
  }
  return std::nullopt;
}

// Groups channels by the text before their last dot. R, G, B, A, Z, diffuse.R and diffuse.G become
// the layers "C" (R, G, B, A), "Z" and "diffuse". Layers come out in byte order of their names,
// while the channels in a layer keep the order of the list.
Result<std::vector<ExrLayer>> single_part_layers(std::string_view info) {
  std::map<std::string, std::vector<std::string>> groups;  // byte order of names
  for (std::string& channel : parse_exr_channel_list(info)) {
    std::string name;
    if (const std::size_t dot = channel.rfind('.'); dot != std::string::npos) {
      name = channel.substr(0, dot);
    } else if (channel == "R" || channel == "G" || channel == "B" || channel == "A") {
      name = kColourLayer;
    } else {
      name = channel;
    }
    groups[name].push_back(std::move(channel));
  }
  if (groups.empty()) return fail(std::string(exr_text::kNoChannels));
  std::vector<ExrLayer> layers;
  // No subimage number: exr_layer_job then has to pick such a layer by its channel names.
  for (auto& [name, channels] : groups) layers.push_back({name, std::move(channels), std::nullopt});
  return layers;
}

std::string unquoted(std::string_view rest) {
  std::string_view v = text::trim(rest);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

// The whole section is searched for the specific key before the plain "name:" is tried, so the
// order of the two lines does not matter. Without either, subimage 2 is called "subimage_2".
std::string subimage_name(const std::vector<std::string_view>& section, std::uint32_t index) {
  for (std::string_view line : section) {
    if (auto rest = rest_after(line, kSubimageNameKey)) return unquoted(*rest);
  }
  for (std::string_view line : section) {
    if (auto rest = rest_after(line, kNameKey)) return unquoted(*rest);
  }
  return std::string(kSubimageNamePrefix) + std::to_string(index);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

}  // namespace

// Only the first channel list line is read. For a file with several subimages the caller therefore
// has to pass each section on its own.
std::vector<std::string> parse_exr_channel_list(std::string_view text) {
  std::vector<std::string> channels;
  for (std::string_view line : split_lines(text)) {
    auto rest = rest_after(line, kChannelListKey);
    if (!rest) continue;
    std::string_view r = *rest;
    for (;;) {
      const std::size_t comma = r.find(',');
      // On the last name `comma` is npos, and substr then takes all that remains.
      channels.emplace_back(text::trim(r.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      r.remove_prefix(comma + 1);
    }
    break;
  }
  return channels;
}

Result<std::vector<ExrLayer>> parse_exr_subimages(std::string_view info) {
  const std::vector<std::string_view> lines = split_lines(info);
  std::vector<Header> headers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto rest = rest_after(lines[i], kHeaderWord);
    if (!rest) continue;
    const std::size_t colon = rest->find(':');
    if (colon == std::string_view::npos) continue;
    // Lines that begin with the header word but have no whole number before the colon are not
    // headers and are skipped.
    if (auto n = text::parse_whole_u32(text::trim(rest->substr(0, colon)))) {
      headers.push_back({*n, i});
    }
  }
  // With no stated count the headers are counted, and text without headers is taken as one image.
  const std::uint64_t count =
      declared_count(lines).value_or(std::max<std::uint64_t>(headers.size(), 1));
  if (count > kMaxSubimages) return fail(std::string(exr_text::kTooManySubimages));
  if (count <= 1) return single_part_layers(info);

  // Besides refusing cut-off output, this keeps headers[j] below inside the vector.
  if (count != headers.size()) return fail(std::string(exr_text::kSubimagesIncomplete));
  std::vector<ExrLayer> layers;
  for (std::uint32_t j = 0; j < count; ++j) {
    // The headers must run 0, 1, 2 and so on, because `j` is stored in the layer and later given
    // to --subimage.
    if (headers[j].number != j) return fail(std::string(exr_text::kSubimageOrder));
    const std::size_t first = headers[j].line + 1;
    // A section runs from the line after its header up to the next header, the last one to the end
    // of the text.
    const std::size_t last = j + 1 < count ? headers[j + 1].line : lines.size();
    const std::vector<std::string_view> section(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                                lines.begin() + static_cast<std::ptrdiff_t>(last));
    std::string joined;
    for (std::size_t k = 0; k < section.size(); ++k) {
      if (k > 0) joined += '\n';
      joined += section[k];
    }
    // A subimage without a channel list is kept with an empty list; only the single-image path
    // fails on missing channels.
    layers.push_back({subimage_name(section, j), parse_exr_channel_list(joined), j});
  }
  return layers;
}

// Runs oiiotool once on the file, blocking until it ends, and parses what it wrote to standard
// output. The path goes in absolute, so a name starting with "-" is not read as an option.
Result<std::vector<ExrLayer>> list_exr_subimages(const fs::path& path, const CancelFlag& cancel,
                                                 const ProgressSender& progress) {
  auto oiiotool = tools::resolve_tool("oiiotool");
  if (!oiiotool) return fail(std::move(oiiotool).error());
  auto absolute = paths::absolute_cli_path(path);
  if (!absolute) return fail(std::move(absolute).error());
  std::vector<std::string> args = pipeline::to_args(pipeline::kOiiotoolLiteralArgs);
  args.insert(args.end(), pipeline::kOiiotoolInfoArgs.begin(), pipeline::kOiiotoolInfoArgs.end());
  args.push_back(absolute->string());
  auto run = run_tool_streaming_limited(*oiiotool, args, {}, cancel, std::nullopt, progress,
                                        work_time_limit(0.0));
  if (!run) return fail(std::move(run).error());
  return parse_exr_subimages(run->stdout_bytes);
}

bool is_data_layer(std::string_view name) {
  const std::string lower = text::to_lower(name);
  for (std::string_view word : kDataWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  for (std::string_view whole : kDataNames) {
    if (lower == whole) return true;
  }
  return false;
}

// Without a request every layer is returned. A request ignores ASCII case and may match several
// layers; "beauty" also picks the layer "C", the name given to plain R, G, B and A channels.
std::vector<ExrLayer> select_exr_layers(std::span<const ExrLayer> layers,
                                        const std::optional<std::string>& requested) {
  if (!requested) return {layers.begin(), layers.end()};
  const bool beauty = ascii_iequal(*requested, kBeauty);
  std::vector<ExrLayer> out;
  for (const ExrLayer& layer : layers) {
    if (ascii_iequal(layer.name, *requested) || (beauty && layer.name == kColourLayer)) {
      out.push_back(layer);
    }
  }
  return out;
}

// Builds the arguments as oiiotool's image stack needs them: load the channels to convert, convert
// them, load the carried ones, append them. Data layers such as normals are never colour
// converted, even when `ocio` is given. The job's `input` stays empty, so the caller has to check
// the file itself.
Result<aces::OiiotoolJob> exr_layer_job(const fs::path& input, const ExrLayer& layer,
                                        ImageFormat format,
                                        const std::optional<OcioSettings>& ocio) {
  if (paths::file_name(input).empty()) return fail(std::string(exr_text::kBadExrName));
  auto absolute = paths::absolute_cli_path(input);
  if (!absolute) return fail(std::move(absolute).error());
  const std::string source = absolute->string();
  const bool convert = ocio.has_value() && !is_data_layer(layer.name);

  // The channels a conversion may touch, and those carried over as they are
  // (oiiotool garbles every channel after the fourth while converting).
  std::vector<std::string> converted = layer.channels;
  std::vector<std::string> carried;
  // With a limit of four, a layer of six channels has its first four converted and the last two
  // carried.
  if (convert && converted.size() > kMaxConvertedChannels) {
    carried.assign(converted.begin() + kMaxConvertedChannels, converted.end());
    converted.resize(kMaxConvertedChannels);
  }
  // Adds the arguments that load the source and narrow it to `channels`. It names the source each
  // time, so a second call puts a second image on the stack. A subimage whose channels are all
  // wanted is taken whole, without --ch.
  auto select = [&](std::vector<std::string>& args, const std::vector<std::string>& channels,
                    bool whole_subimage) {
    args.push_back(source);
    if (layer.subimage) {
      args.emplace_back("--subimage");
      args.push_back(std::to_string(*layer.subimage));
      if (whole_subimage) return;
      args.emplace_back("--ch");
      args.push_back(join(channels));
      return;
    }
    args.emplace_back("--ch");
    args.push_back(join(channels));
    args.emplace_back("--chnames");
    // Drops the layer prefix in the result, so "diffuse.R" is written as plain "R".
    args.push_back(join(short_channel_names(channels)));
  };

  aces::OiiotoolJob job;
  // Layer "diffuse" of shot.exr gives "shot_diffuse" plus the extension. Layers whose names end up
  // equal are refused by run_oiiotool_batch as duplicate outputs.
  job.output_name = fit_output_name(
      paths::file_stem(input), "_" + sanitize_name(layer.name, NameChars::LettersDigits) + "." +
                                   std::string(aces::image_format_extension(format)));
  select(job.args, converted, carried.empty());
  // --colorconvert works on the image on top of the stack, so it must come before the carried
  // channels are loaded, or it would change those instead.
  if (convert) {
    job.args.emplace_back("--colorconvert");
    job.args.push_back(ocio->input_space);
    job.args.push_back(ocio->output_space);
    job.env = {{std::string(pipeline::kOcioVariable), paths::to_text(ocio->config)}};
  }
  if (!carried.empty()) {
    select(job.args, carried, false);
    // Joins the two images on the stack, converted channels first, which restores the layer's
    // channel order.
    job.args.emplace_back("--chappend");
  }
  if (format != ImageFormat::Exr) {
    job.args.emplace_back("-d");
    job.args.emplace_back("uint8");
  }
  return job;
}

Result<fs::path> extract_exr_layers(std::span<const fs::path> inputs, const fs::path& output_folder,
                                    const std::optional<std::string>& requested, ImageFormat format,
                                    const std::optional<OcioSettings>& ocio, std::uint32_t workers,
                                    std::uint32_t retries, const CancelFlag& cancel,
                                    const ProgressSender& progress,
                                    const aces::ImageBatchFn& run_images) {
  if (auto r = batch::check_queue_settings(workers, retries); !r) return fail(std::move(r).error());
  if (inputs.empty()) return fail(std::string(exr_text::kChooseExrFiles));
  std::vector<aces::OiiotoolJob> jobs;
  bool converts = false;
  for (const fs::path& input : inputs) {
    // Checked before oiiotool opens the file for listing; the batch cannot do it, as these jobs
    // name no input.
    if (auto regular = check_regular_input(input); !regular)
      return fail(std::move(regular).error());
    auto layers = list_exr_subimages(input, cancel, progress);
    if (!layers) return fail(std::move(layers).error());
    const std::vector<ExrLayer> selected = select_exr_layers(*layers, requested);
    // Only a request can leave this empty, since a successful listing has at least one layer. One
    // input without the requested layer fails the whole run.
    if (selected.empty()) {
      return fail(std::string(exr_text::kLayerMissing) + requested.value_or(std::string()));
    }
    for (const ExrLayer& layer : selected) {
      auto job = exr_layer_job(input, layer, format, ocio);
      if (!job) return fail(std::move(job).error());
      jobs.push_back(std::move(*job));
      // Must stay the same condition as `convert` in exr_layer_job. A run of data layers alone
      // never reads the colour configuration.
      converts = converts || (ocio && !is_data_layer(layer.name));
    }
  }
  // An unknown colour space fails every converted image: refuse it before the first.
  if (converts) {
    if (auto known = aces::check_ocio_settings(*ocio); !known) {
      return fail(std::move(known).error());
    }
  }
  return aces::run_oiiotool_batch(jobs, output_folder, workers, retries, cancel, progress,
                                  run_images);
}

}  // namespace velk::exr
