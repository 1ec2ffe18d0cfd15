/*
 * Turns JSON into a Metadata record and back. Text is parsed into the strict reader's tree and an
 * nlohmann value is converted into the same tree, so both ways in end in metadata_from_value and
 * obey one set of rules. There StructView checks the overall shape before read_field assigns the
 * present values one at a time. The first failure ends the read and the half-filled record is
 * dropped. Writing goes through an ordered object, which the text form then prints.
 */
#include "records/metadata.hpp"

#include <array>

namespace velk::metadata {

namespace {

constexpr std::string_view kRecordName = "Metadata";
constexpr std::string_view kRecordExpectation = "struct Metadata";
// The order is the contract of the array form: element i belongs to kFields[i]. A name added here
// also needs a branch in read_field, which treats whatever it does not recognise as the thumbnail.
constexpr std::array<std::string_view, 8> kFields = {
    "id", "title", "duration", "thumbnail", "webpageUrl", "uploader", "width", "height"};

// Assigns one present field's value under its type rule.
Result<void> read_field(Metadata& out, std::string_view key, const json::Value& v) {
  // The destination is assigned only after a successful read.
  auto text = [&](std::string& dst) -> Result<void> {
    auto s = json::get_string(v);
    if (!s) return fail(s.error());
    dst = std::move(*s);
    return ok();
  };
  auto whole = [&](std::uint32_t& dst) -> Result<void> {
    auto n = json::get_u32(v);
    if (!n) return fail(n.error());
    dst = *n;
    return ok();
  };
  if (key == "id") return text(out.id);
  if (key == "title") return text(out.title);
  if (key == "webpageUrl") return text(out.webpage_url);
  if (key == "uploader") return text(out.uploader);
  if (key == "width") return whole(out.width);
  if (key == "height") return whole(out.height);
  if (key == "duration") {
    // An explicit null gives the same empty optional as a missing key.
    if (v.is_null()) {
      out.duration.reset();
      return ok();
    }
    auto d = json::get_f64(v);
    if (!d) return fail(d.error());
    out.duration = *d;
    return ok();
  }
  // thumbnail
  if (v.is_null()) {
    out.thumbnail.reset();
    return ok();
  }
  auto s = json::get_string(v);
  if (!s) return fail(s.error());
  out.thumbnail = std::move(*s);
  return ok();
}

// Reads a parsed value as a tree; a tree without text has no position to tell.
Result<Metadata> from_nlohmann_of_kind(const nlohmann::json& j, bool want_array) {
  const json::Document v = json::from_nlohmann(j);
  // The second half is needed for scalars: with want_array false, a string passes the first
  // comparison because it is no array either.
  if (v.is_array() != want_array || !(v.is_array() || v.is_object())) {
    return fail(json::without_position(json::invalid_type(v, kRecordExpectation).error));
  }
  auto r = metadata_from_value(v);
  if (!r) return fail(json::without_position(std::move(r).error()));
  return r;
}

}  // namespace

Result<Metadata> metadata_from_value(const json::Value& value) {
  auto view = json::StructView::open(value, kRecordName, kFields);
  if (!view) return fail(view.error());
  Metadata out;
  if (value.is_array()) {
    // Indexing kFields is in range because open has already refused an array of more than eight
    // elements. A shorter array leaves the remaining fields at their defaults.
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      if (auto r = read_field(out, kFields[i], value.items()[i]); !r) return fail(r.error());
    }
  } else {
    // Walking the members, not the fields, makes the first bad value in document order decide the
    // message. A key that matches no field falls through and is skipped.
    for (const auto& member : value.members()) {
      for (const auto key : kFields) {
        if (member.key() != key) continue;
        if (auto r = read_field(out, key, member.value); !r) return fail(r.error());
      }
    }
  }
  return out;
}

Result<Metadata> read_metadata(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return fail(tree.error());
  return metadata_from_value(*tree);
}

Result<Metadata> metadata_from_json(const nlohmann::json& object) {
  return from_nlohmann_of_kind(object, false);
}

Result<Metadata> metadata_from_json_array(const nlohmann::json& array) {
  return from_nlohmann_of_kind(array, true);
}

Result<Metadata> metadata_from_json_value(const nlohmann::json& value) {
  // Passing the value's own kind satisfies the comparison, leaving only the refusal of scalars.
  return from_nlohmann_of_kind(value, value.is_array());
}

nlohmann::ordered_json metadata_to_json(const Metadata& record) {
  // An ordered object keeps the insertion order below; a plain nlohmann object would sort the
  // keys.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = record.id;
  j["title"] = record.title;
  j["duration"] = record.duration ? nlohmann::ordered_json(*record.duration) : nullptr;
  j["thumbnail"] = record.thumbnail ? nlohmann::ordered_json(*record.thumbnail) : nullptr;
  j["webpageUrl"] = record.webpage_url;
  j["uploader"] = record.uploader;
  j["width"] = record.width;
  j["height"] = record.height;
  return j;
}

std::string metadata_to_json_text(const Metadata& record) {
  // The replace handler matters: with the default one, dump throws on invalid UTF-8.
  return metadata_to_json(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velk::metadata
