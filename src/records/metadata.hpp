#pragma once
// The reference-video metadata record: what is known about an online
// reference before anything is downloaded. One JSON form (camelCase keys in
// declaration order), read from text or from an already parsed value by the
// same rules: unknown keys skipped, repeated keys refused, missing keys
// defaulted, an array form with at most eight elements in field order.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/result.hpp"

namespace velk::metadata {

// A plain value; the defaults are the values of absent keys.
struct Metadata {
  std::string id;
  std::string title;
  std::optional<double> duration;  // seconds
  std::optional<std::string> thumbnail;
  std::string webpage_url;  // JSON key "webpageUrl"
  std::string uploader;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Metadata&) const = default;
};

// Reads the object or array form from JSON text. Failures are the strict
// reader's messages with " at line L column C".
Result<Metadata> read_metadata(std::string_view text);

// Reads from a tree of the strict reader (object or array form; any other
// kind is "invalid type: ..., expected struct Metadata"), with positions.
Result<Metadata> metadata_from_value(const json::Value& value);

// Readers of an already parsed nlohmann value, under the same rules; their
// messages carry no position. metadata_from_json wants an object,
// metadata_from_json_array an array, metadata_from_json_value either.
Result<Metadata> metadata_from_json(const nlohmann::json& object);
Result<Metadata> metadata_from_json_array(const nlohmann::json& array);
Result<Metadata> metadata_from_json_value(const nlohmann::json& value);

// The object form as a JSON value, its keys in declaration order (also when
// embedded in another record and printed).
nlohmann::ordered_json metadata_to_json(const Metadata& record);
// The object form as compact JSON text, keys in declaration order. Invalid
// UTF-8 in a text is written as U+FFFD; a non-finite duration as null.
std::string metadata_to_json_text(const Metadata& record);

}  // namespace velk::metadata
