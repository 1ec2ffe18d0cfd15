/*
 * Moves the option record between its C++ and JSON forms, validates it and lays presets over it. A
 * compile-time table pairs each key with a reader and a writer for its member, and both directions
 * run through that table. Reading checks types only; validate_options judges the values
 * afterwards, and both preset functions call it before they return a record. A built-in preset
 * sets members directly on a copy, while a saved one is merged as JSON and read back. Each step
 * returns the first failure, so the order of checks decides which message the user sees.
 */
#include "records/preset.hpp"

#include <fmt/format.h>

#include <cmath>
#include <span>
#include <type_traits>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "records/ocio_config.hpp"

namespace velk {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Enums

template <class E, std::size_t N>
Result<E> enum_from_json(const json::Value& v, std::string_view name,
                         const std::array<std::string_view, N>& names) {
  // The result is an index into the names, cast straight to the enum, so each name array must list
  // its names in the order of the enumerators.
  auto index = json::get_variant(v, name, names);
  if (!index) return fail(std::move(index).error());
  return static_cast<E>(*index);
}

template <class E, std::size_t N>
std::string_view enum_name(const std::array<std::string_view, N>& names, E v) {
  // The value must be a declared enumerator, since its ordinal is used as the index unchecked.
  return names[static_cast<std::size_t>(v)];
}

// ---------------------------------------------------------------------------
// The field table: one reader and one writer per field, in declaration order.

template <class T>
Result<T> decode(const json::Value& v) {
  // The member's type picks the branch at compile time. A field of a new type fails the
  // static_assert at the end until it gets a branch here and one in encode.
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    return json::get_u32(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return json::get_u8(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return json::get_bool(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::get_string(v);
  } else if constexpr (std::is_same_v<T, Codec>) {
    return codec_from_json(v);
  } else if constexpr (std::is_same_v<T, GifQuality>) {
    return gif_quality_from_json(v);
  } else if constexpr (std::is_same_v<T, ImageFormat>) {
    return image_format_from_json(v);
  } else if constexpr (std::is_same_v<T, Purpose>) {
    return purpose_from_json(v);
  } else {
    static_assert(std::is_same_v<T, std::optional<fs::path>>);
    // Null means no configuration, whereas an empty string gives a path that is present but empty.
    if (v.is_null()) return T{};
    if (v.is_string()) return T{fs::path(v.text())};
    return json::invalid_type(v, "path string");
  }
}

template <class T>
Result<nlohmann::json> encode(const T& v) {
  if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint8_t>) {
    return nlohmann::json(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return nlohmann::json(v);
  } else if constexpr (std::is_enum_v<T>) {
    return nlohmann::json(std::string(variant_name(v)));
  } else {
    static_assert(std::is_same_v<T, std::optional<fs::path>>);
    if (!v) return nlohmann::json(nullptr);
    // The only branch of encode that can fail. The test comes before the conversion because a JSON
    // string has to hold valid UTF-8.
    if (!paths::is_unicode(*v)) return fail(std::string(preset_text::kPathNotUtf8));
    return nlohmann::json(v->string());
  }
}

// The member is a template argument, not a parameter, so every instantiation has the same plain
// function type and fits the pointer in Field whatever the member's type. The record changes only
// when decoding succeeds.
template <auto Member>
Result<void> read_member(Options& o, const json::Value& v) {
  using T = std::remove_cvref_t<decltype(o.*Member)>;
  auto r = decode<T>(v);
  if (!r) return fail(std::move(r).error());
  o.*Member = std::move(*r);
  return ok();
}

template <auto Member>
Result<nlohmann::json> write_member(const Options& o) {
  return encode(o.*Member);
}

struct Field {
  std::string_view key;
  Result<void> (*read)(Options&, const json::Value&);
  Result<nlohmann::json> (*write)(const Options&);
};

template <auto Member>
constexpr Field field(std::string_view key) {
  return Field{key, &read_member<Member>, &write_member<Member>};
}

// The position of an entry is also its position in the array form, so moving one changes how
// stored arrays are read.
constexpr std::array<Field, 35> kFields = {
    field<&Options::version>("version"),
    field<&Options::tool>("tool"),
    field<&Options::operation>("operation"),
    field<&Options::codec>("codec"),
    field<&Options::crf>("crf"),
    field<&Options::width>("width"),
    field<&Options::height>("height"),
    field<&Options::fps>("fps"),
    field<&Options::first>("first"),
    field<&Options::timecode>("timecode"),
    field<&Options::frame_number>("frame_number"),
    field<&Options::gif_fps>("gif_fps"),
    field<&Options::gif_loop>("gif_loop"),
    field<&Options::gif_quality>("gif_quality"),
    field<&Options::prores_profile>("prores_profile"),
    field<&Options::image_format>("image_format"),
    field<&Options::jpeg_quality>("jpeg_quality"),
    field<&Options::columns>("columns"),
    field<&Options::rows>("rows"),
    field<&Options::cell_width>("cell_width"),
    field<&Options::cell_height>("cell_height"),
    field<&Options::grid_sizing>("grid_sizing"),
    field<&Options::grid_background>("grid_background"),
    field<&Options::grid_filename>("grid_filename"),
    field<&Options::color_purpose>("color_purpose"),
    field<&Options::config>("config"),
    field<&Options::input_space>("input_space"),
    field<&Options::output_space>("output_space"),
    field<&Options::plane>("plane"),
    field<&Options::all_planes>("all_planes"),
    field<&Options::threshold>("threshold"),
    field<&Options::minimum>("minimum"),
    field<&Options::workers>("workers"),
    field<&Options::retries>("retries"),
    field<&Options::quality>("quality"),
};

// read_options looks a key up in kOptionKeys and uses that index in kFields, so a swapped pair
// would write to the wrong member. A forgotten entry is caught too: the array's last element would
// then have an empty key.
constexpr bool fields_follow_keys() {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].key != kOptionKeys[i]) return false;
  }
  return true;
}
static_assert(fields_follow_keys(), "the field table and kOptionKeys must agree");

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kOptionKeys.size(); ++i) {
    if (kOptionKeys[i] == key) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reading a JSON value tree through the strict reader.

Result<Options> read_options(const json::Value& tree) {
  const std::span<const std::string_view> keys(kOptionKeys);
  // Skip leaves unknown keys to the loop below, which can then report them in turn with bad
  // values. For {"crf": "x", "foo": 1} the message is about crf; with the two keys exchanged it is
  // about foo.
  auto view = json::StructView::open(tree, "Options", keys, json::UnknownFields::Skip);
  if (!view) return fail(std::move(view).error());
  // Starting from the defaults is what gives missing keys and missing trailing elements their
  // values.
  Options out = default_options();
  if (tree.is_array()) {
    // The index stays within the table because open refuses an array longer than the key list.
    for (std::size_t i = 0; i < tree.items().size(); ++i) {
      if (auto r = kFields[i].read(out, tree.items()[i]); !r) return fail(std::move(r).error());
    }
    return out;
  }
  // Keys in document order: the first bad key, known or not, ends the read.
  for (const json::Member& member : tree.members()) {
    const auto index = field_index(member.key());
    if (!index) return fail(json::unknown_field_message(member.key(), keys));
    if (auto r = kFields[*index].read(out, member.value); !r) return fail(std::move(r).error());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Validation

Unexpected labelled(std::string_view message_template, std::string_view label) {
  // The template is known only at run time here, hence fmt::runtime. With the label "너비",
  // kSizeNotEven becomes "너비는 2–16384의 짝수여야 합니다.".
  return fail(fmt::format(fmt::runtime(message_template), fmt::arg("label", label)));
}

Result<void> check_size(std::string_view label, std::string_view value) {
  // An empty size is valid and means the source size.
  if (value.empty()) return ok();
  const auto n = text::parse_whole_u32(value);
  if (!n) return labelled(preset_text::kSizeNotWhole, label);
  // 1080 and 16384 pass; 1081 is odd, 0 is even but below 2, and 16386 is too large.
  if (*n % 2 != 0 || *n < 2 || *n > 16384) return labelled(preset_text::kSizeNotEven, label);
  return ok();
}

// A pointer to the text member lets one loop in validate_options check all the counts. Both bounds
// are inclusive.
struct CountCheck {
  std::string Options::*member;
  std::string_view label;
  std::uint32_t min;
  std::uint32_t max;
};

// Checked from top to bottom, so the first bad row gives the message. Only the retries may be
// zero.
constexpr std::array<CountCheck, 7> kCountChecks = {{
    {&Options::jpeg_quality, "JPEG 품질", 1, 100},
    {&Options::columns, "열", 1, 10},
    {&Options::rows, "행", 1, 10},
    {&Options::cell_width, "셀 너비", 2, 8192},
    {&Options::cell_height, "셀 높이", 2, 8192},
    {&Options::workers, "동시 작업", 1, 16},
    {&Options::retries, "재시도", 0, 3},
}};

// Compared exactly, case included. The operations that apply_builtin_preset assigns have to be in
// this list, or its final validation fails.
constexpr std::array<std::string_view, 7> kOperations = {
    "Clip", "Video", "MovAces", "AcesPng", "ExrExtract", "VideoSequence", "SequenceVideo"};
// These Korean texts are the stored values themselves, not just labels: rewording one would make
// validation refuse records that hold it, including the default.
constexpr std::array<std::string_view, 3> kGridSizings = {"원본 기준", "셀 크기 지정",
                                                          "전체 해상도 지정"};
constexpr std::array<std::string_view, 7> kQualities = {"best", "1080",      "720",      "480",
                                                        "360",  "bestvideo", "bestaudio"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& choices, std::string_view value) {
  for (std::string_view c : choices) {
    if (c == value) return true;
  }
  return false;
}

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool valid_grid_background(std::string_view value) {
  // Trimming serves the test only; the record keeps the text as typed, so later users of the value
  // have to allow for surrounding blanks.
  const std::string_view t = text::trim(value);
  if (t == "black" || t == "white" || t == "gray") return true;
  // Only the six-digit form is accepted: "#1a2B3c" passes, "#fff" has 4 characters and fails.
  // Testing the size first also keeps t[0] from being read on an empty text.
  if (t.size() != 7 || t[0] != '#') return false;
  for (char c : t.substr(1)) {
    if (!is_ascii_hex(c)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Presets

const nlohmann::json* find_key(const nlohmann::json& object, const char* key) {
  // The pointer refers into the given object and is valid only as long as that object lives
  // unchanged. A null pointer means a missing key, which differs from a key holding JSON null.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_string_equal(const nlohmann::json* v, std::string_view expected) {
  // The type test has to precede get_ref, which throws when the value is no string.
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// The result may be a view of the argument itself, so it must not outlive the key;
// apply_saved_preset copies it at once. Keys without an alias pass through, and the reader refuses
// those it does not know.
std::string_view saved_preset_key(const std::string& key) {
  if (key == "inputSpace") return "input_space";
  if (key == "outputSpace") return "output_space";
  if (key == "colorPurpose") return "color_purpose";
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string_view variant_name(Codec v) { return enum_name(kCodecNames, v); }
std::string_view variant_name(GifQuality v) { return enum_name(kGifQualityNames, v); }
std::string_view variant_name(ImageFormat v) { return enum_name(kImageFormatNames, v); }
std::string_view variant_name(Purpose v) { return enum_name(kPurposeNames, v); }

Result<Codec> codec_from_json(const json::Value& v) {
  return enum_from_json<Codec>(v, "Codec", kCodecNames);
}
Result<GifQuality> gif_quality_from_json(const json::Value& v) {
  return enum_from_json<GifQuality>(v, "GifQuality", kGifQualityNames);
}
Result<ImageFormat> image_format_from_json(const json::Value& v) {
  return enum_from_json<ImageFormat>(v, "ImageFormat", kImageFormatNames);
}
Result<Purpose> purpose_from_json(const json::Value& v) {
  return enum_from_json<Purpose>(v, "Purpose", kPurposeNames);
}

Options default_options() {
  Options o;
  // Looked up anew on each call, so two calls can differ when the environment or the files have
  // changed in between.
  o.config = find_ocio_config();
  return o;
}

Result<nlohmann::json> options_to_json(const Options& options) {
  nlohmann::json out = nlohmann::json::object();
  // Every field is written, so the object holds all the keys; apply_saved_preset depends on that.
  for (const Field& f : kFields) {
    auto v = f.write(options);
    if (!v) return fail(std::move(v).error());
    out[std::string(f.key)] = std::move(*v);
  }
  return out;
}

Result<Options> options_from_json(const nlohmann::json& value) {
  // Going through the strict reader keeps the types strict. nlohmann's own number conversion would
  // quietly turn a crf of 18.7 into 18.
  auto r = read_options(json::from_nlohmann(value));
  if (!r) return fail(json::without_position(std::move(r).error()));
  return r;
}

Result<void> check_number_range(std::string_view label, std::string_view value, double min,
                                double max) {
  const auto n = text::parse_decimal(value);
  if (!n) return labelled(preset_text::kNotDecimal, label);
  // The finiteness test is needed for NaN, which is neither below the minimum nor above the
  // maximum and would pass both comparisons.
  if (!std::isfinite(*n) || *n < min || *n > max) return labelled(preset_text::kOutOfRange, label);
  return ok();
}

// Format and version come first, since the later checks make sense only for a known kind of
// record. The configuration path and the plane are not looked at, so a valid record can still name
// a file that does not exist.
Result<void> validate_options(const Options& o) {
  if (o.version != 1 || (o.tool != "Grid" && o.tool != "Convert") ||
      !one_of(kOperations, o.operation)) {
    return fail(std::string(preset_text::kUnsupportedVersionOrKind));
  }
  if (auto r = check_size("너비", o.width); !r) return r;
  if (auto r = check_size("높이", o.height); !r) return r;
  if (auto r = check_number_range("FPS", o.fps, 0.001, 240.0); !r) return r;
  if (auto r = check_number_range("GIF FPS", o.gif_fps, 1.0, 60.0); !r) return r;
  // Runs after the range check: "12.5" lies within 1 to 60 and is refused only here, while "0.5"
  // already got the range message.
  if (!text::parse_whole_u32(o.gif_fps)) return fail(std::string(preset_text::kGifFpsNotWhole));
  // Any whole number that fits 32 bits will do, zero included.
  if (!text::parse_whole_u32(o.first)) return fail(std::string(preset_text::kBadFirstFrame));
  for (const CountCheck& c : kCountChecks) {
    // Parsed just for the check; the record goes on holding the text.
    const auto n = text::parse_whole_u32(o.*c.member);
    if (!n) return labelled(preset_text::kCountNotWhole, c.label);
    if (*n < c.min || *n > c.max) return labelled(preset_text::kOutOfRange, c.label);
  }
  if (auto r = check_number_range("컷 감도", o.threshold, 0.01, 0.99); !r) return r;
  if (auto r = check_number_range("최소 씬 길이", o.minimum, 0.0, 86400.0); !r) return r;
  if (!valid_grid_background(o.grid_background)) {
    return fail(std::string(preset_text::kBadGridBackground));
  }
  // Both numbers are unsigned, so only the upper limits need a test. A colour space of nothing but
  // blanks counts as missing. All these failures share one message without a label.
  if (o.crf > 51 || o.prores_profile > 5 || !one_of(kGridSizings, o.grid_sizing) ||
      !one_of(kQualities, o.quality) || text::trim(o.input_space).empty() ||
      text::trim(o.output_space).empty()) {
    return fail(std::string(preset_text::kBadConversionSetting));
  }
  return ok();
}

std::optional<nlohmann::json> builtin_preset(std::string_view name) {
  if (name == "simple") {
    // Because each inner list is a pair starting with a string, nlohmann builds an object here,
    // not an array of arrays.
    return nlohmann::json{{"conversionType", "video-to-mp4"},
                          {"preserveAlpha", false},
                          {"showTimecode", false},
                          {"showFrameNumber", false},
                          {"resolution", "original"},
                          {"videoCodec", "h264"},
                          {"framerate", "24"}};
  }
  if (name == "aces_default") {
    return nlohmann::json{{"conversionType", "aces-to-png"},
                          {"preserveAlpha", false},
                          {"inColorspace", "ACES - ACEScg"},
                          {"outColorspace", "Output - Rec.709"}};
  }
  if (name == "qa_hq") {
    return nlohmann::json{{"conversionType", "video-to-seq"}, {"outputFormat", "png"},
                          {"resolution", "original"},         {"framerate", "24"},
                          {"preserveAlpha", false},           {"showTimecode", true},
                          {"showFrameNumber", true}};
  }
  return std::nullopt;
}

// Translates the web-style keys into members of the copy. A key the preset lacks leaves the member
// as the caller had it: "aces_default" names no codec or frame rate, so both carry over from the
// options passed in.
Result<Options> apply_builtin_preset(const Options& options, std::string_view name) {
  const auto preset = builtin_preset(name);
  if (!preset) return fail(std::string(preset_text::kUnknownBuiltinPreset));
  const nlohmann::json& p = *preset;
  Options out = options;
  out.tool = "Convert";
  const nlohmann::json* kind = find_key(p, "conversionType");
  if (is_string_equal(kind, "aces-to-png")) {
    out.operation = "AcesPng";
  } else if (is_string_equal(kind, "video-to-seq")) {
    out.operation = "VideoSequence";
  } else {
    // Any other conversion type, "video-to-mp4" among them, ends up as plain video.
    out.operation = "Video";
  }
  if (const auto* v = find_key(p, "showTimecode"); v && v->is_boolean()) {
    out.timecode = v->get<bool>();
  }
  if (const auto* v = find_key(p, "showFrameNumber"); v && v->is_boolean()) {
    out.frame_number = v->get<bool>();
  }
  if (const auto* v = find_key(p, "framerate"); v && v->is_string()) {
    out.fps = v->get<std::string>();
  }
  if (is_string_equal(find_key(p, "resolution"), "original")) {
    // "original" is expressed by clearing both sizes, which check_size accepts.
    out.width.clear();
    out.height.clear();
  }
  if (is_string_equal(find_key(p, "videoCodec"), "h264")) out.codec = Codec::H264;
  if (is_string_equal(find_key(p, "outputFormat"), "png")) out.image_format = ImageFormat::Png;
  const auto* in = find_key(p, "inColorspace");
  const auto* out_space = find_key(p, "outColorspace");
  // The two spaces are taken only as a pair, so a source from the preset is never combined with a
  // target from the caller. The purpose becomes Custom along with them.
  if (in && in->is_string() && out_space && out_space->is_string()) {
    out.input_space = in->get<std::string>();
    out.output_space = out_space->get<std::string>();
    out.color_purpose = Purpose::Custom;
  }
  // The whole record is checked, including what the preset did not touch, so a caller's workers
  // value of "0" makes even a sound preset fail.
  if (auto r = validate_options(out); !r) return fail(std::move(r).error());
  return out;
}

Result<Options> apply_saved_preset(const Options& options, const nlohmann::json& preset_options) {
  // Merging in JSON form lets a preset hold just some of the keys and leaves the type checks to
  // the reader.
  auto merged = options_to_json(options);
  if (!merged) return fail(std::move(merged).error());
  if (!preset_options.is_object()) return fail(std::string(preset_text::kPresetNotObject));
  // nlohmann objects iterate in ascending byte order of their keys, so an
  // alias is overridden by the record's own key, which sorts after it.
  for (const auto& [key, value] : preset_options.items()) {
    (*merged)[std::string(saved_preset_key(key))] = value;
  }
  // The reader starts from the defaults, but the merged object has every key, so the caller's
  // values win over them wherever the preset is silent. An absent config stays absent because it
  // was written as null.
  auto read = options_from_json(*merged);
  if (!read) {
    // The prefix marks a value of the wrong type or an unknown key; a validation message is passed
    // on as it is.
    return fail(std::string(preset_text::kPresetFormatPrefix) + std::move(read).error());
  }
  if (auto r = validate_options(*read); !r) return fail(std::move(r).error());
  return read;
}

}  // namespace velk
