/*
 * Converts a Metadata record to and from JSON. Text is parsed by the strict reader, while an
 * nlohmann value is first rebuilt as the same json::Value tree, so both ways in end in
 * metadata_from_value() and share its type rules. Errors on the nlohmann path then lose their
 * position suffix, since such a value has no place in a text. On the way out the ordered form is
 * built first, and both the plain JSON value and the text are made from it.
 */
#include "metadata.hpp"

#include <array>

namespace velk::metadata {

namespace {

constexpr std::string_view kRecordName = "Metadata";
constexpr std::string_view kRecordExpectation = "struct Metadata";
// The order matters: in the array form, element i belongs to kFields[i], so ["a1", "Song", 12.5,
// ...] gives id, title and duration. Reordering the names would change what existing arrays mean.
constexpr std::array<std::string_view, 8> kFields = {
    "id", "title", "duration", "thumbnail", "webpageUrl", "uploader", "width", "height"};

// Assigns one present field's value under its type rule.
Result<void> read_field(Metadata& out, std::string_view key, const json::Value& v) {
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
  // The last key, thumbnail, has no test of its own. A name added to kFields needs a branch before
  // that point, or its value would be stored as the thumbnail.
  if (key == "id") return text(out.id);
  if (key == "title") return text(out.title);
  if (key == "webpageUrl") return text(out.webpage_url);
  if (key == "uploader") return text(out.uploader);
  if (key == "width") return whole(out.width);
  if (key == "height") return whole(out.height);
  // Only duration and thumbnail have a null branch, which empties the optional; the other keys
  // pass a null on to their getter.
  if (key == "duration") {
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

// A tree of the strict reader built from an nlohmann value, without positions.
json::Value from_nlohmann(const nlohmann::json& j) {
  json::Value v;
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      v.kind = json::Kind::Null;
      break;
    case nlohmann::json::value_t::boolean:
      v.kind = json::Kind::Bool;
      v.boolean = j.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      v.kind = json::Kind::Integer;
      v.magnitude = j.get<std::uint64_t>();
      // The double may round above 2^53, while magnitude keeps the exact integer.
      v.number = static_cast<double>(j.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_integer: {
      const std::int64_t n = j.get<std::int64_t>();
      v.kind = json::Kind::Integer;
      v.negative = n < 0;
      // Negating n directly would overflow for the smallest int64. Adding 1 first avoids that: -5
      // becomes -4, then 4, then 5 in the wider type.
      v.magnitude = n < 0 ? static_cast<json::u128>(-(n + 1)) + 1 : static_cast<json::u128>(n);
      v.number = static_cast<double>(n);
      break;
    }
    case nlohmann::json::value_t::number_float:
      v.kind = json::Kind::Float;
      v.number = j.get<double>();
      break;
    case nlohmann::json::value_t::string:
      v.kind = json::Kind::String;
      v.text = j.get<std::string>();
      break;
    case nlohmann::json::value_t::binary:
      // Binary data has no JSON kind, so it becomes an array of integers, one per byte: 0xff turns
      // into 255.
      v.kind = json::Kind::Array;
      for (const auto b : j.get_binary()) {
        json::Value item;
        item.kind = json::Kind::Integer;
        item.magnitude = b;
        item.number = b;
        v.items.push_back(std::move(item));
      }
      break;
    case nlohmann::json::value_t::array:
      v.kind = json::Kind::Array;
      v.items.reserve(j.size());
      for (const auto& item : j) v.items.push_back(from_nlohmann(item));
      break;
    case nlohmann::json::value_t::object:
      v.kind = json::Kind::Object;
      v.members.reserve(j.size());
      for (const auto& [key, value] : j.items()) {
        v.members.push_back(json::Member{key, {}, from_nlohmann(value)});
      }
      break;
  }
  return v;
}

// Messages about a value that never had a text position lose the suffix.
Result<Metadata> without_position(Result<Metadata> r) {
  if (r) return r;
  std::string message = std::move(r).error();
  // Letting json::at build the suffix for a default position keeps this match in step with its
  // wording.
  const std::string suffix = json::at("", json::Position{});
  if (message.size() >= suffix.size() &&
      message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0) {
    message.resize(message.size() - suffix.size());
  }
  return fail(std::move(message));
}

Result<Metadata> from_nlohmann_of_kind(const nlohmann::json& j, bool want_array) {
  json::Value v = from_nlohmann(j);
  // The second test matters when want_array is false: a number passes the first comparison but is
  // neither an array nor an object.
  if (v.is_array() != want_array || !(v.is_array() || v.is_object())) {
    return without_position(json::invalid_type(v, kRecordExpectation));
  }
  return without_position(metadata_from_value(v));
}

}  // namespace

Result<Metadata> metadata_from_value(const json::Value& value) {
  auto view = json::StructView::open(value, kRecordName, kFields);
  if (!view) return fail(view.error());
  Metadata out;
  if (value.is_array()) {
    // kFields[i] is not bounds-checked here, so the array must have passed open() with no more
    // elements than there are fields.
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      if (auto r = read_field(out, kFields[i], value.items[i]); !r) return fail(r.error());
    }
  } else {
    // A member whose key is not in kFields matches nothing and is passed over without an error
    // from this loop.
    for (const auto& member : value.members) {
      for (const auto key : kFields) {
        if (member.key != key) continue;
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
  return from_nlohmann_of_kind(value, value.is_array());
}

// The assignments fix the key order of the output. Empty optionals are written as null, which
// read_field() turns back into empty ones.
nlohmann::ordered_json metadata_to_ordered_json(const Metadata& record) {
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

// nlohmann::json sorts its keys, so the field order is lost here; text output therefore starts
// from the ordered form.
nlohmann::json metadata_to_json(const Metadata& record) {
  return nlohmann::json(metadata_to_ordered_json(record));
}

// Writes compact text with non-ASCII characters left as they are. The replace handler substitutes
// invalid UTF-8, where the default handler would throw.
std::string metadata_to_json_text(const Metadata& record) {
  return metadata_to_ordered_json(record).dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace);
}

}  // namespace velk::metadata
